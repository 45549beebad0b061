# The take's tests run in ui_tests, labelled by it; its editor's widgets in ui_outputs_widgets
# (panels/outputs/tests/tests.cmake).
