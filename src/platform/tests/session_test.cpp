#include "qv/platform/session.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "qv/platform/log.hpp"
#include "qv/platform/power.hpp"
#include "qv/test_support/require.hpp"
#include "support/platform_support.hpp"

namespace p = qv::platform;
using qv::test::ScopedEnv;
using qv::test::TempDir;

namespace {

// A private bus standing in for the system bus, with a stand-in logind on it when asked.
class BusFixture : public ::testing::Test {
 protected:
  // Callers return when it left the test (no bus, or no stand-in logind).
  void start_bus(bool with_logind) {
    bus_ = qv::test::DbusDaemon::start(dir_.path());
    if (!bus_) QV_MISSING(Dbus) << "dbus-daemon cannot be started here";
    env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
    if (with_logind) {
      logind_ = std::make_unique<qv::test::FakeLogind>(bus_->address());
      // ASSERT_TRUE returns from this helper only, not from the test, so callers check IsSkipped()
      // and HasFatalFailure() straight afterwards.
      ASSERT_TRUE(logind_->ready());
    }
  }
  // Points at a socket path in the fresh folder where nothing listens, so connecting fails even on
  // a machine with a real system bus.
  void no_bus() {
    env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "none").string());
  }

  TempDir dir_;
  std::unique_ptr<qv::test::DbusDaemon> bus_;
  std::optional<ScopedEnv> env_;
  std::unique_ptr<qv::test::FakeLogind> logind_;
};

using KeepAwakeTest = BusFixture;

TEST_F(KeepAwakeTest, WithoutASystemBusWarnsAndCarriesOn) {
  no_bus();
  qv::log::Capture capture;
  auto guard = p::KeepAwake::start();
  EXPECT_FALSE(guard.active());
  auto lines = capture.lines();
  // ASSERT, because lines[0] below needs an element.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].target, "qv_platform::power");
  EXPECT_TRUE(lines[0].text.starts_with("keep awake: no system bus to ask logind"));
}

// The bus answers here but nobody owns the login1 name, so the warning differs from the one for no
// bus.
TEST_F(KeepAwakeTest, BusWithoutLogindWarns) {
  start_bus(false);
  if (IsSkipped() || HasFatalFailure()) return;
  qv::log::Capture capture;
  auto guard = p::KeepAwake::start();
  EXPECT_FALSE(guard.active());
  EXPECT_TRUE(capture.contains("keep awake: logind refused"));
}

TEST_F(KeepAwakeTest, HoldsTheInhibitorUntilDropped) {
  start_bus(true);
  if (IsSkipped() || HasFatalFailure()) return;
  qv::log::Capture capture;
  // Held in an optional so that the test can destroy the guard midway.
  std::optional<p::KeepAwake> guard = p::KeepAwake::start();
  ASSERT_TRUE(guard->active());
  EXPECT_TRUE(capture.contains("keeping the machine awake while the switcher runs"));
  auto held = logind_->inhibitors();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].what, "sleep:idle");
  EXPECT_EQ(held[0].mode, "block");
  EXPECT_EQ(held[0].who, "Varek Switcher");
  EXPECT_FALSE(logind_->released(0, 0.3)) << "the inhibitor ended while the guard lived";

  // Destroying the moved-from guard must leave the descriptor open, since moved now owns it;
  // assigning an empty guard to moved is what lets it go.
  p::KeepAwake moved = std::move(*guard);
  guard.reset();
  EXPECT_FALSE(logind_->released(0, 0.2)) << "moving the guard ended the inhibitor";
  moved = p::KeepAwake();
  EXPECT_TRUE(logind_->released(0, 10.0));
}

using SessionEndTest = BusFixture;

TEST_F(SessionEndTest, SigtermSetsTheFlagOnceWithoutABus) {
  no_bus();
  qv::log::Capture capture;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto watch = p::win::watch_session_end(flag);
    EXPECT_FALSE(watch.watching_logind());
    EXPECT_TRUE(capture.contains("couldn't watch for logging off and shutting down"));
    ::kill(::getpid(), SIGTERM);
    // Both signs of the first notice are awaited before the second signal goes out. Standard
    // signals don't queue, so two sent together could merge into one and the count would prove
    // nothing.
    ASSERT_TRUE(qv::test::eventually(
        [&] { return flag->load() && capture.contains("the session is ending"); }));
    ::kill(::getpid(), SIGTERM);  // a second notice is not logged again
    // Leaves time for a wrong second line to appear; counting at once would pass without testing
    // anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(capture.count("the session is ending: stopping cleanly first"), 1u);
  }
}

TEST_F(SessionEndTest, PrepareForShutdownSetsTheFlagAndTheDelayLastsUntilTheWatchEnds) {
  start_bus(true);
  if (IsSkipped() || HasFatalFailure()) return;
  qv::log::Capture capture;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::optional<p::win::SessionWatch> watch = p::win::watch_session_end(flag);
  EXPECT_TRUE(watch->watching_logind());
  EXPECT_FALSE(capture.contains("couldn't watch"));
  auto held = logind_->inhibitors();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].what, "shutdown");
  EXPECT_EQ(held[0].mode, "delay");

  logind_->prepare_for_shutdown(false);  // a cancelled shutdown is no reason to stop
  // Nothing should happen here, so there is no event to wait for, only a pause in which a wrong
  // reaction could show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(flag->load());
  logind_->prepare_for_shutdown(true);
  ASSERT_TRUE(qv::test::eventually([&] { return flag->load(); }));
  // The flag is set just before the line is logged.
  EXPECT_TRUE(qv::test::eventually([&] {
    return capture.contains("the session is ending: stopping cleanly first reason=shutdown");
  }));

  EXPECT_FALSE(logind_->released(0, 0.2)) << "the shutdown went on before we stopped";
  // Ending the watch is what gives up the delay, so the hang-up must follow it.
  watch.reset();
  EXPECT_TRUE(logind_->released(0, 10.0));
}

using DesktopTest = BusFixture;

TEST_F(DesktopTest, LockedSessionHidesTheDesktopWithinTheCachePeriod) {
  start_bus(true);
  if (IsSkipped() || HasFatalFailure()) return;
  // This first call can leave an unlocked answer in the cache, so the locked state below may only
  // show once that answer expires.
  EXPECT_TRUE(p::win::input_desktop_is_default());
  logind_->set_locked(true);
  ASSERT_TRUE(qv::test::eventually([] { return !p::win::input_desktop_is_default(); }, 5.0));
  logind_->set_locked(false);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(qv::test::eventually([] { return p::win::input_desktop_is_default(); }, 5.0));
  // The answer is kept for 250 ms, so the change shows within about that (generous bound).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(SystemCheck, LinuxAnswers) {
  EXPECT_TRUE(p::win::camera_consent());
  EXPECT_EQ(p::win::windows_version(), std::nullopt);
}

}  // namespace
