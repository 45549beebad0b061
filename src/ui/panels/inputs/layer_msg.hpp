#pragma once
// The layer editor's messages: each carries the input's whole new layer list (bottom first), so
// two edits between frames cannot undo each other. composite_ui::update applies them on the GUI
// thread.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qv/common/switcher.hpp"

namespace qv::ui {

namespace layer_msg {
// None: nothing selected.
struct SelectLayer {
  std::optional<std::size_t> layer;
  bool operator==(const SelectLayer&) const = default;
};
struct SetLayers {
  std::uint64_t input = 0;
  std::vector<common::CompositeLayer> layers;
  bool operator==(const SetLayers&) const = default;
};
// The list with the new layer last; it becomes the selection.
struct AddLayer {
  std::uint64_t input = 0;
  std::vector<common::CompositeLayer> layers;
  bool operator==(const AddLayer&) const = default;
};
struct RemoveLayer {
  std::uint64_t input = 0;
  std::vector<common::CompositeLayer> layers;
  bool operator==(const RemoveLayer&) const = default;
};
// The reordered list and the moved layer's new index, which the selection follows.
struct MoveLayer {
  std::uint64_t input = 0;
  std::vector<common::CompositeLayer> layers;
  std::size_t index = 0;
  bool operator==(const MoveLayer&) const = default;
};
// One layer's key; an index past the list changes nothing.
struct SetLayerKey {
  std::uint64_t input = 0;
  std::size_t layer = 0;
  std::optional<common::ChromaKey> key;
  bool operator==(const SetLayerKey&) const = default;
};
}  // namespace layer_msg

using LayerMsg = std::variant<layer_msg::SelectLayer, layer_msg::SetLayers, layer_msg::AddLayer,
                              layer_msg::RemoveLayer, layer_msg::MoveLayer, layer_msg::SetLayerKey>;

}  // namespace qv::ui
