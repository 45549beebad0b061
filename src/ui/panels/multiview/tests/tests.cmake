# The multiview editor: its model on a headless engine and its dialog under QTest (offscreen),
# and its picture over a GPU engine on an X server of its own.
qv_ui_test(ui_multiview ENGINE FILES panels/multiview/tests/mv_editor_qtest.cpp OFFSCREEN ui)
qv_ui_test(ui_multiview_shots ENGINE FILES panels/multiview/tests/mv_editor_shots_xtest.cpp SHOTS ui)
