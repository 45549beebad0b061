// The frame, the title bar, the context menus, the status bar, the monitors, the tab row, the
// statistics panel and the delay panel as plain records.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "panels/window/main_view.hpp"
#include "panels/window/update_ui.hpp"

namespace qv::ui::main_view {

// Computes the fixed geometry from the window size alone. A 1920 wide window gives left = 1460 and
// two panels of 725 each.
Sizes sizes(float width, float height) {
  Sizes s;
  s.width = width;
  s.height = height;
  // The right-hand side takes 430 plus 30 of spacing; at widths of 860 or less the left part stays
  // at 400 and no longer shrinks with the window.
  s.left = std::max(width - 20 - 10 - 430, 400.0f);
  // The monitors give way on a short screen: below the tab row the panels keep kLowerPanel for
  // a fader's travel, three output rows and eight prompter lines.
  const float below = kTitleBarHeight + 10 + 258 + 10 + 40 + 10 + kStatusBarHeight + kLowerPanel;
  // The height is 9/16 of the programme picture's width, not the preview's: a 725 panel less 64 is
  // 661, giving about 372. The smaller of that and the room left by the fixed parts wins, but
  // never less than 90.
  s.monitor =
      std::max(std::min(((s.left - 10) * 0.5f - 20 - 4 - 34 - 6) * 9 / 16, height - below), 90.0f);
  s.upper = s.monitor + 258;
  s.stats_inset = std::max(10 + s.left - 270 - 16, 0.0f);
  s.title_bar = {0, 0, width, kTitleBarHeight};
  s.status_bar = {0, height - kStatusBarHeight, width, kStatusBarHeight};
  s.body = {0, kTitleBarHeight, width, height - kTitleBarHeight - kStatusBarHeight};
  // Body padding 10, panel padding 10 and the picture frame's 2 before each picture.
  const float panel_w = (s.left - 10) * 0.5f;
  const float top = kTitleBarHeight + 10 + 10 + 2;
  s.preview_picture = {10 + 10 + 2, top, panel_w - 24, s.monitor};
  // Narrower than the preview by 40, the 34 + 6 already taken off in the monitor height, so this
  // picture comes out at 16:9 when the height is not cut back.
  s.programme_picture = {10 + panel_w + 10 + 10 + 2, top, panel_w - 24 - 40, s.monitor};
  return s;
}

// The order is fixed, take menu first and drop-down last, whatever order they were opened in. Code
// that reads the list by position depends on it.
std::vector<Layer> layers(bool take_menu, bool input_menu, bool modal, bool menu) {
  std::vector<Layer> out;
  if (take_menu) out.push_back(Layer::TakeMenu);
  if (input_menu) out.push_back(Layer::InputMenu);
  if (modal) out.push_back(Layer::Modal);
  if (menu) out.push_back(Layer::MenuDropDown);
  return out;
}

std::string production_caption(const std::optional<std::filesystem::path>& path, bool unsaved) {
  std::string name = "Untitled production";
  if (path) {
    // The stem as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
    const std::string raw = path->stem().string();
    name.clear();
    for (std::size_t i = 0; i < raw.size();) {
      const auto c = static_cast<unsigned char>(raw[i]);
      // The lead byte's high bits give the length of the sequence: 110xxxxx is 2, 1110xxxx is 3,
      // 11110xxx is 4. A stray continuation byte matches none of them and gets 0, which counts as
      // bad.
      std::size_t n = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
      // The length test comes first, so a sequence cut off at the end of the name is rejected
      // before the loop could read past the string.
      bool ok = n > 0 && i + n <= raw.size();
      for (std::size_t j = 1; ok && j < n; ++j)
        ok = (static_cast<unsigned char>(raw[i + j]) >> 6) == 2;
      if (ok) {
        name.append(raw, i, n);
        i += n;
      } else {
        name += "\xEF\xBF\xBD";
        // Moves on by a single byte, so decoding can pick up again at the next good lead byte. A
        // trailing E2 82 therefore becomes two replacement characters.
        ++i;
      }
    }
  }
  if (unsaved) name += " *";
  return name;
}

// k is the menu key that take_panel stores in each cell, not the cell's index. Keys 0 to 5 are the
// configurable buttons in rows of three; 11 and 9 sit in the third row, 8 and 10 in the fourth.
// Any other key has no menu.
std::optional<TakeMenu> take_menu(const Sizes& s, std::size_t k) {
  std::size_t row = 0, column = 0;
  TakeMenu menu;
  if (k <= 5) {
    row = k / 3;
    column = k % 3;
    menu.entries = {{TakeMenuEntry::Customise, "Customise…"}, {TakeMenuEntry::Clear, "Clear"}};
  } else if (k == 9) {
    row = 2;
    column = 2;
    menu.entries = {{TakeMenuEntry::Customise, "Customise…"},
                    {TakeMenuEntry::ResetToFade, "Reset to FADE"}};
  } else if (k == 8 || k == 10 || k == 11) {
    row = k == 11 ? 2 : 3;
    column = k == 8 ? 0 : 1;
    menu.entries = {{TakeMenuEntry::SetDuration, "Set duration…"}};
  } else {
    return std::nullopt;
  }
  // Cells are 88 wide and 46 high here. With left = 1460, key 4 is row 1, column 1, so its menu
  // opens at x = 1460 - 336 + 88 = 1212 and at y = monitor + 194.
  menu.left = s.left - 336 + 88 * static_cast<float>(column);
  menu.top = s.monitor + 148 + 46 * static_cast<float>(row);
  return menu;
}

// Decides whether input_menu offers "Replace with…". The prefixes are compared with the spec as it
// stands, case included, while the replay names are compared after trimming and lower-casing, so "
// Replay:A " is refused too. A blank spec counts as ordinary.
bool is_ordinary_source(std::string_view spec) {
  if (spec.starts_with("mix") || spec.starts_with("delay") || spec.starts_with("shot:"))
    return false;
  const auto first = spec.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return true;
  const auto last = spec.find_last_not_of(" \t\r\n\f\v");
  std::string t(spec.substr(first, last - first + 1));
  std::ranges::transform(t, t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t != "replay" && t != "replay:a" && t != "replay:b";
}

// Builds the rows and then places the menu. Each row's action number is a case in
// input_menu_action, so a new row needs a matching case there.
InputMenu input_menu(const InputMenuFacts& f, float x, float y, float width, float height) {
  using K = MenuRow::Kind;
  InputMenu menu;
  auto& r = menu.rows;
  const auto row = [&](int action, std::string label, std::string hint = {}) {
    r.push_back({K::Action, std::move(label), std::move(hint), action});
  };
  const auto separator = [&] { r.push_back({K::Separator}); };
  r.push_back({K::Header, fmt::format("{}  {}", f.number, f.name)});
  row(0, "Cut to program");
  row(1, "Fade to program");
  row(2, "Dip to program", "via black");
  row(3, "Morph to program", "boxes move");
  row(4, "Auto to program", "T-bar");
  separator();
  row(5, "Preview", "click");
  row(6, "Quick Play", "double-click");
  // Counts the menu's height in rows instead of measuring it. Each optional block below adds its
  // own share, so a block added to the menu must add to this as well or the menu may run off the
  // bottom.
  double estimate = 9;
  if (f.has_control && f.spec.starts_with("file://")) {
    estimate += 4;
    separator();
    // The row carries the state to change to, not the present one: a looping clip sends false. The
    // two "8" rows below work likewise, false leaving on-take play and true choosing it.
    r.push_back({K::Action, f.looping ? "✓  Loop" : "    Loop", "", 7, !f.looping});
    if (f.play_on_take)
      r.push_back({K::Action, "Continuous play", "now: on take", 8, false});
    else
      r.push_back({K::Action, "Play on take", "now: background", 8, true});
    row(9, "Restart");
  }
  if (f.shots) {
    separator();
    // At most eight shots are listed, which bounds the menu's height. The loop index travels in
    // the row as the shot to take, so the rows must stay in the order of f.shots.
    const std::size_t n = std::min<std::size_t>(f.shots->size(), 8);
    estimate += 0.5 + static_cast<double>(n);
    for (std::size_t j = 0; j < n; ++j) {
      const bool current = f.current_shot == j;
      r.push_back({K::Action, fmt::format("{}  {}", current ? "●" : "  ", (*f.shots)[j]),
                   j == 0 ? "shot" : "", 10, false, j});
    }
  }
  // An input that already has composite layers gets neither of these rows.
  if (!f.composite) {
    separator();
    double rows = 1;
    if (is_ordinary_source(f.spec)) {
      row(11, "Replace with…", "⇄");
      rows += 1;
    }
    row(12, "New composite from this", "◧");
    estimate += 0.5 + rows;
  }
  separator();
  row(13, "Settings…", "⚙");
  row(14, "Remove input", "✕");

  // An ordinary input without control, shots or layers reaches 9 + 2.5 = 11.5, so e = 14.5 * 30 +
  // 40 = 475.
  const float e = static_cast<float>((estimate + 3) * 30 + 40);
  // The menu opens to the right and below the pointer and flips to the other side when it would
  // come within 8 of the edge. In a window 1080 high, y = 700 with e = 475 passes 1072, so top
  // becomes 225. Zero stops it leaving at the top or left.
  menu.left = width - 8 < x + 230 ? std::max(x - 230, 0.0f) : x;
  menu.top = height - 8 < y + e ? std::max(y - e, 0.0f) : y;
  return menu;
}

namespace {

// The count decides only whether the badge is lit; the number shown is already in the text.
// Callers with no real count pass 1 or 0 to switch it. Unlit, the badge keeps its default colours.
Badge count_badge(std::string text, std::size_t count, Rgba lit_colour) {
  Badge b;
  b.text = std::move(text);
  b.lit = count > 0;
  if (b.lit) {
    b.background = lit_colour;
    b.text_colour = colour::white;
  }
  return b;
}

Badge button_badge(std::string text, Rgba background, BadgeAction action) {
  Badge b;
  b.text = std::move(text);
  b.background = background;
  b.text_colour = colour::white;
  b.lit = true;
  b.action = action;
  return b;
}

}  // namespace

// Tallies the outputs first, then fills the left badges, the update badge and the right badges in
// display order.
StatusBar status_bar(const StatusFacts& f) {
  // Files written by the recorder are counted from the start, and record outputs on air are added
  // to them.
  std::size_t rec = f.recorder_files, stream = 0, network = 0, sdi = 0, screens = 0;
  for (const auto& o : f.outputs) {
    // Counted ahead of the on-air test, so an output with a window adds to SCREEN even when it is
    // not started. The other counters need both started and on_air.
    if (o.window) ++screens;
    if (!o.started || !o.on_air) continue;
    // The lambda is compiled once for each output kind and keeps just the matching increment. A
    // kind named in none of the tests adds to no counter, so a new kind must be put in one by
    // hand.
    std::visit(
        [&]<class K>(const K&) {
          namespace k = records::output_kind;
          if constexpr (std::is_same_v<K, k::Record>) ++rec;
          if constexpr (std::is_same_v<K, k::Srt> || std::is_same_v<K, k::Rtmp> ||
                        std::is_same_v<K, k::Whep> || std::is_same_v<K, k::Whip>)
            ++stream;
          if constexpr (std::is_same_v<K, k::Ndi> || std::is_same_v<K, k::Omt> ||
                        std::is_same_v<K, k::St2110>)
            ++network;
          if constexpr (std::is_same_v<K, k::DeckLink>) ++sdi;
        },
        o.kind);
  }
  StatusBar bar;
  bar.left.push_back(count_badge(fmt::format("● REC {}", rec), rec, colour::programme));
  bar.left.push_back(count_badge(fmt::format("● STREAM {}", stream), stream, colour::programme));
  bar.left.push_back(count_badge(fmt::format("NDI·OMT {}", network), network, colour::super));
  bar.left.push_back(count_badge(fmt::format("SDI {}", sdi), sdi, colour::super));
  bar.left.push_back(count_badge(fmt::format("SCREEN {}", screens), screens, colour::preview));
  bar.left.push_back(count_badge("FTB", f.ftb > 0 ? 1 : 0, colour::programme));
  if (f.disk) {
    const auto s = f.disk->seconds;
    // From 120 seconds up the time is shown in whole minutes, rounded down: 179 s reads "2 MIN
    // LEFT". Below that it counts seconds in the programme colour, 119 s reading "DISK FULL IN 119
    // S".
    Badge d = s >= 120 ? count_badge(fmt::format("DISK {} MIN LEFT", s / 60), 1, colour::warning)
                       : count_badge(fmt::format("DISK FULL IN {} S", s), 1, colour::programme);
    d.tooltip = fmt::format("Recording to {}", f.disk->folder);
    bar.left.push_back(std::move(d));
  }
  if (!f.no_update_check) {
    constexpr std::array<std::string_view, 1> kinds{kReleaseKind};
    if (auto r = update_ui::newest(f.releases, kVersion, kinds)) {
      Badge u = button_badge(fmt::format("UPDATE · {} AVAILABLE", r->version),
                             {0.15f, 0.42f, 0.85f, 1}, BadgeAction::OpenLink);
      u.link = update_ui::download_link(*r);
      bar.update = std::move(u);
    }
  }
  if (f.missing > 0) {
    Badge b = button_badge(fmt::format("SETUP · {} missing", f.missing), colour::warning,
                           BadgeAction::SystemCheck);
    // Replaces the white text that button_badge sets.
    b.text_colour = {0.08f, 0.07f, 0.04f, 1};
    bar.right.push_back(std::move(b));
  }
  // Without aligned timing there is no SYNC badge at all. With it, a missing clock shows "SYNC …"
  // in the warning colour, and green takes a real source, a lock and no slewing, all at once.
  if (f.timing == common::TimingMode::Aligned) {
    std::string text = "SYNC …";
    bool green = false;
    if (f.clock) {
      text = std::string(f.clock->label());
      green = f.clock->source != ClockSource::None && f.clock->locked() && !f.slewing;
      if (f.slewing) text += " · SLEWING";
    }
    bar.right.push_back(button_badge(std::move(text), green ? colour::healthy : colour::warning,
                                     BadgeAction::TimingSettings));
  }
  if (f.render_alive && f.mixer_alive) {
    // The rate is a fraction, so 30000/1001 gives 29.97 and the engine keeps up above 29.37 fps. A
    // zero denominator gives rate 0 instead of a division by zero.
    const double rate = f.rate.second ? static_cast<double>(f.rate.first) / f.rate.second : 0.0;
    // A NaN rate fails this comparison and so counts as behind; the isfinite test then leaves the
    // number out of the text.
    const bool keeps = f.fps > 0.98 * rate;
    // Behind, the rate it does run at still shows.
    const std::string text = keeps ? fmt::format("ENGINE {:.2f} fps · {} dropped", f.fps, f.dropped)
                             : std::isfinite(f.fps)
                                 ? fmt::format("ENGINE CHECK · {:.2f} fps", f.fps)
                                 : std::string("ENGINE CHECK");
    bar.right.push_back(button_badge(text,
                                     keeps && f.dropped == 0 ? colour::healthy : colour::warning,
                                     BadgeAction::ToggleStats));
  } else {
    bar.right.push_back(
        button_badge(f.render_alive ? "AUDIO MIXER STOPPED — RESTART" : "ENGINE STOPPED — RESTART",
                     colour::programme, BadgeAction::Restart));
  }
  return bar;
}

// An input that is not in names is shown by its id, such as "#12", so a bus that still points to a
// removed input keeps a label. With a repeated id the first pair wins.
std::string source_name(const common::BusSource& source,
                        const std::vector<std::pair<std::uint64_t, std::string>>& names) {
  if (std::holds_alternative<common::bus_source::Black>(source)) return "BLACK";
  if (std::holds_alternative<common::bus_source::Bars>(source)) return "BARS";
  const auto id = std::get<common::bus_source::Input>(source).id;
  for (const auto& [i, name] : names)
    if (i == id) return name;
  return fmt::format("#{}", id);
}

// Infinities and NaN give a dash, so a meter with no reading yet doesn't print "-inf".
std::string loudness_text(float lufs) {
  return std::isfinite(lufs) ? fmt::format("{:.1f} LUFS", lufs) : std::string("— LUFS");
}

Monitors monitors(const common::SwitcherState& state,
                  const std::vector<std::pair<std::uint64_t, std::string>>& names, float lufs,
                  bool safe_areas, bool vertical_safe, std::uint32_t house_w,
                  std::uint32_t house_h) {
  Monitors m;
  m.preview_name = source_name(state.preview, names);
  m.programme_name = source_name(state.program, names);
  m.loudness = loudness_text(lufs);
  m.preview_safe = safe_areas;
  m.preview_vertical = vertical_safe;
  m.programme_vertical = vertical_safe;
  // A house height of 0 is treated as 1, which keeps the aspect finite.
  m.aspect = static_cast<float>(house_w) / static_cast<float>(std::max<std::uint32_t>(house_h, 1));
  return m;
}

// Menu 0 and menu 1 have their own lists; any other number gives the help entries.
std::vector<MenuEntry> menu_entries(std::uint8_t menu, const MenuFacts& f) {
  const auto entry = [](std::string label, MenuAction action, std::string shortcut = {},
                        bool checked = false, std::uint8_t arg = 0) {
    return MenuEntry{false, checked, std::move(label), std::move(shortcut), action, arg};
  };
  const MenuEntry rule{.separator = true};
  switch (menu) {
    case 0: {
      std::vector<MenuEntry> out{entry("New", MenuAction::New, "Ctrl+N"),
                                 entry("Open…", MenuAction::Open, "Ctrl+O")};
      auto recent = entry("Open recent", MenuAction::OpenRecent, f.recent_open ? "▾" : "▸");
      // The heading and the first recent row both carry OpenRecent with arg 0, so this flag is
      // what tells them apart.
      recent.submenu = true;
      out.push_back(recent);
      // The sub-menu's rows, one a recent production by its file name, under its entry.
      if (f.recent_open) {
        for (std::size_t i = 0; i < f.recent.size(); ++i) {
          auto row = entry("    " + std::filesystem::path(f.recent[i]).filename().string(),
                           MenuAction::OpenRecent);
          // The index into f.recent, which must still be the same list when the row is chosen.
          row.arg = i;
          out.push_back(row);
        }
        if (f.recent.empty())
          out.push_back(entry("    No recent productions", MenuAction::OpenRecent, {}, false, 1));
      }
      const std::vector<MenuEntry> rest{
          rule,
          entry("Save", MenuAction::Save, "Ctrl+S"),
          entry("Save as…", MenuAction::SaveAs, "Ctrl+Shift+S"),
          rule,
          entry("Production Settings…", MenuAction::ProductionSettings),
          entry("Switcher Settings…", MenuAction::SwitcherSettings),
          rule,
          entry("Multiview editor…", MenuAction::MultiviewEditor),
          entry("Scripts…", MenuAction::Scripts),
          rule,
          entry("Quit", MenuAction::Quit, "Ctrl+Q")};
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    }
    case 1: {
      std::vector<MenuEntry> out{
          entry("Safe Areas on Preview", MenuAction::SafeAreas, {}, f.safe_areas),
          entry("Vertical Safe Area", MenuAction::VerticalSafe, {}, f.vertical_safe), rule,
          entry("Engine statistics", MenuAction::EngineStats, {}, f.engine_stats), rule};
      // The optional tabs, checked while shown.
      const std::pair<std::uint8_t, const char*> tabs[] = {
          {3, "REPLAY tab"}, {4, "MIXES tab"}, {5, "PTZ tab"}, {6, "PROMPTER tab"}};
      for (const auto& [tab, label] : tabs)
        out.push_back(
            entry(label, MenuAction::ToggleTab, {}, !std::ranges::count(f.hidden_tabs, tab), tab));
      // The multiview windows, checked while open.
      if (!f.multiviews.empty()) out.push_back(rule);
      for (const auto& row : menubar::multiview_rows(f.multiviews, f.open_windows)) {
        auto e = entry(row.text, MenuAction::MultiviewWindow, {}, !row.check.empty());
        // The window's number, starting at 1, and not its row in the menu.
        e.arg = row.number;
        out.push_back(e);
      }
      return out;
    }
    default:
      return {entry("User guide", MenuAction::UserGuide, "F1"),
              entry("Keyboard shortcuts", MenuAction::Shortcuts),
              entry("System check", MenuAction::SystemCheck),
              rule,
              entry("Notices", MenuAction::Notices),
              entry("About", MenuAction::About)};
  }
}

// Hidden tabs are skipped, but each button keeps its original index, so `open` and the switch in
// header_buttons mean the same tab whatever is hidden. With tab 3 hidden, the fourth button still
// carries 4.
std::vector<TabButton> tab_buttons(std::size_t open, const std::vector<std::size_t>& hidden) {
  std::vector<TabButton> out;
  for (std::size_t n = 0; n < kTabs.size(); ++n) {
    // The first three tabs stay even if the hidden list names them.
    if (n >= 3 && std::ranges::find(hidden, n) != hidden.end()) continue;
    out.push_back({std::string(kTabs[n]), n, n == open});
  }
  return out;
}

std::vector<HeaderButton> header_buttons(std::size_t open, bool camera_selected,
                                         std::array<int, 2> replay_states,
                                         std::size_t replay_channel) {
  switch (open) {
    case 0:
      return {{"+ ADD SOURCE", true}};
    case 1:
      return {{"BUS SETUP", false}};
    case 2:
      return {{"+ ADD OUTPUT", true}};
    case 3: {
      std::vector<HeaderButton> out;
      // A channel above 1 is taken as B, so one of the two buttons is shown as chosen in every
      // case.
      const std::size_t chosen = std::min<std::size_t>(replay_channel, 1);
      for (std::size_t c = 0; c < 2; ++c) {
        const char* mark = replay_states[c] == 1 ? " ▶" : replay_states[c] == 2 ? " ❚❚" : "";
        out.push_back({fmt::format("Replay {}{}", c == 0 ? 'A' : 'B', mark), false, c == chosen});
      }
      return out;
    }
    case 4:
      return {{"+ ADD MIX", true}, {"+ VERTICAL MIX", true}};
    case 5:
      return {{camera_selected ? "CAMERA → PVW" : "PTZ CAMERAS", false}};
    default:
      return {{"+ ADD PROMPTER", true}};
  }
}

// Needs both the clock and the timeline; with either missing a dash stands in. The error goes from
// nanoseconds to milliseconds with its sign, so 250000 reads "+0.250 ms", and the slew is added
// when it is not zero.
std::string reference_line(const std::optional<ClockStatus>& clock,
                           const std::optional<common::MediaTimelineStatus>& timeline) {
  if (!clock || !timeline) return "ref      —";
  std::string slew;
  if (timeline->slew_ppb != 0) slew = fmt::format(" · slew {:+} ppm", timeline->slew_ppb / 1000);
  return fmt::format("ref      {} · {:+.3f} ms{}", clock->label(),
                     static_cast<double>(timeline->error_ns) / 1e6, slew);
}

StatsPanel stats_panel(const StatsFacts& f) {
  StatsPanel p;
  const auto& st = f.stats;
  const double rate = f.rate.second ? static_cast<double>(f.rate.first) / f.rate.second : 0.0;
  // Running is green only while the loop keeps the house rate: one skipped tick of the last
  // second, or a rate below it, is an engine that drops frames.
  const bool behind = st.skipped > 0 || !(st.fps > 0.98 * rate);
  // The test on rendered keeps an engine that has not yet drawn a frame from being reported as
  // behind.
  if (f.running && st.rendered > 0 && behind) {
    p.status = fmt::format("● ENGINE BEHIND · {:.2f} fps", st.fps);
    p.status_colour = colour::warning;
  } else if (f.running) {
    p.status = "● ENGINE RUNNING";
    p.status_colour = colour::preview;
  } else {
    // With the command side still alive, the stop is put down to the audio mixer; otherwise to the
    // engine.
    p.status = f.command_alive ? "AUDIO MIXER STOPPED (see log)" : "ENGINE STOPPED (see log)";
    p.status_colour = colour::programme;
  }
  const auto& s = f.stats;
  auto& l = p.lines;
  l.push_back("ENGINE");
  l.push_back(fmt::format("format   {}", s.format));
  l.push_back(fmt::format("gpu      {}", s.adapter));
  l.push_back(f.timing == common::TimingMode::Aligned
                  ? fmt::format("timing   ST 2059 (TAI\u2212UTC {} s)", f.tai_offset)
                  : std::string("timing   free-run"));
  l.push_back(fmt::format("tod      {}", f.tod));
  l.push_back(reference_line(f.clock, f.timeline));
  l.push_back(fmt::format("zerocopy {}", f.zero_copy ? "DMA-BUF" : "off"));
  l.push_back(fmt::format("frame    {}", s.frame));
  l.push_back(fmt::format("fps      {:.3f}", s.fps));
  l.push_back("PACING (1 s)");
  l.push_back(fmt::format("late max {:>6} µs", s.late.max_us));
  l.push_back(fmt::format("worst    {:>6} µs", s.late_worst_us));
  l.push_back(fmt::format("cpu mean {:>6.0f} µs", s.cpu.mean_us));
  l.push_back(fmt::format("cpu max  {:>6} µs", s.cpu.max_us));
  l.push_back(fmt::format("dropped  {:>6}", s.dropped));
  return p;
}

DelayPanel delay_panel(const DelayFacts& f) {
  DelayPanel p;
  p.length = fmt::format("{} s", f.seconds);
  // Filling comes first: until the delay is full, neither of the other two states is considered.
  // After that, having no mix programme, or one that is the delayed input itself, means DELAYED,
  // and any other source means COVERING.
  if (f.fill < 1) {
    p.status = fmt::format("BUILDING {:.0f}%", f.fill * 100);
    p.status_colour = colour::warning;
  } else if (!f.mix_programme ||
             *f.mix_programme == common::BusSource{common::bus_source::Input{f.delayed_input}}) {
    p.status = "DELAYED";
    p.status_colour = colour::preview;
  } else {
    p.status = "COVERING";
    p.status_colour = colour::programme;
  }
  // Dump positions are frame counts, turned into seconds with the house rate, or 25 if its
  // denominator is zero.
  const double fps = f.rate.second ? static_cast<double>(f.rate.first) / f.rate.second : 25.0;
  const auto frames = [&](std::uint64_t n) { return static_cast<double>(n) / fps; };
  // A dump covers its first frame but not its last. At 25 fps, dump 150 to 400 seen at frame 100
  // "airs in 2.0 s (10.0 s)"; at frame 150 the cover "ends in 10.0 s". The comparisons also keep
  // the unsigned subtractions below from wrapping.
  const auto current = std::ranges::find_if(
      f.dumps, [&](const auto& d) { return d.first <= f.now && f.now < d.second; });
  if (current != f.dumps.end()) {
    p.dump_line = fmt::format("cover ends in {:.1f} s", frames(current->second - f.now));
  } else if (auto next =
                 std::ranges::find_if(f.dumps, [&](const auto& d) { return d.first > f.now; });
             next != f.dumps.end()) {
    p.dump_line = fmt::format("dump airs in {:.1f} s ({:.1f} s)", frames(next->first - f.now),
                              frames(next->second - next->first));
  } else {
    p.dump_line = f.cover == CoverKind::Silent  ? "dumps remove the sound"
                  : f.cover == CoverKind::Audio ? "dumps replace the sound"
                                                : "dumps cut to the clip";
  }
  const float n = static_cast<float>(f.dump_lengths.size() + (f.dump_all ? 1 : 0) + 1);
  // Shares 178 between n buttons with gaps of 6, held between 22 and 44. Five buttons get 30.8
  // each; three would get 55.3 and are held to 44. CANCEL is counted in n, so n is at least 1.
  p.button_height = std::min(std::max((178 - 6 * (n - 1)) / n, 22.0f), 44.0f);
  for (float x : f.dump_lengths) {
    // Whole lengths drop the decimal: 10 gives "DUMP 10 s" and 2.5 gives "DUMP 2.5 s".
    const bool whole = std::nearbyint(x) == x;
    p.buttons.push_back(
        {whole ? fmt::format("DUMP {:.0f} s", x) : fmt::format("DUMP {:.1f} s", x), x});
  }
  if (f.dump_all) p.buttons.push_back({"DUMP ALL", std::nullopt});
  // Has no length, like DUMP ALL; the extra flag is what sets it apart.
  p.buttons.push_back({"CANCEL", std::nullopt, true});
  return p;
}

}  // namespace qv::ui::main_view

namespace qv::ui {

std::vector<menubar::MultiviewRow> menubar::multiview_rows(std::span<const std::string> multiviews,
                                                           std::span<const std::uint64_t> open) {
  std::vector<MultiviewRow> out;
  for (std::size_t i = 0; i < multiviews.size(); ++i) {
    // Windows are matched by position in the list, counted from 1, so reordering the multiviews
    // changes which name an open window number belongs to.
    const std::uint64_t number = i + 1;
    const bool is_open = std::find(open.begin(), open.end(), number) != open.end();
    out.push_back({fmt::format("{} Window", multiviews[i]), is_open ? "✓" : "", number});
  }
  return out;
}

}  // namespace qv::ui
