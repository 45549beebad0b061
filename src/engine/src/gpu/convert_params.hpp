#pragma once
// What both conversions read of a source frame: its planes' shapes, and the parameter block of
// the conversion shaders (gl/convert.hpp), whose matrix and ranges the CPU rows
// (cpu/cpu_convert.hpp) take too. Plain values; any thread.

#include <array>
#include <cstdint>

#include "qv/common/format.hpp"
#include "qv/common/frame.hpp"

namespace qv::engine::gpu {

// The shaders' parameter block (std140, 112 bytes), recomputed from each frame.
struct ConvertParams {
  std::array<float, 4> m0{};  // Y'CbCr to R'G'B' rows in xyz
  std::array<float, 4> m1{};
  std::array<float, 4> m2{};
  std::array<float, 4> range{};  // luma offset, luma scale, chroma offset, chroma scale
  std::array<std::uint32_t, 2> size{};
  std::uint32_t format = 0;                // format_code
  std::uint32_t transfer = 0;              // transfer code in the low byte, kPremultiplied
  std::array<std::uint32_t, 4> offsets{};  // planes in an imported buffer (low 32 bits)
  std::array<std::uint32_t, 4> strides{};
};
static_assert(sizeof(ConvertParams) == 112);

inline constexpr std::uint32_t kPremultiplied = 0x100;

// Rgba8 and Bgra8 0, Nv12 1, I420 2, Uyvy 3, Yuy2 4.
std::uint32_t format_code(common::PixelFormat format);
ConvertParams convert_params(const common::SourceFrame& frame);

// One plane texture of a layout: its size in texels and the bytes of one texel.
struct PlaneShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_texel = 0;
};
struct PlaneLayout {
  std::array<PlaneShape, 3> planes{};
  unsigned count = 0;
};
// Chroma planes and pixel pairs take the larger half of an odd size.
PlaneLayout plane_layout(common::PixelFormat format, std::uint32_t width, std::uint32_t height);
// Bytes a plane must hold: (rows - 1) x stride + one row of texels.
std::uint64_t plane_bytes_needed(const PlaneShape& plane, std::uint32_t stride);

}  // namespace qv::engine::gpu
