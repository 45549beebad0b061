#pragma once
// The few kinds the App keeps that its messages also carry: the main window's tabs, what a
// production action intends, and where a control API request's answer goes. Light, so that a
// header naming them needs none of the messages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv::api {
class ReplySender;
}

namespace qv::ui {

// Main-window tabs: 0 inputs, 1 audio, 2 outputs, 3 replay, 4 mixes, 5 ptz, 6 prompter.
enum class Tab : std::uint8_t { Inputs, Audio, Outputs, Replay, Mixes, Ptz, Prompter };

// What a production action intends once unsaved changes are settled.
enum class CloseIntent : std::uint8_t { New, Open, OpenFile, Quit };
struct Intent {
  CloseIntent kind = CloseIntent::Quit;
  std::optional<std::string> path;  // for OpenFile
  bool operator==(const Intent&) const = default;
};

// The unsaved-changes question's answers.
enum class UnsavedAnswerKind : std::uint8_t { Save, Discard, Cancel };

// The reply of a control API request being handled; none when nobody waits.
using ReplySlot = std::shared_ptr<api::ReplySender>;

}  // namespace qv::ui
