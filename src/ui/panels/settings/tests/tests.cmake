# The settings dialogs' tests also carry ui_settings.
qv_ui_tests_set(ui_tests "^Settings(Format|Replay|Update)\\." LABELS "ui;ui_settings")
# The settings dialogs' widgets (offscreen), and their pictures on an X server of their own;
# the Control surfaces page's also carry ui_control, the Sound card page's (pulseaudio) peer.
qv_ui_test(ui_settings_shots
           FILES panels/settings/tests/settings_shots_xtest.cpp
                 panels/automation/tests/control_surfaces_qtest.cpp
           OFFSCREEN ui ui_settings PICTURES ui_settings_pictures ui ui_settings)
qv_ui_tests_set(ui_settings_shots "^ControlSurfacesPage\\." LABELS "ui;ui_settings;ui_control")
qv_ui_tests_set(ui_settings_shots "^SettingsWidgets\\.SoundCardPage" LABELS "ui;ui_settings;peer")
