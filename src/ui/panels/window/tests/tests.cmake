# The window's own tests and the ones across its panels: the running program, its window worked
# by key and mouse, its install.
qv_ui_tests_set(ui_tests "^(UpdateFetch|UpdateCheck)\\." LABELS "ui;peer")
# The peer files run the program itself (all of them in ui_peer_tests).
target_link_libraries(ui_peer_tests PRIVATE Qt6::Gui qv::engine)
add_dependencies(ui_peer_tests switcher)
# The build tree's switcher finds the page renderer itself; the install test lays out a prefix
# from this build folder (the stand-ins included) and runs the program from there.
add_dependencies(ui_peer_tests qv-html-host)
qv_ui_peer_definitions(TESTS ui_switcher_graphics_peer_test ui_switcher_supers_peer_test
                       DEFINITIONS QV_UI_SHOTS="${CMAKE_BINARY_DIR}/ui-shots")
qv_ui_peer_definitions(TESTS ui_install_peer_test DEFINITIONS
                       QV_UI_SHOTS="${CMAKE_BINARY_DIR}/ui-shots" QV_BUILD_DIR="${CMAKE_BINARY_DIR}"
                       QV_CMAKE_COMMAND="${CMAKE_COMMAND}"
                       QV_UI_SHOTS_DIR="${CMAKE_BINARY_DIR}/ui-shots")
add_dependencies(ui_peer_tests gstqvndi qv_pictures qv_ndi_standin qv_omt_standin qv_vmx_standin
                 qv-ndi-standin qv_package_files)
# OGraf packages and a module page in the running switcher, drawn by the real page host.
qv_ui_peer_definitions(TESTS ui_switcher_ograf_peer_test DEFINITIONS
                       QV_HTML_HOST="$<TARGET_FILE:qv-html-host>"
                       QV_HTML_TEST_DATA="${CMAKE_SOURCE_DIR}/src/html/tests/data")
# The browser pages of the WebRTC peers.
qv_ui_peer_definitions(TESTS ui_switcher_webrtc_peer_test
                       DEFINITIONS QV_UI_PEERS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/peers")
# The web console in chromium, driven by the control API tests' DevTools client.
qv_ui_peer_definitions(TESTS ui_window_numbers_peer_test
                       DEFINITIONS QV_API_PEERS_DIR="${CMAKE_SOURCE_DIR}/src/api/tests/peers")
# The default graphics start their pages in the real page host.
if(TARGET qv-html-host)
  qv_ui_peer_definitions(TESTS ui_switcher_state_peer_test
                         DEFINITIONS QV_HTML_HOST="$<TARGET_FILE:qv-html-host>")
endif()
foreach(t ui_main_view_widgets_test ui_main_window_test ui_window_dialogs_test)
  target_link_libraries(${t} PRIVATE qv_ui_shell Qt6::Test)
endforeach()
# The window as an operator works it: its dialogs at the screen sizes, typing in its fields.
target_compile_definitions(ui_window_dialogs_test PRIVATE
                           QV_UI_SHOTS_DIR="${CMAKE_BINARY_DIR}/ui-shots")
qv_label_discovered(ui_window_dialogs_test ui ui_window)
target_compile_options(ui_window_dialogs_test PRIVATE -Werror=switch)
qv_ui_peer_definitions(TESTS ui_window_xdotool_peer_test
                       DEFINITIONS QV_UI_SHOTS_DIR="${CMAKE_BINARY_DIR}/ui-shots")
set_tests_properties(ui_window_xdotool_peer_test PROPERTIES LABELS "ui;ui_window;peer")
# A show set up from the window alone, the first admin typed into its Access page, a
# production's own control map, the layout at both sizes, the inputs' numbers, the engine's
# rate as the window shows it, the keyboard through a show, a show of many inputs and the
# notices.
foreach(t ui_window_show_peer_test ui_window_access_peer_test ui_window_control_map_peer_test
        ui_window_layout_peer_test ui_window_numbers_peer_test ui_window_rate_peer_test
        ui_window_keys_peer_test ui_window_panels_peer_test ui_window_inputs_peer_test
        ui_window_notices_peer_test)
  qv_ui_peer_definitions(TESTS ${t} DEFINITIONS QV_UI_SHOTS_DIR="${CMAKE_BINARY_DIR}/ui-shots")
  set_tests_properties(${t} PROPERTIES LABELS "ui;ui_window;peer")
endforeach()
# Each of these runs the program many times over (a hundred saves with kills among them), or
# works its window click by click at two screen sizes, every click waiting for the window's
# picture: minutes of work on a loaded machine, more than the suite's default allows.
set_tests_properties(ui_switcher_data_peer_test ui_window_show_peer_test
                     ui_window_xdotool_peer_test ui_window_access_peer_test
                     ui_window_control_map_peer_test ui_window_layout_peer_test
                     ui_window_rate_peer_test ui_switcher_bounds_peer_test
                     ui_window_keys_peer_test ui_window_panels_peer_test
                     ui_window_inputs_peer_test ui_window_numbers_peer_test
                     PROPERTIES TIMEOUT 1200)
# The whole show at two screen sizes: 19 minutes alone on two cores. The panels' ten cases took
# 1195 s at the end of a cold run on two cores, and past 1200 s started beside the show (three
# loaded cores).
set_tests_properties(ui_window_show_peer_test ui_window_panels_peer_test PROPERTIES TIMEOUT 2400)
# Started first: a fresh build folder has no timings for ctest to order by, and these last,
# started behind two thousand short tests, would run alone at the end of the suite.
# In the order of their lengths in a cold run on two cores: the panels (20 minutes there),
# started among the other peers, was the suite's last test.
set_tests_properties(ui_window_show_peer_test PROPERTIES COST 300)
set_tests_properties(ui_window_panels_peer_test PROPERTIES COST 260)
set_tests_properties(ui_window_keys_peer_test PROPERTIES COST 240)
set_tests_properties(ui_window_xdotool_peer_test PROPERTIES COST 200)
set_tests_properties(ui_switcher_bounds_peer_test PROPERTIES COST 150)
set_tests_properties(ui_switcher_data_peer_test PROPERTIES COST 100)
