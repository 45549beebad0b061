// The switcher program on a virtual X server of the operator's screen size, with no window
// manager, driven as an operator drives it: xdotool moves the pointer, clicks and types on the
// X server, the program's TCP control port tells what the switcher did, and the window's
// pictures go to the shots folder for a person to look at. The window fills the screen (it starts
// maximised); text typed into the PROMPTER editor, the production's name and the Notices search
// stays in them and neither cuts, fades nor previews; the production saved over the port holds
// the typed texts.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/operator_screen.hpp"
#include "support/switcher_process.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::dialog_frame;
using testing::free_port;
using testing::LineClient;
using testing::SwitcherProcess;
using namespace std::chrono_literals;
namespace mv = main_view;

struct Screen {
  int width, height;
};

std::filesystem::path shots() {
  const char* dir = std::getenv("QV_UI_SHOTS");
  std::filesystem::path out = dir ? dir : QV_UI_SHOTS_DIR;
  std::filesystem::create_directories(out);
  return out;
}

class OperatorWindow : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "xdotool"})
      if (std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) != 0) {
        if (std::getenv("CI")) FAIL() << tool << " not installed (scripts/install-deps.sh)";
        GTEST_SKIP() << tool << " not installed (scripts/install-deps.sh)";
      }
    auto gpu = engine::gpu::pick_adapter(std::nullopt);
    if (!gpu) QV_MISSING(Gpu) << gpu.error();
  }

  // xdotool on the program's X server; true when it ran.
  bool xdo(const std::string& args) {
    const auto line = fmt::format("DISPLAY={} XAUTHORITY={} xdotool {}", display_, xauth_, args);
    return std::system(line.c_str()) == 0;
  }
  bool click(int x, int y) { return xdo(fmt::format("mousemove --sync {} {} click 1", x, y)); }
  // A click, then a frame drawn after it: a menu or dialog it opens is there for the next one.
  bool click_then_frame(SwitcherProcess& p, int x, int y) {
    return click(x, y) && !picture(p).isNull();
  }
  bool key_then_frame(SwitcherProcess& p, const std::string& key) {
    return xdo("key " + key) && !picture(p).isNull();
  }

  // The window's picture, once one is written.
  QImage picture(SwitcherProcess& p) {
    QImage img;
    SwitcherProcess::wait_for(
        [&] {
          auto png = p.request_picture();
          if (!png) return false;
          img = QImage(QString::fromStdString(png->string()));
          return !img.isNull();
        },
        60s);
    return img;
  }
  void keep(const QImage& img, const std::string& name) {
    const auto [w, h] = GetParam();
    img.save(QString::fromStdString(
        (shots() / fmt::format("operator-{}x{}-{}.png", w, h, name)).string()));
  }

  std::string display_, xauth_;
};

constexpr const char* kTyped = "Hello world f 1";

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

// Programme, preview and the fade to black from the STATE report.
std::string air(LineClient& c) {
  const auto line = c.ask("STATE");
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.contains("switcher")) return "no state: " + line.substr(0, 200);
  const auto& s = j["switcher"];
  return fmt::format("program {} preview {} ftb {}", s.value("program", nlohmann::json()).dump(),
                     s.value("preview", nlohmann::json()).dump(),
                     s.value("ftb_on", nlohmann::json()).dump());
}

TEST_P(OperatorWindow, TypingStaysInTheFieldsAndTheWindowFillsTheScreen) {
  const auto [W, V] = GetParam();
  test_support::TempDir dir("ui-operator");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));
  const auto port = free_port();
  ASSERT_NE(port, 0);
  const auto where = dir / "display";
  SwitcherProcess::Options o;
  // The X server's name and key go to a file, for xdotool to reach the same server.
  o.wrapper = {
      "xvfb-run",
      "-a",
      "-s",
      fmt::format("-screen 0 {}x{}x24", W, V),
      "sh",
      "-c",
      fmt::format("echo \"$DISPLAY $XAUTHORITY\" > {}; exec \"$0\" \"$@\"", where.string())};
  o.env["QT_QPA_PLATFORM"] = "xcb";
  o.args = {"--http-port",        "0",          "--osc-port", "0", "--tcp-port",
            std::to_string(port), "--api-bind", "127.0.0.1"};
  o.args.push_back(
      testing::small_production(dir.path(), {{"syn:bars", "BARS"}, {"syn:uyvy:25", "UYVY"}})
          .string());
  SwitcherProcess p(dir.path(), o);
  ASSERT_TRUE(p.wait_log("UI running on the engine's device")) << p.log();
  ASSERT_TRUE(p.wait_log("control API: TCP text protocol on")) << p.log();
  {
    std::ifstream in(where);
    in >> display_ >> xauth_;
  }
  ASSERT_FALSE(display_.empty());
  LineClient api(port);
  ASSERT_TRUE(api.connected());

  // Maximised on a screen without a window manager: the window is the screen. The window is
  // worked once the programme monitor shows the bars and the tab row is drawn.
  const auto s = mv::sizes(float(W), float(V));
  QImage img;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] {
        img = picture(p);
        return !img.isNull() && img.size() == QSize(W, V) &&
               yellow_in(img, s.programme_picture) > 100 &&
               img.pixelColor(W - 20, int(mv::kTitleBarHeight + 10 + s.upper + 10 + 17)) !=
                   img.pixelColor(W - 20, int(mv::kTitleBarHeight + 10 + s.upper + 5));
      },
      120s))
      << p.log();
  keep(img, "start");
  EXPECT_EQ(img.size(), QSize(W, V));
  const auto before = air(api);
  ASSERT_TRUE(before.starts_with("program")) << before;
  ASSERT_TRUE(before.ends_with("ftb false")) << before;

  const auto typed = [&](const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(xdo(fmt::format("type --delay 20 \"{}\"", kTyped)));
    // The keys are in once the window drew them: a picture is taken after them.
    auto shot = picture(p);
    keep(shot, what);
    EXPECT_EQ(air(api), before) << "typing switched the programme, preview or fade";
  };

  // The PROMPTER tab (the last tab button, right-aligned in the tab row, 76 to 132 wide) and
  // its editor.
  const int tabs_y = int(mv::kTitleBarHeight + 10 + s.upper + 10 + 17);
  const int panel_top = tabs_y - 17 + 40;
  ASSERT_TRUE(click_then_frame(p, W - 10 - 38, tabs_y));
  ASSERT_TRUE(click_then_frame(p, W / 2, panel_top + 80));
  typed("prompter-typed");

  // OUTPUTS in its place: where the editor's white page was, the OUTPUTS tab's own background.
  const QPoint in_editor(W / 2, panel_top + 80);
  ASSERT_TRUE(img.pixelColor(in_editor) != QColor(255, 255, 255));
  // Off SOURCES there are no category tabs: every tab button has its full 132.
  ASSERT_TRUE(click_then_frame(p, W - 10 - 66 - 4 * 142, tabs_y));
  auto outputs = picture(p);
  keep(outputs, "outputs-tab");
  EXPECT_NE(outputs.pixelColor(in_editor), QColor(255, 255, 255))
      << "the PROMPTER tab is still drawn under OUTPUTS";
  // REC ALL (in the bar under the outputs, after the OUTPUTS title) records the production: the
  // STATE report says so and the status bar counts its files; a second press stops it.
  ASSERT_TRUE(click_then_frame(p, 260, V - 56));
  const auto recording = [&] {
    const auto j = nlohmann::json::parse(api.ask("STATE"), nullptr, false);
    return j.is_discarded() ? nlohmann::json() : j.value("recording", nlohmann::json());
  };
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return recording().contains("files"); }, 30s))
      << recording().dump();
  keep(picture(p), "rec-all");
  ASSERT_TRUE(click_then_frame(p, 260, V - 56));
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return recording().is_null(); }, 30s))
      << recording().dump();

  // Production → Production Settings…: the name field on its General page.
  ASSERT_TRUE(click_then_frame(p, 210, 17));
  ASSERT_TRUE(click_then_frame(p, 230, 219));
  auto frame = dialog_frame(picture(p));
  ASSERT_TRUE(frame) << "no dialog frame in the picture";
  EXPECT_TRUE(QRect(0, 0, W, V).contains(*frame));
  ASSERT_TRUE(click_then_frame(p, frame->left() + 480, frame->top() + 91));
  typed("production-name-typed");
  ASSERT_TRUE(key_then_frame(p, "Escape"));

  // Help → Notices: its search field.
  ASSERT_TRUE(click_then_frame(p, 340, 17));
  ASSERT_TRUE(click_then_frame(p, 400, 151));
  frame = dialog_frame(picture(p));
  ASSERT_TRUE(frame) << "no notices dialog";
  ASSERT_TRUE(click_then_frame(p, W / 2, frame->top() + 62));
  typed("notices-search-typed");
  ASSERT_TRUE(key_then_frame(p, "Escape"));

  // The dialogs of the menus open inside the window, none squeezed; Escape closes each.
  struct Entry {
    std::string name;
    int head_x, x, y;
  };
  for (const Entry& e :
       {Entry{"switcher-settings", 210, 230, 249}, Entry{"multiview-editor", 210, 230, 287},
        Entry{"scripts", 210, 230, 317}, Entry{"keyboard-shortcuts", 340, 400, 83},
        Entry{"system-check", 340, 400, 113}, Entry{"about", 340, 400, 181}}) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(click_then_frame(p, e.head_x, 17));
    ASSERT_TRUE(click_then_frame(p, e.x, e.y));
    auto shot = picture(p);
    keep(shot, e.name);
    const auto f = dialog_frame(shot);
    ASSERT_TRUE(f) << "no dialog frame";
    EXPECT_TRUE(QRect(0, 0, W, V).contains(*f))
        << f->x() << "," << f->y() << " " << f->width() << "x" << f->height();
    EXPECT_GE(f->width(), std::min(420, W - 40));
    EXPECT_GE(f->height(), std::min(150, V - 40));
    ASSERT_TRUE(key_then_frame(p, "Escape"));
  }

  // The production holds what was typed: the prompter script and its name.
  const auto show = (dir / "typed").string();
  EXPECT_EQ(api.ask("SAVE " + show), "OK");
  const auto saved = SwitcherProcess::read(show + ".tzlproj");
  EXPECT_GE(SwitcherProcess::count(saved, kTyped), 2u) << saved.substr(0, 2000);

  // With no field in front, F is the fade to black again.
  ASSERT_TRUE(click_then_frame(p, W - 300, int(mv::kTitleBarHeight + 10 + 100)));
  ASSERT_TRUE(xdo("key f"));
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return air(api).ends_with("ftb true"); }, 30s))
      << air(api);
  keep(picture(p), "after-f");

  // xvfb-run passes on the program's exit status; the signal goes to the program itself.
  const auto log = p.log();
  const auto at = log.find("starting pid=");
  ASSERT_NE(at, std::string::npos);
  ::kill(std::atoi(log.c_str() + at + 13), SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.log();
}

INSTANTIATE_TEST_SUITE_P(Screens, OperatorWindow,
                         ::testing::Values(Screen{1920, 1080}, Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
