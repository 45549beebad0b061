#pragma once
// The triggers editor of Production Settings: its messages change the rules service's list
// (copy, change, hand back) and App.rules_panel; its view is a display-free model the shell
// draws, built afresh from the service and the panel on every frame. GUI thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panels/automation/rules_msg.hpp"
#include "qv/records/script.hpp"

namespace qv::script {
class Rules;
class Scripts;
}  // namespace qv::script

namespace qv::ui {
struct InputEntry;
struct PanelContext;
struct Services;
}  // namespace qv::ui

namespace qv::ui::rules_ui {

inline constexpr std::string_view kApiReference = "https://varek.tv/switcher/guide/api";

void update(RulesPanel& panel, const PanelContext& ctx, RulesMsg message);

// The services as the App holds them; none while they do not run.
const script::Rules* rules_of(const Services& services);
const script::Scripts* scripts_of(const Services& services);

// The 23 entries of "+ ADD ACTION…", in order.
std::span<const QuickAction> quick_actions();
// The 13 When kinds in picker order.
std::span<const WhenKind> when_kinds();
std::size_t kind_index(WhenKind kind);

// The editor's fields of a trigger: its kind, the input it names, its text.
struct WhenFields {
  WhenKind kind = WhenKind::Program;
  std::optional<std::string> input;
  std::string text;
  bool operator==(const WhenFields&) const = default;
};
WhenFields to_fields(const records::Trigger& trigger);

// The input pickers' entries: the inputs that are not the profanity delay's, in strip order.
std::vector<InputChoice> input_choices(const std::vector<InputEntry>& inputs);
// The trigger in one line, inputs named as the App knows them.
std::string describe(const std::vector<InputEntry>& inputs, const records::Trigger& trigger);
// "%H:%M" of the local time now.
std::string local_hh_mm();

// What the second field of a When row is.
enum class WhenField : std::uint8_t { None, Input, Text };
WhenField when_field(WhenKind kind);
// "super number", "seconds", "HH:MM"; empty for the others.
std::string_view when_placeholder(WhenKind kind);

// An input picker: the entries, the one shown, and the text shown when the picked input is not
// among them (its uid, or the name it was picked under).
struct InputPicker {
  std::vector<InputChoice> entries;
  std::optional<std::size_t> shown;
  std::optional<std::string> missing;
  bool operator==(const InputPicker&) const = default;
};
InputPicker input_picker(const std::vector<InputEntry>& inputs,
                         const std::optional<InputChoice>& picked);

struct TriggerRow {
  std::size_t index = 0;
  bool enabled = false;
  std::string toggle;  // "ON" / "OFF"
  std::string name;    // the mark and the name
  bool open = false;
  std::string summary;
  bool dim = false;
  bool running = false;
  std::optional<std::string> last_error;  // "Last time: …"
  bool operator==(const TriggerRow&) const = default;
};

struct ActionRow {
  std::size_t index = 0;
  std::string number;  // "1."
  std::string delay;   // empty for 0
  std::string command;
  std::optional<std::string> error;
  bool operator==(const ActionRow&) const = default;
};

struct EditorView {
  std::size_t index = 0;
  std::string name_text;
  std::optional<std::string> name_error;
  WhenKind kind = WhenKind::Program;
  WhenField field = WhenField::None;
  std::string placeholder;
  std::string when_text;
  InputPicker inputs;
  std::optional<std::string> when_error;  // "Not changed yet: …"
  std::vector<ActionRow> actions;
  bool operator==(const EditorView&) const = default;
};

struct TriggersView {
  std::vector<TriggerRow> rows;
  std::optional<EditorView> editor;  // under the row of its index
  bool operator==(const TriggersView&) const = default;
};

TriggersView view(const RulesPanel& panel, const script::Rules* rules,
                  const std::vector<InputEntry>& inputs);

// The panel's fixed texts.
std::string help_text();
std::string reference_line();

}  // namespace qv::ui::rules_ui
