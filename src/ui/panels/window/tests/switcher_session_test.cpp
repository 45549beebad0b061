// The switcher binary and its session folder: a second instance, recovery after kill -9 with
// each QV_RECOVER answer, and carry-over into another video format.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "qv/records/production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

// Every run started in one test shares a state folder, so what one run leaves there is what the
// next one finds. The tests build on that: the order of the runs and how each one ends (SIGTERM or
// SIGKILL) are part of the scenario.
class Session : public ::testing::Test {
 protected:
  fs::path state() const { return dir / "state"; }
  // A run with its own log but the shared state folder.
  SwitcherProcess::Options options(std::map<std::string, std::string> env = {}) {
    SwitcherProcess::Options o;
    o.env = std::move(env);
    // Set after the caller's variables have been moved in, so the shared folder wins even over a
    // QV_STATE_DIR passed in env.
    o.env["QV_STATE_DIR"] = state().string();
    return o;
  }
  fs::path run_dir(int n) {
    auto d = dir / fmt::format("run{}", n);
    fs::create_directories(d);
    return d;
  }
  // Existence alone ends the wait. A file left by an earlier run satisfies it at once, so it
  // proves a fresh save only where the folder held none before.
  bool wait_autosave() {
    return SwitcherProcess::wait_for([&] { return fs::exists(state() / "autosave.tzlproj"); }, 60s);
  }
  // As a fixture member it outlives the processes local to a test body, which keep their logs and
  // state below it.
  test_support::TempDir dir{"ui-session"};
};

TEST_F(Session, ASecondInstanceWontAutosaveAndLeavesTheFirstsFiles) {
  fs::create_directories(state());
  SwitcherProcess first(run_dir(1), options());
  ASSERT_TRUE(first.wait_log("UI running")) << first.log();
  ASSERT_TRUE(wait_autosave()) << first.log();
  // The lock's whole content is the owner's process id in decimal, with no newline after it.
  EXPECT_EQ(SwitcherProcess::read(state() / "session.lock"), std::to_string(first.pid()));
  auto autosave = SwitcherProcess::read(state() / "autosave.tzlproj");
  auto p = records::Production::read(autosave);
  ASSERT_TRUE(p) << p.error();

  SwitcherProcess second(run_dir(2), options());
  ASSERT_TRUE(second.wait_log("UI running")) << second.log();
  EXPECT_NE(second.log().find("another Varek Switcher is running: this one won't auto-save"),
            std::string::npos)
      << second.log();
  // The first run's auto-save is there at this point, but its owner is alive, so it must not be
  // offered as a crashed run's leftover.
  EXPECT_EQ(second.log().find("auto-save available"), std::string::npos);
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_exit(), 0) << second.log();
  // A clean end of the second run must leave the lock and the auto-save alone, since both belong
  // to the first.
  EXPECT_EQ(SwitcherProcess::read(state() / "session.lock"), std::to_string(first.pid()));
  EXPECT_TRUE(fs::exists(state() / "autosave.tzlproj"));

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0) << first.log();
  EXPECT_NE(first.log().find("session ended cleanly"), std::string::npos) << first.log();
  EXPECT_FALSE(fs::exists(state() / "session.lock"));
  EXPECT_FALSE(fs::exists(state() / "autosave.tzlproj"));
}

TEST_F(Session, AfterKillNineEachRecoveryAnswerDoesWhatItSays) {
  fs::create_directories(state());
  // SIGKILL can't be caught, so no shutdown code runs and the session's files stay as they were.
  // Waiting for the exit keeps the next run from meeting a process that is still alive.
  auto crash = [&](int n) {
    SwitcherProcess p(run_dir(n), options());
    EXPECT_TRUE(p.wait_log("UI running")) << p.log();
    EXPECT_TRUE(wait_autosave()) << p.log();
    p.signal(SIGKILL);
    p.wait_exit();
  };

  crash(1);
  {
    // No answer: the question waits and no auto-save replaces the crashed one meanwhile.
    const auto before = SwitcherProcess::read(state() / "autosave.tzlproj");
    SwitcherProcess p(run_dir(2), options());
    ASSERT_TRUE(p.wait_log("previous run didn't exit cleanly; auto-save available")) << p.log();
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(SwitcherProcess::read(state() / "autosave.tzlproj"), before);
    // Killed rather than ended, so that the auto-save from run 1 is still there for the discard
    // case below.
    p.signal(SIGKILL);
    p.wait_exit();
  }
  {
    SwitcherProcess p(run_dir(3), options({{"QV_RECOVER", "discard"}}));
    ASSERT_TRUE(p.wait_log("UI running")) << p.log();
    // The answer comes once the auto-save has been read, on a thread of its own.
    EXPECT_TRUE(
        SwitcherProcess::wait_for([&] { return fs::exists(state() / "discarded.tzlproj"); }, 30s))
        << p.log();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0);
  }
  EXPECT_FALSE(fs::exists(state() / "autosave.tzlproj")) << "discarded, then a clean end";
  for (const char* answer : {"recover", "restart"}) {
    crash(4);
    SwitcherProcess p(run_dir(5), options({{"QV_RECOVER", answer}}));
    ASSERT_TRUE(p.wait_log("recovered auto-saved production")) << answer << "\n" << p.log();
    EXPECT_EQ(p.log().find("output "), std::string::npos) << "no output is started";
    p.signal(SIGKILL);
    p.wait_exit();
  }
}

TEST_F(Session, AResumeFileStartsTheShowInItsFormatAndGoesAfterTheFirstAutosave) {
  fs::create_directories(state());
  records::Production show;
  show.settings.format = {1280, 720, {25, 1}, false, std::nullopt};
  show.settings.name = "carried";
  records::SavedInput bars;
  bars.spec = "syn:bars";
  bars.name = "Carried bars";
  show.inputs.push_back(bars);
  const auto resume = state() / "resume.tzlproj";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts.
  std::ofstream(resume) << *show.to_json();
  auto o = options();
  o.args = {"--no-api", "--resume", resume.string()};
  SwitcherProcess p(run_dir(1), o);
  ASSERT_TRUE(p.wait_log("UI running")) << p.log();
  EXPECT_NE(p.log().find("video format format=1280x720@25/1"), std::string::npos) << p.log();
  ASSERT_TRUE(wait_autosave()) << p.log();
  // Until the auto-save exists, the resume file is the show's only copy on disk. That is why the
  // auto-save is awaited first and the removal after it.
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return !fs::exists(resume); }, 10s));
  auto saved = records::Production::read(SwitcherProcess::read(state() / "autosave.tzlproj"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->settings.name, "carried");
  ASSERT_EQ(saved->inputs.size(), 1u);
  EXPECT_EQ(saved->inputs[0].name, "Carried bars");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(Session, ASignalWithUnsavedChangesKeepsTheAutosaveForTheNextStart) {
  // Needed before the resume file is written, because an ofstream creates no missing folders.
  fs::create_directories(state());
  // A carried-over show without a file of its own counts as unsaved.
  records::Production show;  // in the program's own default format, so no restart follows
  show.settings.name = "unsaved at the signal";
  std::ofstream(state() / "resume.tzlproj") << *show.to_json();
  auto o = options();
  o.args = {"--no-api", "--resume", (state() / "resume.tzlproj").string()};
  {
    SwitcherProcess p(run_dir(1), o);
    ASSERT_TRUE(p.wait_log("UI running")) << p.log();
    ASSERT_TRUE(wait_autosave()) << p.log();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0) << p.log();
    EXPECT_NE(p.log().find("the auto-save is kept for recovery"), std::string::npos) << p.log();
  }
  // Unlike after a kill, the lock is gone and only the auto-save remains, so the next start has to
  // offer recovery without a stale lock to go by.
  EXPECT_FALSE(fs::exists(state() / "session.lock"));
  ASSERT_TRUE(fs::exists(state() / "autosave.tzlproj"));
  // This run gets no --resume argument, so the production it reports as recovered comes from the
  // auto-save.
  SwitcherProcess next(run_dir(2), options({{"QV_RECOVER", "recover"}}));
  ASSERT_TRUE(next.wait_log("recovered auto-saved production")) << next.log();
  next.signal(SIGKILL);
  next.wait_exit();
}

}  // namespace
}  // namespace qv::ui
