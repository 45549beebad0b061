#pragma once
// The ready-made actions a control-surface binding can be set from: the press catalogue (the
// built-in actions document, companion/src/actions.json) and the analog catalogue of value
// actions for faders, pedals and sticks. Each action is a command template with named options;
// filling a template gives the binding's command and matching a stored command finds the action
// (and option values) it stands for.
//
// Both catalogues are built once, on first use, from any thread, and are shared read-only
// afterwards. The functions over bindings run on the GUI thread.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/records/actions.hpp"
#include "qv/records/control.hpp"

namespace qv::ui {

namespace control_actions {

enum class OptionKind { Source, Input, Camera, Output, Choice, Text };

struct OptionDef {
  std::string id;  // its placeholder in the template
  std::string label;
  std::string default_;  // empty when the action gives none
  OptionKind kind = OptionKind::Text;
  std::vector<std::pair<std::string, std::string>> choices;  // Choice only: (value, label)
  bool operator==(const OptionDef&) const = default;
};

// (value at the control's low end, value at its high end); the low end may be the larger.
using Range = std::pair<float, float>;

struct ActionDef {
  std::string id;
  std::string group;
  std::string label;
  std::string cmd;  // "{name}" marks an option, "{v}" the control's value
  std::vector<OptionDef> options;
  std::optional<Range> range;  // analog actions only
  bool operator==(const ActionDef&) const = default;
};

using Values = std::map<std::string, std::string>;

const std::vector<ActionDef>& press_actions();
const std::vector<ActionDef>& analog_actions();

// The document's actions as catalogue entries, without the free-text "command" action (the
// settings offer "Custom command" for that).
std::vector<ActionDef> collect_actions(const records::JsonActions& actions);
std::vector<OptionDef> options_from_json(std::span<const records::JsonOpt> options);

// The distinct groups in order of first appearance.
std::vector<std::string> action_groups(std::span<const ActionDef> catalogue);

// The template with each option's value (trimmed; its default when `values` has none) in place,
// white-space runs collapsed to single blanks. Unknown placeholders, "{v}" among them, stay.
std::string fill_command(const ActionDef& action, const Values& values);

// The option values that make `text` an instance of `tmpl` ("{v}" consumes without recording).
std::optional<Values> match_command(std::string_view tmpl, std::string_view text);

// The action a stored command stands for, or none (an empty or several-line command, or no
// match). Of several matches the first whose choice options all hold one of their choices wins
// over the others, then one whose range equals `range`, then catalogue order.
std::optional<records::Pick> pick_for_command(std::span<const ActionDef> catalogue,
                                              std::string_view command, std::optional<Range> range);

// Value bindings use the analog catalogue, every other binding the press catalogue.
const std::vector<ActionDef>& catalogue_for(const records::Action& action);
// The binding's kept pick, else the one its command matches; none for the T-bar.
std::optional<records::Pick> pick_of(const records::Binding& binding);
// Sets the binding's command from the picked action (and, with `with_range`, a value action's
// range); a key the catalogue lacks changes nothing.
void apply_pick(records::Binding& binding, const records::Pick& pick, bool with_range);

}  // namespace control_actions

namespace control_ui {

// Every action whose template the command matches (also once more trimmed with a blank after
// it), in catalogue order, with the values each match yields.
std::vector<std::pair<const control_actions::ActionDef*, control_actions::Values>> matching_actions(
    std::span<const control_actions::ActionDef> catalogue, std::string_view command);

// PGM 1-8, PVW 1-8, CUT, AUTO, FTB and the T-bar, none with a control yet.
std::vector<records::Binding> standard_bindings();

}  // namespace control_ui

}  // namespace qv::ui
