#pragma once
// The take panel's buttons: six custom ones and the T-bar's own, each a label and what a press
// does.

#include <string>
#include <variant>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/switcher.hpp"

namespace qv::records {

namespace take_action {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Transition {
  common::Transition transition;
  friend bool operator==(const Transition&, const Transition&) = default;
};
struct Commands {
  std::string text;  // command text, ";" between commands
  friend bool operator==(const Commands&, const Commands&) = default;
};
}  // namespace take_action

using TakeAction = std::variant<take_action::None, take_action::Transition, take_action::Commands>;

struct TakeButton {
  std::string label;
  TakeAction action = take_action::None{};

  // Six blank buttons.
  static std::vector<TakeButton> default_list();
  // "FADE": a 25-frame mix.
  static TakeButton default_fade();

  friend bool operator==(const TakeButton&, const TakeButton&) = default;
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::TakeAction);
QV_JSON_TABLE_CODEC(records::TakeButton);

}  // namespace qv::json
