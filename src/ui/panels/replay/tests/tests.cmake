# The profanity delay's tests in ui_tests also carry ui_replay.
qv_ui_tests_set(ui_tests "^(DelayRun|DelayIntervals|DelayPage)\\." LABELS "ui;ui_replay")
# The REPLAY tab: its model on hand-made snapshots and its widgets (offscreen), then the App's
# own replay manager recording through a GPU engine; the export test also runs ffprobe.
qv_ui_test(ui_replay_tab ENGINE
           FILES panels/replay/tests/replay_tab_qtest.cpp panels/replay/tests/replay_desk_qtest.cpp
           OFFSCREEN)
qv_ui_tests_set(ui_replay_tab "." LABELS "ui;ui_replay")
qv_ui_tests_set(ui_replay_tab "^ReplayDeskPeer\\." LABELS "ui;ui_replay;peer")
qv_ui_test(ui_replay_shots ENGINE FILES panels/replay/tests/replay_shots_xtest.cpp SHOTS ui ui_replay)
# The Profanity delay settings page's widget (offscreen) and its picture on an X server.
qv_ui_test(ui_delay_page FILES panels/replay/tests/delay_page_qtest.cpp
           OFFSCREEN ui ui_replay PICTURES ui_delay_page_pictures ui ui_replay)
