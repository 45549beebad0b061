# The sound routing: the Audio page, the routing matrix and bus editing, over a recording
# engine and a running mixer (offscreen), and the bus setup dialog's picture.
qv_ui_test(ui_buses ENGINE FILES panels/audio/tests/audio_buses_qtest.cpp OFFSCREEN ui ui_inputs)
qv_ui_test(ui_buses_shots ENGINE FILES panels/audio/tests/buses_shots_xtest.cpp SHOTS ui ui_inputs)
# The AUDIO tab, the effects editor, clocks, lights and the prompter (offscreen), with a real
# mixer for the faders and the effects, and their pictures on an X server of their own.
qv_ui_test(ui_audio_tab ENGINE
           FILES panels/audio/tests/audio_model_qtest.cpp panels/audio/tests/audio_tab_qtest.cpp
                 panels/prompter/tests/prompter_model_qtest.cpp
                 panels/clocks/tests/clocks_model_qtest.cpp
                 panels/clocks/tests/lights_model_qtest.cpp panels/audio/tests/fx_editor_qtest.cpp
                 panels/prompter/tests/prompter_tab_qtest.cpp
                 panels/prompter/tests/prompter_host_qtest.cpp
           OFFSCREEN ui ui_audio
           PICTURES ui_audio_pictures ui ui_audio PICTURE_ARGS --gtest_filter=*.Picture*)
