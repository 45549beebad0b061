// GUI-family commands cross to the GUI thread through the hook and wait (at most 15 s) for one
// answer; on the GUI thread they are only posted.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/api_fixture.hpp"

namespace qv::api {
namespace {

using test::make_rig;
using Mode = test::RecordingHook::Mode;

// Each case builds its own rig, so calls() holds just that case's hand-over. Drop shows that a
// reply given up without an answer ends the wait with its own error, distinct from the timeout's.
TEST(GuiHandOff, AnswersAreTheGuis) {
  struct Case {
    Mode mode;
    std::string error;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {Mode::Done, "", "OK"},
      {Mode::Error, "no output 7", "ERROR no output 7"},
      {Mode::Drop, "", "ERROR the switcher didn't answer (closing?)"},
  };
  for (const auto& c : cases) {
    auto rig = make_rig();
    rig->gui->set_mode(c.mode, c.error);
    EXPECT_EQ(rig->run("ONAIR on"), c.answer);
    const auto calls = rig->gui->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].with_reply);
    EXPECT_EQ(calls[0].action, GuiAction(app_request::OnAir{Switch::On}));
  }
}

TEST(GuiHandOff, NoAnswerWithinFifteenSecondsOfTheClock) {
  auto rig = make_rig();
  // Keep holds the reply back, so nothing but the clock can end the wait.
  rig->gui->set_mode(Mode::Keep);
  // A clock that the test moves: the wait ends when it has passed 15 s, not on the wall clock.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto base = std::chrono::steady_clock::now();
  rig->api->set_wait_clock([now, base] { return base + std::chrono::milliseconds(now->load()); });
  std::string answer;
  // run() blocks until it has an answer, so it needs a second thread while this one moves the
  // clock.
  std::thread caller([&] { answer = rig->run("RECORD start"); });
  // The clock may move only once the action has reached the hook; moved earlier, the wait could
  // start from the later time.
  ASSERT_TRUE(rig->gui->wait_calls(1));
  now->store(14'999);
  // Real time for the waiting thread to look at the clock at 14,999 ms; answer stays empty as long
  // as run() hasn't returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(answer.empty()) << "answered before 15 s: " << answer;
  now->store(15'000);
  caller.join();
  EXPECT_EQ(answer, "ERROR the switcher didn't answer within 15 s (it may still happen)");
  rig->gui->release_kept();  // the late answer is dropped with the channel
}

// With Keep no reply ever comes, so a GUI thread that waited would be waiting for itself. The OK
// therefore means posted, not done.
TEST(GuiHandOff, OnTheGuiThreadTheActionIsOnlyPosted) {
  auto rig = make_rig();
  rig->gui->set_mode(Mode::Keep);
  std::string answer;
  std::thread gui([&] {
    mark_ui_thread();
    answer = rig->run("FADE");
  });
  gui.join();
  EXPECT_EQ(answer, "OK");
  const auto calls = rig->gui->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].with_reply);
}

TEST(GuiHandOff, ControlUpdateGoesToTheGuiWithoutAReply) {
  auto rig = make_rig();
  std::vector<std::string> words;
  rig->sources["html:lower"] = {"Lower third", "html", true, false, "", &words};
  auto added = rig->api->add_input("html:lower");
  ASSERT_TRUE(added.has_value()) << added.error();
  const auto id = *added;
  struct Case {
    std::string line;
    bool to_gui;
  };
  const std::vector<Case> cases = {
      {"CONTROL \"Lower third\" update {\"title\": \"Hi\"}", true},
      {"CONTROL \"Lower third\" update not json", false},
      {"CONTROL \"Lower third\" update [1, 2]", false},
      {"CONTROL \"Lower third\" Update {\"title\": \"Hi\"}", false},
  };
  // Running total of hand-overs: the first line raises it to 1 and the other three must leave it
  // there.
  std::size_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(rig->run(c.line), "OK") << c.line;
    if (c.to_gui) ++expected;
    EXPECT_EQ(rig->gui->calls().size(), expected) << c.line;
  }
  const auto calls = rig->gui->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].with_reply);
  // The data arrives as re-serialised JSON, without the space after the colon, and is addressed by
  // the input's ID though the command used its name.
  EXPECT_EQ(calls[0].action, GuiAction(app_request::GraphicData{"{\"title\":\"Hi\"}", id}));
  // The source gets all four command lines, including the one that also went to the GUI.
  EXPECT_EQ(words.size(), 4u);
}

// Both refusals, by an input that takes no commands and by the source itself, come back as errors
// without involving the GUI.
TEST(GuiHandOff, ControlRefusalsAreAnswered) {
  auto rig = make_rig();
  rig->add_camera("Plain");
  rig->sources["html:x"] = {"Gfx", "html", true, false, "exec", nullptr};
  ASSERT_TRUE(rig->api->add_input("html:x").has_value());
  EXPECT_EQ(rig->run("CONTROL Plain play"), "ERROR Plain does not take commands");
  EXPECT_EQ(rig->run("CONTROL Gfx exec 1"), "ERROR refused exec");
  EXPECT_TRUE(rig->gui->calls().empty());
}

}  // namespace
}  // namespace qv::api
