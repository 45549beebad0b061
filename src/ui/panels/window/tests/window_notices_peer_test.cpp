// Help → Notices in the real switcher's window under Xvfb: the HTML host's browser is listed as
// the Chromium that Debian packages, and its entry offers that package's credits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/operator_screen.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using namespace std::chrono_literals;
namespace mv = main_view;

// Both checks in SetUp that name a missing package end it at once, since FAIL and GTEST_SKIP
// return, and the test body then does not run.
class Notices : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    if (auto tool = testing::missing_x_tool()) {
      // With CI set in the environment a missing tool is a failure, so a build machine cannot pass
      // by skipping; elsewhere the test is skipped.
      if (std::getenv("CI")) FAIL() << *tool << " not installed (scripts/install-deps.sh)";
      GTEST_SKIP() << *tool << " not installed (scripts/install-deps.sh)";
    }
    auto gpu = engine::gpu::pick_adapter(std::nullopt);
    if (!gpu) QV_MISSING(Gpu) << gpu.error();
    if (!std::filesystem::exists("/usr/share/doc/chromium/copyright")) {
      if (std::getenv("CI")) FAIL() << "chromium not installed (scripts/install-deps.sh)";
      GTEST_SKIP() << "chromium not installed (scripts/install-deps.sh)";
    }
  }
};

TEST_P(Notices, TheBrowserIsChromiumAndItsEntryOffersThePackagesCredits) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-notices");
  auto op = testing::on_small_production(dir.path(), screen, {{"syn:bars", "BARS"}}, "notices");
  ASSERT_TRUE(op.started()) << op.program().log();
  const auto s = mv::sizes(float(screen.width), float(screen.height));
  // The height is summed from the top: title bar, 10, the upper part, 10, then 17 more. The upper
  // part comes from the screen's size, so each parameter gets its own value.
  ASSERT_TRUE(op.drawn(int(mv::kTitleBarHeight + 10 + s.upper + 10 + 17)));

  ASSERT_TRUE(op.press("Help")) << op.controls().names();
  ASSERT_TRUE(op.press("Notices")) << op.controls().names();
  // The typing names no field, so Search is pressed first.
  ASSERT_TRUE(op.press("Search")) << op.controls().names();
  ASSERT_TRUE(op.type("chromium"));
  const auto credits = op.wait_control("OPEN CHROMIUM CREDITS", 0, 60s);
  // The picture is kept before the assertion, so a failed wait leaves one too.
  op.keep("chromium");
  ASSERT_TRUE(credits) << op.controls().names();
  const auto shown = op.controls();
  EXPECT_TRUE(shown.has("Chromium started at run time")) << shown.names();
  // An absence proves something only once the entry is drawn, hence after the wait for its credits
  // button.
  EXPECT_FALSE(shown.has("OPEN CEF CREDITS")) << shown.names();
}

INSTANTIATE_TEST_SUITE_P(Screens, Notices, ::testing::Values(Screen{1920, 1080}, Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
