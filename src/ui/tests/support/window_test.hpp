#pragma once
// What the tests of the program's window share: their fixture and the settings they start on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/operator_screen.hpp"
#include "support/small_production.hpp"

namespace qv::ui::testing {

// A window test at a screen size: it needs the X tools and a GPU, and fails without them under CI.
class WindowAtScreen : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    if (auto tool = missing_x_tool()) {
      if (std::getenv("CI")) FAIL() << *tool << " not installed (scripts/install-deps.sh)";
      GTEST_SKIP() << *tool << " not installed (scripts/install-deps.sh)";
    }
    auto gpu = engine::gpu::pick_adapter(std::nullopt);
    if (!gpu) QV_MISSING(Gpu) << gpu.error();
  }
};

// Saves the settings as an operator has them after the first start (licence accepted, welcome
// seen) into the test folder's "cfg", so the window opens on the production.
inline bool save_welcomed(const std::filesystem::path& dir, records::SwitcherConfig config = {}) {
  config.eula_accepted = std::string(misc_ui::eula_version());
  config.welcomed = true;
  return records::ConfigFile(dir / "cfg").save(config).has_value();
}

// The program in the test folder, its settings as after the first start, on a small production
// of these inputs (spec and name), with ports of its own.
inline OperatorScreen on_small_production(
    const std::filesystem::path& dir, Screen screen,
    const std::vector<std::pair<std::string, std::string>>& inputs, const std::string& stem) {
  EXPECT_TRUE(save_welcomed(dir));
  return OperatorScreen(dir, screen,
                        {"--http-port", "0", "--osc-port", "0", "--tcp-port", "0",
                         small_production(dir, inputs).string()},
                        stem);
}

}  // namespace qv::ui::testing
