#pragma once
// The triggers editor's messages and its state in App (rules_panel). rules_ui applies them on
// the GUI thread; the definitions themselves live in the rules service.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/records/script.hpp"

namespace qv::ui {

// The When picker's choice: the trigger kinds with ON AIR and REC ALL split by direction.
using WhenKind = records::TriggerKind;

// An entry of an input picker.
struct InputChoice {
  std::string uid;
  std::string name;
  bool operator==(const InputChoice&) const = default;
};

// An entry of the "+ ADD ACTION…" picker.
struct QuickAction {
  std::string label;
  std::string command;
  bool operator==(const QuickAction&) const = default;
};

namespace rules_msg {
struct New {};
struct Select {
  std::size_t index = 0;
};
struct Delete {
  std::size_t index = 0;
};
struct Fire {
  std::size_t index = 0;
};
struct SetEnabled {
  std::size_t index = 0;
  bool on = false;
};
struct Rename {
  std::string text;
};
struct SetKind {
  WhenKind kind = WhenKind::Program;
};
struct PickInput {
  InputChoice choice;
};
struct SetWhenText {
  std::string text;
};
struct SetCommand {
  std::size_t index = 0;
  std::string text;
};
struct SetDelay {
  std::size_t index = 0;
  std::string text;
};
struct RemoveAction {
  std::size_t index = 0;
};
struct MoveActionUp {
  std::size_t index = 0;
};
struct AddAction {
  QuickAction action;
};
}  // namespace rules_msg

using RulesMsg =
    std::variant<rules_msg::New, rules_msg::Select, rules_msg::Delete, rules_msg::Fire,
                 rules_msg::SetEnabled, rules_msg::Rename, rules_msg::SetKind, rules_msg::PickInput,
                 rules_msg::SetWhenText, rules_msg::SetCommand, rules_msg::SetDelay,
                 rules_msg::RemoveAction, rules_msg::MoveActionUp, rules_msg::AddAction>;

// The open trigger's editor: texts as typed beside what the definitions hold.
struct RulesPanel {
  std::optional<std::size_t> selected;
  std::string name_text;
  std::optional<std::string> name_error;
  WhenKind kind = WhenKind::Program;
  std::optional<InputChoice> picked_input;
  std::string when_text;
  std::optional<std::string> when_error;
  std::vector<std::optional<std::string>> action_errors;  // one per action of the open trigger
  bool operator==(const RulesPanel&) const = default;
};

}  // namespace qv::ui
