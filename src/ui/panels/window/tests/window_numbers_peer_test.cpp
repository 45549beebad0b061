// An input added in the window moves the inputs of later categories one number on (the engine's
// order stays grouped by category): the window says which numbers changed, and the digit key of
// a new number takes the input the window named for it. The real switcher under Xvfb, driven
// with xdotool; the numbers and the preview read back over its control port.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"
#include "qv/test_support/require.hpp"
#include "support/colour_near.hpp"
#include "support/line_client.hpp"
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

// The input of that name in the INPUTS answer: its number and whether it is on preview.
nj input_named(LineClient& c, const std::string& name) {
  const auto all = nj::parse(c.ask("INPUTS"), nullptr, false);
  if (all.is_array())
    for (const auto& in : all)
      if (in.value("name", "") == name) return in;
  return nullptr;
}

// The status line's text as the program last wrote its widgets.
std::string status_line(OperatorScreen& op) {
  op.settle();
  const auto j = nj::parse(SwitcherProcess::read(op.program().capture_dir() / "ui-widgets.json"),
                           nullptr, false);
  if (j.is_array())
    for (const auto& w : j)
      if (w.value("name", "") == "status_text") return w.value("text", "");
  return "";
}

class InputNumbers : public testing::WindowAtScreen {};

TEST_P(InputNumbers, ACameraAddedInTheWindowSaysWhichNumbersMovedAndTheDigitsFollowThem) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-numbers");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));
  records::Production show;
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  for (const auto& [spec, name, category] :
       {std::tuple{"syn:bars", "CAM A", "Cameras"}, std::tuple{"syn:uyvy:25", "CLIP", "Players"},
        std::tuple{"syn:nv12:25", "STILL", "Players"}}) {
    records::SavedInput in;
    in.spec = spec;
    in.name = name;
    in.category = category;
    show.inputs.push_back(std::move(in));
  }
  show.switcher.program = common::bus_source::Input{0};
  show.switcher.preview = common::bus_source::Input{2};
  const auto file = dir / "numbers.tzlproj";
  std::ofstream(file) << *show.to_json();

  const auto port = testing::free_port(), http = testing::free_port();
  OperatorScreen op(dir.path(), screen,
                    {"--http-port", std::to_string(http), "--osc-port", "0", "--tcp-port",
                     std::to_string(port), "--api-bind", "127.0.0.1", file.string()},
                    "numbers");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.program().wait_log("control API: TCP text protocol on")) << op.program().log();
  LineClient client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] { return input_named(client, "STILL").value("number", 0) == 3; }, 60s));
  const auto s = mv::sizes(float(screen.width), float(screen.height));
  const int tabs_y = int(mv::kTitleBarHeight + 10 + s.upper + 10 + 17);
  ASSERT_TRUE(op.drawn(tabs_y));

  // "+ ADD SOURCE" on the Cameras tab the strip shows: with the labs switches off, the chooser
  // offers neither SMPTE ST 2110 nor Virtual set. The Test card, ADD.
  ASSERT_TRUE(op.press("+ ADD SOURCE")) << op.controls().names();
  ASSERT_TRUE(op.wait_control("Test Pattern")) << op.controls().names();
  const auto chooser = op.controls();
  op.keep("chooser");
  for (const char* kind : {"Live Capture", "Live Network", "Live Stream", "File", "Graphics",
                           "Composite", "Prompter", "Replay", "Test Pattern"})
    EXPECT_TRUE(chooser.find(kind)) << kind << ": " << chooser.names();
  EXPECT_FALSE(chooser.find("SMPTE ST 2110")) << chooser.names();
  EXPECT_FALSE(chooser.find("Virtual set")) << chooser.names();
  ASSERT_TRUE(op.tile("Test Pattern")) << op.controls().names();
  // Each pattern's drop-downs start on the production's rate (25, where a start without a
  // production has 50) and the test card on the pattern's own pixel format.
  const auto shows = [&](const char* name) {
    const auto c = op.wait_control(name, 0, 30s);
    return c ? c->name : std::string("(no drop-down)");
  };
  ASSERT_TRUE(op.press("Colour bars")) << op.controls().names();
  EXPECT_EQ(shows("Frame rate"), "25");
  EXPECT_FALSE(op.controls().find("Pixel format")) << op.controls().names();
  op.keep("colour-bars");
  ASSERT_TRUE(op.press("Test card")) << op.controls().names();
  EXPECT_EQ(shows("Frame rate"), "25");
  EXPECT_EQ(shows("Pixel format"), "UYVY");
  op.keep("test-card");
  ASSERT_TRUE(op.press("ADD")) << op.controls().names();
  const auto moved = [&] { return input_named(client, "STILL").value("number", 0) == 4; };

  // The new camera comes after CAM A, made from the two drop-downs as they stood; the players
  // move on, and the window says so.
  EXPECT_TRUE(SwitcherProcess::wait_for(moved, 60s)) << client.ask("INPUTS");
  EXPECT_EQ(input_named(client, "SYN UYVY 25").value("number", 0), 2) << client.ask("INPUTS");
  EXPECT_EQ(input_named(client, "CLIP").value("number", 0), 3);
  std::string said;
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] {
        said = status_line(op);
        return said.find("CLIP 2 → 3") != std::string::npos &&
               said.find("STILL 3 → 4") != std::string::npos;
      },
      30s))
      << "the status line says: " << said;
  EXPECT_EQ(said.find("SYN UYVY 25"), std::string::npos)
      << "the new input had no number to move from: " << said;
  op.keep("renumbered");

  // The digit of CLIP's new number previews CLIP.
  ASSERT_TRUE(op.hover(screen.width / 2, 60));
  ASSERT_TRUE(op.key("3"));
  EXPECT_TRUE(SwitcherProcess::wait_for(
      [&] { return input_named(client, "CLIP").value("preview", false); }, 30s))
      << client.ask("INPUTS");
  op.keep("digit-3");

  // The T-bar's handle follows a remote T-bar and an AUTO, as the programme does.
  const auto handle = [&] {
    op.settle();
    const auto j = nj::parse(SwitcherProcess::read(op.program().capture_dir() / "ui-widgets.json"),
                             nullptr, false);
    if (j.is_array())
      for (const auto& w : j)
        if (w.value("path", "").find("#take_panel") != std::string::npos && w.contains("value"))
          return w["value"].get<int>();
    return -1;
  };
  // The web console's T-bar, in chromium, put at half by the operator's hand there: the page
  // sends it over the WebSocket as it does for a drag.
  ASSERT_TRUE(std::filesystem::exists("/usr/share/doc/chromium/copyright"))
      << "chromium not installed (scripts/install-deps.sh)";
  const auto answers = dir / "console.out";
  // Its warnings go aside: the answers are counted by line. Closing its input ends it and the
  // browser, also when the test stops early.
  std::unique_ptr<FILE, int (*)(FILE*)> console(
      ::popen(
          fmt::format("/usr/bin/python3 {}/console_driver.py {} > {} 2> {}.err", QV_API_PEERS_DIR,
                      (dir / "profile").string(), answers.string(), answers.string())
              .c_str(),
          "w"),
      ::pclose);
  ASSERT_TRUE(console);
  const auto say = [&](const std::string& line) {
    std::fputs((line + "\n").c_str(), console.get());
    std::fflush(console.get());
  };
  // The driver's answers so far: "ready", then one line a command.
  const auto answered = [&](std::size_t n) {
    std::vector<std::string> lines;
    std::istringstream in(SwitcherProcess::read(answers));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines.size() > n ? lines[n] : std::string();
  };
  say(fmt::format("goto http://127.0.0.1:{}/", http));
  say(R"(wait document.getElementById("conn").textContent==="● connected" ;; 90)");
  say("eval (()=>{const t=document.getElementById('tbar');t.value=0.5;"
      "t.dispatchEvent(new Event('input'));return t.value})()");
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return !answered(3).empty(); }, 120s))
      << SwitcherProcess::read(answers) << SwitcherProcess::read(dir / "console.out.err");
  EXPECT_EQ(answered(2), "ok") << "the console did not connect: " << SwitcherProcess::read(answers);
  EXPECT_EQ(answered(3), "\"0.5\"") << SwitcherProcess::read(answers);
  int at = -1;
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return (at = handle()) == 250; }, 30s))
      << at << " " << client.ask("STATE").substr(0, 400);
  op.keep("tbar-half");
  console.reset();
  EXPECT_EQ(client.ask("TBAR 0"), "OK");
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return (at = handle()) == 0; }, 30s)) << at;
  EXPECT_EQ(client.ask("DURATION 250"), "OK");
  EXPECT_EQ(client.ask("AUTO"), "OK");
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return (at = handle()) > 0; }, 30s))
      << "the handle during the AUTO: " << at;
  op.keep("tbar-auto");
}

INSTANTIATE_TEST_SUITE_P(Screens, InputNumbers,
                         ::testing::Values(Screen{1920, 1080}, Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
