# The App's own tests, in ui_tests. The control requests', command texts' and the control API's
# tests, and the control surfaces' services, also carry ui_control.
set_source_files_properties(core/tests/api_state_test.cpp core/tests/show_test.cpp PROPERTIES
                            SKIP_UNITY_BUILD_INCLUSION ON)
qv_ui_tests_set(ui_tests "^(ControlRequests|CommandText|ControlApiRoad)\\." LABELS "ui;ui_control")
qv_ui_tests_set(ui_tests "^Services\\.Surface" LABELS "ui;ui_control")
# Saves in a loop for the kill -9 test of productions.
add_executable(ui_save_loop tests/tools/save_loop.cpp)
target_include_directories(ui_save_loop PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(ui_save_loop PRIVATE qv::ui qv::test_support)
set_property(SOURCE core/tests/session_kill_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             QV_SAVE_LOOP_BIN="$<TARGET_FILE:ui_save_loop>")
add_dependencies(ui_tests ui_save_loop)
# A hundred starts of the save loop, each a few seconds on a loaded machine: more than the
# suite's default allows.
qv_ui_tests_set(ui_tests "^KillDuringSave\\.EveryKillLeavesWholeFilesAndTheNextStartOffersTheShow$"
                TIMEOUT 1200)
