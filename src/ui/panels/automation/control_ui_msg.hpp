#pragma once
// The control-surface messages: control movements from the hub, learning, the binding cards'
// and the Control surfaces page's edits, and profile export and import. control_ui applies them
// on the GUI thread.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qv/records/control.hpp"

namespace qv::ui {

// Which control map a message edits: the workstation's or the production's own.
enum class MapScope : std::uint8_t { Workstation, Production };

namespace learn {
struct Idle {
  bool operator==(const Idle&) const = default;
};
// One binding waits for its control.
struct One {
  MapScope scope = MapScope::Workstation;
  std::size_t index = 0;
  bool operator==(const One&) const = default;
};
// The switcher layout: ready-made bindings still waiting, the front one shown.
struct Layout {
  MapScope scope = MapScope::Workstation;
  std::deque<records::Binding> steps;
  bool operator==(const Layout&) const = default;
};
}  // namespace learn
using LearnState = std::variant<learn::Idle, learn::One, learn::Layout>;

namespace control_msg {
struct Moved {
  records::Control control;
  float value = 0;
};
struct Add {
  MapScope scope{};
};
struct Remove {
  MapScope scope{};
  std::size_t index = 0;
};
struct Learn {
  MapScope scope{};
  std::size_t index = 0;
};
struct StopLearning {};
// A text edit of one binding's field.
struct Edit {
  enum class Field : std::uint8_t {
    Label,
    Command,
    Min,
    Max,
    LightTarget,
    LedOn,
    LedOff,
    LedPreview
  };
  Field field = Field::Label;
  MapScope scope{};
  std::size_t index = 0;
  std::string text;
};
// 0 press, 1 value, 2 T-bar.
struct SetKind {
  std::uint8_t kind = 0;
  MapScope scope{};
  std::size_t index = 0;
};
struct ToggleInvert {
  MapScope scope{};
  std::size_t index = 0;
};
// 0 no light, 1 to 9 the conditions in their order.
struct SetLight {
  std::uint8_t choice = 0;
  MapScope scope{};
  std::size_t index = 0;
};
struct LearnLayout {
  MapScope scope{};
};
struct SkipStep {};
struct UseOwnMap {
  bool own = false;
};
struct PickGroup {
  MapScope scope{};
  std::size_t index = 0;
  std::string group;
};
struct PickAction {
  MapScope scope{};
  std::size_t index = 0;
  std::string id;
};
struct SetOption {
  MapScope scope{};
  std::size_t index = 0;
  std::string option;
  std::string value;
};
struct Export {
  MapScope scope{};
};
struct Import {
  MapScope scope{};
};
struct ClearAll {
  MapScope scope{};
};
// The file dialogs' answers (none: cancelled).
struct Exported {
  MapScope scope{};
  std::optional<std::string> path;
};
struct Imported {
  MapScope scope{};
  std::optional<std::string> path;
};
// The profile Imported named, read off the GUI thread: its text or why not.
struct ImportRead {
  MapScope scope{};
  std::string path;
  std::expected<std::string, std::string> text;
};
}  // namespace control_msg

using ControlUiMsg =
    std::variant<control_msg::Moved, control_msg::Add, control_msg::Remove, control_msg::Learn,
                 control_msg::StopLearning, control_msg::Edit, control_msg::SetKind,
                 control_msg::ToggleInvert, control_msg::SetLight, control_msg::LearnLayout,
                 control_msg::SkipStep, control_msg::UseOwnMap, control_msg::PickGroup,
                 control_msg::PickAction, control_msg::SetOption, control_msg::Export,
                 control_msg::Import, control_msg::ClearAll, control_msg::Exported,
                 control_msg::Imported, control_msg::ImportRead>;

}  // namespace qv::ui
