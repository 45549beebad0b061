// In Aligned timing the App starts the "clock-ref" monitor, which publishes the probe's answer.
#include <gtest/gtest.h>

#include <thread>

#include "qv/common/time.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

// Checks that an App made under Aligned timing calls its clock probe unprompted and publishes the
// answer in app.clock_ref; the timing is set before App::make, and the counter is atomic because
// the probe runs while this thread sleeps.
TEST(ClockRefAligned, TheMonitorPublishesTheProbesStatus) {
  ASSERT_TRUE(common::time::set_timing(common::TimingMode::Aligned));
  std::atomic<int> probes{0};
  test_support::TempDir dir("ui-clock-ref");
  AppDeps deps;
  deps.engine = std::make_shared<testing::FakeEngine>();
  deps.sender = std::make_shared<MessageQueue>();
  deps.config_dir = dir.path();
  deps.syscheck = {};
  deps.clock_probe = [&] {
    ++probes;
    ClockStatus s;
    s.source = ClockSource::Ntp;
    s.synced = true;
    s.detail = "NTP test";
    return s;
  };
  auto app = App::make(std::move(deps));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The answer arrives in its own time, so this polls; without one, the assert below fails after
  // 20 s.
  while (!app.clock_ref->get() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(app.clock_ref->get());
  EXPECT_EQ(app.clock_ref->get()->label(), "NTP");
  EXPECT_GE(probes.load(), 1);
}

}  // namespace
}  // namespace qv::ui
