// A loop that falls behind says so wherever the operator looks. The real switcher under Xvfb
// records its programme (an output added over the TCP control port); the test then stops the
// whole process a few times (SIGSTOP, as a machine that stalls does), so that its loop comes back
// past frames of the house grid it never rendered. The recording's own "dropped" is then every
// frame missing from its file (ffprobe), the ENGINE CHECK panel, opened by a click on the status
// bar's engine badge, is amber and not the green "ENGINE RUNNING" while the loop skips, and the
// badge itself shows the rate.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/media_probe.hpp"
#include "support/operator_screen.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::free_port;
using testing::LineClient;
using testing::logged_skips;
using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using namespace std::chrono_literals;
namespace mv = main_view;
using nj = nlohmann::json;

nj state(LineClient& c) {
  auto j = nj::parse(c.ask("STATE"), nullptr, false);
  return j.is_discarded() ? nj::object() : j;
}

QColor colour_of(const Rgba& c) {
  return QColor(int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)),
                int(std::lround(c[2] * 255)));
}

// The switcher itself among the wrapper's process group (xvfb-run, its shell, Xvfb).
pid_t switcher_in(pid_t group) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Another build's program (QV_TEST_SWITCHER_BIN) may have a longer name.
    if (!line.substr(open + 1, close - open - 1).starts_with("switcher")) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string st;
    long ppid = 0, pgrp = 0;
    rest >> st >> ppid >> pgrp;
    if (pgrp == group) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

struct FileFrames {
  std::uint64_t frames = 0;
  double first = 0, last = 0;  // seconds
};
std::optional<FileFrames> probe(const std::filesystem::path& file) {
  const auto times = testing::video_packet_times(file);
  if (times.empty()) return std::nullopt;
  return FileFrames{times.size(), times.front(), times.back()};
}

class RateFromTheWindow : public testing::WindowAtScreen {
 protected:
  void SetUp() override {
    WindowAtScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
      if (std::getenv("CI")) FAIL() << "ffprobe not installed (scripts/install-deps.sh)";
      GTEST_SKIP() << "ffprobe not installed (scripts/install-deps.sh)";
    }
  }
};

TEST_P(RateFromTheWindow, SkippedTicksAreDroppedFramesOfTheRecordingAndTheEngineSaysSo) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-rate");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));

  const auto port = free_port();
  ASSERT_NE(port, 0);
  // 720p25 Bars alone: a loop that keeps up when nothing stops it, even on a loaded machine.
  const std::vector<std::string> args{
      "--http-port", "0",
      "--osc-port",  "0",
      "--tcp-port",  std::to_string(port),
      "--api-bind",  "127.0.0.1",
      "--resume",    testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string()};
  OperatorScreen op(dir.path(), screen, args, "rate");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.program().wait_log("control API: TCP text protocol on")) << op.program().log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  const auto program = switcher_in(op.program().pid());
  ASSERT_GT(program, 0);

  const auto recording = dir / "rate.mkv";
  const auto answer = client.ask("OUTPUT program " + recording.string());
  ASSERT_TRUE(answer.starts_with("OK")) << answer;
  nj out;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] {
        const auto outputs = state(client).value("outputs", nj::array());
        if (outputs.empty()) return false;
        out = outputs[0];
        return out.value("frames", 0) >= 25;
      },
      60s))
      << out.dump();
  const auto id = out.value("id", std::uint64_t{0});

  // The status bar's engine badge, green or amber at the bar's right end, opens the panel.
  const auto W = screen.width, V = screen.height;
  const QRect bar(W / 2, V - int(mv::kStatusBarHeight), W / 2, int(mv::kStatusBarHeight));
  const auto badge = [&](const QImage& img) {
    std::optional<QPoint> at;
    for (const auto& c : {mv::colour::healthy, mv::colour::warning})
      if (auto p = testing::colour_spot(img, bar, colour_of(c), 16); p && (!at || p->x() > at->x()))
        at = p;
    return at;
  };
  std::optional<QPoint> at;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return (at = badge(op.window())).has_value(); }, 30s))
      << "no engine badge";
  ASSERT_TRUE(op.click(at->x(), at->y()));
  const auto inset = int(std::lround(mv::sizes(float(W), float(V)).stats_inset));
  // The panel's status line: 12 px into the box at (inset, 84).
  const QRect status(inset + 8, 84 + 6, 250, 26);
  const auto amber = [&](const QImage& img) {
    return testing::colour_spot(img, status, colour_of(mv::colour::warning), 30).has_value();
  };
  const auto green = [&](const QImage& img) {
    return testing::colour_spot(img, status, colour_of(mv::colour::preview), 30).has_value();
  };
  ASSERT_TRUE(
      SwitcherProcess::wait_for([&] { return amber(op.window()) || green(op.window()); }, 30s))
      << "no engine panel";
  op.keep("panel");

  // Stalls of 300 ms, 0.5 s apart, for as long as the test looks.
  const auto skips_before = logged_skips(op.program().log());
  std::atomic<bool> stalling{true};
  std::atomic<int> stalls{0};
  std::thread staller([&] {
    while (stalling.load()) {
      ::kill(program, SIGSTOP);
      std::this_thread::sleep_for(300ms);
      ::kill(program, SIGCONT);
      ++stalls;
      std::this_thread::sleep_for(500ms);
    }
  });
  QImage behind;
  const bool seen = SwitcherProcess::wait_for(
      [&] {
        if (stalls.load() < 2) return false;
        behind = op.keep("stalling");
        return !behind.isNull() && amber(behind) && !green(behind);
      },
      60s);
  stalling = false;
  staller.join();
  EXPECT_TRUE(seen) << "the engine panel stayed green while the loop skipped";
  // The badge says what rate the loop ran at, never green after a skip.
  EXPECT_FALSE(testing::colour_spot(behind, bar, colour_of(mv::colour::healthy), 16))
      << "the engine badge is green after skipped ticks";

  // Steady again, the recording stops; its count just before, against its file.
  std::this_thread::sleep_for(1s);
  const auto skips_stalled = logged_skips(op.program().log()) - skips_before;
  EXPECT_GE(skips_stalled, 5u * stalls.load() / 2) << op.program().log();
  const auto skips_at_read = logged_skips(op.program().log());
  // The state document is the window's last refresh: one made after this moment has the
  // output's frames past those of a first read.
  const auto output_now = [&] {
    for (const auto& o : state(client).value("outputs", nj::array()))
      if (o.value("id", std::uint64_t{0}) == id) return o;
    return nj::object();
  };
  const auto frames_then = output_now().value("frames", std::uint64_t{0});
  nj last;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return (last = output_now()).value("frames", std::uint64_t{0}) > frames_then + 5; },
      60s));
  ASSERT_EQ(client.ask(fmt::format("OUTPUT STOP {}", id)).substr(0, 2), "OK");
  std::optional<std::filesystem::path> file;
  nj stopped;
  std::string files;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] {
        files.clear();
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
          files += e.path().string() + " ";
          if (e.path() == recording) file = e.path();
        }
        stopped = state(client).value("outputs", nj::array());
        // The row leaves Running at once; the file is whole once the stop has drained it.
        return file && !stopped.empty() && stopped[0].value("status", "") != "Running" &&
               op.program().log().find("output stopped output=") != std::string::npos;
      },
      60s))
      << stopped.dump() << " " << files;
  // Skips from before the count was read until the file closed.
  const auto skips_after = logged_skips(op.program().log());
  std::optional<FileFrames> got;
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return (got = probe(*file)).has_value(); }, 30s));
  // The grid from the output's first frame, stamped 0: frames lost before the first one the
  // file kept (an encoder slow to start) are missing too.
  const auto grid = std::llround(got->last * 25.0) + 1;
  const auto missing = static_cast<std::uint64_t>(grid) - got->frames;
  const auto dropped = last.value("dropped", std::uint64_t{0});
  const auto frames = last.value("frames", std::uint64_t{0});
  std::printf(
      "stalls %d, skipped %llu; file: %llu frames from %.3f s, %llu missing; output: %llu "
      "dropped\n",
      stalls.load(), static_cast<unsigned long long>(skips_stalled),
      static_cast<unsigned long long>(got->frames), got->first,
      static_cast<unsigned long long>(missing), static_cast<unsigned long long>(dropped));
  // Every frame the loop skipped is missing from the file and counted; frames skipped after the
  // count's read, until the file closed, are missing too, and only those are not counted.
  EXPECT_GE(missing, skips_stalled / 2) << "the stalls left no gap in the file";
  EXPECT_GE(missing, dropped);
  EXPECT_LE(missing, dropped + (skips_after - skips_at_read)) << "frames missing uncounted";
  EXPECT_GE(got->frames, frames) << "the file holds fewer frames than the output wrote";
  op.keep("stopped");
}

INSTANTIATE_TEST_SUITE_P(Screens, RateFromTheWindow,
                         ::testing::Values(Screen{1920, 1080}, Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("w{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
