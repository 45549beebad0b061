#pragma once
// What a control-surface event means to the switcher: a control's readable label, presses found
// on rising values, and the command text of a binding's action for a value.
//
// Plain values; the GUI thread owns its Edges.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qv/records/control.hpp"

namespace qv::control {

using records::Control;

// One movement of a control, a value from 0 to 1 (a release or note-off is 0).
struct ControlEvent {
  Control control;
  float value = 0;
  friend bool operator==(const ControlEvent&, const ControlEvent&) = default;
};

struct ControlHash {
  std::size_t operator()(const Control& c) const noexcept;
};

// "Pads · ch 10 · note 36", "Pads · ch 1 · CC 7", "Pads · ch 1 · pitch bend", "Pad 1 · A (bottom)".
std::string label(const Control& control);
// The display name of a gamepad input ("South" → "A (bottom)"); others unchanged.
std::string_view control_name(std::string_view input);

// The last value seen per control: a press is a rise to 0.5 or more from below 0.5 (or from
// nothing).
class Edges {
 public:
  // Whether this event is a press, and its value.
  std::pair<bool, float> update(const ControlEvent& event);

 private:
  std::unordered_map<Control, float, ControlHash> last_;
};

// The command text of the action at value x: Press its text, Value its lines with every "{v}"
// replaced by min + clamp(x) × (max − min) with two decimals (a tie rounds away from zero), TBar
// nothing.
std::optional<std::string> command_for(const records::Action& action, float x);

}  // namespace qv::control
