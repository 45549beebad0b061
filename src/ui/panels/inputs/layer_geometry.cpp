/*
 * Finds where layers appear on the canvas and which part of one the pointer touches. layer_rects()
 * takes the visible rectangle from the engine's fit, works back to the uncropped one and passes
 * both through the camera; hit_test() compares the pointer with the visible ones. Coordinates are
 * fractions of the canvas.
 */
#include "panels/inputs/layer_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "qv/engine/settings.hpp"

namespace qv::ui {

namespace composite {

namespace {

// The pan point lands at the canvas centre: with pan 0.25 and zoom 2, a frame position of 0.5 maps
// to 1.0.
composite::Box to_preview(const PreviewState& s, std::array<float, 4> frame) {
  auto px = [&](float v) { return (v - s.pan[0]) * s.zoom + 0.5f; };
  auto py = [&](float v) { return (v - s.pan[1]) * s.zoom + 0.5f; };
  return {px(frame[0]), py(frame[1]), px(frame[2]), py(frame[3])};
}

}  // namespace

// NaN is replaced first because std::clamp would let it through.
float crop_part(float v) { return std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 0.49f); }

LayerRects layer_rects(const PreviewState& state, std::size_t index) {
  const auto& layer = state.layers[index];
  const auto [w, h] = state.source_sizes[index];
  const auto fit = engine::layer::fit(w, h, layer.transform, state.aspect);
  const auto& v = fit.dst;
  const float left = crop_part(layer.transform.crop[0]), top = crop_part(layer.transform.crop[1]);
  const float right = crop_part(layer.transform.crop[2]),
              bottom = crop_part(layer.transform.crop[3]);
  // A visible width of 0.6 with 0.25 cropped on the left means a full width of 0.8, starting 0.2
  // further left.
  const float full_w = (v[2] - v[0]) / std::max(1.0f - left - right, 0.01f);
  const float full_h = (v[3] - v[1]) / std::max(1.0f - top - bottom, 0.01f);
  const float x0 = v[0] - left * full_w, y0 = v[1] - top * full_h;
  return {to_preview(state, v), to_preview(state, {x0, y0, x0 + full_w, y0 + full_h})};
}

std::optional<LayerHit> hit_test(const PreviewState& state, float x, float y, float width,
                                 float height) {
  // Seven pixels in each direction, whatever the canvas size.
  const float tx = 7.0f / width, ty = 7.0f / height;
  if (state.selected && *state.selected < state.layers.size() &&
      *state.selected < state.source_sizes.size()) {
    const auto i = *state.selected;
    const auto [x0, y0, x1, y1] = layer_rects(state, i).visible;
    auto near_x = [&](float v) { return std::abs(x - v) <= tx; };
    auto near_y = [&](float v) { return std::abs(y - v) <= ty; };
    const bool between_y = y0 + ty < y && y < y1 - ty;
    const bool between_x = x0 + tx < x && x < x1 - tx;
    // Corners come before edges, and the selected layer's handles before every body, so they can
    // be grabbed even under another layer.
    if (near_x(x0) && near_y(y0)) return hit::Corner{i, 0};
    if (near_x(x1) && near_y(y0)) return hit::Corner{i, 1};
    if (near_x(x1) && near_y(y1)) return hit::Corner{i, 2};
    if (near_x(x0) && near_y(y1)) return hit::Corner{i, 3};
    if (near_x(x0) && between_y) return hit::Edge{i, 0};
    if (between_x) {
      if (near_y(y0)) return hit::Edge{i, 1};
      if (near_x(x1) && between_y) return hit::Edge{i, 2};
      if (near_y(y1)) return hit::Edge{i, 3};
    } else if (near_x(x1) && between_y) {
      return hit::Edge{i, 2};
    }
  }
  // Runs from the top layer down, so the uppermost one under the pointer wins.
  for (std::size_t i = std::min(state.layers.size(), state.source_sizes.size()); i-- > 0;) {
    const auto [x0, y0, x1, y1] = layer_rects(state, i).visible;
    if (x >= x0 && x <= x1 && y >= y0 && y <= y1) return hit::Body{i};
  }
  return std::nullopt;
}

}  // namespace composite

}  // namespace qv::ui
