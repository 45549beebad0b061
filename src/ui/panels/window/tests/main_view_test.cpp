// The main window's view models, as tables: sizes, menus, badges, lighting, rows and tiles.

#include "panels/window/main_view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace qv::ui::main_view {
namespace {

namespace bs = common::bus_source;
namespace tk = common::transition_kind;

// The widths are picked around one limit. At 1920 the left column is 1920 - 460 = 1460 wide, while
// at 800 the same sum would give 340 and the expected 400 shows a lower bound.
TEST(MainViewSizes, FromTheWindowWidth) {
  struct Case {
    float w;
    float left, monitor, upper, inset;
  };
  // At 1920, H is 371.8125: take 138 from the 1460 of the left column, halve the rest to 661 and
  // multiply by 9/16. At 918 that sum gives (458 - 138) / 2 * 9/16 = 90 exactly, the smallest H in
  // the table, so the 800 row shows H held at 90. The upper part is H + 258 in each row, and the
  // inset is left - 276.
  const Case cases[] = {
      {800, 400, 90, 348, 124},
      {918, 458, 90, 348, 182},
      {1920, 1460, 371.8125f, 629.8125f, 1184},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    const auto s = sizes(c.w, 1080);
    EXPECT_FLOAT_EQ(s.left, c.left);
    EXPECT_FLOAT_EQ(s.monitor, c.monitor);
    EXPECT_FLOAT_EQ(s.upper, c.upper);
    EXPECT_FLOAT_EQ(s.stats_inset, c.inset);
    // Both bars span the full window width, even at 800 where the left column has stopped
    // shrinking. The status bar is placed from the bottom edge, so its top is the window height
    // less its own 30.
    EXPECT_EQ(s.title_bar, (Rect{0, 0, c.w, 34}));
    EXPECT_EQ(s.status_bar, (Rect{0, 1080 - 30, c.w, 30}));
  }
  // The programme picture beside its meter is 16:9 of H; the preview is 40 wider.
  const auto s = sizes(1920, 1080);
  // With H = 371.8125 the programme picture is 661 wide and the preview 701. Both follow from H,
  // so a change to the monitor height moves the two pictures together.
  EXPECT_FLOAT_EQ(s.programme_picture.w, s.monitor * 16 / 9);
  EXPECT_FLOAT_EQ(s.preview_picture.w - s.programme_picture.w, 40);
}

// The order of the returned list is part of the contract, not just its contents. The two half-open
// calls show that the first pair of flags governs the take and input menus, the second pair the
// modal and the drop-down, and that a closed layer leaves no gap.
TEST(MainViewLayers, StackInTheirOrder) {
  EXPECT_EQ(layers(true, true, true, true),
            (std::vector{Layer::TakeMenu, Layer::InputMenu, Layer::Modal, Layer::MenuDropDown}));
  EXPECT_EQ(layers(true, true, false, false), (std::vector{Layer::TakeMenu, Layer::InputMenu}));
  EXPECT_EQ(layers(false, false, true, true), (std::vector{Layer::Modal, Layer::MenuDropDown}));
}

// The caption is the file name without its folder and last extension, plus " *" when there are
// unsaved changes.
TEST(MainViewTitle, ProductionCaption) {
  struct Case {
    std::optional<std::filesystem::path> path;
    bool unsaved;
    std::string caption;
  };
  // The name with several dots loses its final extension alone, so "a.b.c.tzlproj" stays "a.b.c".
  // The byte 0xff is not valid UTF-8, and the caption must carry the replacement character U+FFFD
  // (EF BF BD) in its place so that the text can still be drawn.
  const Case cases[] = {
      {std::nullopt, false, "Untitled production"},
      {std::nullopt, true, "Untitled production *"},
      {"/shows/Evening News.tzlproj", false, "Evening News"},
      {"/shows/a.b.c.tzlproj", true, "a.b.c *"},
      {std::filesystem::path("/x/bad\xff.tzlproj"), false, "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(production_caption(c.path, c.unsaved), c.caption);
  }
}

// The index k is a menu number, not a cell's place in the grid. The positions form three columns
// 88 apart and four rows 46 apart, starting at L - 336 and H + 148.
TEST(MainViewTakeMenu, PlacedOnItsButton) {
  const auto s = sizes(1920, 1080);
  const float L = s.left, H = s.monitor;
  struct Case {
    std::size_t k;
    float left, top;
    std::size_t entries;
  };
  // Counting cells row by row, menu 9 sits in column 2 of row 2, which is cell 8. Menu 11 is one
  // column to its left, cell 7, and menu 8 starts the last row, cell 9. The cells' own menu fields
  // in the take panel must agree with these places.
  const Case cases[] = {
      {0, L - 336, H + 148, 2},  {4, L - 248, H + 194, 2}, {9, L - 160, H + 240, 2},
      {11, L - 248, H + 240, 1}, {8, L - 336, H + 286, 1}, {10, L - 248, H + 286, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    const auto m = take_menu(s, c.k);
    // The result is an optional and is dereferenced just below, so a missing menu has to end the
    // test here.
    ASSERT_TRUE(m);
    EXPECT_FLOAT_EQ(m->left, c.left);
    EXPECT_FLOAT_EQ(m->top, c.top);
    EXPECT_EQ(m->entries.size(), c.entries);
  }
  // Menus 9 and 11 share a row, so their distance is one column, whatever the window width.
  EXPECT_FLOAT_EQ(take_menu(s, 9)->left - take_menu(s, 11)->left, 88);
  // The second entry depends on the button: the main button goes back to FADE, while an ordinary
  // button is emptied. Menu 8 belongs to a button with just a duration to set.
  EXPECT_EQ(take_menu(s, 9)->entries[1].second, "Reset to FADE");
  EXPECT_EQ(take_menu(s, 3)->entries[1].second, "Clear");
  EXPECT_EQ(take_menu(s, 8)->entries[0].second, "Set duration…");
  // Numbers with no menu give an empty result, both the gap at 6 and 7 and the first number past
  // the end, 12.
  for (std::size_t k : {6u, 7u, 12u}) EXPECT_FALSE(take_menu(s, k)) << k;
}

// Flattens a menu to text so that a whole menu can be compared at once. Separators become "--",
// which makes a misplaced or doubled separator fail the comparison as well.
std::vector<std::string> labels(const InputMenu& m) {
  std::vector<std::string> out;
  for (const auto& r : m.rows) out.push_back(r.kind == MenuRow::Kind::Separator ? "--" : r.label);
  return out;
}

// The rows depend on the kind of source. The camera gives the plain menu, and the later inputs
// each add or remove rows from it.
TEST(MainViewInputMenu, RowsByInput) {
  InputMenuFacts camera{3, "Camera 3", "v4l2:///dev/video0"};
  EXPECT_EQ(labels(input_menu(camera, 0, 0, 1920, 1080)),
            (std::vector<std::string>{
                "3  Camera 3", "Cut to program", "Fade to program", "Dip to program",
                "Morph to program", "Auto to program", "--", "Preview", "Quick Play", "--",
                "Replace with…", "New composite from this", "--", "Settings…", "Remove input"}));
  // A file source gains its playback rows after the separator at row 9, directly below Quick Play,
  // where the camera has "Replace with…".
  InputMenuFacts clip{1, "Clip", "file:///a.mp4", true, true, false};
  const auto m = input_menu(clip, 0, 0, 1920, 1080);
  const auto l = labels(m);
  // The slice below reads up to begin() + 13, so a shorter menu must stop the test before the
  // iterators run past the end.
  ASSERT_GE(l.size(), 13u);
  EXPECT_EQ((std::vector(l.begin() + 9, l.begin() + 13)),
            (std::vector<std::string>{"--", "✓  Loop", "Play on take", "Restart"}));
  EXPECT_FALSE(m.rows[10].value);  // choosing it turns looping off
  // The hint tells the present state of the setting, while the row's label stays the same.
  EXPECT_EQ(m.rows[11].hint, "now: background");

  struct Spec {
    std::string spec;
    bool replace;
  };
  // These specs name sources made inside the program, which can't be swapped like a camera.
  // "replay" is matched after trimming and in capitals too, and may be followed by a colon and a
  // name. "replayx" shows that a shared prefix is not enough, and "Mix" that a capital letter
  // there makes the spec an ordinary one.
  for (const auto& c : std::vector<Spec>{{"mix", false},
                                         {"  REPLAY  ", false},
                                         {"replay:b", false},
                                         {"shot:1", false},
                                         {"delay", false},
                                         {"replayx", true},
                                         {"Mix", true}}) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(is_ordinary_source(c.spec), c.replace);
  }
  // The composite flag removes both rows: a composite is neither replaced nor used to start
  // another composite from this menu.
  InputMenuFacts comp{2, "Box", "composite"};
  comp.composite = true;
  const auto cl = labels(input_menu(comp, 0, 0, 1920, 1080));
  EXPECT_EQ(std::ranges::count(cl, "New composite from this"), 0);
  EXPECT_EQ(std::ranges::count(cl, "Replace with…"), 0);

  InputMenuFacts set{4, "Set", "ndi://x"};
  // Ten shots against eight expected rows: the list is cut at eight, so the menu's height stays
  // bounded however many shots an input has.
  set.shots = std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  // The index counts from zero, so 1 marks the second shot, "b". The same zero-based number is
  // stored in the row, so choosing the row needs no look-up by name.
  set.current_shot = 1;
  const auto sm = input_menu(set, 0, 0, 1920, 1080);
  EXPECT_EQ(std::ranges::count_if(sm.rows, [](auto& r) { return r.action == 10; }), 8);
  // Action 10 identifies the shot rows. The row after the first one is read through this iterator,
  // which relies on the shot rows standing together.
  const auto first = std::ranges::find_if(sm.rows, [](auto& r) { return r.action == 10; });
  EXPECT_EQ(first->hint, "shot");
  EXPECT_EQ((first + 1)->label, "●  b");
  EXPECT_EQ((first + 1)->shot, 1u);
}

// The two axes behave differently near an edge: the menu is shifted left to fit, but opens upwards
// from the pointer.
TEST(MainViewInputMenu, Placement) {
  InputMenuFacts camera{1, "Cam", "v4l2:///dev/video0"};
  // Camera: R = 9 + 0.5 + 2 = 11.5, E = 14.5 * 30 + 40 = 475.
  struct Case {
    float x, y, w, h, left, top;
  };
  // In the second row, left is 1920 - 330 = 1590, so the menu ends at the window's right edge. In
  // the third, 900 + 475 would pass 1080 and the top becomes 900 - 475 = 425. In the last, both
  // sums are negative and are held at 0, which keeps the title and the first rows reachable.
  const Case cases[] = {
      {100, 100, 1920, 1080, 100, 100},
      {1820, 100, 1920, 1080, 1590, 100},
      {100, 900, 1920, 1080, 100, 425},
      {100, 100, 200, 300, 0, 0},  // never below 0 in a small window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x + c.y);
    const auto m = input_menu(camera, c.x, c.y, c.w, c.h);
    EXPECT_FLOAT_EQ(m.left, c.left);
    EXPECT_FLOAT_EQ(m.top, c.top);
  }
}

// Builds an output with the flags that make it count in the status bar. The outputs in the test
// that set just one of the first two flags show that both are needed.
OutputFacts on_air(records::OutputKind kind) { return {std::move(kind), true, true, false}; }

// Lists the badges in reading order, with the optional update badge between the left and right
// groups.
std::vector<std::string> texts(const StatusBar& b) {
  std::vector<std::string> out;
  for (const auto& x : b.left) out.push_back(x.text);
  if (b.update) out.push_back(b.update->text);
  for (const auto& x : b.right) out.push_back(x.text);
  return out;
}

// Finds a badge by the start of its text, since the rest often holds a changing number. The
// pointer leads into the bar passed in, so a temporary bar can be used within one expression but
// not kept for the next statement.
const Badge* find(const StatusBar& b, std::string_view prefix) {
  for (const auto* list : {&b.left, &b.right})
    for (const auto& x : *list)
      if (x.text.starts_with(prefix)) return &x;
  return b.update && b.update->text.starts_with(prefix) ? &*b.update : nullptr;
}

TEST(MainViewStatusBar, Counts) {
  namespace k = records::output_kind;
  StatusFacts f;
  f.fps = 50;
  // The Srt and Rtmp outputs each lack one of the two flags set by on_air, so STREAM stays at 0.
  // The Screen output is counted by its third flag alone.
  f.outputs = {on_air(k::Record{"a"}),
               on_air(k::Record{"b"}),
               on_air(k::Ndi{"n"}),
               on_air(k::St2110{"239.0.0.1:5000"}),
               on_air(k::VirtualCam{}),
               {k::Srt{"srt://h:1"}, true, false, false},
               {k::Rtmp{"rtmp://h/a/k"}, false, true, false},
               {k::Screen{}, false, false, true}};
  // Recorder files are added to the on-air Record outputs: 2 + 3 gives "● REC 5".
  f.recorder_files = 3;
  const auto b = status_bar(f);
  const auto all = texts(b);
  EXPECT_EQ(
      (std::vector(all.begin(), all.begin() + 6)),
      (std::vector<std::string>{"● REC 5", "● STREAM 0", "NDI·OMT 2", "SDI 0", "SCREEN 1", "FTB"}));
  EXPECT_TRUE(find(b, "● REC")->lit);
  EXPECT_EQ(find(b, "● REC")->background, colour::programme);
  // A count of zero still shows its badge, unlit and in the secondary text colour, so the row
  // keeps its places when a stream starts or stops.
  EXPECT_FALSE(find(b, "● STREAM")->lit);
  EXPECT_EQ(find(b, "● STREAM")->text_colour, colour::secondary);
  EXPECT_FALSE(find(b, "FTB")->lit);
  // A tenth of the way to black is enough to light FTB, so the badge is lit during the fade and
  // not just at its end.
  f.ftb = 0.1f;
  EXPECT_TRUE(find(status_bar(f), "FTB")->lit);
}

// The disk badge changes both its wording and its colour as the remaining time falls.
TEST(MainViewStatusBar, DiskAndUpdateBadges) {
  struct Case {
    std::uint64_t seconds;
    std::string text;
    Rgba colour;
  };
  // The change is at two minutes: 119 is given in seconds in the programme colour, while 120 is "2
  // MIN" in the warning colour. Minutes are rounded down, so 599 / 60 = 9.98 reads as 9 and never
  // promises more time than is left.
  const Case cases[] = {{119, "DISK FULL IN 119 S", colour::programme},
                        {120, "DISK 2 MIN LEFT", colour::warning},
                        {599, "DISK 9 MIN LEFT", colour::warning}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StatusFacts f;
    f.disk = disk_watch::Estimate{c.seconds, "/rec"};
    // The bar is kept in a variable because the pointer found in it is used over several
    // statements.
    const auto b = status_bar(f);
    const auto* d = find(b, "DISK");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text, c.text);
    EXPECT_EQ(d->background, c.colour);
    EXPECT_EQ(d->tooltip, "Recording to /rec");
  }
  // Without an estimate there is no badge at all, instead of one with an empty or zero time.
  EXPECT_FALSE(find(status_bar(StatusFacts{}), "DISK"));

  StatusFacts f;
  records::Release r;
  r.version = "1.2.0";
  // A release counts when it holds a file of the right kind. The version alone does not produce
  // the badge, as the change to "windows" further down shows.
  r.files.push_back({});
  r.files.back().kind = "linux";
  f.releases = {r};
  const auto b = status_bar(f);
  ASSERT_TRUE(b.update);
  EXPECT_EQ(b.update->text, "UPDATE · 1.2.0 AVAILABLE");
  EXPECT_EQ(b.update->action, BadgeAction::OpenLink);
  // The link ends in a fragment made from "v" and the version, so it opens at the entry for that
  // release.
  EXPECT_TRUE(b.update->link.ends_with("#v1.2.0")) << b.update->link;
  f.no_update_check = true;
  EXPECT_FALSE(status_bar(f).update);
  // The check is switched on again first, so that the missing badge in the next step can come from
  // the file kind alone.
  f.no_update_check = false;
  f.releases[0].files[0].kind = "windows";
  EXPECT_FALSE(status_bar(f).update);
  f.missing = 2;
  EXPECT_EQ(find(status_bar(f), "SETUP")->text, "SETUP · 2 missing");
}

// The engine badge is the last one on the right. Its states have an order: a stopped thread comes
// before a low rate, and a low rate before dropped frames.
TEST(MainViewStatusBar, EngineAndTimeBase) {
  struct Case {
    double fps;
    std::uint64_t dropped;
    bool render, mixer;
    std::string text;
    Rgba colour;
    BadgeAction action;
  };
  // The limit is strict: 49.01 passes and 49.00 does not. At 17.7 fps the 320 dropped frames are
  // left out because the low rate is the more serious message. NAN also ends in CHECK but without
  // a figure, and a single dropped frame keeps the normal text while turning the colour to
  // warning. The two stopped states offer Restart instead of the statistics.
  const Case cases[] = {
      {49.01, 0, true, true, "ENGINE 49.01 fps · 0 dropped", colour::healthy,
       BadgeAction::ToggleStats},
      {49.00, 0, true, true, "ENGINE CHECK · 49.00 fps", colour::warning, BadgeAction::ToggleStats},
      {17.7, 320, true, true, "ENGINE CHECK · 17.70 fps", colour::warning,
       BadgeAction::ToggleStats},
      {NAN, 0, true, true, "ENGINE CHECK", colour::warning, BadgeAction::ToggleStats},
      {50.0, 1, true, true, "ENGINE 50.00 fps · 1 dropped", colour::warning,
       BadgeAction::ToggleStats},
      {50.0, 0, true, false, "AUDIO MIXER STOPPED — RESTART", colour::programme,
       BadgeAction::Restart},
      {50.0, 0, false, true, "ENGINE STOPPED — RESTART", colour::programme, BadgeAction::Restart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StatusFacts f;
    f.fps = c.fps;
    f.dropped = c.dropped;
    f.render_alive = c.render;
    f.mixer_alive = c.mixer;
    const auto b = status_bar(f);
    EXPECT_EQ(b.right.back().text, c.text);
    EXPECT_EQ(b.right.back().background, c.colour);
    EXPECT_EQ(b.right.back().action, c.action);
    EXPECT_EQ(b.right.size(), 1u);  // free-run: no time-base badge
  }

  struct Sync {
    std::optional<ClockStatus> clock;
    bool slewing;
    std::string text;
    Rgba colour;
  };
  // Builds a synced PTP clock with a given error in microseconds, so the rows below differ just in
  // the value being tested.
  const auto ptp = [](std::optional<double> us) {
    ClockStatus s;
    s.source = ClockSource::Ptp;
    s.synced = true;
    s.error_us = us;
    return s;
  };
  // Copies the PTP status and changes its source, leaving an NTP clock that reports itself synced
  // with an error of 15000 µs.
  auto ntp = ptp(15000);
  ntp.source = ClockSource::Ntp;
  // Being synced is not enough to read as locked: the PTP error must also be below 10 µs, so 9.9
  // passes and 10 fails. An absent error does not count against the clock. While slewing, a locked
  // clock keeps its text but takes the warning colour. No status at all differs from a default
  // status: the first is still waiting, the second is running free.
  const Sync syncs[] = {
      {std::nullopt, false, "SYNC …", colour::warning},
      {ptp(10), false, "PTP UNLOCKED", colour::warning},
      {ptp(9.9), false, "PTP LOCKED", colour::healthy},
      {ptp(std::nullopt), false, "PTP LOCKED", colour::healthy},
      {ptp(9.9), true, "PTP LOCKED · SLEWING", colour::warning},
      {ntp, false, "NTP UNLOCKED", colour::warning},
      {ClockStatus{}, false, "FREE-RUN CLOCK", colour::warning},
  };
  for (const auto& c : syncs) {
    SCOPED_TRACE(c.text);
    StatusFacts f;
    // Aligned timing is what brings the time-base badge in. It stands before the engine badge,
    // hence index 0 and a size of 2.
    f.timing = common::TimingMode::Aligned;
    f.clock = c.clock;
    f.slewing = c.slewing;
    const auto b = status_bar(f);
    ASSERT_EQ(b.right.size(), 2u);
    EXPECT_EQ(b.right[0].text, c.text);
    EXPECT_EQ(b.right[0].background, c.colour);
    EXPECT_EQ(b.right[0].action, BadgeAction::TimingSettings);
  }
}

TEST(MainViewMonitors, NamesAndLoudness) {
  const std::vector<std::pair<std::uint64_t, std::string>> names{{7, "Cam"}};
  common::SwitcherState st;
  // Input 9 is missing from the names, so the caption falls back to "#9" and the operator can
  // still tell which input is on air.
  st.program = bs::Input{9};
  st.preview = bs::Input{7};
  auto m = monitors(st, names, -14.04f, true, true, 1920, 0);
  EXPECT_EQ(m.programme_name, "#9");
  EXPECT_EQ(m.preview_name, "Cam");
  EXPECT_EQ(m.loudness, "-14.0 LUFS");
  // The last two arguments are 1920 and 0. The expected aspect of 1920 is what dividing by 1
  // gives, so a size without a height yields a finite number and not infinity.
  EXPECT_FLOAT_EQ(m.aspect, 1920);
  EXPECT_TRUE(m.preview_safe && m.preview_vertical && m.programme_vertical);
  // Silence measures as minus infinity and a missing measurement as NAN. Neither may reach the
  // number formatting, and both show a dash.
  for (float l : {-INFINITY, NAN}) EXPECT_EQ(loudness_text(l), "— LUFS");
  EXPECT_EQ(loudness_text(-23), "-23.0 LUFS");
  EXPECT_EQ(source_name(bs::Black{}, names), "BLACK");
  EXPECT_EQ(source_name(bs::Bars{}, names), "BARS");
}

// Leaves the label empty by default, so that the panel has to derive it from the transition. The
// default of 25 frames matters in the cases that compare lengths.
records::TakeButton transition_button(common::TransitionKind kind, std::uint32_t frames = 25,
                                      std::string label = {}) {
  return {std::move(label), records::take_action::Transition{{kind, frames}}};
}
records::TakeButton commands_button(std::string text) {
  return {"", records::take_action::Commands{std::move(text)}};
}

// Gives each case the same starting point: default buttons, a FADE of the default length and three
// inputs.
TakeFacts take_facts() {
  TakeFacts f;
  f.buttons = records::TakeButton::default_list();
  f.main = records::TakeButton::default_fade();
  // The ids 11 to 13 differ from the places 1 to 3 on purpose of the commands: "preview 3" means
  // the third input, whose id is 13. Equal numbers would hide a mix-up of the two.
  for (std::uint64_t id : {11u, 12u, 13u})
    f.context.inputs.push_back({id, fmt::format("{}", id), fmt::format("Cam {}", id), "v4l2://"});
  return f;
}

// A case changes fresh facts and then looks at one cell. Cells 0 to 5 are the free buttons, and
// the later ones have fixed roles.
TEST(MainViewTakePanel, Lighting) {
  struct Case {
    std::string name;
    std::function<void(TakeFacts&)> set;
    std::size_t cell;
    bool lit;
  };
  // Returns a function that puts a switcher state in the middle of an automatic transition. It
  // captures by copy, so the kind and length remain valid after this call has returned.
  const auto running = [](common::TransitionKind kind, std::uint32_t frames) {
    return [=](common::SwitcherState& s) {
      s.transition = {kind, frames};
      s.auto_running = true;
    };
  };
  const Case cases[] = {
      {"idle mix does not light FADE",
       [](TakeFacts& f) {
         // Choosing a transition is not running it. The kind and length match FADE here, but with
         // nothing moving the cell must stay dark.
         f.state.transition = {tk::Mix{}, 25};
       },
       10, false},
      {"idle mix does not light a mix button",
       [](TakeFacts& f) { f.buttons[0] = transition_button(tk::Mix{}); }, 0, false},
      {"running mix lights a mix button",
       [&](TakeFacts& f) {
         // The button asks for 50 frames and the running mix has 25, yet it lights: ordinary
         // buttons compare the kind and ignore the length. FADE in cell 10 is stricter, and its 25
         // frames stay dark during a 30-frame mix.
         f.buttons[0] = transition_button(tk::Mix{}, 50);
         running(tk::Mix{}, 25)(f.state);
       },
       0, true},
      {"iris lit only by a circle wipe",
       [&](TakeFacts& f) {
         // For wipes the pattern is compared too, as otherwise each wipe button would light during
         // one wipe.
         f.buttons[1] = transition_button(tk::Wipe{common::WipePattern::Circle});
         running(tk::Wipe{common::WipePattern::Box}, 25)(f.state);
       },
       1, false},
      {"iris lit by a circle wipe",
       [&](TakeFacts& f) {
         f.buttons[1] = transition_button(tk::Wipe{common::WipePattern::Circle});
         f.state.transition = {tk::Wipe{common::WipePattern::Circle}, 25};
         // No automatic run is set here. A position of 0.3 alone counts as a transition in
         // progress, which is how a hand-moved T-bar lights its button.
         f.state.position = 0.3f;
       },
       1, true},
      {"stinger button by its input",
       [&](TakeFacts& f) {
         // Stingers are told apart by their input: 5 on the button against 6 in the running
         // transition leaves it dark.
         f.buttons[2] = transition_button(tk::Stinger{5});
         running(tk::Stinger{6}, 25)(f.state);
       },
       2, false},
      {"preview 3; auto lit while input 3 is on preview",
       [](TakeFacts& f) {
         f.buttons[3] = commands_button("preview 3; auto");
         // Input 13 is the third in the list, so it fulfils "preview 3". The "auto" after it
         // describes no lasting state and does not keep the button dark.
         f.state.preview = bs::Input{13};
       },
       3, true},
      {"preview 3; auto dark while another is on preview",
       [](TakeFacts& f) {
         f.buttons[3] = commands_button("preview 3; auto");
         // Input 12 is the second in the list, so the same command is not fulfilled.
         f.state.preview = bs::Input{12};
       },
       3, false},
      {"a blank line then cut is never lit",
       [](TakeFacts& f) { f.buttons[4] = commands_button("  \ncut"); }, 4, false},
      {"program black",
       [](TakeFacts& f) {
         f.buttons[5] = commands_button("program black");
         // A command that sets a bus lights its button for as long as that bus shows the named
         // source.
         f.state.program = bs::Black{};
       },
       5, true},
      {"ftb command while ftb is on",
       [](TakeFacts& f) {
         f.buttons[5] = commands_button("ftb");
         f.state.ftb_on = true;
       },
       5, true},
      {"unparsable command", [](TakeFacts& f) { f.buttons[5] = commands_button("frobnicate"); }, 5,
       false},
      {"main stinger lit during a mix",
       [&](TakeFacts& f) {
         // The main button in cell 8 follows another rule than button 2 above: with a stinger set
         // it lights during a 40-frame mix, whereas a main wipe stays dark during a mix.
         f.main = transition_button(tk::Stinger{5});
         running(tk::Mix{}, 40)(f.state);
       },
       8, true},
      {"main wipe by its pattern",
       [&](TakeFacts& f) {
         f.main = transition_button(tk::Wipe{common::WipePattern::Vertical});
         running(tk::Mix{}, 25)(f.state);
       },
       8, false},
      {"FADE 25 not lit by a 30-frame mix", [&](TakeFacts& f) { running(tk::Mix{}, 30)(f.state); },
       10, false},
      {"FADE lit by its own mix", [&](TakeFacts& f) { running(tk::Mix{}, 25)(f.state); }, 10, true},
      {"MORPH by its frames",
       [&](TakeFacts& f) {
         // MORPH has its length outside the button list. The merge must run for the same 12 frames
         // to light cell 7.
         f.morph_frames = 12;
         running(tk::Merge{}, 12)(f.state);
       },
       7, true},
      {"SUPERS while a super shows",
       [](TakeFacts& f) {
         // A super at half mix already counts as showing, so SUPERS lights during its fade too.
         f.state.supers[2].mix = 0.5f;
         f.state.supers[2].source = bs::Bars{};
       },
       6, true},
      {"CUT never", [&](TakeFacts& f) { running(tk::Mix{}, 25)(f.state); }, 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh facts for each row keep one case's buttons and state from leaking into the next.
    auto f = take_facts();
    c.set(f);
    EXPECT_EQ(take_panel(f).cells[c.cell].lit, c.lit);
  }
}

// Covers how a cell gets its text, its kind and the number of its menu, and how the T-bar is
// drawn.
TEST(MainViewTakePanel, LabelsKindsAndTBar) {
  auto f = take_facts();
  f.buttons[0] = transition_button(tk::Wipe{common::WipePattern::Circle});
  f.buttons[1] = transition_button(tk::Wipe{common::WipePattern::Circle}, 25, "ROUND");
  f.main = transition_button(tk::Stinger{5});
  const auto p = take_panel(f);
  // The first button has no label and takes "IRIS" from its circle pattern. The second has the
  // same transition, but its own text wins.
  EXPECT_EQ(p.cells[0].label, "IRIS");
  EXPECT_EQ(p.cells[1].label, "ROUND");
  EXPECT_EQ(p.cells[0].kind, 1);
  EXPECT_EQ(p.cells[2].kind, 0);  // no action
  EXPECT_EQ(p.cells[8].label, "STING");
  EXPECT_EQ(p.cells[8].kind, 4);
  EXPECT_EQ(p.cells[6].kind, 3);
  // SUPERS and CUT have nothing to set, so they carry no menu number.
  EXPECT_FALSE(p.cells[6].menu);
  EXPECT_FALSE(p.cells[11].menu);
  // The cell number and the menu number differ: cell 7 opens menu 11 and cell 9 opens menu 8.
  // Passing the cell's index to take_menu would open the wrong menu or none.
  EXPECT_EQ(p.cells[7].menu, 11u);
  EXPECT_EQ(p.cells[9].menu, 8u);
  struct T {
    float position;
    bool active, inverted;
    float shown;
  };
  // An inverted bar shows 1 - position, so 0.25 is drawn at 0.75 and a resting 0 at 1. The first
  // two rows differ in the active flag alone and show that it does not move the bar.
  for (const auto& t : {T{0.4f, true, false, 0.4f}, T{0.4f, false, false, 0.4f},
                        T{0, false, true, 1}, T{0.25f, true, true, 0.75f}}) {
    f.state.position = t.position;
    f.active = t.active;
    f.inverted = t.inverted;
    EXPECT_FLOAT_EQ(take_panel(f).tbar, t.shown) << t.position << t.active << t.inverted;
  }
}

// Collects the buttons that have a dividing rule before them, which reduces a row to the starts of
// its groups.
std::vector<std::string> rule_labels(const std::vector<BusButton>& row) {
  std::vector<std::string> out;
  for (const auto& b : row)
    if (b.rule_before) out.push_back(b.label);
  return out;
}

TEST(MainViewBusRows, GroupRules) {
  const std::vector<BusInput> five{{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}};
  struct Case {
    std::string name;
    std::vector<BusInput> inputs;
    std::map<std::uint64_t, std::string> cats;
    std::vector<std::string> rules;
  };
  // A rule stands before the first input, dividing it from BLK and BARS, and again wherever the
  // category changes. For A A none B B that is before 1, 3 and 4, so an input without a category
  // forms a group of its own. Specs that are "delay" or a mix of it get no button.
  const Case cases[] = {
      {"no inputs", {}, {}, {}},
      {"no categories", five, {}, {"1"}},
      {"A A none B B", five, {{1, "A"}, {2, "A"}, {4, "B"}, {5, "B"}}, {"1", "3", "4"}},
      {"delay inputs left out", {{1, "a"}, {2, "delay"}, {3, "mix:delay"}, {4, "b"}}, {}, {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = bus_list(c.inputs, c.cats);
    EXPECT_EQ(rule_labels(list), c.rules);
    EXPECT_EQ(list[0].label, "BLK");
    EXPECT_EQ(list[1].label, "BARS");
  }
  // The label is the place among the buttons kept, not the id: input 4 comes after one ordinary
  // input and one left-out delay, so it reads "2".
  EXPECT_EQ(bus_list({{1, "a"}, {2, "delay"}, {4, "b"}}, {}).back().label, "2");
}

TEST(MainViewBusRows, LitAndSupers) {
  common::SwitcherState st;
  st.program = bs::Input{2};
  st.preview = bs::Input{99};  // not in the list
  // Switches each super off first, so that the two rows expected below don't depend on the default
  // state.
  for (auto& k : st.supers) k.enabled = false;
  st.supers[0].enabled = st.supers[3].enabled = true;
  const auto rows = bus_rows(st, {{1, "a"}, {2, "b"}}, {});
  // The row starts with BLK and BARS, so input 2 is at index 3. The preview points to an input
  // that is not in the list, which simply lights nothing.
  EXPECT_TRUE(rows.programme[3].lit);
  EXPECT_EQ(std::ranges::count_if(rows.programme, [](auto& b) { return b.lit; }), 1);
  EXPECT_EQ(std::ranges::count_if(rows.preview, [](auto& b) { return b.lit; }), 0);
  ASSERT_EQ(rows.supers.size(), 2u);
  EXPECT_EQ(rows.supers[0].label, "SUPER 1");
  // The label keeps the slot's own number. The second row shown is slot 3 counted from zero, so it
  // is SUPER 4 and not SUPER 2.
  EXPECT_EQ(rows.supers[1].label, "SUPER 4");
  EXPECT_TRUE(rows.supers[0].buttons[0].lit);  // the slot shows Black

  struct Level {
    float mix;
    Rgba background, border;
  };
  // A half-mixed super has a warning background but already the programme border, since part of it
  // is on air. At 0 both fall back to the resting look.
  const Level levels[] = {{1, colour::programme, colour::programme},
                          {0.5f, colour::warning, colour::programme},
                          {0, colour::resting, {0.4f, 0.4f, 0.46f, 1}}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.mix);
    st.supers[0].mix = l.mix;
    const auto r = bus_rows(st, {}, {});
    EXPECT_EQ(r.supers[0].background, l.background);
    EXPECT_EQ(r.supers[0].border, l.border);
  }
}

// Makes an ordinary input with default status, without sound, range or control, so each test sets
// just what it is about.
StripInput input(std::uint64_t id, std::string spec = "v4l2://") {
  StripInput in;
  in.id = id;
  in.name = fmt::format("In {}", id);
  in.spec = std::move(spec);
  return in;
}

// Two kinds of emptiness need different words: no inputs exist at all, or inputs exist but none
// belongs to the chosen tab.
TEST(MainViewStrip, EmptyTexts) {
  EXPECT_EQ(strip({}, {}, {}, std::nullopt).empty_text, std::string(kNoSources));
  EXPECT_EQ(strip({input(1)}, {}, {}, std::nullopt).empty_text, std::string(kNothingHere));
}

TEST(MainViewStrip, TileTallyAndBadge) {
  using S = engine::InputStatus::Kind;
  // Input 1 is on both lists, programme first and preview second. Its frame must take the
  // programme colour, because being on air outranks being on preview.
  const common::TallyLists tally{{1}, {1, 2}};
  struct Case {
    std::uint64_t id;
    S status;
    std::optional<std::string> detail;
    std::optional<std::pair<std::string, Rgba>> badge;
    Rgba frame;
    float width;
  };
  // A live input needs no status word, so its detail stands alone, and without a detail there is
  // no badge. In other states the word comes first and the detail follows after a dot. The frame
  // is 3 wide with a tally and 1 without.
  const Case cases[] = {
      {1, S::Live, std::nullopt, std::nullopt, colour::programme, 3},
      {2, S::Live, "1080p50", std::pair{std::string("1080p50"), colour::warning}, colour::preview,
       3},
      {3, S::Error, "x", std::pair{std::string("ERROR · x"), colour::programme}, colour::resting,
       1},
      {3, S::Reconnecting, std::nullopt, std::pair{std::string("RECONNECTING"), colour::warning},
       colour::resting, 1},
      {3, S::Ended, std::nullopt, std::pair{std::string("ENDED"), colour::programme},
       colour::resting, 1},
  };
  for (const auto& c : cases) {
    auto in = input(c.id);
    in.status = c.status;
    in.detail = c.detail;
    const auto t = tile(in, 5, tally, false);
    SCOPED_TRACE(t.title);
    EXPECT_EQ(t.badge, c.badge);
    EXPECT_EQ(t.frame, c.frame);
    EXPECT_EQ(t.frame_width, c.width);
    // The title follows the tally colour but turns white without one, because the resting frame
    // colour is not used for text.
    EXPECT_EQ(t.title_colour, c.width > 1 ? c.frame : colour::white);
  }
}

TEST(MainViewStrip, SeekBarAndTransport) {
  struct Case {
    std::string name;
    std::optional<double> position;
    std::optional<std::pair<double, double>> range;
    std::optional<std::size_t> filled;
  };
  // An empty count means no bar, which differs from a bar with 0 filled. A range of no length
  // gives no bar, avoiding a division by zero. Positions outside the range are held at its ends,
  // and 6 in the range 2 to 10 is (6 - 2) / 8 = 0.5, or 25 of 50 segments.
  const Case cases[] = {
      {"no range", 1.0, std::nullopt, std::nullopt},
      {"no position", std::nullopt, std::pair{0.0, 10.0}, std::nullopt},
      {"out equals in", 1.0, std::pair{5.0, 5.0}, std::nullopt},
      {"before in", 1.0, std::pair{2.0, 10.0}, 0},
      {"after out", 20.0, std::pair{2.0, 10.0}, 50},
      {"half way", 6.0, std::pair{2.0, 10.0}, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = input(1, "file:///a.mp4");
    in.position_s = c.position;
    in.range = c.range;
    const auto t = tile(in, 1, {}, false);
    if (!c.filled) {
      EXPECT_FALSE(t.seek);
    } else {
      ASSERT_TRUE(t.seek);
      EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(*t.seek, true)), *c.filled);
    }
  }
  // Each of the 50 segments stands for its middle, (n + 0.5) / 50. A click on the first therefore
  // seeks to 0.01 and one on the last to 0.99, never exactly to an end.
  EXPECT_FLOAT_EQ(seek_fraction(0), 0.01f);
  EXPECT_FLOAT_EQ(seek_fraction(49), 0.99f);

  using S = engine::InputStatus::Kind;
  struct T {
    std::string spec;
    bool control;
    S status;
    std::vector<std::string> labels;
  };
  // Buttons need both a control and a fitting spec: "HTM" and "file:/" are too short to match, and
  // a file without control gets none. The middle button shows the action it would take, so a
  // paused clip shows ▶. An ended clip still shows ⏸.
  const T transports[] = {
      {"HTML5 page", true, S::Live, {"PLAY", "STOP", "NEXT"}},
      {"HTM", true, S::Live, {}},
      {"file://x", true, S::Paused, {"⏮", "▶", "LOOP"}},
      {"file://x", true, S::Ended, {"⏮", "⏸", "LOOP"}},
      {"file:/", true, S::Live, {}},
      {"file://x", false, S::Live, {}},
      {"rtsp://cam", true, S::Live, {}},
  };
  for (const auto& c : transports) {
    SCOPED_TRACE(c.spec);
    auto in = input(1, c.spec);
    in.has_control = c.control;
    in.status = c.status;
    // Looping is set for each row, which shows that it lights the LOOP button without changing its
    // label.
    in.looping = true;
    std::vector<std::string> labels;
    for (const auto& b : tile(in, 1, {}, false).transport) labels.push_back(b.label);
    EXPECT_EQ(labels, c.labels);
  }
  auto in = input(1, "file://x");
  in.has_control = true;
  in.looping = true;
  EXPECT_TRUE(tile(in, 1, {}, false).transport.back().lit);
  in.has_sound = true;
  // The level -30 lands half way up the meter. Minus infinity, which is digital silence, must give
  // 0 and not an invalid height.
  in.levels = {-30, -INFINITY};
  EXPECT_EQ(tile(in, 1, {}, false).meter, (std::array<float, 2>{0.5f, 0}));
}

TEST(MainViewStrip, NumbersAndDragPreview) {
  std::vector<StripInput> inputs{input(1), input(2), input(3), input(4)};
  // Only the second, third and fourth are in the tab: they keep their numbers.
  auto s = strip(inputs, {1, 2, 3}, {}, std::nullopt);
  ASSERT_EQ(s.tiles.size(), 3u);
  EXPECT_EQ(s.tiles[1].title, "3  In 3");
  // The drag takes input 2 from place 0 to place 9. Only three tiles exist, so the target is held
  // at the last place and the order becomes 3, 4, 2.
  DragState d{false, TabKind::Uncategorised, 0, 2, 0, 9};
  s = strip(inputs, {1, 2, 3}, {}, d);
  std::vector<std::uint64_t> order;
  for (const auto& t : s.tiles) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 4, 2}));
  EXPECT_TRUE(s.tiles[2].dragged);
  // Over a tab the drop would file the input and not move it, so the strip goes back to its stored
  // order. The tile stays marked as dragged in its old place.
  d.over_tab = true;
  s = strip(inputs, {1, 2, 3}, {}, d);
  order.clear();
  for (const auto& t : s.tiles) order.push_back(t.id);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_TRUE(s.tiles[0].dragged);
}

// Settling turns the user's choice, which may be absent, into a tab that can be shown.
TEST(MainViewCategories, Settling) {
  using K = ChosenTab::Kind;
  const std::vector<CategoryInput> two{{1, "a"}, {2, "b"}};
  struct Case {
    std::string name;
    ChosenTab chosen;
    std::vector<std::string> names;
    std::vector<CategoryInput> inputs;
    std::map<std::uint64_t, std::string> cats;
    SettledTab settled;
  };
  // With no choice, the first category holding an input wins, so "B" is picked over the empty "A".
  // Without inputs the first category is used, and a name not in the list counts as no category.
  // An explicit choice is kept even when its tab is empty, so filing the last input elsewhere does
  // not switch the view.
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, {}, {TabKind::Uncategorised, 0}},
      {"categories, no inputs", {}, {"A", "B"}, {}, {}, {TabKind::Category, 0}},
      {"first with a member", {}, {"A", "B"}, two, {{2, "B"}}, {TabKind::Category, 1}},
      {"inputs but none filed", {}, {"A"}, two, {}, {TabKind::Uncategorised, 0}},
      {"filed under an unknown name", {}, {"A"}, two, {{1, "Z"}}, {TabKind::Uncategorised, 0}},
      {"chosen stays", {K::Category, 0}, {"A", "B"}, two, {{2, "B"}}, {TabKind::Category, 0}},
      {"chosen uncategorised",
       {K::Uncategorised, 0},
       {"A"},
       two,
       {{1, "A"}},
       {TabKind::Uncategorised, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settle(c.chosen, c.names, c.inputs, c.cats), c.settled);
  }
}

TEST(MainViewCategories, TabsCountAndDrops) {
  // The name "A" appears twice on purpose. Inputs are filed by name, so both tabs count input 1,
  // but a drag marks just the tab at its own index.
  const std::vector<std::string> names{"A", "A", "B"};
  const std::vector<CategoryInput> inputs{{1, "v"}, {2, "v"}, {3, "delay"}, {4, "v"}};
  const std::map<std::uint64_t, std::string> cats{{1, "A"}, {4, "B"}};
  DragState over{true, TabKind::Category, 1, 4, 0, 0};
  const auto tabs = category_tabs(inputs, names, cats, {TabKind::Uncategorised, 0}, over);
  std::vector<std::string> l;
  for (const auto& t : tabs) l.push_back(t.label);
  // The delay input counts in UNCATEGORISED although the strip leaves it out.
  EXPECT_EQ(l, (std::vector<std::string>{"A 1", "A 1", "B 1", "UNCATEGORISED 2"}));
  EXPECT_TRUE(tabs[3].selected);
  EXPECT_TRUE(tabs[1].drop_target);
  EXPECT_FALSE(tabs[0].drop_target);
  // The result holds places in the input list, not ids: 1 is the input with id 2. The delay input
  // is missing here though its tab counts it.
  EXPECT_EQ(tab_inputs(inputs, names, cats, {TabKind::Uncategorised, 0}),
            (std::vector<std::size_t>{1}));

  struct Case {
    std::string name;
    DragState drag;
    SettledTab tab;
    DropResult result;
  };
  const SettledTab unc{TabKind::Uncategorised, 0};
  const std::vector<CategoryInput> plain{{1, "v"}, {2, "v"}, {3, "v"}};
  // Equal start and target places make the gesture a click. The move happens in a tab holding
  // inputs 1 and 3: place 1 of the tab is place 2 of the whole list, and Move carries that second
  // number. A drop on the input's own category does nothing, while UNCATEGORISED files it with no
  // name.
  const Case cases[] = {
      {"a click previews", {false, {}, 0, 2, 1, 1}, unc, drop::Preview{2}},
      {"a move to the last place",
       {false, {}, 0, 1, 0, drag_target(5000, 2)},
       {TabKind::Category, 0},
       drop::Move{1, 2}},
      {"dropped on another category", over, unc, drop::File{4, "A"}},
      {"dropped on its own tab", {true, TabKind::Category, 2, 4, 0, 0}, unc, drop::Nothing{}},
      {"dropped on UNCATEGORISED",
       {true, TabKind::Uncategorised, 0, 1, 0, 0},
       unc,
       drop::File{1, std::nullopt}},
  };
  const std::map<std::uint64_t, std::string> move_cats{{1, "A"}, {3, "A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The move needs lists of its own, and they are chosen by the start of the case's name.
    // Renaming that case would silently give it the wrong inputs.
    const auto& in = c.name.starts_with("a move") ? plain : inputs;
    const auto& ca = c.name.starts_with("a move") ? move_cats : cats;
    EXPECT_EQ(drop_result(c.drag, in, names, ca, c.tab), c.result);
  }
  struct Target {
    float x;
    std::size_t n, target;
  };
  // The pointer's place becomes an index: the first place ends just before 228, and the result is
  // held between 0 and n - 1. With n = 0 it must be 0, since n - 1 would wrap round in an unsigned
  // type.
  for (const auto& t : {Target{-50, 3, 0}, Target{227, 3, 0}, Target{228, 3, 1}, Target{5000, 3, 2},
                        Target{10, 0, 0}})
    EXPECT_EQ(drag_target(t.x, t.n), t.target) << t.x;
}

// The lines are checked by their fixed index, so a line added in the middle shifts the numbers
// here.
TEST(MainViewStats, Lines) {
  StatsFacts f;
  f.stats.cpu.mean_us = 1234.4;
  f.stats.fps = 50;
  f.tod = "10:00:00:00";
  f.stats.rendered = 500;
  const auto p = stats_panel(f);
  EXPECT_EQ(p.status, "● ENGINE RUNNING");
  EXPECT_EQ(p.status_colour, colour::preview);
  EXPECT_EQ(p.lines[3], "timing   free-run");
  EXPECT_EQ(p.lines[5], "ref      —");
  EXPECT_EQ(p.lines[8], "fps      50.000");
  EXPECT_EQ(p.lines[12], "cpu mean   1234 µs");
  f.timing = common::TimingMode::Aligned;
  // The sign is written as the escape U+2212, the true minus, because it looks almost the same as
  // a hyphen in the source but would not compare equal.
  EXPECT_EQ(stats_panel(f).lines[3], "timing   ST 2059 (TAI\u2212UTC 37 s)");
  // Seven digits are wider than the column used for 1234 above. The number must push the line
  // wider and not be cut.
  f.stats.late.max_us = 1234567;
  EXPECT_EQ(stats_panel(f).lines[10], "late max 1234567 µs");
  {
    // A loop that skipped ticks in the last second, or runs below the house rate, is not green.
    auto behind = f;
    behind.stats.skipped = 3;
    behind.stats.fps = 49.94;
    EXPECT_EQ(stats_panel(behind).status, "● ENGINE BEHIND · 49.94 fps");
    EXPECT_EQ(stats_panel(behind).status_colour, colour::warning);
    behind.stats.skipped = 0;
    behind.stats.fps = 17.7;
    EXPECT_EQ(stats_panel(behind).status, "● ENGINE BEHIND · 17.70 fps");
    // The same kind of loop at 25 fps is healthy when the house rate is 25, so the rate is
    // compared with the facts and not with a fixed 50.
    behind.rate = {25, 1};
    behind.stats.fps = 25.0;
    EXPECT_EQ(stats_panel(behind).status, "● ENGINE RUNNING");
  }
  f.running = false;
  EXPECT_EQ(stats_panel(f).status, "AUDIO MIXER STOPPED (see log)");
  // The mixer is still marked as stopped here, so this also shows that the engine's own stop takes
  // the line first.
  f.command_alive = false;
  EXPECT_EQ(stats_panel(f).status, "ENGINE STOPPED (see log)");

  ClockStatus ptp;
  ptp.source = ClockSource::Ptp;
  ptp.synced = true;
  ptp.error_us = 2;
  struct Case {
    std::int64_t error_ns, slew_ppb;
    std::string line;
  };
  // The error is rounded: 1234567 ns is 1.234567 ms and reads +1.235. The slew is cut towards zero
  // instead, so -1500 ppb reads -1 ppm and 999 reads +0. A slew of exactly 0 leaves its part out,
  // while 999 still shows that a correction is under way.
  const Case cases[] = {
      {1234567, 0, "ref      PTP LOCKED · +1.235 ms"},
      {-1500000, -1500, "ref      PTP LOCKED · -1.500 ms · slew -1 ppm"},
      {0, 999, "ref      PTP LOCKED · +0.000 ms · slew +0 ppm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reference_line(ptp, common::MediaTimelineStatus{true, c.error_ns, c.slew_ppb}),
              c.line);
  }
  EXPECT_EQ(reference_line(std::nullopt, common::MediaTimelineStatus{}), "ref      —");
}

TEST(MainViewDelay, StatusDumpLineAndButtons) {
  DelayFacts f;
  f.seconds = 10;
  f.fill = 0.5;
  f.delayed_input = 7;
  // The dump runs from 1000 to 1250 and the time is 800. At 25 frames a second that is 200 / 25 =
  // 8.0 s until it airs and 250 / 25 = 10.0 s of length.
  f.dumps = {{1000, 1250}};
  f.now = 800;
  f.dump_lengths = {5, 10};
  f.dump_all = true;
  auto p = delay_panel(f);
  EXPECT_EQ(p.status, "BUILDING 50%");
  EXPECT_EQ(p.dump_line, "dump airs in 8.0 s (10.0 s)");
  EXPECT_FLOAT_EQ(p.button_height, 40);
  EXPECT_EQ(p.length, "10 s");
  // The percentage is rounded, so 0.996 already reads 100%. The word stays BUILDING until the fill
  // really reaches 1.
  f.fill = 0.996;
  EXPECT_EQ(delay_panel(f).status, "BUILDING 100%");
  f.fill = 1;
  // Now the time lies inside the dump, so the line counts to its end: (1250 - 1200) / 25 = 2.0 s.
  f.now = 1200;
  p = delay_panel(f);
  EXPECT_EQ(p.status, "DELAYED");
  EXPECT_EQ(p.dump_line, "cover ends in 2.0 s");
  // The status follows what the mix shows, not the dump's times: the delayed input on programme is
  // DELAYED, and black in its place is COVERING.
  f.mix_programme = bs::Input{7};
  EXPECT_EQ(delay_panel(f).status, "DELAYED");
  f.mix_programme = bs::Black{};
  EXPECT_EQ(delay_panel(f).status, "COVERING");
  // After the end of the last dump there is nothing to count down, and the line tells how the next
  // one will be covered.
  f.now = 1300;
  f.cover = CoverKind::Clip;
  EXPECT_EQ(delay_panel(f).dump_line, "dumps cut to the clip");

  struct Case {
    std::vector<float> lengths;
    bool all;
    float height;
  };
  // More buttons share the space and get lower: 44 for a single length, 40 for two with the
  // dump-all option and 22 for nine.
  for (const auto& c : {Case{{5, 10}, true, 40}, Case{{5}, false, 44},
                        Case{std::vector<float>(9, 1.0f), true, 22}}) {
    f.dump_lengths = c.lengths;
    f.dump_all = c.all;
    EXPECT_FLOAT_EQ(delay_panel(f).button_height, c.height) << c.lengths.size();
  }
  f.dump_lengths = {2.5f, 3.0f};
  f.dump_all = false;
  p = delay_panel(f);
  // Two lengths without the dump-all option give three buttons, as the cancel button is added at
  // the end. Whole seconds are written without a decimal.
  ASSERT_EQ(p.buttons.size(), 3u);
  EXPECT_EQ(p.buttons[0].label, "DUMP 2.5 s");
  EXPECT_EQ(p.buttons[1].label, "DUMP 3 s");
  EXPECT_TRUE(p.buttons[2].cancel);
}

TEST(MainViewTabs, ButtonsAndHeaders) {
  std::vector<std::string> l;
  // The set names the tabs to hide. Tab 3, REPLAY, disappears, but 0 to 2 remain although they are
  // listed, so the main tabs can't be hidden.
  for (const auto& t : tab_buttons(0, {0, 1, 2, 3})) l.push_back(t.label);
  EXPECT_EQ(l,
            (std::vector<std::string>{"SOURCES", "AUDIO", "OUTPUTS", "MIXES", "PTZ", "PROMPTER"}));
  EXPECT_EQ(header_buttons(5, false, {}, 0)[0].label, "PTZ CAMERAS");
  // The flag swaps the PTZ tab's first header button for one that sends the camera to preview.
  EXPECT_EQ(header_buttons(5, true, {}, 0)[0].label, "CAMERA → PVW");
  const auto replay = header_buttons(3, false, {1, 2}, 5);
  EXPECT_EQ(replay[0].label, "Replay A ▶");
  EXPECT_EQ(replay[1].label, "Replay B ❚❚");
  EXPECT_TRUE(replay[1].lit);
  EXPECT_EQ(header_buttons(4, false, {}, 0).size(), 2u);
}

TEST(MainViewMenus, DropDownsCheckTheirSwitchesAndTheShownTabs) {
  // A row as "label|shortcut|action.arg", "✓" before a checked label, "--" a separator.
  const auto rows = [](std::uint8_t menu, const MenuFacts& f) {
    // Writing the action as a number ties these strings to the order of the enum, so inserting or
    // moving an action changes the expected rows below.
    std::vector<std::string> out;
    for (const auto& e : menu_entries(menu, f))
      out.push_back(e.separator
                        ? "--"
                        : fmt::format("{}{}|{}|{}.{}", e.checked ? "✓" : "", e.label, e.shortcut,
                                      std::to_underlying(e.action), e.arg_byte));
    return out;
  };
  EXPECT_EQ(rows(0, {}), (std::vector<std::string>{
                             "New|Ctrl+N|0.0", "Open…|Ctrl+O|1.0", "Open recent|▸|2.0", "--",
                             "Save|Ctrl+S|3.0", "Save as…|Ctrl+Shift+S|4.0", "--",
                             "Production Settings…||5.0", "Switcher Settings…||7.0", "--",
                             "Multiview editor…||6.0", "Scripts…||18.0", "--", "Quit|Ctrl+Q|8.0"}));
  // Open recent's sub-menu: one row a recent production, by its file name, opening entry n.
  MenuFacts recent;
  recent.recent = {"/shows/late.tzlproj", "/shows/early.tzlproj"};
  // Opening the sub-menu inserts its rows directly below "Open recent" and turns the arrow down.
  // The file rows are indented by four spaces, and their argument is the place in the recent list,
  // counted from zero.
  recent.recent_open = true;
  const auto open = menu_entries(0, recent);
  ASSERT_GE(open.size(), 5u);
  EXPECT_TRUE(open[2].submenu);
  EXPECT_EQ(open[2].shortcut, "▾");
  EXPECT_EQ(open[3].label, "    late.tzlproj");
  EXPECT_EQ(std::pair(open[3].action, open[3].arg),
            std::pair(MenuAction::OpenRecent, std::uint64_t{0}));
  EXPECT_EQ(open[4].label, "    early.tzlproj");
  EXPECT_EQ(open[4].arg, 1u);
  // The View menu ends with a window row per multiview, checked while its window is open.
  MenuFacts mvs;
  mvs.multiviews = {"Multiview 1", "Studio"};
  // Windows are numbered from one, so 2 is "Studio", the second name. The row's argument uses the
  // same number, unlike the recent files, which count from zero.
  mvs.open_windows = {2};
  const auto view = menu_entries(1, mvs);
  ASSERT_GE(view.size(), 2u);
  EXPECT_EQ(view[view.size() - 2].label, "Multiview 1 Window");
  EXPECT_FALSE(view[view.size() - 2].checked);
  EXPECT_EQ(view.back().label, "Studio Window");
  EXPECT_TRUE(view.back().checked);
  EXPECT_EQ(std::pair(view.back().action, view.back().arg),
            std::pair(MenuAction::MultiviewWindow, std::uint64_t{2}));
  struct Case {
    MenuFacts facts;
    std::vector<std::string> view;
  };
  // The first three flags are the two safe areas and the statistics. The set holds hidden tabs, so
  // a tab in it loses its check: {3, 6} clears REPLAY and PROMPTER.
  const Case cases[] = {
      {{},
       {"Safe Areas on Preview||11.0", "Vertical Safe Area||12.0", "--", "Engine statistics||10.0",
        "--", "✓REPLAY tab||14.3", "✓MIXES tab||14.4", "✓PTZ tab||14.5", "✓PROMPTER tab||14.6"}},
      {{true, false, true, {3, 6}},
       {"✓Safe Areas on Preview||11.0", "Vertical Safe Area||12.0", "--",
        "✓Engine statistics||10.0", "--", "REPLAY tab||14.3", "✓MIXES tab||14.4", "✓PTZ tab||14.5",
        "PROMPTER tab||14.6"}},
      {{false, true, false, {5}},
       {"Safe Areas on Preview||11.0", "✓Vertical Safe Area||12.0", "--", "Engine statistics||10.0",
        "--", "✓REPLAY tab||14.3", "✓MIXES tab||14.4", "PTZ tab||14.5", "✓PROMPTER tab||14.6"}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(1, c.facts), c.view);
  EXPECT_EQ(rows(2, {}),
            (std::vector<std::string>{"User guide|F1|16.0", "Keyboard shortcuts||15.0",
                                      "System check||17.0", "--", "Notices||20.0", "About||19.0"}));
  // The check and the indent must not be part of a plain label. A checked row carries its state in
  // the flag, and leading spaces belong to the open sub-menu's rows.
  for (std::uint8_t m = 0; m < 3; ++m)
    for (const auto& e : menu_entries(m, {}))
      EXPECT_FALSE(e.label.starts_with("✓") || e.label.starts_with(" ")) << e.label;
}

}  // namespace
}  // namespace qv::ui::main_view
