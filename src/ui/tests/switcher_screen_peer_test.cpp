// The switcher window on a virtual X server (xvfb-run): a picture of the window shows both
// monitors pillarboxed in a short window, with bars on PROGRAM and the NV12 test source on
// PREVIEW.
#include <gtest/gtest.h>

#include <QImage>

#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "qv/ui/app.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

using testing::SwitcherProcess;
using namespace std::chrono_literals;

bool near(QColor c, int r, int g, int b, int tolerance = 40) {
  return std::abs(c.red() - r) < tolerance && std::abs(c.green() - g) < tolerance &&
         std::abs(c.blue() - b) < tolerance;
}

// The columns of row y in [x0, x1) whose colour is not the window's background.
std::pair<int, int> picture_span(const QImage& img, int y, int x0, int x1) {
  int first = -1, last = -1;
  for (int x = x0; x < x1; ++x) {
    if (!near(img.pixelColor(x, y), 14, 14, 18, 6)) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return {first, last};
}

TEST(SwitcherScreen, BothMonitorsPillarboxedUnderXvfb) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xvfb-run not installed (apt install xvfb xauth)";
  auto gpu = engine::gpu::pick_adapter(std::nullopt);
  if (!gpu) QV_MISSING(Gpu) << gpu.error();

  test_support::TempDir dir("ui-screen");
  records::SwitcherConfig config;
  config.window_start = records::WindowStart::Remember;
  config.last_window = records::WindowPlace{false, 1280, 360, std::pair{0, 0}};
  config.eula_accepted = std::string(kAgreementVersion);
  config.welcomed = true;
  ASSERT_TRUE(records::ConfigFile(dir / "cfg").save(config));

  SwitcherProcess::Options o;
  o.wrapper = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"};
  o.env["QT_QPA_PLATFORM"] = "xcb";
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();

  QImage img;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] {
        auto png = p.request_picture();
        if (!png) return false;
        img = QImage(QString::fromStdString(png->string()));
        if (img.isNull()) return false;
        // Yellow of the bars in the right half, the test source's blue band in the left.
        int yellow = 0, blue = 0;
        for (int y = 0; y < img.height(); y += 3)
          for (int x = 0; x < img.width(); x += 3) {
            auto c = img.pixelColor(x, y);
            if (x > img.width() / 2 && c.red() > 150 && c.green() > 150 && c.blue() < 60) ++yellow;
            if (x < img.width() / 2 && near(c, 0x33, 0xb0, 0xe6)) ++blue;
          }
        return yellow > 100 && blue > 100;
      },
      120s))
      << p.log();
  // QV_TEST_ARTIFACTS keeps the picture for a person to look at.
  if (const char* keep = std::getenv("QV_TEST_ARTIFACTS"))
    img.save(QString::fromStdString((std::filesystem::path(keep) / "ui-screen.png").string()));
  ASSERT_EQ(img.size(), QSize(1280, 360));

  // A row through the middle of the monitors: each picture is narrower than its half of the
  // window and centred in it, with the background on both sides.
  const int y = img.height() / 2;
  const int half = img.width() / 2;
  for (auto [x0, x1] : {std::pair{0, half}, std::pair{half, img.width()}}) {
    SCOPED_TRACE(x0);
    auto [first, last] = picture_span(img, y, x0 + 12, x1 - 12);
    ASSERT_GE(first, 0);
    const int left_bar = first - x0, right_bar = x1 - 1 - last;
    EXPECT_GT(left_bar, 40) << "pillarbox bar on the left";
    EXPECT_GT(right_bar, 40) << "pillarbox bar on the right";
    EXPECT_NEAR(left_bar, right_bar, 16) << "centred";
    const double w = last - first + 1;
    EXPECT_LT(w, half - 60);
  }
  // xvfb-run passes on the program's exit status; the signal goes to the program itself.
  auto log = p.log();
  auto at = log.find("starting pid=");
  ASSERT_NE(at, std::string::npos);
  ::kill(std::atoi(log.c_str() + at + 13), SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

}  // namespace
}  // namespace qv::ui
