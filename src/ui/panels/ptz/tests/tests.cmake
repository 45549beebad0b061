# The PTZ tab: its model on a recording controller, its widget (offscreen), a simulated VISCA
# camera on loopback through a headless engine, and its picture on an X server of its own.
qv_ui_test(ui_ptz_tab ENGINE
           FILES panels/ptz/tests/ptz_tab_qtest.cpp
                 ${PROJECT_SOURCE_DIR}/src/ptz/tests/support/visca_sim.cpp
           OFFSCREEN ui PICTURES ui_ptz_pictures ui PICTURE_ARGS --gtest_filter=PtzWidget.Picture)
target_include_directories(ui_ptz_tab PRIVATE ${PROJECT_SOURCE_DIR}/src/ptz/tests)
