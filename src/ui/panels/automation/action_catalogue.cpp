/*
 * Turns catalogue entries into command lines and command lines back into catalogue entries.
 * Filling puts option values into an action's template; matching walks a stored command along each
 * template and ranks the hits, so a binding that kept no pick can still be traced to one. Matching
 * depends on the template text, so changing a template changes which stored commands are
 * recognised. The action pointers handed around here point into the catalogue that was searched,
 * which must outlive them.
 */
#include "panels/automation/action_catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"

namespace qv::ui {

namespace control_actions {

namespace {

OptionDef option(std::string id, std::string label, std::string def, OptionKind kind,
                 std::vector<std::pair<std::string, std::string>> choices = {}) {
  return OptionDef{std::move(id), std::move(label), std::move(def), kind, std::move(choices)};
}

ActionDef analog(std::string id, std::string group, std::string label, std::string cmd,
                 std::vector<OptionDef> options, Range range) {
  return ActionDef{std::move(id),  std::move(group),   std::move(label),
                   std::move(cmd), std::move(options), range};
}

// The three prompter actions share one template, so the command text cannot tell them apart and
// only the range does. A range is low end then high end of the control's travel, which is why the
// backward one runs from 0 down to -300.
std::vector<ActionDef> build_analog() {
  using K = OptionKind;
  const auto input = [] { return option("input", "Input", "#1", K::Input); };
  const auto cam = [] { return option("cam", "Camera", "PREVIEW", K::Camera); };
  return {
      analog("v_prompt_fwd", "Prompter", "speed forward (a trigger or pedal)", "PROMPT SPEED {v}",
             {}, {0.0f, 300.0f}),
      analog("v_prompt_back", "Prompter", "speed backward (a trigger or pedal)", "PROMPT SPEED {v}",
             {}, {0.0f, -300.0f}),
      analog("v_prompt_both", "Prompter", "speed both ways (a stick: centre stops)",
             "PROMPT SPEED {v}", {}, {-300.0f, 300.0f}),
      analog("v_gain", "Audio", "input level (dB)", "GAIN {input} {v}", {input()}, {-60.0f, 10.0f}),
      analog("v_pan", "Audio", "input pan", "PAN {input} {v}", {input()}, {-1.0f, 1.0f}),
      analog("v_master", "Audio", "master level (dB)", "MASTER {v}", {}, {-60.0f, 10.0f}),
      analog("v_bus", "Audio", "bus level (dB)", "BUS {n} GAIN {v}",
             {option("n", "Bus (1, 2…)", "1", K::Text)}, {-60.0f, 10.0f}),
      analog("v_super_opacity", "Supers", "super opacity", "SUPER {n} OPACITY {v}",
             {option("n", "Super (1, 2…)", "1", K::Text)}, {0.0f, 1.0f}),
      analog("v_ptz_pan", "PTZ", "pan speed (a stick)", "PTZ {cam} PAN {v}", {cam()},
             {-1.0f, 1.0f}),
      analog("v_ptz_tilt", "PTZ", "tilt speed (a stick)", "PTZ {cam} TILT {v}", {cam()},
             {-1.0f, 1.0f}),
      analog("v_ptz_zoom", "PTZ", "zoom speed (a stick)", "PTZ {cam} ZOOM {v}", {cam()},
             {-1.0f, 1.0f}),
      analog("v_replay_speed", "Replay", "replay speed (%)", "REPLAY {ch} SPEED {v}%",
             {option("ch", "Channel", "A", K::Choice, {{"A", "A"}, {"B", "B"}})}, {0.0f, 100.0f}),
  };
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The name of the template's last placeholder, which takes the rest of the line.
std::string_view last_placeholder(std::string_view cmd) {
  // Searching from the right finds the final placeholder: "GAIN {input} {v}" gives "v". Without a
  // closing brace after it the result is empty.
  const auto open = cmd.rfind('{');
  const auto close = open == std::string_view::npos ? open : cmd.find('}', open);
  if (close == std::string_view::npos) return {};
  return cmd.substr(open + 1, close - open - 1);
}

// Whether every choice option holds one of its choices (an option the match left out counts as
// its default); the last placeholder's value only needs to begin with one, as it takes the rest
// of the line. A match that puts "SPEED 120" into the prompter's "Do" is a poorer reading of
// "PROMPT SPEED 120" than the speed action's, and "REPLAY A PLAY 3" reads as A's PLAY.
bool choices_fit(const ActionDef& action, const Values& values) {
  const auto last = last_placeholder(action.cmd);
  for (const auto& o : action.options) {
    if (o.kind != OptionKind::Choice || o.choices.empty()) continue;
    auto it = values.find(o.id);
    std::string_view v = it == values.end() ? o.default_ : it->second;
    // With no blank in the value the find gives npos and the whole of it is kept; "PLAY 3" is cut
    // to "PLAY" before the comparison.
    if (o.id == last) v = v.substr(0, v.find_first_of(" \t"));
    if (std::none_of(o.choices.begin(), o.choices.end(),
                     [&](const auto& c) { return c.first == v; }))
      return false;
  }
  return true;
}

// Points into the action itself, so the result is good only until the action is changed or
// destroyed. Null means the action carries no command text, as with the T-bar.
const std::string* command_text(const records::Action& action) {
  if (const auto* p = std::get_if<records::action::Press>(&action)) return &p->text;
  if (const auto* v = std::get_if<records::action::Value>(&action)) return &v->lines;
  return nullptr;
}

const ActionDef* find(std::span<const ActionDef> catalogue, std::string_view id) {
  for (const auto& a : catalogue)
    if (a.id == id) return &a;
  return nullptr;
}

}  // namespace

const std::vector<ActionDef>& press_actions() {
  static const std::vector<ActionDef> actions = collect_actions(records::catalogue());
  return actions;
}

const std::vector<ActionDef>& analog_actions() {
  static const std::vector<ActionDef> actions = build_analog();
  return actions;
}

std::vector<OptionDef> options_from_json(std::span<const records::JsonOpt> options) {
  std::vector<OptionDef> out;
  out.reserve(options.size());
  for (const auto& o : options) {
    OptionDef d;
    d.id = o.id;
    d.label = o.label;
    if (o.default_ && !o.default_->native().is_null()) {
      const auto& v = o.default_->native();
      // dump() would put quotes round a string, so strings are taken as they are; the number 5
      // becomes "5" and true becomes "true".
      d.default_ = v.is_string() ? v.get<std::string>() : v.dump();
    }
    if (o.type == "source")
      d.kind = OptionKind::Source;
    else if (o.type == "input")
      d.kind = OptionKind::Input;
    else if (o.type == "camera")
      d.kind = OptionKind::Camera;
    else if (o.type == "output")
      d.kind = OptionKind::Output;
    else if (o.type == "dropdown") {
      d.kind = OptionKind::Choice;
      d.choices = o.choices;
    } else
      d.kind = OptionKind::Text;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<ActionDef> collect_actions(const records::JsonActions& actions) {
  std::vector<ActionDef> out;
  for (const auto& a : actions.actions) {
    if (a.id == "command") continue;
    const auto [group, label] = a.group_and_label();
    out.push_back(ActionDef{a.id, std::string(group), std::string(label), a.cmd,
                            options_from_json(a.options), std::nullopt});
  }
  return out;
}

std::vector<std::string> action_groups(std::span<const ActionDef> catalogue) {
  std::vector<std::string> out;
  for (const auto& a : catalogue)
    if (std::find(out.begin(), out.end(), a.group) == out.end()) out.push_back(a.group);
  return out;
}

std::string fill_command(const ActionDef& action, const Values& values) {
  std::vector<std::pair<std::string, std::string>> filled;
  filled.reserve(action.options.size());
  // A value that is present but empty stays empty; the default stands in only when the key is
  // absent. Keys in the map that name no option are ignored.
  for (const auto& o : action.options) {
    auto it = values.find(o.id);
    filled.emplace_back(o.id,
                        std::string(common::trim(it == values.end() ? o.default_ : it->second)));
  }
  const std::string text = records::fill_template(action.cmd, filled);
  // An empty value leaves no double blank, and none at either end.
  std::string out;
  // A blank is only noted at first and written when the next visible character arrives, so a
  // trailing run is dropped, and a leading one is never noted. With an empty camera, "PTZ {cam}
  // PAN {v}" becomes "PTZ PAN {v}". Line breaks count as white space too, so the result is a
  // single line.
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Walks both strings from the left, one placeholder a turn: the literal before it must match
// exactly, then the value runs up to the first occurrence of the next literal. "PTZ {cam} PAN {v}"
// against "PTZ PREVIEW PAN 0.5" yields cam = "PREVIEW". Matching is case-sensitive and never
// backtracks.
std::optional<Values> match_command(std::string_view tmpl, std::string_view text) {
  Values values;
  std::string_view t = tmpl, x = text;
  while (true) {
    if (t.empty()) {
      if (!common::trim(x).empty()) return std::nullopt;
      return values;
    }
    const auto open = t.find('{');
    if (open == std::string_view::npos) {
      if (!x.starts_with(t) || !common::trim(x.substr(t.size())).empty()) return std::nullopt;
      return values;
    }
    if (!x.starts_with(t.substr(0, open))) return std::nullopt;
    x.remove_prefix(open);
    const auto close = t.find('}', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = t.substr(open + 1, close - open - 1);
    t.remove_prefix(close + 1);
    const std::string_view literal = t.substr(0, t.find('{'));
    std::string_view value;
    // No literal follows before the template's end or the next placeholder, so this one takes all
    // the remaining text; a placeholder directly after it gets an empty value.
    if (literal.empty()) {
      value = x;
      x = {};
    } else {
      const auto at = x.find(literal);
      if (at == std::string_view::npos) return std::nullopt;
      value = x.substr(0, at);
      // The literal itself stays in the text, as the next turn compares and removes it.
      x.remove_prefix(at);
    }
    if (name != "v") values[std::string(name)] = std::string(common::trim(value));
  }
}

std::optional<records::Pick> pick_for_command(std::span<const ActionDef> catalogue,
                                              std::string_view command,
                                              std::optional<Range> range) {
  const std::string_view trimmed = common::trim(command);
  if (trimmed.empty() || has_line_break(trimmed)) return std::nullopt;
  const auto matches = control_ui::matching_actions(catalogue, trimmed);
  if (matches.empty()) return std::nullopt;
  // Best first: choices that fit, then the binding's exact range, then catalogue order.
  const auto rank = [&](const auto& m) {
    // Gives 0 to 3: an ill-fitting choice costs 2, more than the 1 that a differing range can. For
    // "PROMPT SPEED {v}" with the range (0, -300) the backward action ranks 0 and the other two
    // prompter speeds 1.
    return (choices_fit(*m.first, m.second) ? 0 : 2) +
           (range && m.first->range && *m.first->range == *range ? 0 : 1);
  };
  // min_element returns the first of equals, which is what makes catalogue order the last
  // tie-break.
  const auto best =
      std::min_element(matches.begin(), matches.end(),
                       [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return records::Pick{best->first->id, best->second};
}

const std::vector<ActionDef>& catalogue_for(const records::Action& action) {
  return std::holds_alternative<records::action::Value>(action) ? analog_actions()
                                                                : press_actions();
}

std::optional<records::Pick> pick_of(const records::Binding& binding) {
  // A kept pick is returned as it is, without looking it up in the catalogue or comparing it with
  // the command.
  if (binding.pick) return binding.pick;
  const std::string* text = command_text(binding.action);
  if (!text) return std::nullopt;
  std::optional<Range> range;
  if (const auto* v = std::get_if<records::action::Value>(&binding.action))
    range = Range{v->min, v->max};
  return pick_for_command(catalogue_for(binding.action), *text, range);
}

void apply_pick(records::Binding& binding, const records::Pick& pick, bool with_range) {
  // The catalogue is chosen by the action the binding has now, so the lookup must come before that
  // action is replaced below. The entry lies in a static catalogue, so the replacement does not
  // disturb it.
  const ActionDef* a = find(catalogue_for(binding.action), pick.action);
  if (!a) return;
  std::string cmd = fill_command(*a, pick.options);
  if (auto* v = std::get_if<records::action::Value>(&binding.action)) {
    v->lines = std::move(cmd);
    // Without `with_range` the binding keeps the ends it had. The first end goes to min even when
    // it is the larger number, which preserves a reversed control.
    if (with_range && a->range) {
      v->min = a->range->first;
      v->max = a->range->second;
    }
  } else {
    // A press action, or the T-bar given a press action in its place.
    binding.action = records::action::Press{std::move(cmd)};
  }
  binding.pick = pick;
}

}  // namespace control_actions

namespace control_ui {

using control_actions::ActionDef;

std::vector<std::pair<const ActionDef*, control_actions::Values>> matching_actions(
    std::span<const ActionDef> catalogue, std::string_view command) {
  std::vector<std::pair<const ActionDef*, control_actions::Values>> out;
  if (command.find_first_of("\r\n") != std::string_view::npos) return out;
  // Filling drops the blank before an empty last value, and "MASTER" alone then fails against
  // "MASTER {v}", whose literal ends in a blank. Putting one blank back lets the placeholder match
  // as empty.
  const std::string retry = std::string(common::trim(command)) + " ";
  for (const auto& a : catalogue) {
    auto m = control_actions::match_command(a.cmd, command);
    if (!m) m = control_actions::match_command(a.cmd, retry);
    if (m) out.emplace_back(&a, std::move(*m));
  }
  return out;
}

std::vector<records::Binding> standard_bindings() {
  namespace cond = records::condition;
  std::vector<records::Binding> out;
  const auto lit = [](records::Condition when) {
    return records::Feedback{std::move(when), 127, 0, 0};
  };
  const auto press = [](std::string label, std::string cmd,
                        std::optional<records::Feedback> feedback) {
    records::Binding b;
    b.action = records::action::Press{std::move(cmd)};
    b.label = std::move(label);
    b.feedback = std::move(feedback);
    return b;
  };
  // Each button's feedback watches the same "#n" that its command sends: n = 3 gives the label
  // "PGM 3", the command "PROGRAM #3" and a condition on program "#3".
  for (int n = 1; n <= 8; ++n)
    out.push_back(press(fmt::format("PGM {}", n), fmt::format("PROGRAM #{}", n),
                        lit(cond::Program{fmt::format("#{}", n)})));
  for (int n = 1; n <= 8; ++n)
    out.push_back(press(fmt::format("PVW {}", n), fmt::format("PREVIEW #{}", n),
                        lit(cond::Preview{fmt::format("#{}", n)})));
  out.push_back(press("CUT", "CUT", std::nullopt));
  out.push_back(press("AUTO", "AUTO", lit(cond::Transitioning{})));
  out.push_back(press("FTB", "FTB", lit(cond::Ftb{})));
  // The T-bar has no command text, so it is built without the press helper, and pick_of finds
  // nothing for it unless a pick is set.
  records::Binding tbar;
  tbar.action = records::action::TBar{};
  tbar.label = "T-bar";
  out.push_back(std::move(tbar));
  return out;
}

}  // namespace control_ui

}  // namespace qv::ui
