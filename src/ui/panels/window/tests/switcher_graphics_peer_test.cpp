// The switcher as the README's run command starts it from the build tree, without QV_HTML_HOST:
// an HTML page, a prompter and an OGraf graphic added through the control API each find the page
// renderer built beside it, go LIVE and show their picture on the programme.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/api_client.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
using testing::SwitcherProcess;

// A page of one colour, and a graphic that paints itself another one as it loads.
void write_graphics(const fs::path& dir) {
  std::ofstream(dir / "page.html")
      << "<!DOCTYPE html><html><body style=\"margin:0;background:rgb(32,96,224)\"></body></html>";
  fs::create_directories(dir / "box");
  std::ofstream(dir / "box" / "box.ograf.json")
      << R"({"name":"Box","main":"box.mjs","supportsRealTime":true,"supportsNonRealTime":false})";
  std::ofstream(dir / "box" / "box.mjs") << R"js(
export default class Box extends HTMLElement {
  async load() {
    this.style.cssText = 'position:fixed;inset:0;display:block;background:rgb(32,192,64)';
    return { statusCode: 200 };
  }
  async playAction() { return { statusCode: 200 }; }
  async stopAction() { return { statusCode: 200 }; }
  async updateAction() { return { statusCode: 200 }; }
  async customAction() { return { statusCode: 200 }; }
}
)js";
}

std::vector<testing::ProgrammeCase> graphics_cases(const fs::path& dir) {
  return {
      {"html", "html:" + (dir / "page.html").string(),
       [](const QImage& i) { return testing::centre_is(i, QColor(32, 96, 224)); }},
      {"prompter", "prompter:", testing::text_on_black},
      {"ograf", "ograf:" + (dir / "box").string(),
       [](const QImage& i) { return testing::centre_is(i, QColor(32, 192, 64)); }},
  };
}

TEST(SwitcherGraphics, HtmlPrompterAndOgrafFindTheBuiltHostAndShowOnProgramme) {
  if (auto gpu = engine::gpu::pick_adapter(std::nullopt); !gpu) QV_MISSING(Gpu) << gpu.error();
  test_support::TempDir dir{"ui-switcher-graphics"};
  write_graphics(dir.path());
  const auto runtime = dir.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // The lookup is what is under test: no override reaches the program.
  ::unsetenv("QV_HTML_HOST");
  const auto tcp = testing::free_port();
  const auto http = testing::free_port();
  ASSERT_NE(tcp, 0);
  ASSERT_NE(http, 0);
  SwitcherProcess::Options o;
  o.args = {"--http-port",
            std::to_string(http),
            "--osc-port",
            "0",
            "--tcp-port",
            std::to_string(tcp),
            "--api-bind",
            "127.0.0.1",
            testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string()};
  o.env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  testing::ApiLines api(tcp);
  ASSERT_TRUE(api.connected());
  testing::expect_live_on_programme(api, http, dir.path(), fs::path(QV_UI_SHOTS) / "graphics",
                                    graphics_cases(dir.path()), [&] { return p.log(); });
  EXPECT_EQ(p.log().find("qv-html-host not found"), std::string::npos) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
