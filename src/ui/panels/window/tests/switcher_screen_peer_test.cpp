// The switcher window on a virtual X server (xvfb-run) at 1920x1080 and 800x600 with the
// default production's first two inputs (bars on PROGRAM, the NV12 test source on PREVIEW) at
// 720p25: a picture of the window is written on request, and its pixels show the tally frames,
// the bars and the tiles' frames where the view model puts them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>

#include "core/app.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

using testing::SwitcherProcess;
using namespace std::chrono_literals;
namespace mv = main_view;

bool near(QColor c, int r, int g, int b, int tolerance = 40) {
  return std::abs(c.red() - r) < tolerance && std::abs(c.green() - g) < tolerance &&
         std::abs(c.blue() - b) < tolerance;
}

bool near(QColor c, const Rgba& v, int tolerance = 40) {
  return near(c, int(v[0] * 255), int(v[1] * 255), int(v[2] * 255), tolerance);
}

// Pixels of the bars' yellow inside a rectangle.
int yellow_in(const QImage& img, const mv::Rect& r) {
  int n = 0;
  for (int y = int(r.y); y < int(r.y + r.h); y += 3)
    for (int x = int(r.x); x < int(r.x + r.w); x += 3) {
      const auto c = img.pixelColor(x, y);
      if (c.red() > 150 && c.green() > 150 && c.blue() < 60) ++n;
    }
  return n;
}

struct Size {
  int width, height;
};

class SwitcherScreen : public ::testing::TestWithParam<Size> {};

TEST_P(SwitcherScreen, TallyFramesAndBarsWhereTheViewPutsThem) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
    if (std::getenv("CI")) FAIL() << "xvfb-run not installed (apt install xvfb xauth)";
    GTEST_SKIP() << "xvfb-run not installed (apt install xvfb xauth)";
  }
  auto gpu = engine::gpu::pick_adapter(std::nullopt);
  if (!gpu) QV_MISSING(Gpu) << gpu.error();
  const auto [W, V] = GetParam();

  test_support::TempDir dir("ui-screen");
  records::SwitcherConfig config;
  config.window_start = records::WindowStart::Remember;
  config.last_window = records::WindowPlace{false, double(W), double(V), std::pair{0, 0}};
  config.eula_accepted = std::string(misc_ui::eula_version());
  config.welcomed = true;
  ASSERT_TRUE(records::ConfigFile(dir / "cfg").save(config));

  SwitcherProcess::Options o;
  o.wrapper = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"};
  o.env["QT_QPA_PLATFORM"] = "xcb";
  o.args.push_back(
      testing::small_production(dir.path(), {{"syn:bars", "BARS"}, {"syn:nv12:25", "NV12"}})
          .string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();

  const auto s = mv::sizes(float(W), float(V));
  QImage img;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] {
        auto png = p.request_picture();
        if (!png) return false;
        img = QImage(QString::fromStdString(png->string()));
        return !img.isNull() && img.size() == QSize(W, V) &&
               yellow_in(img, s.programme_picture) > 100;
      },
      120s))
      << p.log();
  // QV_TEST_ARTIFACTS keeps the picture for a person to look at.
  if (const char* keep = std::getenv("QV_TEST_ARTIFACTS"))
    img.save(QString::fromStdString(
        (std::filesystem::path(keep) / fmt::format("ui-window-{}x{}.png", W, V)).string()));

  // The bars are on the programme monitor and not on the preview.
  EXPECT_EQ(yellow_in(img, s.preview_picture), 0);
  // Each monitor's picture sits in a 2 px frame of its tally colour.
  const auto& pgm = s.programme_picture;
  const auto& pvw = s.preview_picture;
  const int mid_pgm = int(pgm.y + pgm.h / 2), mid_pvw = int(pvw.y + pvw.h / 2);
  EXPECT_TRUE(near(img.pixelColor(int(pgm.x) - 1, mid_pgm), mv::colour::programme))
      << "programme frame at " << pgm.x - 1;
  EXPECT_TRUE(near(img.pixelColor(int(pvw.x) - 1, mid_pvw), mv::colour::preview))
      << "preview frame at " << pvw.x - 1;
  // The tiles: input 1 (bars, on programme) has the red frame, input 2 the green one. The strip
  // starts under the tab row, 10 px in; a tile's picture box starts 6 px in and 33 down.
  const int strip_y = int(mv::kTitleBarHeight + 10 + s.upper + 10 + 40);
  const int box_y = strip_y + 33 + 20;
  EXPECT_TRUE(near(img.pixelColor(10 + 6 + 1, box_y), mv::colour::programme)) << box_y;
  EXPECT_TRUE(near(img.pixelColor(10 + 228 + 6 + 1, box_y), mv::colour::preview)) << box_y;
  // The status bar's colour between its left badges and the engine badge.
  EXPECT_TRUE(near(img.pixelColor(W - 200, V - 15), mv::colour::bar, 12));

  // xvfb-run passes on the program's exit status; the signal goes to the program itself.
  auto log = p.log();
  auto at = log.find("starting pid=");
  ASSERT_NE(at, std::string::npos);
  ::kill(std::atoi(log.c_str() + at + 13), SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SwitcherScreen, ::testing::Values(Size{1920, 1080}, Size{800, 600}),
                         [](const auto& info) { return fmt::format("W{}", info.param.width); });

}  // namespace
}  // namespace qv::ui
