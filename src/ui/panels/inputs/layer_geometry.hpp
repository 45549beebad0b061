#pragma once
// The composite editor preview's geometry: where each layer lies and what the pointer is over.
// Pure functions; GUI thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/common/switcher.hpp"

namespace qv::ui {

namespace composite {

struct PreviewState {
  std::optional<std::size_t> selected;
  std::vector<common::CompositeLayer> layers;  // bottom first
  std::vector<std::pair<std::uint32_t, std::uint32_t>> source_sizes;
  float aspect = 16.0f / 9.0f;
  std::array<float, 2> pan{0.5f, 0.5f};
  float zoom = 1.0f;
};

// x0, y0, x1, y1 in preview units.
using Box = std::array<float, 4>;
struct LayerRects {
  Box visible{};
  Box full{};
  bool operator==(const LayerRects&) const = default;
};

namespace hit {
struct Body {
  std::size_t layer = 0;
  bool operator==(const Body&) const = default;
};
struct Corner {
  std::size_t layer = 0;
  std::uint8_t corner = 0;  // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
  bool operator==(const Corner&) const = default;
};
struct Edge {
  std::size_t layer = 0;
  std::uint8_t side = 0;  // 0 left, 1 top, 2 right, 3 bottom
  bool operator==(const Edge&) const = default;
};
}  // namespace hit
using LayerHit = std::variant<hit::Body, hit::Corner, hit::Edge>;

// A crop edge as drawn and dragged: 0 to 0.49 (not a number: 0).
float crop_part(float v);
// `index` must be valid in both `layers` and `source_sizes`.
LayerRects layer_rects(const PreviewState& state, std::size_t index);
// The pointer at (x, y) in preview units over a preview of width x height pixels.
std::optional<LayerHit> hit_test(const PreviewState& state, float x, float y, float width,
                                 float height);

}  // namespace composite

}  // namespace qv::ui
