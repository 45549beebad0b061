// The lower panels of the window at an operator's screen size, with twelve inputs and four
// outputs: the operator clicks each tab (xdotool on the real switcher under Xvfb) and the
// program's own account of its widgets, written beside each window picture, tells what is in
// view. A fader travels at least 150 px and every strip's PFL and pan are whole; every REPLAY
// and OUTPUTS button is whole and none overlaps another; at least three output rows and eight
// prompter lines show; each bus row stays one line. The pictures go to the shots folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"
#include "qv/test_support/require.hpp"
#include "support/operator_screen.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using nj = nlohmann::json;
using namespace std::chrono_literals;

struct Shown {
  std::string cls, path, text, name;
  QRect rect, seen;
  nj extra;
  bool whole() const { return rect == seen; }
  // Nothing of its height cut: the strips the mixer scrolls sideways out of view are left out.
  bool whole_height() const {
    return seen.isEmpty() || (seen.top() == rect.top() && seen.bottom() == rect.bottom());
  }
  bool in(const std::string& panel) const { return path.find(panel) != std::string::npos; }
};

QRect rect_of(const nj& a) {
  return {a[0].get<int>(), a[1].get<int>(), a[2].get<int>(), a[3].get<int>()};
}

// The widgets on show, as the program lists them once the window has settled.
std::vector<Shown> widgets(OperatorScreen& op) {
  op.settle();
  std::vector<Shown> out;
  const auto j = nj::parse(SwitcherProcess::read(op.program().capture_dir() / "ui-widgets.json"),
                           nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& w : j)
    out.push_back({w.value("class", ""), w.value("path", ""), w.value("text", ""),
                   w.value("name", ""), rect_of(w["rect"]), rect_of(w["seen"]), w});
  return out;
}

std::string describe(const Shown& w) {
  return fmt::format("{} '{}' at {},{} {}x{} (in view {}x{})", w.cls, w.text, w.rect.x(),
                     w.rect.y(), w.rect.width(), w.rect.height(), w.seen.width(), w.seen.height());
}

bool is_button(const Shown& w) {
  return w.cls.find("Button") != std::string::npos && w.rect.width() > 4 && w.rect.height() > 4;
}

// The production: twelve inputs (the kinds an operator adds that need no peer), four outputs
// stopped, 720p25.
std::filesystem::path twelve_inputs(const std::filesystem::path& dir) {
  records::Production show;
  show.settings.format = common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt};
  for (int i = 0; i < 12; ++i) {
    records::SavedInput in;
    in.spec = i % 3 == 0 ? "syn:bars" : i % 3 == 1 ? "syn:uyvy:25" : "syn:nv12:25";
    in.name = fmt::format("CAM {}", i + 1);
    show.inputs.push_back(std::move(in));
  }
  show.switcher.program = common::bus_source::Input{0};
  show.switcher.preview = common::bus_source::Input{1};
  for (int i = 0; i < 4; ++i) {
    records::SavedOutput out;
    out.name = fmt::format("Record {}", i + 1);
    out.config.kind = records::output_kind::Record{dir / fmt::format("take-{}.mkv", i + 1)};
    show.outputs.push_back(std::move(out));
  }
  const auto file = dir / "twelve.tzlproj";
  std::ofstream(file) << *show.to_json();
  return file;
}

class LowerPanels : public testing::WindowAtScreen {};

TEST_P(LowerPanels, EveryToolTabWorksAtTheScreenSizeWithTwelveInputs) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-layout");
  ASSERT_TRUE(testing::save_welcomed(dir.path()));
  OperatorScreen op(dir.path(), screen,
                    {"--http-port", "0", "--osc-port", "0", "--tcp-port", "0",
                     twelve_inputs(dir.path()).string()},
                    "layout");
  ASSERT_TRUE(op.started()) << op.program().log();
  std::vector<Shown> all;
  ASSERT_TRUE(SwitcherProcess::wait_for(
      [&] {
        all = widgets(op);
        return std::ranges::count_if(all, [](const Shown& w) {
                 return w.in("bus_panel") && is_button(w) && w.text == "12";
               }) >= 2;
      },
      120s))
      << "no bus buttons of the twelfth input: " << [&] {
           std::string texts;
           for (const auto& w : all)
             if (w.in("bus_panel")) texts += fmt::format("[{} {}] ", w.cls, w.text);
           return texts + fmt::format(" ({} widgets)", all.size());
         }();
  op.keep("start");

  // Each bus row is one line: the buttons of the inputs (by number) stand on the same lines,
  // one for each row (programme, preview, each super).
  std::map<std::string, std::set<int>> tops;
  std::set<std::string> numbers;
  for (int i = 1; i <= 12; ++i) numbers.insert(std::to_string(i));
  for (const auto& w : all)
    if (w.in("bus_panel") && is_button(w) && numbers.contains(w.text))
      tops[w.text].insert(w.rect.y());
  ASSERT_EQ(tops.size(), 12u);
  const auto rows = tops.begin()->second;
  EXPECT_GE(rows.size(), 2u);
  for (const auto& [text, at] : tops) EXPECT_EQ(at, rows) << text << " stands on other lines";

  // A tab by its label in the tab row.
  const auto open_tab = [&](const std::string& label) {
    const auto now = widgets(op);
    for (const auto& w : now)
      if (is_button(w) && w.text == label && w.whole())
        return op.click(w.rect.center().x(), w.rect.center().y());
    ADD_FAILURE() << "no tab " << label;
    return false;
  };

  // AUDIO: the strips' faders, PFL chips and pan sliders.
  ASSERT_TRUE(open_tab("AUDIO"));
  op.keep("audio");
  all = widgets(op);
  int faders = 0, pfl = 0, pans = 0;
  for (const auto& w : all) {
    if (!w.in("#audio_strip") || w.seen.isEmpty()) continue;
    if (w.extra.contains("travel") && w.rect.height() > w.rect.width()) {
      ++faders;
      EXPECT_GE(w.extra["travel"].get<int>(), 150) << describe(w);
      EXPECT_TRUE(w.whole_height()) << describe(w);
    } else if (w.extra.contains("travel")) {
      ++pans;
      EXPECT_TRUE(w.whole_height()) << describe(w);
    } else if (is_button(w) && w.text == "PFL") {
      ++pfl;
      EXPECT_TRUE(w.whole_height()) << describe(w);
    }
  }
  EXPECT_GE(faders, 2) << "the master and the first strips";
  EXPECT_GE(pfl, 1);
  EXPECT_GE(pans, 1);

  // REPLAY: every button whole, none over another.
  ASSERT_TRUE(open_tab("REPLAY"));
  op.keep("replay");
  all = widgets(op);
  std::vector<Shown> buttons;
  for (const auto& w : all)
    if (w.in("#replay_tab") && is_button(w)) buttons.push_back(w);
  EXPECT_GE(buttons.size(), 6u);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_TRUE(buttons[i].whole()) << describe(buttons[i]);
    for (std::size_t k = i + 1; k < buttons.size(); ++k)
      EXPECT_FALSE(buttons[i].rect.intersects(buttons[k].rect))
          << describe(buttons[i]) << " over " << describe(buttons[k]);
  }

  // OUTPUTS: three cards or more in full view, every button whole.
  ASSERT_TRUE(open_tab("OUTPUTS"));
  op.keep("outputs");
  all = widgets(op);
  int cards = 0;
  for (const auto& w : all) {
    if (w.name == "output_card" && w.whole()) ++cards;
    if (w.in("#outputs_tab") && is_button(w) && !w.in("#output_card")) {
      EXPECT_TRUE(w.whole()) << describe(w);
    }
  }
  EXPECT_GE(cards, 3) << "output rows in full view";
  for (const auto& w : all)
    if (w.in("#output_card") && is_button(w)) {
      // A card in view shows its buttons whole.
      const bool card_whole = std::ranges::any_of(all, [&](const Shown& c) {
        return c.name == "output_card" && c.whole() && c.rect.contains(w.rect.center());
      });
      if (card_whole) {
        EXPECT_TRUE(w.whole()) << describe(w);
      }
    }

  // PROMPTER: the script editor's lines.
  ASSERT_TRUE(open_tab("PROMPTER"));
  op.keep("prompter");
  all = widgets(op);
  const auto editor =
      std::ranges::find_if(all, [](const Shown& w) { return w.name == "prompter_script"; });
  ASSERT_NE(editor, all.end()) << "no script editor";
  EXPECT_GE(editor->extra.value("lines", 0), 8) << describe(*editor);
  EXPECT_TRUE(editor->whole()) << describe(*editor);
}

INSTANTIATE_TEST_SUITE_P(Screens, LowerPanels,
                         ::testing::Values(Screen{1366, 768}, Screen{1920, 1080}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
