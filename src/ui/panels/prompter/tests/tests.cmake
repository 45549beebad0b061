# The PROMPTER tab's tests run in ui_tests, labelled by it, and in the AUDIO tab's ui_audio_tab
# (panels/audio/tests/tests.cmake).
