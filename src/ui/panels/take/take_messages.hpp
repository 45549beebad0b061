#pragma once
// The take panel's: the transitions, the T-bar, the take buttons and their editor, the stinger. A
// Message carries one of these in `msg::TakeMessage`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "panels/take/stinger_msg.hpp"
#include "qv/common/switcher.hpp"

namespace qv::ui {

namespace msg {

struct TakeMix {};
struct TakeMorph {};
struct TBarMoved {
  float position = 0.0f;
};
struct RunTakeButton {
  std::size_t index = 0;
};
// The duration dialog's target: 10 FADE, 11 MORPH, anything else fade to black.
struct SetTakeFrames {
  std::uint32_t frames = 0;
  std::uint64_t which = 0;
};
struct ShowTakeButtonMenu {
  std::optional<std::size_t> index;
};
struct EditTakeButton {
  std::size_t index = 0;
};
struct SetTakeButtonLabel {
  std::string text;
};
struct SetTakeButtonCommands {
  std::string text;
};
struct SaveTakeButton {
  std::size_t index = 0;
};
// Clear take button k (0 to 5), or make the main transition button (9) a plain FADE again.
struct ResetTakeButton {
  std::size_t index = 0;
};
// Edits of the take-button editor's copy being worked on.
struct TakeAction {
  std::uint8_t kind = 0;  // 0 none, 1 transition, 2 commands
};
struct TransitionStyle {
  std::uint8_t style = 0;
};
struct SetTransition {
  common::Transition transition;
};
struct TakePreset {
  std::string label;
  std::string text;
};
struct Stinger {
  StingerMsg msg;
};

using TakeMessage =
    std::variant<TakeMix, TakeMorph, TBarMoved, RunTakeButton, SetTakeFrames, ShowTakeButtonMenu,
                 EditTakeButton, SetTakeButtonLabel, SetTakeButtonCommands, SaveTakeButton,
                 ResetTakeButton, TakeAction, TransitionStyle, SetTransition, TakePreset, Stinger>;

}  // namespace msg

}  // namespace qv::ui
