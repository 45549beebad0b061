// A production of 500 inputs that fail to open, opened over the control port while the real
// switcher's window runs under Xvfb: the window goes on drawing at the house rate (its own count
// of frames drawn against the engine's frame number, both as the program writes them beside its
// pictures), its commands are answered, and the program shuts down cleanly when asked after
// opening them again.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/open_production.hpp"
#include "support/operator_screen.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::LineClient;
using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using nj = nlohmann::json;
using namespace std::chrono_literals;
namespace mv = main_view;

// The window's frames drawn and the engine's frame number when the program last drew a picture
// for the test.
struct Counts {
  std::uint64_t drawn = 0, house = 0;
};

std::optional<Counts> counts(OperatorScreen& op) {
  if (op.window().isNull()) return std::nullopt;
  const auto j = nj::parse(SwitcherProcess::read(op.program().capture_dir() / "ui-controls.json"),
                           nullptr, false);
  if (j.is_discarded() || !j.contains("frames_drawn") || !j.contains("house_frame"))
    return std::nullopt;
  return Counts{j["frames_drawn"].get<std::uint64_t>(), j["house_frame"].get<std::uint64_t>()};
}

// The CPU time the program's window thread (its main thread) has used, in seconds.
// The program's own process (it runs under xvfb-run), as its log's first line gives it; 0
// before that line.
int switcher_pid(const SwitcherProcess& program) {
  const auto log = program.log();
  const auto at = log.find("starting pid=");
  return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 13);
}

double window_thread_cpu(const SwitcherProcess& program) {
  const int pid = switcher_pid(program);
  if (pid <= 0) return 0.0;
  std::ifstream in(fmt::format("/proc/{}/task/{}/stat", pid, pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i)
    if (i >= 12) ticks += std::atof(field.c_str());
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

std::size_t inputs_of(LineClient& c) {
  const auto j = nj::parse(c.ask("INPUTS"), nullptr, false);
  return j.is_array() ? j.size() : 0;
}

class ManyInputs : public testing::WindowAtScreen {};

TEST_P(ManyInputs, FiveHundredFailingInputsNeitherHoldTheWindowNorItsShutdown) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-many-inputs");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));
  // Clips that are not there, in the format of the production the program starts on.
  records::Production failing;
  failing.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  for (int i = 0; i < 500; ++i) {
    records::SavedInput in;
    in.spec = (dir / fmt::format("gone{}.mp4", i)).string();
    in.name = fmt::format("Clip {}", i);
    failing.inputs.push_back(std::move(in));
  }
  const auto file = dir / "failing.tzlproj";
  std::ofstream(file) << *failing.to_json();

  const auto port = testing::free_port();
  OperatorScreen op(
      dir.path(), screen,
      {"--http-port", "0", "--osc-port", "0", "--tcp-port", std::to_string(port), "--api-bind",
       "127.0.0.1", testing::small_production(dir.path(), {{"syn:bars", "BARS"}}).string()},
      "many-inputs");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.program().wait_log("control API: TCP text protocol on")) << op.program().log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  const auto s = mv::sizes(float(screen.width), float(screen.height));
  ASSERT_TRUE(op.drawn(int(mv::kTitleBarHeight + 10 + s.upper + 10 + 17)));
  // Opening 500 inputs that fail takes a loaded machine with two cores well over half a minute.
  const auto answer = testing::open_production(client, op.program(), file.string(), 180s);
  EXPECT_TRUE(answer.starts_with("ERROR production opened, but these inputs failed: Clip 0"))
      << answer;
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return inputs_of(client) == 500; }, 60s));
  // The window takes in the 500 tiles once and draws again within a minute (a window that
  // showed them one at a time laid out the whole window for each, for over a minute).
  const auto taken = counts(op);
  ASSERT_TRUE(taken) << "no picture of the window within a minute of the OPEN";
  // Then ten seconds or so of the window with them; the judgement is the program's own counts
  // (the engine publishes its frame number once a second).
  const double cpu_from = window_thread_cpu(op.program());
  std::this_thread::sleep_for(10s);
  auto after = counts(op);
  // A loaded machine with two cores gives the window a frame a second or less: the span grows by
  // ten seconds at a time until it holds ten frames, for a minute at most.
  for (int more = 0; more < 5 && after && after->drawn < taken->drawn + 10; ++more) {
    std::this_thread::sleep_for(10s);
    after = counts(op);
  }
  const double cpu = window_thread_cpu(op.program()) - cpu_from;
  ASSERT_TRUE(after) << "no picture of the window within a minute";
  op.keep("opened");
  const auto house = after->house - taken->house;
  const auto drawn = after->drawn - taken->drawn;
  const double cpu_ms = drawn ? cpu * 1000 / double(drawn) : 0.0;
  std::printf("%llu window frames over %llu house frames, %.1f ms of the window's thread a frame\n",
              (unsigned long long)drawn, (unsigned long long)house, cpu_ms);
  ASSERT_GT(house, 100u) << "the engine's frames";
  // What a frame costs the window's thread, which a loaded machine does not change the way it
  // changes the rate: about half a house period (40 ms) here. A refresh that laid out its strip
  // anew each tick drew a few frames in a hundred with the thread busy throughout: over a second
  // of it a frame.
  EXPECT_GE(drawn, 10u) << "the window stopped drawing";
  EXPECT_LT(cpu_ms, 3 * 40.0) << drawn << " window frames over " << house << " house frames";
  // A command the window's thread carries out is answered.
  EXPECT_EQ(client.ask("SAVE " + (dir / "saved").string()), "OK");

  // The same show opened again, and the program asked to stop once the window drew the new
  // inputs: it ends cleanly, without the watchdog's forced exit.
  EXPECT_TRUE(testing::open_production(client, op.program(), file.string(), 180s)
                  .starts_with("ERROR production opened"));
  ASSERT_TRUE(counts(op)) << "no picture of the window within a minute of the OPEN";
  const int pid = switcher_pid(op.program());
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  const auto asked = std::chrono::steady_clock::now();
  // The widgets of the main window laid out one at a time kept it past 30 s, when its watchdog
  // ends it (and says so, which is checked below): the wait outlasts the watchdog, so that a
  // loaded machine's slow but clean shutdown passes.
  EXPECT_EQ(op.program().wait_exit(45s), 0) << op.program().log();
  std::printf("ended %.1f s after the signal\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  EXPECT_EQ(op.program().log().find("shutdown still not finished"), std::string::npos)
      << op.program().log();
}

// What a window frame costs its thread over `span`, in ms, by the program's own frame count.
std::optional<double> frame_cost(OperatorScreen& op, std::chrono::seconds span) {
  const auto from = counts(op);
  const double cpu_from = window_thread_cpu(op.program());
  std::this_thread::sleep_for(span);
  const auto to = counts(op);
  const double cpu = window_thread_cpu(op.program()) - cpu_from;
  if (!from || !to || to->drawn <= from->drawn) return std::nullopt;
  return cpu * 1000 / double(to->drawn - from->drawn);
}

class StandingDialog : public testing::WindowAtScreen {};

// A dialog left open (here the licence, at the first start, on its first production) costs the
// window about what the window without it does: one that laid out all of its text every frame took
// three times as much.
TEST_P(StandingDialog, AnOpenDialogCostsTheWindowAboutWhatItsAbsenceDoes) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-standing-dialog");
  OperatorScreen op(
      dir.path(), screen,
      {"--http-port", "0", "--osc-port", "0", "--tcp-port", "0", "--api-bind", "127.0.0.1"},
      "standing-dialog");
  ASSERT_TRUE(op.started()) << op.program().log();
  const auto s = mv::sizes(float(screen.width), float(screen.height));
  ASSERT_TRUE(op.drawn(int(mv::kTitleBarHeight + 10 + s.upper + 10 + 17)));
  ASSERT_TRUE(op.wait_control("Accept", 0, 60s)) << op.controls().names();
  // The first seconds are the start's (the pages load, the inputs come on air, the tiles fill):
  // work the later measure without the dialog has no share of.
  (void)frame_cost(op, 8s);
  const auto open = frame_cost(op, 8s);
  // The pictures under the box are not painted again while it stands: the box itself, its text
  // and the rows above its buttons, shows the same in two looks a second apart, while the
  // pictures around it move.
  const auto accept = op.wait_control("Accept", 0, 60s);
  ASSERT_TRUE(accept) << op.controls().names();
  const QRect box =
      QRect(accept->rect.right() - 600, accept->rect.top() - 300, 600, accept->rect.height() + 300)
          .intersected(QRect(0, 0, screen.width, screen.height));
  const QImage first = op.keep("licence");
  std::this_thread::sleep_for(1s);
  const QImage later = op.keep("licence-later");
  ASSERT_FALSE(first.isNull() || later.isNull());
  EXPECT_TRUE(first.copy(box) == later.copy(box)) << "the dialog's box changed while it stood";
  // Then the welcome, closed too.
  ASSERT_TRUE(op.press("Accept"));
  ASSERT_TRUE(op.wait_control("GET STARTED")) << op.controls().names();
  ASSERT_TRUE(op.key("Escape"));
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return !op.controls().find("GET STARTED"); }, 60s))
      << op.controls().names();
  const auto closed = frame_cost(op, 8s);
  ASSERT_TRUE(open && closed) << "the window stopped drawing";
  std::printf("a window frame: %.1f ms of its thread with the dialog, %.1f ms without\n", *open,
              *closed);
  EXPECT_LT(*open, 1.5 * *closed + 3.0);
}

INSTANTIATE_TEST_SUITE_P(Screens, StandingDialog,
                         ::testing::Values(Screen{1920, 1080}, Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

INSTANTIATE_TEST_SUITE_P(Screens, ManyInputs,
                         ::testing::Values(Screen{1920, 1080}, Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
