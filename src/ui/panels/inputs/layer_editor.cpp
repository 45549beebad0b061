/*
 * Builds one frame's Layers page from the panel's selection, the input list and the engine, then
 * applies the messages its controls send. A control that edits layers holds a copy of the list
 * from the moment the page was built, changes that copy and sends it whole, so building the page
 * writes nothing to the engine. update() passes the list to store_layers() and then adjusts the
 * selection in the panel state. The selection is an index, so it has to follow whatever adding,
 * removing or reordering did to the list.
 */
#include "panels/inputs/layer_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/inputs/add_source.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/settings.hpp"

namespace qv::ui {
namespace composite_ui {

namespace {

using common::CompositeLayer;
using common::Transform;

// A height of 0 counts as 1, which avoids a division by zero. A size of 0 x 0 gives 0, which
// presets() and picture_size() replace with 16:9.
float aspect_of(std::pair<std::uint32_t, std::uint32_t> size) {
  return static_cast<float>(size.first) /
         static_cast<float>(std::max<std::uint32_t>(size.second, 1));
}

// The width of a source's visible rectangle with `crop`, centred at scale 1.
float fit_width(float frame, float source, const std::array<float, 4>& crop) {
  // Only the crop is set, so the result is the width at the default scale. presets() takes its
  // reciprocal as the scale at which the cropped source spans the frame's width.
  Transform t;
  t.crop = crop;
  // Only the source's shape matters here.
  const auto h = 1u << 20;
  // The aspect becomes a whole-number size 2^20 rows high, so rounding hardly matters: 16:9 gives
  // 1864135 columns. The width is raised to at least 1 below.
  const auto w = static_cast<std::uint32_t>(std::lround(source * static_cast<float>(h)));
  const auto r = engine::layer::fit(std::max(w, 1u), h, t, frame).dst;
  return r[2] - r[0];
}

Transform placement(float x, float y, float scale, std::array<float, 4> crop = {}) {
  Transform t;
  t.x = x;
  t.y = y;
  t.scale = scale;
  t.crop = crop;
  return t;
}

// A crop that trims the source (aspect s) to the aspect `to`: at the sides when the source is
// wider, else at top and bottom.
std::array<float, 4> crop_to(float to, float s) {
  // A 16:9 source trimmed to a square loses (1 - 0.5625) / 2 = 0.21875 on the left and again on
  // the right. The 0.49 limit always leaves a strip of the source, so an extreme ratio is only
  // approached.
  if (to < s) {
    const float c = std::clamp((1 - to / s) / 2, 0.0f, 0.49f);
    return {c, 0, c, 0};
  }
  // A 4:3 source trimmed to 16:9 loses (1 - 0.75) / 2 = 0.125 at the top and at the bottom. Equal
  // aspects also come here and give no crop.
  const float c = std::clamp((1 - s / to) / 2, 0.0f, 0.49f);
  return {0, c, 0, c};
}

bool has_own_layers(const EnginePort& engine, const std::vector<InputEntry>& inputs,
                    std::uint64_t id) {
  // With an engine handle its settings decide; the entry's kind is the fallback without one. An id
  // that is not in the list then counts as having no layers.
  if (auto e = engine.handle()) return e->settings().layers(id).has_value();
  const auto* entry = find_input(inputs, id);
  return entry && entry->shared->kind() == common::InputKind::Composite;
}

Message wrap(LayerMsg m) { return msg::Layers{std::move(m)}; }

// Copies just the four values a preset defines, the same four preset_lit() compares; the rest of
// the layer stays as it was. The index must be valid.
std::vector<CompositeLayer> with_transform(std::vector<CompositeLayer> layers, std::size_t i,
                                           const Transform& t) {
  auto& target = layers[i].transform;
  target.x = t.x;
  target.y = t.y;
  target.scale = t.scale;
  target.crop = t.crop;
  return layers;
}

// One slider row that edits one value of layer i. `set` writes the value into a copy of the layer,
// and the page rebuilt on a later frame shows the stored result.
Slider layer_slider(std::uint64_t id, const std::vector<CompositeLayer>& layers, std::size_t i,
                    std::string label, float min, float max, float step, float value,
                    std::string text, std::function<void(CompositeLayer&, float)> set) {
  Slider s{std::move(label), min, max, step, value, std::move(text), {}};
  s.on_value = [id, layers, i, set = std::move(set)](float v) {
    // Each call starts again from the captured list, so repeated calls during one drag do not add
    // up. The list is sent whole and replaces whatever is stored by then.
    auto next = layers;
    set(next[i], v);
    return wrap(layer_msg::SetLayers{id, std::move(next)});
  };
  return s;
}

std::string percent(float v) { return fmt::format("{:.0f} %", v * 100); }

Placement placement_of(const EnginePort& engine, const std::vector<InputEntry>& inputs,
                       std::uint64_t id, const std::vector<CompositeLayer>& layers, std::size_t i,
                       float frame) {
  const auto& layer = layers[i];
  const auto& t = layer.transform;
  Placement p;
  p.caption = fmt::format("LAYER {} · {}", i + 1, source_display_name(inputs, layer.source));

  // The source and the layer's place in the list survive a reset; placement, opacity and key go
  // back to their defaults.
  auto reset = layers;
  reset[i].transform = Transform{};
  reset[i].opacity = 1;
  reset[i].chroma.reset();
  p.reset_layer = {"RESET LAYER", kDarkGrey, false, true,
                   wrap(layer_msg::SetLayers{id, std::move(reset)})};

  // FILL and the portrait halves depend on the source's shape, so the presets are worked out anew
  // for each layer and frame.
  const auto chips = presets(frame, aspect_of(source_size(engine, inputs, layer.source)));
  for (std::size_t k = 0; k < chips.size(); ++k) {
    Chip c{chips[k].label, kAmber, preset_lit(chips[k], t), true,
           wrap(layer_msg::SetLayers{id, with_transform(layers, i, chips[k].placement)})};
    (k < 4 ? p.first_row[k] : p.second_row[k - 4]) = std::move(c);
  }

  p.position.push_back(layer_slider(id, layers, i, "X", 0, 1, 0.001f, t.x,
                                    fmt::format("{:.3f}", t.x),
                                    [](CompositeLayer& l, float v) { l.transform.x = v; }));
  p.position.push_back(layer_slider(id, layers, i, "Y", 0, 1, 0.001f, t.y,
                                    fmt::format("{:.3f}", t.y),
                                    [](CompositeLayer& l, float v) { l.transform.y = v; }));
  // A stored scale above 4 is shown as 400 %, the slider's end. The layer keeps its larger value
  // until the slider is moved.
  const float scale = std::min(t.scale, 4.0f);
  p.position.push_back(layer_slider(id, layers, i, "Scale", 0.03f, 4, 0.001f, scale, percent(scale),
                                    [](CompositeLayer& l, float v) { l.transform.scale = v; }));
  // The order must match the indices of Transform::crop, because k picks both the label and the
  // side.
  static constexpr const char* kSides[] = {"Left", "Top", "Right", "Bottom"};
  for (std::size_t k = 0; k < 4; ++k) {
    // At most 0.49 per side means two opposite sides together still leave 0.02 of the source
    // visible.
    p.crop.push_back(layer_slider(id, layers, i, kSides[k], 0, 0.49f, 0.002f, t.crop[k],
                                  percent(t.crop[k]),
                                  [k](CompositeLayer& l, float v) { l.transform.crop[k] = v; }));
  }
  p.mix.push_back(layer_slider(id, layers, i, "Opacity", 0, 1, 0.01f, layer.opacity,
                               percent(layer.opacity),
                               [](CompositeLayer& l, float v) { l.opacity = v; }));

  // Clears the four crop values only; centre and scale stay where the user put them.
  auto uncropped = layers;
  uncropped[i].transform.crop = {0, 0, 0, 0};
  p.reset_crop = {"RESET CROP", kDarkGrey, false, true,
                  wrap(layer_msg::SetLayers{id, std::move(uncropped)})};
  return p;
}

// The tolerance equals the camera sliders' step, so a zoom of 1.5004 still counts as the shot's
// 1.5 while 1.502 does not. This decides whether the UPDATE chip appears.
bool camera_moved(const common::Camera& a, const common::Camera& b) {
  return std::abs(a.zoom - b.zoom) > 0.001f || std::abs(a.x - b.x) > 0.001f ||
         std::abs(a.y - b.y) > 0.001f;
}

VirtualSetSection set_section(const EnginePort& engine, std::uint64_t id,
                              const engine::VirtualSet& set, const common::Camera& camera) {
  using namespace vset_msg;
  VirtualSetSection v;
  v.add_shot = {"+ ADD SHOT", kGreen, false, true, msg::Vset{AddShot{id}}};
  for (std::size_t k = 0; k < set.shots.size(); ++k)
    v.shots.push_back(
        {set.shots[k].name, kRed, set.current == k, true, msg::Vset{TakeShot{id, k}}});

  // `moved` turns one slider value into a complete camera. The callbacks below capture the camera
  // as it was at build time, so the two values not being dragged are sent along with the new one.
  auto camera_row = [&](std::string label, float min, float max, float value, std::string text,
                        std::function<common::Camera(float)> moved) {
    Slider s{std::move(label), min, max, 0.001f, value, std::move(text), {}};
    s.on_value = [id, moved = std::move(moved)](float x) {
      return Message(msg::Vset{SetCamera{id, moved(x)}});
    };
    return s;
  };
  v.camera[0] = camera_row("Zoom", 1, 4, camera.zoom, fmt::format("{:.2f}×", camera.zoom),
                           [camera](float z) { return composite::camera_zoomed(camera, z); });
  v.camera[1] = camera_row("Pan", 0, 1, camera.x, fmt::format("{:.3f}", camera.x),
                           [camera](float x) { return composite::camera_panned(camera, x); });
  v.camera[2] = camera_row("Tilt", 0, 1, camera.y, fmt::format("{:.3f}", camera.y),
                           [camera](float y) { return composite::camera_tilted(camera, y); });
  const auto rate = engine.format().frame_rate();
  // Both guards keep the division finite: a zero denominator counts as 1, and a rate below 1 frame
  // per second counts as 1. At 50 frames per second, 75 move frames show as 1.5 s.
  const double fps = static_cast<double>(rate.num) / static_cast<double>(std::max(rate.den, 1u));
  const auto move = static_cast<float>(set.move_frames / std::max(fps, 1.0));
  Slider m{"Move", 0, 4, 0.001f, move, fmt::format("{:.1f} s", move), {}};
  m.on_value = [id](float s) {
    // The slider moves in thousandths, but what is sent is rounded to tenths.
    return Message(msg::Vset{SetMoveTime{id, composite::move_seconds(s)}});
  };
  v.camera[3] = std::move(m);

  // The current shot may be unset or lie past the end of the list; the page then has no shot row.
  if (set.current && *set.current < set.shots.size()) {
    const auto k = *set.current;
    const auto& shot = set.shots[k];
    ShotRow row;
    row.index = k;
    row.name = shot.name;
    // The shot is addressed by its index at build time, as in the other shot messages, not by its
    // name.
    row.on_text = [id, k](std::string text) {
      return Message(msg::Vset{RenameShot{std::move(text), id, k}});
    };
    if (camera_moved(camera, shot.camera))
      row.update = Chip{fmt::format("UPDATE {}", shot.name), kAmber, true, true,
                        msg::Vset{StoreShot{id, k}}};
    row.remove = {"✕ REMOVE", kDarkGrey, false, true, msg::Vset{RemoveShot{id, k}}};
    v.shot = std::move(row);
  }
  return v;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> source_size(const EnginePort& engine,
                                                    const std::vector<InputEntry>& inputs,
                                                    const common::BusSource& source) {
  // The house format is the answer for colour bars, for an id that is not in the list, and for an
  // input whose picture is unknown or has a zero side.
  const auto house = engine.format();
  if (const auto* in = std::get_if<common::bus_source::Input>(&source)) {
    if (const auto* e = find_input(inputs, in->id)) {
      if (const auto picture = e->shared->info().picture;
          picture && picture->width && picture->height)
        return {picture->width, picture->height};
    }
  }
  return {house.width, house.height};
}

void store_layers(EnginePort& engine, std::uint64_t id, std::vector<CompositeLayer> layers) {
  // While there is a handle, the list goes to its settings and the port's own set_layers() is
  // skipped. Just one branch runs, so the list is moved from once.
  if (auto e = engine.handle()) {
    auto settings = e->settings();
    if (settings.layers(id))
      settings.set_layers(id, std::move(layers));
    else
      settings.set_input_layers(id, std::move(layers));
    return;
  }
  engine.set_layers(id, std::move(layers));
}

// The canvas size is asked for first; without a handle, or when the input has no canvas size, the
// house format decides.
float frame_aspect(const EnginePort& engine, std::uint64_t id) {
  if (auto e = engine.handle())
    if (auto size = e->settings().canvas_size(id)) return aspect_of(*size);
  const auto house = engine.format();
  return aspect_of({house.width, house.height});
}

std::pair<int, int> picture_size(float aspect) {
  // Written as a negation so that NaN is caught along with zero and negative values.
  if (!(aspect > 0)) aspect = 16.0f / 9.0f;
  // 9:16 gives 315 x 560, and 16:9 gives 640 x 360 below. A square takes the landscape branch and
  // becomes 640 x 640.
  if (aspect < 1) return {static_cast<int>(std::lround(560 * aspect)), 560};
  return {640, static_cast<int>(std::lround(640 / aspect))};
}

std::vector<SourceChoice> source_choices(const EnginePort& engine,
                                         const std::vector<InputEntry>& inputs) {
  std::vector<SourceChoice> out{{"BARS", common::bus_source::Bars{}}};
  for (const auto& e : inputs) {
    const auto id = e.shared->id();
    // Leaving these out also keeps a composite from being offered as its own source. A plain input
    // is still offered for its own list.
    if (has_own_layers(engine, inputs, id)) continue;
    out.push_back({e.shared->name(), common::bus_source::Input{id}});
  }
  return out;
}

// Both aspects fall back to 16:9 when they are zero, negative or NaN, since crop_to() divides by
// them.
std::array<Preset, 8> presets(float a, float s) {
  if (!(s > 0)) s = 16.0f / 9.0f;
  if (!(a > 0)) a = 16.0f / 9.0f;
  const auto fill = crop_to(a, s);
  std::array<Preset, 8> out;
  out[0] = {"FULL", placement(0.5f, 0.5f, 1)};
  // The crop gives the source the frame's shape, then the scale enlarges it to the full width. The
  // lower bound keeps the division finite for a vanishingly thin rectangle.
  out[1] = {"FILL", placement(0.5f, 0.5f, 1 / std::max(fit_width(a, s, fill), 1e-6f), fill)};
  if (a >= 1) {
    // Trimming a quarter from each side leaves the source's middle half, centred on the left or
    // right half of the frame.
    const std::array<float, 4> middle{0.25f, 0, 0.25f, 0};
    out[2] = {"◧ LEFT", placement(0.25f, 0.5f, 1, middle)};
    out[3] = {"◨ RIGHT", placement(0.75f, 0.5f, 1, middle)};
  } else {
    // Each half of a portrait frame has the aspect 2A.
    const auto half = crop_to(2 * a, s);
    // In a 9:16 frame each half has the aspect 1.125, so a 16:9 source loses about 0.18 on each
    // side before it is scaled to the frame's width.
    const float scale = 1 / std::max(fit_width(a, s, half), 1e-6f);
    out[2] = {"⬒ TOP", placement(0.5f, 0.25f, scale, half)};
    out[3] = {"⬓ BOTTOM", placement(0.5f, 0.75f, scale, half)};
  }
  // For a source that fills the frame at scale 1, the first corner spans 0.05 to 0.41 across and
  // 0.07 to 0.43 down. The other three mirror it.
  out[4] = {"↖", placement(0.23f, 0.25f, 0.36f)};
  out[5] = {"↗", placement(0.77f, 0.25f, 0.36f)};
  out[6] = {"↙", placement(0.23f, 0.75f, 0.36f)};
  out[7] = {"↘", placement(0.77f, 0.75f, 0.36f)};
  return out;
}

bool preset_lit(const Preset& preset, const Transform& t) {
  // Exact comparison works because a clicked chip stores the values presets() computes again for
  // the same aspects. A new source or frame shape can therefore turn a lit FILL off.
  const auto& p = preset.placement;
  return p.x == t.x && p.y == t.y && p.scale == t.scale && p.crop == t.crop;
}

LayersPage layers_page(const InputsState& panel, const std::vector<InputEntry>& inputs,
                       const EnginePort& engine, std::uint64_t id,
                       const std::vector<CompositeLayer>& layers) {
  LayersPage page;
  page.input = id;
  const float frame = frame_aspect(engine, id);
  std::tie(page.picture_width, page.picture_height) = picture_size(frame);

  // An index past the end of the list counts as no selection for this page; the panel's own value
  // is left alone.
  std::optional<std::size_t> selected;
  if (panel.composite_layer && *panel.composite_layer < layers.size())
    selected = panel.composite_layer;

  // Without a virtual set the default camera is used, even if the engine could report another.
  const auto vset = engine.virtual_set(id);
  const auto camera = vset ? engine.camera_now(id).value_or(common::Camera{}) : common::Camera{};
  auto& canvas = page.canvas;
  canvas.input = id;
  canvas.picture.selected = selected;
  canvas.picture.layers = layers;
  canvas.picture.aspect = frame;
  canvas.picture.pan = {camera.x, camera.y};
  canvas.picture.zoom = camera.zoom;
  // Sizes and labels are pushed in step with the layers, because the canvas looks all three up by
  // the same index.
  for (const auto& l : layers) {
    canvas.picture.source_sizes.push_back(source_size(engine, inputs, l.source));
    canvas.labels.push_back(source_display_name(inputs, l.source));
  }

  const auto choices = source_choices(engine, inputs);
  for (const auto& c : choices) page.choices.push_back(c.label);

  // The list runs bottom first, so a layer added at the end lies on top.
  auto added = layers;
  added.push_back(new_layer(inputs, layers));
  page.add_layer = {"+ ADD LAYER", kGreen, false, true,
                    wrap(layer_msg::AddLayer{id, std::move(added)})};

  for (std::size_t i = 0; i < layers.size(); ++i) {
    LayerRow row;
    row.number = {fmt::format("{}", i + 1), kAmber, selected == i, true,
                  wrap(layer_msg::SelectLayer{i})};
    // Sources are matched by value. One that is not offered, such as a composite, leaves `chosen`
    // unset and shows its name instead.
    const auto at =
        std::ranges::find_if(choices, [&](const auto& c) { return c.source == layers[i].source; });
    if (at != choices.end())
      row.chosen = static_cast<std::size_t>(at - choices.begin());
    else
      row.shown = source_display_name(inputs, layers[i].source);
    // The choices are captured with the layers, so an index keeps the meaning it had when the menu
    // was drawn, even if inputs come or go meanwhile. An index out of range does nothing.
    row.on_choice = [id, layers, i, choices](std::size_t k) -> Message {
      if (k >= choices.size()) return msg::Nothing{};
      auto next = layers;
      next[i].source = choices[k].source;
      return wrap(layer_msg::SetLayers{id, std::move(next)});
    };
    // Besides the reordered list the message carries j, the layer's new index, so that update()
    // can keep the moved layer selected.
    auto swapped = [&](std::size_t j) {
      auto next = layers;
      std::swap(next[i], next[j]);
      return wrap(layer_msg::MoveLayer{id, std::move(next), j});
    };
    const bool top = i + 1 == layers.size(), bottom = i == 0;
    // The neighbour's index is evaluated only when there is one: i + 1 would run past the end at
    // the top, and i - 1 would wrap around at the bottom.
    row.raise = {"↑", kDarkGrey, false, !top, top ? Message(msg::Nothing{}) : swapped(i + 1)};
    row.lower = {"↓", kDarkGrey, false, !bottom, bottom ? Message(msg::Nothing{}) : swapped(i - 1)};
    auto without = layers;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    row.remove = {"✕", kDarkGrey, false, true,
                  wrap(layer_msg::RemoveLayer{id, std::move(without)})};
    page.rows.push_back(std::move(row));
  }

  if (selected) page.placement = placement_of(engine, inputs, id, layers, *selected, frame);
  if (vset) page.virtual_set = set_section(engine, id, *vset, camera);
  return page;
}

void update(InputsState& panel, const PanelContext& ctx, const LayerMsg& message) {
  std::visit(
      common::Overloaded{
          [&](const layer_msg::SelectLayer& m) { panel.composite_layer = m.layer; },
          [&](const layer_msg::SetLayers& m) { store_layers(ctx.engine, m.input, m.layers); },
          [&](const layer_msg::AddLayer& m) {
            store_layers(ctx.engine, m.input, m.layers);
            // The message is const, so store_layers() received a copy and the size is still valid
            // here. The new layer is the last one and becomes the selection.
            panel.composite_layer =
                m.layers.empty() ? std::nullopt : std::optional<std::size_t>(m.layers.size() - 1);
          },
          [&](const layer_msg::RemoveLayer& m) {
            store_layers(ctx.engine, m.input, m.layers);
            // Removal shifts the indices of the layers above, so the old selection could point at
            // a different layer.
            panel.composite_layer.reset();
          },
          [&](const layer_msg::MoveLayer& m) {
            store_layers(ctx.engine, m.input, m.layers);
            panel.composite_layer = m.index;
          },
          [&](const layer_msg::SetLayerKey& m) {
            // Unlike the other edits, this message carries only the key. The list is read afresh,
            // and a layer index it no longer covers is ignored.
            auto layers = inputs::editable_layers(ctx.engine, m.input);
            if (m.layer >= layers.size()) return;
            layers[m.layer].chroma = m.key;
            store_layers(ctx.engine, m.input, std::move(layers));
          },
      },
      message);
}

}  // namespace composite_ui

std::vector<common::CompositeLayer> inputs::editable_layers(const EnginePort& engine,
                                                            std::uint64_t id) {
  if (auto e = engine.handle()) {
    auto settings = e->settings();
    if (auto own = settings.layers(id)) return *own;
    // An empty list counts as none for an input's own layers, whereas a composite's empty list
    // above is returned as it is.
    if (auto own = settings.input_layers(id); own && !own->empty()) return *own;
  }
  common::CompositeLayer self;
  self.source = common::bus_source::Input{id};
  return {self};
}

}  // namespace qv::ui

namespace qv::ui {

namespace composite {

// The clamp is applied to the complete camera after the change, not to the single new value; the
// same goes for pan and tilt.
common::Camera camera_zoomed(const common::Camera& camera, float zoom) {
  auto c = camera;
  c.zoom = zoom;
  return common::clamped(c);
}
common::Camera camera_panned(const common::Camera& camera, float x) {
  auto c = camera;
  c.x = x;
  return common::clamped(c);
}
common::Camera camera_tilted(const common::Camera& camera, float y) {
  auto c = camera;
  c.y = y;
  return common::clamped(c);
}
// 1.26 becomes 1.3, and anything below 0.05 becomes 0, which is a cut.
float move_seconds(float seconds) { return std::round(seconds * 10.0f) / 10.0f; }

}  // namespace composite

}  // namespace qv::ui
