// The shell's loop without a drawn frame: messages posted before the boot are dropped, and the
// idle turn hands later messages to the App although no frame is drawn.
#include <gtest/gtest.h>

#include <thread>

#include "panels/window/qt/shell.hpp"
#include "qv/test_support/files.hpp"

namespace qv::ui {
namespace {

TEST(ShellLoop, DropsMessagesBeforeBootAndDeliversThemWithoutFrames) {
  test_support::TempDir dir("ui-loop");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QV_AUDIO_SINK", "none", 0);
  shell::ShellSetup setup;
  setup.engine.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  setup.engine.format = {320, 180, {25, 1}, false, std::nullopt};
  setup.boot.api.reset();
  setup.window.show = false;
  setup.restart = std::make_shared<RestartRequest>();
  setup.quit = std::make_shared<std::atomic<bool>>(false);
  setup.config_dir = dir.path();

  auto quit = setup.quit;  // setup itself moves into the shell
  std::shared_ptr<Sender> sender;
  bool dropped = false, arrived = false;
  int turns = 0, turns_to_arrive = -1, posted_at_turn = -1;
  std::uint64_t frames = 0;
  std::thread poster;
  setup.before_boot = [&](Sender& s) { s.post(msg::SetTab{Tab::Replay}); };
  setup.on_turn = [&](App& app, std::uint64_t drawn) {
    frames = drawn;
    ++turns;
    if (posted_at_turn < 0) {
      dropped = app.tab == Tab::Inputs;
      sender = app.sender;
      posted_at_turn = turns;
      // Posted from another thread, as workers do.
      poster = std::thread([s = sender] { s->post(msg::SetTab{Tab::Audio}); });
      return;
    }
    if (!arrived && app.tab == Tab::Audio) {
      arrived = true;
      turns_to_arrive = turns - posted_at_turn;
      quit->store(true);
    }
    if (turns > 400) quit->store(true);  // safety net: about 20 s
  };
  auto error = shell::run(std::move(setup));
  if (poster.joinable()) poster.join();
  ASSERT_FALSE(error) << *error;
  EXPECT_TRUE(dropped) << "a message posted before the boot reached the App";
  EXPECT_TRUE(arrived);
  EXPECT_EQ(frames, 0u) << "the window was hidden: no frame was drawn";
  // The idle refresh runs once 100 ms pass without a frame: within a few 50 ms turns.
  EXPECT_LE(turns_to_arrive, 4);
  ASSERT_TRUE(sender);
  EXPECT_FALSE(sender->post(msg::Nothing{})) << "posting fails once the loop has ended";
}

}  // namespace
}  // namespace qv::ui
