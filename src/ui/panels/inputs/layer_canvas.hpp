#pragma once
// The layer editor's canvas over an input's live picture: where every layer sits, and the mouse
// work on the selected one (drag inside to move, a corner to resize, a side to crop). The canvas
// only draws outlines, labels, handles and guides; the picture under it is the engine's own. It
// keeps one small drag state between pointer events and changes nothing itself: a change leaves
// as a select or set-layers message, and the next frame's view shows the result.
//
// Pure functions; GUI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "panels/inputs/layer_geometry.hpp"
#include "panels/inputs/layer_msg.hpp"
#include "panels/kit/drawings.hpp"
#include "qv/common/switcher.hpp"

namespace qv::ui::composite {

// One frame's canvas, built by the editor view: the layers (bottom first) with their source sizes
// and labels, the selection and the camera (centre and zoom; the identity for a plain input).
struct LayerCanvas {
  PreviewState picture;
  std::vector<std::string> labels;  // one per layer: its source's display name
  std::uint64_t input = 0;
};

struct LayerDrag {
  enum class Kind : std::uint8_t { None, Move, Resize, Crop };
  Kind kind = Kind::None;
  std::uint8_t handle = 0;  // resize: corner 0 top-left .. 3 bottom-left; crop: side 0 left .. 3
  std::size_t layer = 0;
  std::array<float, 2> press{};  // canvas coordinates
  common::Transform start;       // the layer's crop, centre and scale at the press
  bool operator==(const LayerDrag&) const = default;
};

struct PointerEvent {
  enum class Kind : std::uint8_t { Press, Move, Release };
  Kind kind = Kind::Move;
  bool left = true;    // only the left button counts
  float x = 0, y = 0;  // pixels on the canvas; may lie outside it while a drag runs
};

// A press sends layer_msg::SelectLayer, a drag layer_msg::SetLayers.
struct CanvasUpdate {
  std::optional<LayerMsg> request;
  bool redraw = false;
};

enum class CanvasCursor : std::uint8_t {
  Default,
  OpenHand,
  ClosedHand,
  DiagonalDown,  // top-left to bottom-right
  DiagonalUp,    // top-right to bottom-left
  Horizontal,
  Vertical,
};

// The outlines, handles, labels and (while moving) the centre guides on a W x H canvas.
draw::Drawing canvas_drawing(const LayerCanvas& canvas, const LayerDrag& drag, float width,
                             float height);

// One pointer event; `drag` is the canvas's own state between events.
CanvasUpdate canvas_update(const LayerCanvas& canvas, LayerDrag& drag, const PointerEvent& event,
                           float width, float height);

// The pointer's shape: the drag's while one runs, else what the pointer is over.
CanvasCursor canvas_cursor(const LayerCanvas& canvas, const LayerDrag& drag,
                           std::optional<std::array<float, 2>> pointer, float width, float height);

}  // namespace qv::ui::composite
