foreach(t ui_output_window_peer_test ui_outputs_panel_peer_test)
  target_link_libraries(${t} PRIVATE qv_ui_shell Qt6::Test)
endforeach()
set_tests_properties(ui_outputs_panel_peer_test PROPERTIES LABELS "ui;ui_outputs;peer")
# The OUTPUTS tab's, the output and REC ALL set-ups' and the take-button editor's widgets
# under QTest (offscreen).
qv_ui_test(ui_outputs_widgets
           FILES panels/outputs/tests/outputs_widgets_qtest.cpp
                 panels/take/tests/take_editor_qtest.cpp
                 panels/outputs/tests/recorder_setup_qtest.cpp
           OFFSCREEN ui ui_outputs)
qv_ui_test(ui_outputs_shots FILES panels/outputs/tests/outputs_shots_xtest.cpp SHOTS ui ui_outputs)
