#pragma once
// What a row of a source tile's menu does: the takes, preview, clip playback, a virtual set's
// shot, replacing the source, a new composite from the input, its settings and its removal.
// GUI thread.

#include <cstddef>
#include <cstdint>

namespace qv::ui {

struct InputsState;
struct PanelContext;

namespace inputs {

// The menu's rows by number, as `msg::InputMenuAction` carries them.
enum class InputActionKind : std::uint8_t {
  CutToProgram = 0,
  FadeToProgram = 1,
  DipToProgram = 2,
  MorphToProgram = 3,
  AutoToProgram = 4,
  Preview = 5,
  QuickPlay = 6,
  Loop = 7,
  PlayOnTake = 8,
  Restart = 9,
  Shot = 10,
  ReplaceWith = 11,
  NewComposite = 12,
  Settings = 13,
  Remove = 14,
};

struct InputAction {
  InputActionKind kind = InputActionKind::Preview;
  bool value = false;    // Loop and PlayOnTake: the new state
  std::size_t shot = 0;  // Shot: from 0
};

// `mix_frames`: the take panel's mix length, which the fades and the morph run for.
void tile_action(InputsState& panel, const PanelContext& ctx, std::uint32_t mix_frames,
                 std::uint64_t id, InputAction action);

}  // namespace inputs
}  // namespace qv::ui
