#pragma once
// The per-input settings the engine keeps beside its input list: vertical versions, virtual sets
// and sub-mixes, and the placement arithmetic of one layer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/common/switcher.hpp"
#include "qv/common/video.hpp"

namespace qv::engine {

// An input's portrait version: a partner input, or a slice of this input centred at `x`.
struct Vertical {
  std::optional<std::uint64_t> partner;
  float x = 0.5f;
  bool operator==(const Vertical&) const = default;
};

struct Shot {
  std::string name;
  common::Camera camera;
  bool operator==(const Shot&) const = default;
};

struct VirtualSet {
  std::optional<std::size_t> current;
  std::vector<Shot> shots;
  std::uint32_t move_frames = 0;

  // A 1-based shot number ("+2" allowed) in range, else the first shot whose name equals the
  // trimmed text ignoring ASCII case; as a 0-based index.
  static std::optional<std::size_t> shot_index(const VirtualSet& set, std::string_view text);
  bool operator==(const VirtualSet&) const = default;
};

// (frame on the house grid, source to cut to).
using ScheduleEntry = std::pair<std::int64_t, common::BusSource>;

// A small switcher of its own whose programme is an input.
struct SubMix {
  common::SwitcherState state;
  std::vector<ScheduleEntry> schedule;  // sorted by frame
  std::uint64_t id = 0;
  bool vertical = false;
  bool operator==(const SubMix&) const = default;
};

// Destination and source rectangles (left, top, right, bottom) in 0..1 of their frames.
struct LayerRects {
  std::array<float, 4> dst{};
  std::array<float, 4> src{};
  bool operator==(const LayerRects&) const = default;
};

namespace layer {
// Where a source of width x height lands under `transform` in a target of aspect `target_aspect`.
LayerRects fit(std::uint32_t width, std::uint32_t height, const common::Transform& transform,
               float target_aspect);
}  // namespace layer

}  // namespace qv::engine
