#pragma once
// The take-button editor dialog as a display-free model: the label, the action (nothing, a
// transition or commands), the command text with its presets and the first line that does not
// parse, or the transition section (panels/take/take.hpp). The Qt dialog draws it every frame.
// GUI thread; reads what EditorReads names, changes nothing.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/modal_kinds.hpp"
#include "panels/take/take.hpp"

namespace qv::api {
struct ParseContext;
}

namespace qv::ui {
struct App;
}

namespace qv::ui::take {

// What the editor reads: the dialog open and the button it edits, the take panel, the house
// rate, the inputs, and the commands' parse context (asked for only when there is a line).
struct EditorReads {
  std::optional<Modal> modal;
  std::uint64_t modal_input = 0;
  const TakeState& panel;
  common::FrameRate rate;
  const std::vector<InputEntry>& inputs;
  std::function<api::ParseContext()> command_context;
};
// The App's, as the editor reads them.
EditorReads editor_reads(const App& app);

struct ButtonEditor {
  std::string title;  // "Take button 3", "T-bar button"
  std::size_t index = 0;
  std::string label;                // the label field's text
  std::uint8_t action = 0;          // 0 none, 1 transition, 2 commands
  std::vector<Chip> actions;        // NOTHING, TRANSITION, COMMANDS
  std::optional<std::string> note;  // what a button without an action does
  // A commands action: its text, the preset chips, and the first line that does not parse.
  std::optional<std::string> commands;
  std::vector<Chip> presets;
  std::optional<std::string> command_error;
  // A transition action: the caption over it, its section, and the transition edited.
  std::optional<std::string> caption;
  std::optional<TransitionEditor> transition;
  std::optional<common::Transition> edited;
  Message save = msg::Nothing{};
};

// The dialog while the take-button editor is open; none otherwise.
std::optional<ButtonEditor> button_editor_view(const EditorReads& r);
// The first of the text's lines (cut at ";" and line feeds) that does not parse:
// "{line}: {error}".
std::optional<std::string> check_commands(const std::function<api::ParseContext()>& context,
                                          std::string_view text);

inline constexpr std::string_view kNoActionNote =
    "Pressing it does nothing until it has an action.";
inline constexpr std::string_view kCommandsHint = "e.g. super 2 toggle   ·   preview 3; auto";
inline constexpr std::string_view kTBarCaption = "Transition — also what the T-bar runs";

}  // namespace qv::ui::take

namespace qv::ui {

namespace take {

enum class TransitionChoice : std::uint8_t {
  Mix = 0,
  Dip = 1,
  WipeRight = 2,
  WipeDown = 3,
  WipeCorner = 4,
  Iris = 5,
  Box = 6,
  Morph = 7,
  Stinger = 8,
};

std::string_view transition_text(TransitionChoice choice);

struct CommandPreset {
  std::string_view label;
  std::string_view command;
  bool operator==(const CommandPreset&) const = default;
};
std::span<const CommandPreset> command_presets();

}  // namespace take

}  // namespace qv::ui
