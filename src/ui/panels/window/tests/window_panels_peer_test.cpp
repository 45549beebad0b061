// The window's menus, tabs and dialogs at an operator's screen size, opened as the operator opens
// them (xdotool on the real switcher under Xvfb, every control found by its accessible name):
// the View menu draws its check marks; the REPLAY tab, the engine statistics, the Scripts
// dialog, the Notices list and the Layers page show every text whole in the room they have (the
// program says, beside each window picture, which texts it draws cut); the Notices dialog keeps
// its place while a search narrows its list; closed menus leave nothing over the preview, and a
// clip's transport draws its marks, not solid bars. And every dialog the operator reaches here (the
// settings pages, the replay sources, the layers, the scripts, the notices, the system check)
// names every control it shows, as a screen reader reads them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panels/outputs/output_form.hpp"
#include "panels/window/notices.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/records/config.hpp"
#include "qv/test_support/require.hpp"
#include "support/operator_screen.hpp"
#include "support/window_test.hpp"

namespace qv::ui {
namespace {

using testing::Control;
using testing::OperatorScreen;
using testing::Screen;
using testing::SwitcherProcess;
using nj = nlohmann::json;
using namespace std::chrono_literals;

// A widget as the program listed it when last asked.
struct Shown {
  std::string cls, path, text, name;
  QRect rect, seen;
  std::optional<bool> cut;
  bool in(const std::string& panel) const { return path.find(panel) != std::string::npos; }
};

QRect rect_of(const nj& a) {
  return {a[0].get<int>(), a[1].get<int>(), a[2].get<int>(), a[3].get<int>()};
}

std::vector<Shown> widgets(OperatorScreen& op) {
  op.settle();
  std::vector<Shown> out;
  const auto j = nj::parse(SwitcherProcess::read(op.program().capture_dir() / "ui-widgets.json"),
                           nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& w : j) {
    Shown s{w.value("class", ""), w.value("path", ""), w.value("text", ""), w.value("name", ""),
            rect_of(w["rect"]),   rect_of(w["seen"]),  std::nullopt};
    if (w.contains("cut")) s.cut = w["cut"].get<bool>();
    out.push_back(std::move(s));
  }
  return out;
}

std::string describe(const Shown& w) {
  return fmt::format("{} '{}' at {},{} {}x{} in {}", w.cls, w.text, w.rect.x(), w.rect.y(),
                     w.rect.width(), w.rect.height(), w.path);
}

// The texts of the panel (a part of the widgets' paths) that are drawn cut; none when all show
// whole, and a complaint when the program judged none of them. Texts scrolled out of view count
// too: they are cut once scrolled in.
std::string cut_texts(const std::vector<Shown>& all, const std::string& panel) {
  std::string out;
  int judged = 0;
  for (const auto& w : all) {
    if (!w.in(panel) || w.text.empty() || !w.cut) continue;
    ++judged;
    if (*w.cut) out += "\n  " + describe(w);
  }
  if (judged == 0) return "the program says of no text in " + panel + " whether it shows whole";
  return out;
}

// Bright pixels (a white mark) inside `r` of the picture.
int bright(const QImage& img, const QRect& r) {
  int n = 0;
  const QRect in = r.intersected(img.rect());
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() > 170 && c.green() > 170 && c.blue() > 170) ++n;
    }
  return n;
}

class PanelsAtTheScreenSize : public testing::WindowAtScreen {};

TEST_P(PanelsAtTheScreenSize, MenusTabsAndDialogsShowTheirTextsWholeAndNameTheirControls) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-panels");
  auto op = testing::on_small_production(
      dir.path(), screen, {{"syn:bars", "BARS"}, {"syn:uyvy:25", "CARD"}, {"composite", "COMP"}},
      "panels");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.wait_control("OUTPUTS", 0, 120s)) << op.controls().names();
  op.keep("start");

  // Every control on show has a name a screen reader reads.
  const auto all_named = [&](const std::string& where) {
    const auto c = op.controls();
    std::string unnamed;
    for (const auto& k : c.list)
      if (k.control && k.name.empty() && k.label.empty())
        unnamed += fmt::format("\n  {} at {},{} {}x{}", k.cls, k.rect.x(), k.rect.y(),
                               k.rect.width(), k.rect.height());
    EXPECT_TRUE(unnamed.empty()) << where << ": controls without a name:" << unnamed;
  };
  // The first control whose name begins with `start`.
  const auto starting = [&](const std::string& start) -> std::optional<Control> {
    std::optional<Control> found;
    SwitcherProcess::wait_for(
        [&] {
          for (const auto& k : op.controls().list)
            if (k.control && k.name.starts_with(start) && k.rect.width() > 0) found = k;
          return found.has_value();
        },
        60s);
    return found;
  };
  const auto click_on = [&](const Control& c) { return op.click(c.centre().x(), c.centre().y()); };
  all_named("the main window");

  {
    SCOPED_TRACE("the View menu");
    ASSERT_TRUE(op.press("View")) << op.controls().names();
    const auto safe = op.wait_control("Safe Areas on Preview");
    const auto replay = op.wait_control("REPLAY tab");
    ASSERT_TRUE(safe && replay) << op.controls().names();
    // The program's account of the rows: a shown tab checked, the safe areas not.
    EXPECT_EQ(replay->checked, std::optional<bool>(true));
    EXPECT_EQ(safe->checked, std::optional<bool>(false));
    const auto img = op.window();
    op.keep("view-menu");
    // The mark stands in the row's first 26 px, left of its text.
    const auto mark = [&](const Control& row) {
      return bright(img, QRect(row.rect.left() + 6, row.rect.top() + 4, 20, row.rect.height() - 8));
    };
    EXPECT_GE(mark(*replay), 6) << "no check mark drawn beside \"REPLAY tab\"";
    EXPECT_EQ(mark(*safe), 0) << "a mark beside an unchecked row";
    all_named("the View menu");
    ASSERT_TRUE(op.key("Escape"));
  }

  {
    SCOPED_TRACE("REPLAY");
    ASSERT_TRUE(op.press("REPLAY")) << op.controls().names();
    op.keep("replay");
    const auto all = widgets(op);
    EXPECT_EQ(cut_texts(all, "#replay_tab"), "") << "texts drawn cut";
    all_named("the REPLAY tab");
    ASSERT_TRUE(op.press("SHOTS…")) << op.controls().names();
    op.keep("replay-sources");
    all_named("the replay sources");
    EXPECT_EQ(cut_texts(widgets(op), "#modal"), "");
    ASSERT_TRUE(op.key("Escape"));
  }

  {
    SCOPED_TRACE("the engine statistics");
    const auto badge = starting("ENGINE");
    ASSERT_TRUE(badge) << op.controls().names();
    ASSERT_TRUE(click_on(*badge));
    std::vector<Shown> all;
    ASSERT_TRUE(SwitcherProcess::wait_for(
        [&] {
          all = widgets(op);
          return std::ranges::any_of(all, [](const Shown& w) {
            return w.in("#stats_panel") && w.text.starts_with("gpu");
          });
        },
        60s));
    op.keep("engine-statistics");
    EXPECT_EQ(cut_texts(all, "#stats_panel"), "") << "lines drawn cut";
    ASSERT_TRUE(click_on(*badge));
  }

  {
    SCOPED_TRACE("Scripts");
    ASSERT_TRUE(op.press("Production"));
    ASSERT_TRUE(op.press("Scripts…")) << op.controls().names();
    ASSERT_TRUE(op.wait_control("STOP ALL")) << op.controls().names();
    op.keep("scripts");
    const auto all = widgets(op);
    EXPECT_TRUE(
        std::ranges::any_of(all, [](const Shown& w) { return w.text.starts_with("No scripts"); }));
    EXPECT_EQ(cut_texts(all, "#modal"), "") << "texts drawn cut";
    all_named("the Scripts dialog");
    ASSERT_TRUE(op.key("Escape"));
  }

  {
    SCOPED_TRACE("Notices");
    ASSERT_TRUE(op.press("Help"));
    ASSERT_TRUE(op.press("Notices")) << op.controls().names();
    const auto search = op.wait_control("Search");
    ASSERT_TRUE(search) << op.controls().names();
    const auto before = testing::dialog_frame(op.window());
    ASSERT_TRUE(before) << "no dialog frame";
    op.keep("notices");
    EXPECT_EQ(cut_texts(widgets(op), "#modal"), "") << "texts drawn cut";
    all_named("the Notices dialog");
    ASSERT_TRUE(click_on(*search));
    ASSERT_TRUE(op.type("lua"));
    op.keep("notices-lua");
    const auto after = testing::dialog_frame(op.window());
    EXPECT_EQ(after, before) << "the dialog moved when the search narrowed its list";
    ASSERT_TRUE(op.key("Escape"));
  }

  {
    SCOPED_TRACE("Layers");
    ASSERT_TRUE(op.press("SOURCES"));
    std::optional<Control> gear;
    ASSERT_TRUE(SwitcherProcess::wait_for(
        [&] {
          for (const auto& k : op.controls().list)
            if (k.control && k.name.ends_with("COMP settings")) gear = k;
          return gear.has_value();
        },
        60s))
        << op.controls().names();
    ASSERT_TRUE(click_on(*gear));
    ASSERT_TRUE(op.press("Layers")) << op.controls().names();
    ASSERT_TRUE(op.wait_control("+ ADD LAYER")) << op.controls().names();
    op.keep("layers-none");
    // A layer added and picked: its placement column shows.
    ASSERT_TRUE(op.press("+ ADD LAYER")) << op.controls().names();
    op.keep("layers");
    ASSERT_TRUE(op.wait_control("RESET CROP")) << op.controls().names();
    const auto all = widgets(op);
    std::string narrow;
    int seen = 0;
    for (const auto& w : all)
      if (w.in("#layers_page") && !w.seen.isEmpty()) {
        ++seen;
        if (w.seen.left() != w.rect.left() || w.seen.right() != w.rect.right())
          narrow += "\n  " + describe(w);
      }
    EXPECT_GT(seen, 20) << "the page's widgets";
    EXPECT_EQ(narrow, "") << "widgets of the page cut at its sides";
    EXPECT_EQ(cut_texts(all, "#layers_page"), "") << "texts drawn cut";
    all_named("the Layers page");
    ASSERT_TRUE(op.key("Escape"));
  }

  // The pages of a dialog with a sidebar, each opened by its name.
  const auto each_page = [&](const std::string& dialog) {
    std::vector<std::string> pages;
    for (const auto& w : widgets(op))
      if (w.path.ends_with("#sidebar") && w.cls.find("Button") != std::string::npos)
        pages.push_back(w.text);
    EXPECT_GE(pages.size(), 2u) << dialog << ": no sidebar";
    for (const auto& page : pages) {
      SCOPED_TRACE(page);
      // The sidebar's entry of that name (a page may name a control elsewhere the same).
      std::optional<Shown> entry;
      for (const auto& w : widgets(op))
        if (w.path.ends_with("#sidebar") && w.text == page) entry = w;
      ASSERT_TRUE(entry);
      ASSERT_TRUE(op.click(entry->rect.center().x(), entry->rect.center().y()));
      std::string file = page;
      for (auto& c : file)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
      op.keep(fmt::format("{}-{}", dialog, file));
      all_named(dialog + " → " + page);
    }
  };
  {
    SCOPED_TRACE("Switcher Settings");
    ASSERT_TRUE(op.press("Production"));
    ASSERT_TRUE(op.press("Switcher Settings…")) << op.controls().names();
    ASSERT_TRUE(testing::dialog_frame(op.window()));
    each_page("switcher-settings");
    ASSERT_TRUE(op.key("Escape"));
  }
  {
    SCOPED_TRACE("Production Settings");
    ASSERT_TRUE(op.press("Production"));
    ASSERT_TRUE(op.press("Production Settings…")) << op.controls().names();
    ASSERT_TRUE(testing::dialog_frame(op.window()));
    each_page("production-settings");
    ASSERT_TRUE(op.key("Escape"));
  }
  {
    SCOPED_TRACE("System check");
    ASSERT_TRUE(op.press("Help"));
    ASSERT_TRUE(op.press("System check")) << op.controls().names();
    ASSERT_TRUE(testing::dialog_frame(op.window()));
    op.keep("system-check");
    all_named("the system check");
    ASSERT_TRUE(op.key("Escape"));
  }
}

// A click whose button is held while the window refreshes is still a click: in the window and on
// each page of a dialog, and the keyboard stays with the dialog after it, not with the card.
TEST_P(PanelsAtTheScreenSize, AClickHeldWhileTheWindowRefreshesIsTaken) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-held");
  auto op = testing::on_small_production(dir.path(), screen, {{"syn:bars", "BARS"}}, "held");
  ASSERT_TRUE(op.started()) << op.program().log();

  ASSERT_TRUE(op.press_held("+ ADD SOURCE")) << op.controls().names();
  EXPECT_TRUE(op.chooser_shows(30s)) << op.controls().names();
  ASSERT_TRUE(op.press_held("Test Pattern")) << op.controls().names();
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return !op.chooser_shows_now(); }, 30s))
      << op.controls().names();
  ASSERT_TRUE(op.press_held("Test card")) << op.controls().names();
  EXPECT_TRUE(op.wait_control("ADD", 0, 30s)) << op.controls().names();
  const auto c = op.controls();
  EXPECT_TRUE(!c.focus || c.focus->name != "Test card")
      << "the keyboard is on " << (c.focus ? c.focus->name : "nothing");
  op.keep("test-card");
  ASSERT_TRUE(op.press_held("CANCEL")) << op.controls().names();
  EXPECT_TRUE(SwitcherProcess::wait_for([&] { return !op.controls().has("Test card"); }, 30s))
      << op.controls().names();
}

// The controls on show that have no name a screen reader reads, for a failure's message; none
// when every one is named.
std::string unnamed_controls(OperatorScreen& op) {
  std::string out;
  for (const auto& k : op.controls().list)
    if (k.control && k.name.empty() && k.label.empty())
      out += fmt::format("\n  {} at {},{} {}x{}", k.cls, k.rect.x(), k.rect.y(), k.rect.width(),
                         k.rect.height());
  return out;
}

// OUTPUTS → + ADD OUTPUT, then each destination's card in turn: its form names every control
// it shows, and "‹ Back" returns to the cards.
TEST_P(PanelsAtTheScreenSize, EveryOutputFormNamesItsControls) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-output-forms");
  auto op = testing::on_small_production(
      dir.path(), screen, {{"syn:bars", "BARS"}, {"syn:uyvy:25", "CARD"}}, "output-forms");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.press("OUTPUTS")) << op.controls().names();
  ASSERT_TRUE(op.press("+ ADD OUTPUT")) << op.controls().names();
  // The cards the chooser shows (SMPTE 2110 only with its switch on).
  std::vector<std::string> cards;
  for (const auto& d : router::kDestinations)
    if (d.code != router::Destination::St2110) cards.emplace_back(d.title);
  ASSERT_TRUE(op.wait_control(cards.front())) << op.controls().names();
  EXPECT_EQ(unnamed_controls(op), "") << "the chooser";
  for (const auto& card : cards) {
    SCOPED_TRACE(card);
    ASSERT_TRUE(op.press(card)) << op.controls().names();
    ASSERT_TRUE(op.wait_control("‹ Back", 0, 30s)) << op.controls().names();
    std::string file = card;
    for (auto& ch : file)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
    op.keep("form-" + file);
    const auto c = op.controls();
    int fields = 0;
    for (const auto& k : c.list)
      if (k.control && k.rect.width() > 0) ++fields;
    EXPECT_GT(fields, 2) << c.names();
    EXPECT_EQ(unnamed_controls(op), "") << "the " << card << " form: controls without a name";
    ASSERT_TRUE(op.press("‹ Back")) << op.controls().names();
    ASSERT_TRUE(op.wait_control(card, 0, 30s)) << op.controls().names();
  }
  ASSERT_TRUE(op.key("Escape"));
}

// AUDIO → BUS SETUP, buses added on its Buses page up to six: the Routing page's frame is as wide
// as its matrix asks, so every column shows whole, with no sideways scrolling.
TEST_P(PanelsAtTheScreenSize, TheBusSetupIsAsWideAsItsRoutingMatrix) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-bus-width");
  auto op = testing::on_small_production(
      dir.path(), screen, {{"syn:bars", "BARS"}, {"syn:uyvy:25", "CARD"}}, "bus-width");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.press("AUDIO")) << op.controls().names();
  ASSERT_TRUE(op.press("BUS SETUP")) << op.controls().names();
  ASSERT_TRUE(op.press("Buses")) << op.controls().names();
  ASSERT_TRUE(op.wait_control("+ BUS")) << op.controls().names();
  // Six buses in all, the production's own among them.
  for (std::size_t n = op.controls().named("Bus name").size() + 1; n <= 6; ++n) {
    ASSERT_TRUE(op.press("+ BUS")) << op.controls().names();
    ASSERT_TRUE(
        SwitcherProcess::wait_for([&] { return op.controls().named("Bus name").size() == n; }, 30s))
        << n << " buses: " << op.controls().names();
  }
  ASSERT_TRUE(op.press("Routing")) << op.controls().names();
  ASSERT_TRUE(SwitcherProcess::wait_for([&] { return op.controls().has("MASTER"); }, 30s))
      << op.controls().names();
  op.keep("bus-routing");
  const auto all = widgets(op);
  std::string cut;
  int cells = 0;
  for (const auto& w : all)
    if (w.in("#routing") && !w.rect.isEmpty() && w.cls.find("Scroll") == std::string::npos) {
      ++cells;
      if (w.seen.left() != w.rect.left() || w.seen.right() != w.rect.right())
        cut += "\n  " + describe(w);
    }
  // A row's master and six buses for each input, and the columns' heads.
  EXPECT_GE(cells, 2 * 7) << "the matrix's widgets";
  EXPECT_EQ(cut, "") << "widgets of the routing matrix cut at its sides";
  ASSERT_TRUE(op.key("Escape"));
}

// A run of picture columns that hold a drawn mark's ink, and the ink's height in each.
struct InkRun {
  int left = 0;
  std::vector<int> heights;
  int width() const { return int(heights.size()); }
  int height() const { return heights.empty() ? 0 : std::ranges::max(heights); }
  int right() const { return left + width(); }
};

// The runs of columns with ink inside a button (its border left out), left to right: ink is a
// pixel at least half as far from the button's own fill (at its inside's left end) as the
// farthest pixel there.
std::vector<InkRun> ink_runs(const QImage& img, const QRect& button) {
  const QRect in = button.adjusted(2, 2, -2, -2).intersected(img.rect());
  const QColor fill = img.pixelColor(in.left(), in.center().y());
  const auto off = [&](int x, int y) {
    const QColor c = img.pixelColor(x, y);
    return std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
           std::abs(c.blue() - fill.blue());
  };
  int far = 0;
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x) far = std::max(far, off(x, y));
  std::vector<InkRun> out;
  bool open = false;
  for (int x = in.left(); x <= in.right(); ++x) {
    int ink = 0;
    for (int y = in.top(); y <= in.bottom(); ++y)
      if (far > 60 && off(x, y) * 2 >= far) ++ink;
    if (ink == 0) {
      open = false;
      continue;
    }
    if (!open) out.push_back({x, {}});
    out.back().heights.push_back(ink);
    open = true;
  }
  return out;
}

std::string runs_text(const std::vector<InkRun>& runs) {
  std::string out;
  for (const auto& r : runs) out += fmt::format(" [x {} w {} h {}]", r.left, r.width(), r.height());
  return out;
}

// "⏸": two upright bars with a clear gap between them, not one block.
bool pause_mark(const std::vector<InkRun>& runs) {
  return runs.size() >= 2 && runs[0].width() * 2 <= runs[0].height() &&
         runs[1].width() * 2 <= runs[1].height() && runs[1].left - runs[0].right() >= 2;
}

// "⏮": a bar and the triangles pointing to it: the mark's columns are not all of one height,
// as a block's are.
bool restart_mark(const std::vector<InkRun>& runs) {
  if (runs.empty() || runs[0].width() < 3) return false;
  return std::ranges::min(runs[0].heights) * 10 <= runs[0].height() * 6;
}

// The main window's menus (the menu bar's and a take button's), opened and closed again, leave
// the preview monitor as it was: no outline of them stays over its picture. And a clip's transport,
// on its tile and on its settings' Playback page, draws "⏮" and "⏸" (which the window's fonts
// lack) as their marks, not as solid bars.
TEST_P(PanelsAtTheScreenSize, ClosedMenusLeaveNoTraceAndTheClipTransportShowsItsMarks) {
  const Screen screen = GetParam();
  test_support::TempDir dir("ui-marks");
  const auto clip = dir / "clip.mp4";
  ASSERT_EQ(std::system(fmt::format("ffmpeg -loglevel error -y -f lavfi -i "
                                    "testsrc2=size=320x180:rate=25 -t 120 -pix_fmt yuv420p {}",
                                    clip.string())
                            .c_str()),
            0);
  // Bars on preview: a still picture, so any change there is the window's own.
  auto op = testing::on_small_production(
      dir.path(), screen, {{"file://" + clip.string(), "CLIP"}, {"syn:bars", "BARS"}}, "marks");
  ASSERT_TRUE(op.started()) << op.program().log();
  ASSERT_TRUE(op.wait_control("OUTPUTS", 0, 120s)) << op.controls().names();

  {
    SCOPED_TRACE("menus");
    std::optional<Shown> preview;
    for (const auto& w : widgets(op))
      if (w.name == "picture" && w.in("#preview_panel")) preview = w;
    ASSERT_TRUE(preview) << "no preview monitor";
    // The pointer rests away from the window's controls, so no hover shows in the pictures.
    const QPoint rest(screen.width / 2, screen.height - 60);
    ASSERT_TRUE(op.hover(rest.x(), rest.y()) && op.settle());
    const QImage before = op.keep("menus-before");
    // Pixels of the preview's picture that changed by more than a trace.
    const auto changed = [&](const QImage& now) {
      int n = 0;
      const QRect r = preview->rect.intersected(now.rect());
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
          const QColor a = before.pixelColor(x, y), b = now.pixelColor(x, y);
          if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                  std::abs(a.blue() - b.blue()) >
              24)
            ++n;
        }
      return n;
    };
    const auto closed = [&](const std::string& name) {
      EXPECT_TRUE(op.hover(rest.x(), rest.y()) && op.settle());
      const auto img = op.keep(name);
      ASSERT_FALSE(img.isNull());
      EXPECT_EQ(changed(img), 0) << name << ": the preview shows what the menu left";
    };
    for (const char* head : {"Production", "View", "Help"}) {
      SCOPED_TRACE(head);
      ASSERT_TRUE(op.press(head)) << op.controls().names();
      EXPECT_GT(changed(op.keep(fmt::format("menu-{}", head))), 0) << "no menu over the preview";
      ASSERT_TRUE(op.key("Escape"));
      closed(fmt::format("menu-{}-closed", head));
    }
    // Closed by a click beside it, on the body of the window.
    ASSERT_TRUE(op.press("View"));
    ASSERT_TRUE(op.click(rest.x(), rest.y()));
    closed("menu-View-clicked-off");
    ASSERT_TRUE(op.press("Take button 1", 0, 3)) << op.controls().names();
    ASSERT_TRUE(op.wait_control("Clear")) << op.controls().names();
    op.keep("take-menu");
    ASSERT_TRUE(op.key("Escape"));
    closed("take-menu-closed");
    ASSERT_TRUE(op.press("Take button 1", 0, 3)) << op.controls().names();
    ASSERT_TRUE(op.wait_control("Clear")) << op.controls().names();
    ASSERT_TRUE(op.click(rest.x(), rest.y()));
    closed("take-menu-clicked-off");
  }

  const auto marks = [&](const QImage& img, const std::string& restart, const std::string& pause) {
    const auto c = op.controls();
    const auto r = c.find(restart), p = c.find(pause);
    ASSERT_TRUE(r && p) << c.names();
    const auto r_runs = ink_runs(img, r->rect), p_runs = ink_runs(img, p->rect);
    EXPECT_TRUE(restart_mark(r_runs))
        << restart << " shows no bar and triangles:" << runs_text(r_runs);
    EXPECT_TRUE(pause_mark(p_runs)) << pause << " shows no two bars:" << runs_text(p_runs);
  };
  {
    SCOPED_TRACE("the clip's tile");
    ASSERT_TRUE(op.wait_control("PAUSE")) << op.controls().names();
    marks(op.keep("tile-transport"), "RESTART", "PAUSE");
  }
  {
    SCOPED_TRACE("the clip's Playback page");
    std::optional<Control> gear;
    for (const auto& k : op.controls().list)
      if (k.control && k.name.ends_with("CLIP settings")) gear = k;
    ASSERT_TRUE(gear) << op.controls().names();
    ASSERT_TRUE(op.click(gear->centre().x(), gear->centre().y()));
    ASSERT_TRUE(op.press("Playback")) << op.controls().names();
    ASSERT_TRUE(op.wait_control("⏸ PAUSE")) << op.controls().names();
    marks(op.keep("playback-transport"), "⏮ RESTART", "⏸ PAUSE");
    EXPECT_EQ(cut_texts(widgets(op), "#modal"), "") << "texts drawn cut";
    ASSERT_TRUE(op.key("Escape"));
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, PanelsAtTheScreenSize,
                         ::testing::Values(Screen{1366, 768}, Screen{1920, 1080}),
                         [](const auto& info) {
                           return fmt::format("W{}x{}", info.param.width, info.param.height);
                         });

}  // namespace
}  // namespace qv::ui
