# The live control requests', the control surfaces', the catalogues', bindings' and feedback's
# tests carry ui_control; the Scripts page's allowance, which runs python3, ui_settings and peer.
qv_ui_tests_set(ui_tests "^(ControlRequestsLive|ControlSurfaces[A-Za-z]*)\\." LABELS "ui;ui_control")
qv_ui_tests_set(ui_tests "^(Catalogues|Templates|Bindings|MappingLists|Feedback)\\."
                LABELS "ui;ui_control")
qv_ui_tests_set(ui_tests "^SettingsPython\\." LABELS "ui;ui_settings;peer")
# The triggers editor and the SCRIPTS dialog: models on the real rules service and script
# runner (real Lua and python3), widgets offscreen, and their pictures on an X server.
qv_ui_test(ui_automation ENGINE
           FILES panels/automation/tests/automation_model_qtest.cpp
                 panels/automation/tests/automation_widgets_qtest.cpp
           OFFSCREEN ui ui_control PICTURES ui_automation_pictures ui ui_control
           PICTURE_ARGS --gtest_filter=AutomationWidgets.*)
qv_ui_tests_set(ui_automation "^Automation\\.Python" LABELS "ui;ui_control;peer")
