// The switcher binary under QT_QPA_PLATFORM=offscreen: its window picture, its signals, its log
// files and its restart.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "core/app.hpp"
#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/held_server.hpp"
#include "support/small_production.hpp"
#include "support/switcher_process.hpp"

namespace qv::ui {
namespace {

using testing::SwitcherProcess;
using namespace std::chrono_literals;

// The share of pixels in the rectangle whose colour is near one of the bars' hues.
struct BarsSeen {
  int yellow = 0, cyan = 0, magenta = 0, total = 0;
};
BarsSeen bars_in(const QImage& img, QRect r) {
  BarsSeen s;
  for (int y = r.top(); y <= r.bottom(); y += 4)
    for (int x = r.left(); x <= r.right(); x += 4) {
      QColor c = img.pixelColor(x, y);
      ++s.total;
      if (c.red() > 150 && c.green() > 150 && c.blue() < 60) ++s.yellow;
      if (c.red() < 60 && c.green() > 150 && c.blue() > 150) ++s.cyan;
      if (c.red() > 150 && c.green() < 60 && c.blue() > 150) ++s.magenta;
    }
  return s;
}

// Asks for window pictures until one shows bars on the PROGRAM monitor and none on PREVIEW,
// sampled from pixels; an empty image when none does in time.
QImage capture_with_bars(SwitcherProcess& p) {
  QImage found;
  SwitcherProcess::wait_for(
      [&] {
        auto png = p.request_picture();
        if (!png) return false;
        QImage img(QString::fromStdString(png->string()));
        if (img.isNull()) return false;
        // The monitors' pictures where the view puts them (the tiles below show bars too).
        const auto s = main_view::sizes(float(img.width()), float(img.height()));
        const auto rect = [](const main_view::Rect& r) {
          return QRect(int(r.x), int(r.y), int(r.w), int(r.h));
        };
        auto right = bars_in(img, rect(s.programme_picture));
        auto left = bars_in(img, rect(s.preview_picture));
        if (right.yellow > 50 && right.cyan > 50 && right.magenta > 50 && left.yellow < 10) {
          found = img;
          return true;
        }
        return false;
      },
      90s);
  return found;
}

class Binary : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = engine::gpu::pick_adapter(std::nullopt);
    if (!gpu) QV_MISSING(Gpu) << gpu.error();
  }
  test_support::TempDir dir{"ui-binary"};
};

TEST_F(Binary, WindowPictureShowsBarsOnProgrammeAndSigtermEndsCleanlyOnce) {
  // Past the first run's agreement, whose dialog would dim the window's picture.
  records::SwitcherConfig config;
  config.eula_accepted = std::string(misc_ui::eula_version());
  config.welcomed = true;
  // A window of its remembered size (a fresh workstation starts maximised).
  config.window_start = records::WindowStart::Remember;
  config.last_window = records::WindowPlace{false, 1680, 1000, std::pair{0, 0}};
  ASSERT_TRUE(records::ConfigFile(dir / "cfg").save(config));
  SwitcherProcess::Options o;
  o.args.push_back(testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  auto img = capture_with_bars(p);
  ASSERT_FALSE(img.isNull()) << "no window picture with bars on the PROGRAM monitor\n" << p.log();
  EXPECT_EQ(img.size(), QSize(1680, 1000));
  EXPECT_NE(p.log().find("UI captured file="), std::string::npos);
  p.signal(SIGTERM);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
  auto log = p.log();
  EXPECT_EQ(
      SwitcherProcess::count(
          log, "asked to quit (a signal, or Windows ending the session): shutting down cleanly"),
      1u)
      << log;
  EXPECT_EQ(SwitcherProcess::count(log, "shut down: exiting"), 1u);
}

TEST_F(Binary, WithoutStandardErrorItLogsToTheStateFolderAndKeepsOneEarlierLog) {
  SwitcherProcess::Options closed;
  closed.close_stderr = true;
  closed.args.push_back(testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string());
  int first_pid = 0;
  for (int run = 0; run < 2; ++run) {
    SwitcherProcess p(dir.path(), closed);
    if (run == 0) first_pid = p.pid();
    // The file may still be the earlier run's until this one has set it aside.
    ASSERT_TRUE(SwitcherProcess::wait_for([&] {
      auto log = p.state_log("varek-switcher.log");
      return log.find(fmt::format("starting pid={} ", p.pid())) != std::string::npos &&
             log.find("UI running") != std::string::npos;
    })) << p.state_log("varek-switcher.log");
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0);
    auto current = p.state_log("varek-switcher.log");
    EXPECT_NE(current.find("shut down: exiting"), std::string::npos);
    EXPECT_NE(current.find(fmt::format("starting pid={} ", p.pid())), std::string::npos);
  }
  auto earlier = SwitcherProcess::read(dir / "state" / "varek-switcher.1.log");
  EXPECT_NE(earlier.find(fmt::format("starting pid={} ", first_pid)), std::string::npos) << earlier;
}

std::vector<std::string> cmdline(int pid) {
  auto text = SwitcherProcess::read(fmt::format("/proc/{}/cmdline", pid));
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '\0') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return parts;
}

TEST_F(Binary, RestartToOpenStartsExactlyTheApiOptionsAndThePath) {
  auto show = (dir / "show.tzlproj").string();
  SwitcherProcess::Options o;
  o.args = {"--no-api", "--http-port", "8080", "--out", "srt://127.0.0.1:9", "syn:bars"};
  o.env["QV_RESTART_OPEN"] = show;
  SwitcherProcess p(dir.path(), o);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
  // The new process logs to the same standard error; its first line names its pid.
  int next = 0;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    auto log = p.log();
    auto at = log.find("starting pid=", log.find("restarting args="));
    if (at == std::string::npos) return false;
    next = std::atoi(log.c_str() + at + 13);
    return next > 0;
  })) << p.log();
  EXPECT_NE(next, p.pid());
  auto parts = cmdline(next);
  ASSERT_FALSE(parts.empty()) << "the new process has already ended\n" << p.log();
  EXPECT_EQ(std::vector<std::string>(parts.begin() + 1, parts.end()),
            (std::vector<std::string>{"--no-api", "--http-port", "8080", show}));
  SwitcherProcess::wait_for(
      [&] { return p.log().find("UI running", p.log().find("restarting")) != std::string::npos; });
  ::kill(next, SIGTERM);
  SwitcherProcess::wait_for([&] { return ::kill(next, 0) != 0; }, 30s);
}

// QV_RESTART_FORMAT restarts the program once, the new process in that format; an unreadable
// value restarts nothing.
TEST_F(Binary, RestartFormatRestartsOnceIntoThatFormat) {
  SwitcherProcess::Options o;
  o.args = {"--no-api", "syn:bars"};
  o.env["QV_RESTART_FORMAT"] = "720p59.94";
  SwitcherProcess p(dir.path(), o);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
  int next = 0;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] {
    auto log = p.log();
    auto at = log.find("starting pid=", log.find("restarting args="));
    if (at == std::string::npos) return false;
    next = std::atoi(log.c_str() + at + 13);
    return next > 0;
  })) << p.log();
  const auto after_restart = [&] {
    const auto log = p.log();
    return log.substr(std::min(log.size(), log.find("restarting args=")));
  };
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return after_restart().find("UI running") != std::string::npos; }, 120s))
      << p.log();
  EXPECT_NE(after_restart().find("video format format=1280x720@60000/1001"), std::string::npos)
      << p.log();
  // The new process carries the production over and keeps its format: no second restart, which
  // its SIGTERM shows by ending with one shut-down line and no other restart.
  ::kill(next, SIGTERM);
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return ::kill(next, 0) != 0; }, 60s)) << p.log();
  const auto log = p.log();
  EXPECT_EQ(SwitcherProcess::count(log, "restarting args="), 1u) << log;
  EXPECT_EQ(SwitcherProcess::count(log, "shut down: exiting"), 1u) << log;
}

TEST_F(Binary, AnUnreadableRestartFormatRestartsNothing) {
  SwitcherProcess::Options o;
  o.args = {"--no-api", "syn:bars"};
  o.env["QV_RESTART_FORMAT"] = "720p0";
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("QV_RESTART_FORMAT: 720p0 isn't a format", 120s)) << p.log();
  ASSERT_TRUE(p.wait_log("UI running", 120s)) << p.log();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
  EXPECT_EQ(SwitcherProcess::count(p.log(), "restarting args="), 0u) << p.log();
}

// Quitting while the update check's fetch is held by a server that never answers: the program
// ends at once, not after the fetch's 15 s limit.
TEST_F(Binary, QuittingDuringAnUpdateCheckEndsWithoutWaitingForIt) {
  testing::HeldServer server(dir.path());
  const int port = server.port();
  ASSERT_GT(port, 0) << "python3 did not start";
  SwitcherProcess::Options o;
  o.args = {"--no-api", "syn:bars"};
  o.env["QV_RELEASES_URL"] = fmt::format("http://127.0.0.1:{}/releases.json", port);
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running", 120s)) << p.log();
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return server.held(); })) << p.log();
  p.signal(SIGTERM);
  // A shutdown that waited for the fetch would end 15 s after the server took it, at least.
  const auto status = p.wait_exit(12s);
  server.stop();
  EXPECT_EQ(status, 0) << p.log();
  EXPECT_EQ(SwitcherProcess::count(p.log(), "shut down: exiting"), 1u) << p.log();
}

}  // namespace
}  // namespace qv::ui
