// Output windows on a virtual X server: the window a request opens, the programme letterboxed in
// 4:3 and 21:9 windows (pictures written by the test), a source switch without a new capture,
// Escape, a zero-height resize, and a presenter that waits without a capture uses no CPU.
// The test runs itself again under xvfb-run when it has no display of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/services.hpp"
#include "panels/outputs/qt/output_window.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace os = common::output_source;

bool g_no_xvfb = false;

bool near(QColor c, int r, int g, int b, int tolerance = 40) {
  return std::abs(c.red() - r) < tolerance && std::abs(c.green() - g) < tolerance &&
         std::abs(c.blue() - b) < tolerance;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(10);
  }
  return true;
}

bool black(QColor c) { return c.red() + c.green() + c.blue() < 30; }

// The picture's left edge on the middle row and its top and bottom down the column just inside
// it (the bars' first bar is white and their last is black, so the right edge is not looked for).
QRect picture_edges(const QImage& img) {
  int x0 = 0;
  while (x0 < img.width() && black(img.pixelColor(x0, img.height() / 2))) ++x0;
  const int x = std::min(x0 + 5, img.width() - 1);
  int y0 = 0, y1 = img.height() - 1;
  while (y0 < img.height() && black(img.pixelColor(x, y0))) ++y0;
  while (y1 > 0 && black(img.pixelColor(x, y1))) --y1;
  return QRect(QPoint(x0, y0), QPoint(x0, y1));
}

int count_colour(const QImage& img, int r, int g, int b) {
  int n = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) n += near(img.pixelColor(x, y), r, g, b) ? 1 : 0;
  return n;
}

// CPU ticks (user + system) of this process's threads named `name`.
long thread_ticks(const std::string& name) {
  long ticks = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i) rest >> field;
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks;
}

class OutputWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_no_xvfb) QV_MISSING(Peer) << "xvfb-run not installed (apt install xvfb xauth)";
    auto gpu = engine::gpu::pick_adapter(std::nullopt);
    if (!gpu) QV_MISSING(Gpu) << gpu.error();
    engine::EngineConfig config;
    config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
    config.format = {320, 180, {25, 1}, false, std::nullopt};
    auto e = engine::Engine::start(*gpu, config, audio::starter());
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    auto port = engine_port(*engine_);
    auto bars = port->add_input("syn:bars");
    ASSERT_TRUE(bars) << bars.error();
    auto nv12 = port->add_input("syn:nv12:25");
    ASSERT_TRUE(nv12) << nv12.error();
    nv12_ = *nv12;
    port->command(common::command::Program{common::bus_source::Input{*bars}});
  }

  std::unique_ptr<shell::OutputWindow> open(shell_command::OpenOutputWindow request) {
    auto w = shell::open_output_window(request, engine_->pictures(), {320.0, 180.0});
    EXPECT_TRUE(w) << (w ? "" : w.error());
    return w ? std::move(*w) : nullptr;
  }

  // A picture of the window once it shows a frame received after `after` frames.
  QImage shot(shell::OutputWindow& w, std::uint64_t after) {
    EXPECT_TRUE(wait_until([&] { return w.frames_received() > after + 2; }));
    QTest::qWait(50);
    QImage img = w.grab().toImage();
    if (const char* keep = std::getenv("QV_TEST_ARTIFACTS")) {
      auto name = fmt::format("output-window-{}x{}-{}.png", w.width(), w.height(), shots_++);
      img.save(QString::fromStdString((std::filesystem::path(keep) / name).string()));
    }
    return img;
  }

  std::optional<engine::Engine> engine_;
  std::uint64_t nv12_ = 0;
  int shots_ = 0;
};

TEST_F(OutputWindows, AWindowRequestOpens960By540WithItsTitle) {
  shell_command::OpenOutputWindow request{"Screen", std::nullopt,
                                          engine::SourceCell::make(os::Program{}), 1};
  auto w = open(request);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle(), "Screen");
  EXPECT_EQ(w->size(), QSize(960, 540));
  EXPECT_FALSE(w->isFullScreen());
  // A screen that is not connected opens the same ordinary window.
  request.screen = "HDMI-9";
  auto other = open(request);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), QSize(960, 540));
  // A connected screen: borderless, covering it.
  request.screen = QGuiApplication::primaryScreen()->name().toStdString();
  auto full = open(request);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(wait_until([&] { return full->isFullScreen(); }, 10s));
}

TEST_F(OutputWindows, ProgrammeLetterboxedInFourByThreeAndPillarboxedInTwentyOneByNine) {
  auto cell = engine::SourceCell::make(os::Program{});
  auto w = open({"Screen", std::nullopt, cell, 1});
  ASSERT_TRUE(w);
  struct Case {
    QSize window;
    QSize picture;  // 16:9 fitted inside
  } cases[] = {{{640, 480}, {640, 360}}, {{840, 360}, {640, 360}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window.width());
    const auto opened = w->captures_opened();
    w->resize(c.window);
    ASSERT_TRUE(wait_until([&] { return w->size() == c.window; }, 10s));
    ASSERT_TRUE(wait_until([&] { return w->captures_opened() > opened; })) << "reopened";
    // The bars come on air with their first frame, which a loaded machine may take a while to
    // make: until then the programme is black.
    QImage img;
    EXPECT_TRUE(wait_until(
        [&] {
          img = shot(*w, w->frames_received());
          return count_colour(img, 0xbf, 0xbf, 0x00) > 200;
        },
        30s))
        << "the bars' yellow";
    const QRect r = picture_edges(img);
    EXPECT_NEAR(r.left(), (c.window.width() - c.picture.width()) / 2, 3) << "centred across";
    EXPECT_NEAR(r.top(), (c.window.height() - c.picture.height()) / 2, 3) << "centred down";
    EXPECT_NEAR(r.height(), c.picture.height(), 4);
  }
}

TEST_F(OutputWindows, ASourceSwitchNeedsNoNewCapture) {
  auto cell = engine::SourceCell::make(os::Program{});
  auto w = open({"Screen", std::nullopt, cell, 1});
  ASSERT_TRUE(w);
  auto before = shot(*w, 0);
  EXPECT_LT(count_colour(before, 0x33, 0xb0, 0xe6), 50) << "bars have no such blue";
  const auto opened = w->captures_opened();
  cell.set(os::Input{nv12_});
  QImage after;
  ASSERT_TRUE(wait_until([&] {
    after = shot(*w, w->frames_received());
    return count_colour(after, 0x33, 0xb0, 0xe6) > 200;
  }));
  EXPECT_EQ(w->captures_opened(), opened) << "the same capture shows the new source";
}

TEST_F(OutputWindows, EscapeAsksToCloseAndAZeroHeightKeepsItRunningIdle) {
  auto w = open({"Screen", std::nullopt, engine::SourceCell::make(os::Program{}), 1});
  ASSERT_TRUE(w);
  int closed = 0;
  w->set_on_closed([&] { ++closed; });
  ASSERT_TRUE(wait_until([&] { return w->frames_received() > 2; }));

  w->resize(960, 0);
  ASSERT_TRUE(wait_until([&] { return w->presenter_size().second <= 2; }, 10s))
      << w->presenter_size().second;
  EXPECT_GE(w->presenter_size().second, 1u);
  QTest::qWait(300);
  const auto frames = w->frames_received();
  const long ticks = thread_ticks("qv-output-windo");
  QTest::qWait(1000);
  EXPECT_EQ(w->frames_received(), frames) << "nothing to show at that size";
  EXPECT_LE(thread_ticks("qv-output-windo") - ticks, 2) << "the presenter waits, not spins";
  w->resize(960, 540);
  EXPECT_TRUE(wait_until([&] { return w->frames_received() > frames + 2; })) << "still running";

  w->activateWindow();
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_TRUE(wait_until([&] { return closed == 1; }, 10s));
  QTest::keyClick(w.get(), Qt::Key_A);
  QTest::qWait(50);
  EXPECT_EQ(closed, 1) << "only Escape closes";
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  if (!std::getenv("QV_UNDER_XVFB")) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") == 0) {
      auto self = std::filesystem::read_symlink("/proc/self/exe").string();
      std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", self};
      for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
      std::vector<char*> c;
      for (auto& a : args) c.push_back(a.data());
      c.push_back(nullptr);
      ::setenv("QV_UNDER_XVFB", "1", 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::execvp("xvfb-run", c.data());
      return 127;
    }
    qv::ui::g_no_xvfb = true;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
