#pragma once
// The input dialog's Layers page as a display-free model: the live picture's size with the layer
// canvas over it, the layer list with its sources and order, a virtual set's shots and camera,
// and the selected layer's presets and slider rows. Built every frame from the panel's state,
// the GUI's inputs and the engine; every
// change leaves as a LayerMsg (or a virtual-set message) carrying the input's whole new list,
// and composite_ui::update stores it in the engine. GUI thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/message.hpp"
#include "panels/inputs/layer_canvas.hpp"
#include "panels/inputs/layer_msg.hpp"
#include "panels/kit/button_looks.hpp"
#include "qv/common/switcher.hpp"

namespace qv::ui {

class EnginePort;
struct InputEntry;
struct InputsState;
struct PanelContext;

namespace composite_ui {

inline constexpr const char* kLayersCaption = "LAYERS (bottom first)";
inline constexpr const char* kNoLayers =
    "No layers yet: ADD LAYER, then drag it into place in the preview.";
inline constexpr const char* kNothingSelected =
    "Select a layer (click it in the preview or its number) to place it.\n\nDrag inside a layer "
    "to move it, a corner (amber) to resize it, an edge (white) to crop that side.";
inline constexpr const char* kPageNote =
    "Transparent where no layer covers, so it works as a super too. Inputs inside a composite on "
    "air tally as on air.";
inline constexpr const char* kSetNote =
    "Layers are placed in the set (the wide shot) whatever the camera shows. Move: how long the "
    "camera takes between shots (0: cut).";

// The pixel size of a layer's source: an input's negotiated picture, else the house format.
std::pair<std::uint32_t, std::uint32_t> source_size(const EnginePort& engine,
                                                    const std::vector<InputEntry>& inputs,
                                                    const common::BusSource& source);
// A composite's list through the composite's own layers, any other input's through its input
// layers (where a list of only itself, full frame, counts as none).
void store_layers(EnginePort& engine, std::uint64_t id, std::vector<common::CompositeLayer> layers);
// The output picture's aspect (a composite's own size, else the house format's).
float frame_aspect(const EnginePort& engine, std::uint64_t id);
// The live picture's size for an aspect: 640 wide, or 560 high when portrait.
std::pair<int, int> picture_size(float aspect);

// The source drop-down: colour bars, then every input without a composite layer list of its own.
struct SourceChoice {
  std::string label;
  common::BusSource source;
};
std::vector<SourceChoice> source_choices(const EnginePort& engine,
                                         const std::vector<InputEntry>& inputs);

// The eight placement presets, in two rows of four (the third and fourth follow the frame's
// orientation), for a frame of aspect `frame` and a source of aspect `source`.
struct Preset {
  std::string label;
  common::Transform placement;  // centre, scale and crop
};
std::array<Preset, 8> presets(float frame, float source);
// The layer's crop, centre and scale already are the preset's, exactly.
bool preset_lit(const Preset& preset, const common::Transform& transform);

inline constexpr Rgba kGreen{0.20f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba kAmber{0.95f, 0.65f, 0.15f, 1.0f};
inline constexpr Rgba kRed{0.88f, 0.14f, 0.14f, 1.0f};
inline constexpr Rgba kDarkGrey{0.20f, 0.20f, 0.24f, 1.0f};

struct Chip {
  std::string label;
  Rgba accent = kDarkGrey;
  bool lit = false;
  bool enabled = true;
  Message message = msg::Nothing{};
};

struct Slider {
  std::string label;
  float min = 0, max = 1, step = 0.001f, value = 0;
  std::string value_text;
  std::function<Message(float)> on_value;
};

struct LayerRow {
  Chip number;                        // "{index + 1}", lit when selected
  std::optional<std::size_t> chosen;  // in the page's source choices
  std::string shown;                  // the source's label when it is not among them
  std::function<Message(std::size_t)> on_choice;
  Chip raise, lower, remove;  // "↑", "↓", "✕"; a dimmed arrow does nothing
};

struct Placement {
  std::string caption;  // "LAYER {} · {}"
  Chip reset_layer;
  std::array<Chip, 4> first_row, second_row;
  std::vector<Slider> position;  // X, Y, Scale
  std::vector<Slider> crop;      // Left, Top, Right, Bottom
  std::vector<Slider> mix;       // Opacity
  Chip reset_crop;
};

struct ShotRow {
  std::size_t index = 0;
  std::string name;
  std::function<Message(std::string)> on_text;
  std::optional<Chip> update;  // "UPDATE {name}" while the camera has moved off the shot
  Chip remove;                 // "✕ REMOVE"
};

struct VirtualSetSection {
  Chip add_shot;  // "+ ADD SHOT"
  std::vector<Chip> shots;
  std::array<Slider, 4> camera;  // Zoom, Pan, Tilt, Move
  std::optional<ShotRow> shot;
};

struct LayersPage {
  std::uint64_t input = 0;
  int picture_width = 640, picture_height = 360;
  composite::LayerCanvas canvas;
  std::vector<std::string> choices;    // the source drop-down's labels
  Chip add_layer;                      // "+ ADD LAYER"
  std::vector<LayerRow> rows;          // empty: kNoLayers
  std::optional<Placement> placement;  // none: kNothingSelected
  std::optional<VirtualSetSection> virtual_set;
};

LayersPage layers_page(const InputsState& panel, const std::vector<InputEntry>& inputs,
                       const EnginePort& engine, std::uint64_t id,
                       const std::vector<common::CompositeLayer>& layers);

void update(InputsState& panel, const PanelContext& ctx, const LayerMsg& message);

}  // namespace composite_ui

namespace inputs {
// The layers the Layers and Key pages edit: a composite's layers, else the input's own list,
// else one full-frame layer of the input itself.
std::vector<common::CompositeLayer> editable_layers(const EnginePort& engine, std::uint64_t id);
}  // namespace inputs

}  // namespace qv::ui

namespace qv::ui {

namespace composite {
// What the virtual-set editor's camera rows post for a slider value: the camera clamped, the
// move time in tenths.
common::Camera camera_zoomed(const common::Camera& camera, float zoom);
common::Camera camera_panned(const common::Camera& camera, float x);
common::Camera camera_tilted(const common::Camera& camera, float y);
float move_seconds(float seconds);
}  // namespace composite

}  // namespace qv::ui
