// The take panel, the bus rows, the category tabs with the drag, and the input strip as plain
// records.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "panels/inputs/input_lists.hpp"
#include "panels/take/take.hpp"
#include "panels/window/main_view.hpp"

namespace qv::ui::main_view {

namespace bs = common::bus_source;
namespace tk = common::transition_kind;

// A T-bar off its rest counts as running even with no automatic transition under way.
bool transition_runs(const common::SwitcherState& state) {
  return state.auto_running || state.position > 0;
}

namespace {

// Whether the running transition `running` is the one a button holds.
bool matches(const common::Transition& button, const common::Transition& running) {
  if (const auto* w = std::get_if<tk::Wipe>(&button.kind)) {
    const auto* r = std::get_if<tk::Wipe>(&running.kind);
    return r && r->pattern == w->pattern;
  }
  if (const auto* s = std::get_if<tk::Stinger>(&button.kind)) {
    const auto* r = std::get_if<tk::Stinger>(&running.kind);
    return r && r->input == s->input;
  }
  return button.kind.index() == running.kind.index();
}

// Strips spaces only, not tabs. Text made up of spaces gives an empty view, which commands_lit
// skips.
std::string_view trim_spaces(std::string_view s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

TakeCell cell(std::string label, Rgba colour, std::uint8_t kind, bool lit,
              std::optional<std::size_t> menu) {
  return {std::move(label), colour, kind, lit, menu};
}

}  // namespace

// Lights a command button from the first command in its text alone; later ones have no effect on
// it. Text that is empty, can't be parsed or isn't an engine command leaves the button dark.
bool commands_lit(std::string_view text, const common::SwitcherState& state,
                  const api::ParseContext& context) {
  std::string_view piece;
  // Pieces end at a semicolon or line break and blank ones are passed over, so ";; a; b" yields
  // "a". The bound includes text.size(), where substr is still valid and gives an empty piece.
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = text.find_first_of(";\r\n", at);
    const auto part = trim_spaces(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (!part.empty()) {
      piece = part;
      break;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (piece.empty()) return false;
  const auto parsed = api::text::parse_command(piece, context);
  // Two things to check: the parse may fail, or succeed without yielding a command.
  if (!parsed || !*parsed) return false;
  const auto* engine = std::get_if<api::api_command::Engine>(&(*parsed)->value);
  if (!engine) return false;
  namespace c = common::command;
  const auto& cmd = engine->command;
  if (const auto* p = std::get_if<c::Preview>(&cmd)) return state.preview == p->source;
  if (const auto* p = std::get_if<c::Program>(&cmd)) return state.program == p->source;
  // The index comes from user text, so it is checked before it is used on the array. Any mix above
  // 0 counts, which includes a super still fading.
  if (const auto* s = std::get_if<c::SuperOnAir>(&cmd))
    return s->index <= 9 && state.supers[s->index].mix > 0;
  if (std::holds_alternative<c::AllSupers>(cmd)) return state.any_super_visible();
  if (std::holds_alternative<c::FadeToBlack>(cmd)) return state.ftb_on;
  return false;
}

// Cells 0 to 5 are the configurable buttons and 6 to 11 the fixed ones. The last argument of each
// cell is the key for take_menu, which differs from the cell index: cell 7 has key 11 and cell 9
// has key 8. Cells without a key have no menu.
TakePanel take_panel(const TakeFacts& f) {
  const auto& st = f.state;
  const bool runs = transition_runs(st);
  TakePanel p;
  for (std::size_t i = 0; i < 6; ++i) {
    // Stands in when fewer than six buttons are configured, so the grid keeps its full size.
    const records::TakeButton empty;
    const auto& b = i < f.buttons.size() ? f.buttons[i] : empty;
    bool lit = false;
    if (const auto* t = std::get_if<records::take_action::Transition>(&b.action))
      lit = runs && matches(t->transition, st.transition);
    else if (const auto* c = std::get_if<records::take_action::Commands>(&b.action))
      lit = commands_lit(c->text, st, f.context);
    const std::uint8_t kind = std::holds_alternative<records::take_action::None>(b.action) ? 0 : 1;
    p.cells[(i / 3) * 3 + i % 3] = cell(take::transition_label(b), colour::warning, kind, lit, i);
  }
  bool main_lit = false;
  if (runs) {
    const auto* t = std::get_if<records::take_action::Transition>(&f.main.action);
    // The main button lights by its own transition unless that is a stinger or it holds something
    // else; in those cases it lights for a running mix.
    if (t && !std::holds_alternative<tk::Stinger>(t->transition.kind))
      main_lit = matches(t->transition, st.transition);
    else
      main_lit = std::holds_alternative<tk::Mix>(st.transition.kind);
  }
  // FADE and MORPH also compare the frames. With fade_frames at 25, a mix running at 50 leaves
  // FADE dark although the main button may be lit.
  const bool fade_lit = runs && std::holds_alternative<tk::Mix>(st.transition.kind) &&
                        st.transition.frames == f.fade_frames;
  const bool morph_lit = runs && std::holds_alternative<tk::Merge>(st.transition.kind) &&
                         st.transition.frames == f.morph_frames;
  p.cells[6] = cell("SUPERS", colour::morph_purple, 3, st.any_super_visible(), std::nullopt);
  p.cells[7] = cell("MORPH", colour::programme, 2, morph_lit, 11);
  p.cells[8] = cell(take::transition_label(f.main), colour::take_blue, 4, main_lit, 9);
  p.cells[9] = cell("FTB", colour::programme, 2, st.ftb_on, 8);
  p.cells[10] = cell("FADE", colour::programme, 2, fade_lit, 10);
  p.cells[11] = cell("CUT", colour::programme, 2, false, std::nullopt);
  // The handle follows every transition under way, also an AUTO or a remote T-bar's move.
  p.tbar =
      take::tbar_handle(f.active || st.auto_running || st.position > 0.0f, f.inverted, st.position);
  return p;
}

// Tells whether a gap goes before row[index]. For inputs filed A, A, B, none, none after BARS, it
// is true at the first input, at B and at the first unfiled one. Two unfiled neighbours stay
// together.
bool group_breaks(std::span<const common::BusSource> row, std::size_t index,
                  const std::map<std::uint64_t, std::string>& input_categories) {
  if (index == 0 || index >= row.size()) return false;
  const auto* here = std::get_if<bs::Input>(&row[index]);
  if (!here) return false;
  const auto* before = std::get_if<bs::Input>(&row[index - 1]);
  if (!before) return true;
  if (input_categories.empty()) return false;
  const auto category = [&](std::uint64_t id) -> const std::string* {
    const auto it = input_categories.find(id);
    return it == input_categories.end() ? nullptr : &it->second;
  };
  const auto* a = category(before->id);
  const auto* b = category(here->id);
  if (!a || !b) return (a == nullptr) != (b == nullptr);
  return *a != *b;
}

std::vector<BusButton> bus_list(const std::vector<BusInput>& inputs,
                                const std::map<std::uint64_t, std::string>& categories) {
  std::vector<BusButton> out{{bs::Black{}, "BLK"}, {bs::Bars{}, "BARS"}};
  // Grows in step with out and holds just the sources shown, so group_breaks compares an input
  // with its visible neighbour and not with a skipped delay input.
  std::vector<common::BusSource> row{bs::Black{}, bs::Bars{}};
  std::size_t number = 0;
  for (const auto& in : inputs) {
    if (is_delay_input(in.spec)) continue;
    row.push_back(bs::Input{in.id});
    // The number is raised only for inputs that get a button: camera, delay, camera are labelled 1
    // and 2.
    out.push_back(
        {row.back(), fmt::format("{}", ++number), group_breaks(row, row.size() - 1, categories)});
  }
  return out;
}

BusRows bus_rows(const common::SwitcherState& state, const std::vector<BusInput>& inputs,
                 const std::map<std::uint64_t, std::string>& categories) {
  const auto list = bus_list(inputs, categories);
  // Each bus gets its own copy of the list and lights the buttons whose source equals the selected
  // one. A source that isn't in the list leaves the whole row dark.
  const auto row = [&](const common::BusSource& selected) {
    auto r = list;
    for (auto& b : r) b.lit = b.source == selected;
    return r;
  };
  BusRows rows{row(state.program), row(state.preview), {}};
  for (std::size_t slot = 0; slot < state.supers.size(); ++slot) {
    const auto& key = state.supers[slot];
    // Disabled supers get no row, but the rest keep their slot number, so with the second one off
    // the rows read SUPER 1, SUPER 3.
    if (!key.enabled) continue;
    SuperRow s{slot, fmt::format("SUPER {}", slot + 1), key.on_air};
    const float f = key.mix;
    s.hover_changes = false;
    // Strictly between 0 and 1 the super is partly mixed in and gets the warning colour; fully in,
    // it gets the programme colour. Hovering changes the look only at rest.
    if (f > 0 && f < 1) {
      s.background = colour::warning;
      s.border = colour::programme;
    } else if (f > 0) {
      s.background = s.border = colour::programme;
    } else {
      s.background = colour::resting;
      s.border = {0.4f, 0.4f, 0.46f, 1};
      s.hover_changes = true;
    }
    s.buttons = row(key.source);
    rows.supers.push_back(std::move(s));
  }
  return rows;
}

// Uncategorised means having no entry in categories. An index beyond names is treated the same
// way, so a tab chosen before the list got shorter doesn't read outside it.
bool in_tab(const std::map<std::uint64_t, std::string>& categories,
            const std::vector<std::string>& names, std::uint64_t id, SettledTab tab) {
  const auto it = categories.find(id);
  if (tab.kind == TabKind::Uncategorised || tab.index >= names.size())
    return it == categories.end();
  return it != categories.end() && it->second == names[tab.index];
}

// A tab picked by the user is returned as it is, without a range check; in_tab copes with a stale
// index. Otherwise the first category holding an input wins.
SettledTab settle(ChosenTab chosen, const std::vector<std::string>& names,
                  const std::vector<CategoryInput>& inputs,
                  const std::map<std::uint64_t, std::string>& categories) {
  using K = ChosenTab::Kind;
  if (chosen.kind == K::Category) return {TabKind::Category, chosen.index};
  if (chosen.kind == K::Uncategorised) return {TabKind::Uncategorised, 0};
  const bool any_filed = std::ranges::any_of(
      inputs, [&](const CategoryInput& in) { return categories.contains(in.id); });
  if (!names.empty() && !inputs.empty() && any_filed) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const SettledTab t{TabKind::Category, i};
      if (std::ranges::any_of(
              inputs, [&](const CategoryInput& in) { return in_tab(categories, names, in.id, t); }))
        return t;
    }
  }
  // Reached when no category tab holds an input. Existing inputs, or a lack of categories, lead to
  // the uncategorised tab; categories without inputs lead to the first category.
  if (!inputs.empty() || names.empty()) return {TabKind::Uncategorised, 0};
  return {TabKind::Category, 0};
}

// Returns positions in inputs, in their order, not ids. strip and drop_result both rely on this to
// get from a visible slot back to the full list.
std::vector<std::size_t> tab_inputs(const std::vector<CategoryInput>& inputs,
                                    const std::vector<std::string>& names,
                                    const std::map<std::uint64_t, std::string>& categories,
                                    SettledTab tab) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (!is_delay_input(inputs[i].spec) && in_tab(categories, names, inputs[i].id, tab))
      out.push_back(i);
  return out;
}

std::vector<CategoryTab> category_tabs(const std::vector<CategoryInput>& inputs,
                                       const std::vector<std::string>& names,
                                       const std::map<std::uint64_t, std::string>& categories,
                                       SettledTab settled, const std::optional<DragState>& drag) {
  std::vector<CategoryTab> out;
  const auto add = [&](std::string_view name, SettledTab t) {
    const auto count = std::ranges::count_if(
        inputs, [&](const CategoryInput& in) { return in_tab(categories, names, in.id, t); });
    // The index means nothing for the uncategorised tab, so it is compared only between
    // categories.
    const bool same =
        settled.kind == t.kind && (t.kind == TabKind::Uncategorised || settled.index == t.index);
    const bool target = drag && drag->over_tab && drag->tab_kind == t.kind &&
                        (t.kind == TabKind::Uncategorised || drag->tab_index == t.index);
    out.push_back({fmt::format("{} {}", name, count), t.kind, t.index, same, target});
  };
  for (std::size_t i = 0; i < names.size(); ++i) add(names[i], {TabKind::Category, i});
  add("UNCATEGORISED", {TabKind::Uncategorised, 0});
  return out;
}

// Tiles are 228 apart. With n = 5, x = 500 falls in slot 2 and x = 5000 is held at the last slot,
// 4. The clamp is done on the double, so the cast gets a value that fits.
std::size_t drag_target(float x, std::size_t n) {
  // Must come first, since n - 1 would wrap around for an empty strip.
  if (n == 0) return 0;
  double slot = std::floor(static_cast<double>(x) / 228.0);
  if (!(slot > 0)) slot = 0;  // negative, or not a number
  return static_cast<std::size_t>(std::min(std::max(slot, 0.0), static_cast<double>(n - 1)));
}

// Turns the finished drag into one action. Off the tabs, a tile let go in its own slot counts as a
// click and previews the input; over a tab, the drag files the input there unless it already
// belongs to it.
DropResult drop_result(const DragState& d, const std::vector<CategoryInput>& inputs,
                       const std::vector<std::string>& names,
                       const std::map<std::uint64_t, std::string>& categories, SettledTab tab) {
  if (!d.over_tab) {
    if (d.start == d.target) return drop::Preview{d.id};
    const auto shown = tab_inputs(inputs, names, categories, tab);
    // The target is a slot among the visible tiles, while the move needs a place in the full list.
    // If the tab shows inputs 0, 2 and 5, slot 1 becomes position 2.
    if (d.target < shown.size()) return drop::Move{d.id, shown[d.target]};
    return drop::Nothing{};
  }
  const SettledTab over{d.tab_kind, d.tab_index};
  if (in_tab(categories, names, d.id, over)) return drop::Nothing{};
  // No name means the input's category is taken away.
  if (d.tab_kind == TabKind::Uncategorised) return drop::File{d.id, std::nullopt};
  if (d.tab_index < names.size()) return drop::File{d.id, names[d.tab_index]};
  return drop::Nothing{};
}

// The middle of segment j out of 50, from 0.01 to 0.99. tile fills its segments by the same
// midpoints, so seeking to a segment lights the bar up to it.
float seek_fraction(std::size_t j) { return (static_cast<float>(j) + 0.5f) / 50.0f; }

Tile tile(const StripInput& in, std::size_t number, const common::TallyLists& tally, bool dragged) {
  using S = engine::InputStatus::Kind;
  Tile t;
  t.id = in.id;
  t.number = number;
  t.dragged = dragged;
  t.title = fmt::format("{}  {}", number, in.name);
  // Programme is tested first, so an input on both tally lists gets the programme frame.
  if (std::ranges::find(tally.first, in.id) != tally.first.end()) {
    t.frame = colour::programme;
    t.frame_width = 3;
  } else if (std::ranges::find(tally.second, in.id) != tally.second.end()) {
    t.frame = colour::preview;
    t.frame_width = 3;
  } else {
    t.frame = colour::resting;
  }
  t.title_colour = t.frame_width > 1 ? t.frame : colour::white;

  // Indexed by the numeric value of the status, so the order and number of words must follow
  // InputStatus::Kind.
  static constexpr std::array<std::string_view, 7> words{
      "WAITING", "", "STALLED", "RECONNECTING", "PAUSED", "ENDED", "ERROR"};
  std::vector<std::string> parts;
  if (in.status != S::Live) parts.emplace_back(words[static_cast<std::size_t>(in.status)]);
  // A detail is shown even for a live input, in the warning colour.
  if (in.detail) parts.push_back(*in.detail);
  if (!parts.empty()) {
    const Rgba c =
        in.status == S::Ended || in.status == S::Error ? colour::programme : colour::warning;
    t.badge = std::pair{fmt::format("{}", fmt::join(parts, " · ")), c};
  }
  // Requiring the end to lie beyond the start also rules out a division by zero. At half way p =
  // 0.5 fills segments 0 to 24, as segment 25 has its middle at 0.51.
  if (in.range && in.position_s && in.range->second > in.range->first) {
    const auto [a, b] = *in.range;
    const double p = std::clamp((*in.position_s - a) / (b - a), 0.0, 1.0);
    std::array<bool, 50> filled{};
    for (std::size_t j = 0; j < 50; ++j) filled[j] = p >= (static_cast<double>(j) + 0.5) / 50;
    t.seek = filled;
  }
  if (in.has_sound) {
    const auto fill = [](float level) {
      // Maps -60 to 0 onto 0 to 1: -30 gives 0.5, -60 and below give an empty bar, and so does a
      // level that isn't finite.
      return std::isfinite(level) ? std::clamp((level + 60) / 60, 0.0f, 1.0f) : 0.0f;
    };
    t.meter = std::array{fill(in.levels.first), fill(in.levels.second)};
  }
  if (in.has_control) {
    if (in.spec.starts_with("HTML")) {
      t.transport = {{"PLAY", colour::preview, "play"},
                     {"STOP", colour::programme, "stop"},
                     {"NEXT", colour::warning, "next"}};
    } else if (in.spec.starts_with("file://")) {
      t.transport.push_back({"⏮", colour::warning, "restart"});
      // One button changes its role: play while paused, pause in any other state.
      if (in.status == S::Paused)
        t.transport.push_back({"▶", colour::preview, "play"});
      else
        t.transport.push_back({"⏸", colour::warning, "pause"});
      t.transport.push_back({"LOOP", colour::preview, "", true, in.looping});
    }
  }
  return t;
}

// Takes shown by value because a drag rearranges it here for display; the real order changes only
// through drop_result.
Strip strip(const std::vector<StripInput>& inputs, std::vector<std::size_t> shown,
            const common::TallyLists& tally, const std::optional<DragState>& drag) {
  Strip s;
  if (inputs.empty()) {
    s.empty_text = std::string(kNoSources);
    return s;
  }
  if (drag && !drag->over_tab && drag->start < shown.size()) {
    // Within range even after the erase, which leaves size - 1 items and allows insertion at the
    // end. Dragging slot 0 to slot 2 turns 0, 1, 2, 3 into 1, 2, 0, 3.
    const std::size_t to = std::min(drag->target, shown.size() - 1);
    const std::size_t moved = shown[drag->start];
    shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(drag->start));
    shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(to), moved);
  }
  if (shown.empty()) {
    s.empty_text = std::string(kNothingHere);
    return s;
  }
  // The number comes from the place in inputs, so a tile keeps it while being dragged and under a
  // category tab.
  for (std::size_t i : shown)
    s.tiles.push_back(tile(inputs[i], i + 1, tally, drag && drag->id == inputs[i].id));
  return s;
}

}  // namespace qv::ui::main_view
