# The Access page's settings carry ui_settings; the one that drives curl, peer too.
qv_ui_tests_set(ui_tests "^SettingsAccess" LABELS "ui;ui_settings")
qv_ui_tests_set(ui_tests "^SettingsAccessApi\\." LABELS "ui;ui_settings;peer")
