# The kit's and the add-source dialog's widgets under QTest (offscreen).
qv_ui_test(ui_sources_widgets FILES panels/inputs/tests/sources_widgets_qtest.cpp
           OFFSCREEN ui ui_sources)
add_dependencies(ui_sources_widgets qv_sets)
# The input dialog and the tile actions: models on a fake or headless engine, widgets under
# QTest (offscreen).
qv_ui_test(ui_inputs ENGINE
           FILES panels/inputs/tests/inputs_dialog_qtest.cpp
                 panels/inputs/tests/inputs_actions_qtest.cpp
                 panels/inputs/tests/layers_page_qtest.cpp
                 panels/inputs/tests/inputs_graphics_qtest.cpp panels/inputs/tests/mixes_qtest.cpp
           OFFSCREEN ui ui_inputs)
qv_ui_test(ui_inputs_shots ENGINE FILES panels/inputs/tests/inputs_shots_xtest.cpp SHOTS ui ui_inputs)
# A template graphic's UPDATE through the real page host.
if(TARGET qv-html-host)
  qv_ui_test(ui_inputs_host_peer ENGINE FILES panels/inputs/tests/inputs_host_peer_qtest.cpp
             OFFSCREEN ui ui_inputs peer)
  target_compile_definitions(ui_inputs_host_peer PRIVATE QV_HTML_HOST="$<TARGET_FILE:qv-html-host>")
  add_dependencies(ui_inputs_host_peer qv-html-host)
endif()
# Their pictures on an X server of their own (xvfb-run picks a free display); .ci/run keeps
# the ui-shots folder.
qv_ui_test(ui_sources_shots FILES panels/inputs/tests/sources_shots_xtest.cpp SHOTS ui ui_sources)
add_dependencies(ui_sources_shots qv_sets)
target_link_libraries(ui_peer_tests PRIVATE qv::net_testing)
set_tests_properties(ui_sources_st2110_peer_test PROPERTIES LABELS "ui;ui_sources;peer")
