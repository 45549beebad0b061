#pragma once
// A two-dimensional texture with a framebuffer to draw into it: converted inputs, scenes, buses
// and the Bars picture (RGBA16F, linear light, premultiplied alpha), pictures that only 8-bit
// consumers read (SRGB8_ALPHA8: drawn and sampled in linear light, stored sRGB-encoded) and pack
// targets (RGBA8).
// Render thread only.

#include <cstdint>
#include <string_view>

#include "qv/engine/gpu/objects.hpp"

namespace qv::engine::gpu {

enum class TargetFormat : std::uint8_t { Rgba16Float = 1, Rgba8, Srgb8 };

struct RenderTarget {
  Texture texture;
  Framebuffer framebuffer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // A new target; its contents start as zeros (transparent black).
  static RenderTarget create(TargetFormat format, std::uint32_t width, std::uint32_t height,
                             std::string_view label);
  // A target drawing into `texture` (made elsewhere, contents as they are).
  static RenderTarget of(Texture texture, std::uint32_t width, std::uint32_t height,
                         std::string_view label);
  // Binds the framebuffer for drawing with a viewport over the whole target.
  void bind() const;
};

}  // namespace qv::engine::gpu
