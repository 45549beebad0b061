# The node's start serves its API to curl.
qv_ui_tests_set(ui_tests "^NmosStart\\.TheNodeServes" LABELS "ui;peer")
