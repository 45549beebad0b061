// A production's own control-surface map from the window (xdotool on the real switcher under
// Xvfb): the file's map is the one Production Settings → Control surfaces shows and edits, the
// edit is in the file Save writes, and Production → New leaves the production without a map of
// its own, as the empty production New makes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "panels/window/main_view.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"
#include "qv/test_support/require.hpp"
#include "support/line_client.hpp"
#include "support/operator_screen.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::free_port;
using testing::LineClient;
using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using namespace std::chrono_literals;

// The map choice's two buttons, from the Production Settings dialog's corner; the lit one is
// filled with the kit's blue.
const QRect kWorkstationButton(250, 109, 105, 25);
const QRect kOwnButton(364, 109, 174, 25);
constexpr QColor kLit(38, 115, 217);

class ControlMapFromTheWindow : public testing::WindowAtScreen {};

std::optional<records::Production> read_show(const std::filesystem::path& file) {
  auto p = records::Production::read(SwitcherProcess::read(file));
  if (!p) return std::nullopt;
  return std::move(*p);
}

TEST_P(ControlMapFromTheWindow, TheFilesMapIsShownEditedSavedAndGoneAfterNew) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-control-map");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));

  // A production with a map of its own: one pad key that cuts.
  records::Production show;
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  records::SavedInput bars;
  bars.spec = "syn:bars";
  bars.name = "BARS";
  show.inputs.push_back(bars);
  records::Binding roll;
  roll.control = records::control::Note{"Pad One", 1, 36};
  roll.action = records::action::Press{"CUT"};
  roll.label = "ROLL VT";
  show.control = records::ControlMap{{roll}};
  // And a show of its own besides, for New to clear: the card on programme and on a super, a
  // longer wipe, its own name, category and FADE length.
  show.switcher.program = common::bus_source::Input{0};
  show.switcher.supers[0].source = common::bus_source::Input{0};
  show.switcher.transition.frames = 50;
  show.settings.name = "Evening";
  show.categories = {"Studio"};
  show.fade_frames = 50;
  const auto file = dir / "show.tzlproj";
  std::ofstream(file) << *show.to_json();

  const auto port = free_port();
  ASSERT_NE(port, 0);
  OperatorScreen op(dir.path(), screen,
                    {"--http-port", "0", "--osc-port", "0", "--tcp-port", std::to_string(port),
                     "--api-bind", "127.0.0.1", file.string()},
                    "control-map");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.program().wait_log("control API: TCP text protocol on")) << op.program().log();
  const auto sizes = main_view::sizes(float(screen.width), float(screen.height));
  ASSERT_TRUE(op.drawn(int(main_view::kTitleBarHeight + 10 + sizes.upper + 10 + 17)));
  LineClient client(port);
  ASSERT_TRUE(client.connected());

  const auto frame = [&](const char* what) {
    std::optional<QRect> f;
    SwitcherProcess::wait_for(
        [&] {
          f = testing::dialog_frame(op.window());
          return f.has_value();
        },
        30s);
    EXPECT_TRUE(f) << "no dialog frame: " << what;
    return f.value_or(QRect(0, 0, screen.width, screen.height));
  };
  const auto lit = [&](const QRect& dialog, const QRect& button) {
    return testing::colour_spot(op.window(), button.translated(dialog.topLeft()), kLit, 20)
        .has_value();
  };
  // The page is drawn a frame or two after the click that chose it.
  const auto lit_soon = [&](const QRect& dialog, const QRect& button) {
    return SwitcherProcess::wait_for([&] { return lit(dialog, button); }, 30s);
  };
  // Production → Production Settings…, its Control surfaces page.
  const auto open_page = [&](const char* what) {
    EXPECT_TRUE(op.click(210, 17));
    EXPECT_TRUE(op.click(260, 219));
    const auto settings = frame(what);
    EXPECT_TRUE(op.click(settings.left() + 80, settings.top() + 345));
    return settings;
  };

  auto settings = open_page("production settings");
  op.keep("file-map");
  EXPECT_TRUE(lit_soon(settings, kOwnButton)) << "the file's map is the production's own";
  EXPECT_FALSE(lit(settings, kWorkstationButton));
  // + ADD: a second binding in the production's map.
  ASSERT_TRUE(op.click(settings.left() + 268, settings.top() + 159));
  op.keep("binding-added");
  ASSERT_TRUE(op.key("Escape"));

  const auto saved = dir / "saved.tzlproj";
  EXPECT_EQ(client.ask("SAVE " + saved.string()), "OK");
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return read_show(saved).has_value(); }, 30s));
  const auto back = read_show(saved);
  ASSERT_TRUE(back && back->control) << SwitcherProcess::read(saved).substr(0, 2000);
  ASSERT_EQ(back->control->bindings.size(), 2u);
  EXPECT_EQ(back->control->bindings[0], roll);

  // Production → New: the production has no map of its own; the page offers the
  // workstation's. The rest is the empty production every New makes (not the first start's
  // inputs): no inputs, bars on programme and black on preview, a 25-frame mix, black supers, the
  // default buttons and categories, no name, in the house format.
  ASSERT_TRUE(op.press("Production")) << op.controls().names();
  ASSERT_TRUE(op.press("New")) << op.controls().names();
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return client.ask("INPUTS") == "[]"; }, 30s))
      << client.ask("INPUTS");
  op.keep("new");
  const auto fresh = dir / "fresh.tzlproj";
  EXPECT_EQ(client.ask("SAVE " + fresh.string()), "OK");
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return read_show(fresh).has_value(); }, 30s));
  const auto made = read_show(fresh);
  EXPECT_FALSE(made->control) << SwitcherProcess::read(fresh).substr(0, 2000);
  EXPECT_TRUE(made->inputs.empty());
  EXPECT_EQ(made->switcher, common::SwitcherState{})
      << SwitcherProcess::read(fresh).substr(0, 2000);
  EXPECT_TRUE(made->outputs.empty());
  EXPECT_EQ(made->buttons, records::TakeButton::default_list());
  EXPECT_EQ(made->tbar_button, records::TakeButton::default_fade());
  EXPECT_EQ(made->categories, records::default_categories());
  EXPECT_EQ(made->fade_frames, 25u);
  EXPECT_EQ(made->merge_frames, 25u);
  EXPECT_EQ(made->settings.name, "");
  EXPECT_EQ(made->settings.format, show.settings.format);
  EXPECT_FALSE(made->delay);
  EXPECT_TRUE(made->scripts.empty());
  settings = open_page("production settings after New");
  op.keep("after-new");
  EXPECT_TRUE(lit_soon(settings, kWorkstationButton)) << "New kept the old production's map";
  EXPECT_FALSE(lit(settings, kOwnButton));
  ASSERT_TRUE(op.key("Escape"));
}

INSTANTIATE_TEST_SUITE_P(Screens, ControlMapFromTheWindow,
                         ::testing::Values(Screen{1920, 1080}, Screen{1366, 768}),
                         [](const auto& info) {
                           return fmt::format("{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
