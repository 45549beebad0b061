#pragma once
// The draw lists both compositors take: quads blended premultiplied "over", keyed or not, and
// the programme transition's parameters. The GL passes (gl/compositor.hpp) and the CPU rows
// (cpu/cpu_compose.hpp) draw the same lists, to within the bounds cpu_compose.hpp states. Plain
// values; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "gpu/labels.hpp"
#include "qv/common/switcher.hpp"

namespace qv::engine::gpu {

inline constexpr std::size_t draw_budget = 256;
inline constexpr std::size_t transition_slots = 8;

// The keyer of a textured draw, from a ChromaKey.
struct DrawKey {
  std::array<float, 3> color{0.0f, 0.0f, 0.0f};  // gamma-encoded sRGB 0..1
  float similarity = 0.0f;
  float smoothness = 0.0f;
  float spill = 0.0f;
  common::KeyMode mode = common::KeyMode::Chroma;

  static DrawKey from(const common::ChromaKey& key);
  bool operator==(const DrawKey&) const = default;
};

namespace draw_source {
struct Texture {
  BindGroup group;
};
// Linear RGB with straight alpha.
struct Solid {
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
};
}  // namespace draw_source

using DrawSource = std::variant<draw_source::Texture, draw_source::Solid>;

// One quad. Rectangles are (x0, y0, x1, y1) in 0..1 of their frame, y down; `dst` may reach
// beyond the target.
struct ComposeDraw {
  DrawSource source = draw_source::Solid{};
  std::array<float, 4> dst{0.0f, 0.0f, 1.0f, 1.0f};
  std::array<float, 4> src{0.0f, 0.0f, 1.0f, 1.0f};
  std::optional<DrawKey> key;
  float opacity = 1.0f;
};

// The compose shader's per-draw uniform (std140, 96 bytes).
struct DrawUniform {
  std::array<float, 4> dst{};
  std::array<float, 4> src{};
  std::array<float, 4> color{};
  std::array<float, 4> params{};
  std::array<float, 4> chroma{};
  std::array<float, 4> chroma2{};
  bool operator==(const DrawUniform&) const = default;
};
static_assert(sizeof(DrawUniform) == 96);

// The transition shader's uniform (std140, 48 bytes).
struct TransitionParams {
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  float position = 0.0f;
  float softness = 0.0f;
  float aspect = 1.0f;
  std::uint32_t kind = 0;  // 0 mix, 1 dip, 2 wipe
  std::uint32_t pattern = 0;
  std::uint32_t reverse = 0;
  std::array<std::uint32_t, 2> pad{};
  bool operator==(const TransitionParams&) const = default;
};
static_assert(sizeof(TransitionParams) == 48);

DrawUniform draw_uniform(const ComposeDraw& draw);
TransitionParams transition_params(const common::TransitionKind& kind, float position,
                                   float aspect);
// BT.709 (Cb, Cr) of a gamma-encoded colour.
std::array<float, 2> chroma_of(const std::array<float, 3>& rgb);
float srgb_to_linear(float c);

using ClearColor = std::array<double, 4>;

}  // namespace qv::engine::gpu
