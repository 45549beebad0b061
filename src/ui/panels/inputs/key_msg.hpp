#pragma once
// The Key page's messages and the dropper's state: which key the page edits ("Key on"), and the
// colour pick from the picture (armed for an input's own key or a layer's key, the pointer's last
// point, the key it switched off). key_ui::update and key_ui::dropper apply them on the GUI
// thread.

#include <cstdint>
#include <optional>
#include <variant>

#include "qv/common/switcher.hpp"

namespace qv::ui::key_ui {

// An input's own key, keyed wherever the input is shown.
struct InputKey {
  std::uint64_t input = 0;
  bool operator==(const InputKey&) const = default;
};
// One layer's key in an input's layer list, keyed only inside that input.
struct LayerKey {
  std::uint64_t input = 0;
  std::size_t layer = 0;
  bool operator==(const LayerKey&) const = default;
};
using DropperTarget = std::variant<InputKey, LayerKey>;

// What the Key page edits: the input's own key, or the layer at `index`.
struct KeyOn {
  bool layer = false;
  std::size_t index = 0;
  bool operator==(const KeyOn&) const = default;
};

namespace dropper_msg {
struct Start {
  DropperTarget target;
};
// The pointer over the picture, in units of a 384 x 216 picture.
struct Move {
  float x = 0, y = 0;
};
struct Pick {};
}  // namespace dropper_msg
using DropperMsg = std::variant<dropper_msg::Start, dropper_msg::Move, dropper_msg::Pick>;

struct DropperState {
  DropperTarget target;
  float x = 0, y = 0;
  std::optional<common::ChromaKey> saved;  // an input's own key, off while the pick runs
};

}  // namespace qv::ui::key_ui
