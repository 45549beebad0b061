# The Production panel, the PROMPTER tab and the Clocks and Indicators settings tabs
# (offscreen), and their pictures on an X server of their own.
qv_ui_test(ui_production FILES panels/clocks/tests/production_strip_qtest.cpp
                               panels/clocks/tests/clock_pages_qtest.cpp
           OFFSCREEN ui ui_audio PICTURES ui_production_pictures ui ui_audio)
