#pragma once
// CPU pictures that sources paint themselves, the colour description every frame carries, and
// the virtual-set camera with its eased moves. Pure value types; any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qv/common/format.hpp"

namespace qv::common {

// How a frame's Y'CbCr codes span their range. The numbers are those of the packed argument and
// the converter's uniforms.
enum class ColourRange : std::uint8_t { Limited = 0, Full = 1 };
// The Y'CbCr matrix.
enum class ColourMatrix : std::uint8_t { Bt601 = 0, Bt709 = 1, Bt2020 = 2 };
// How the codes encode light: the sRGB curve, a pure 2.4 power, or already linear.
enum class ColourTransfer : std::uint8_t { Srgb = 0, Power24 = 1, Linear = 2 };

// How a frame's Y'CbCr or RGB codes map to colour: the same three bytes a SourceFrame carries.
struct ColourDesc {
  ColourRange range = ColourRange::Limited;
  ColourMatrix matrix = ColourMatrix::Bt601;
  ColourTransfer transfer = ColourTransfer::Srgb;

  // One 32-bit argument: the range in bits 0-7, the matrix in 8-15, the transfer in 16-23
  // (0 is BT.601 limited, 256 BT.709 limited, 257 BT.709 full). Unpacking reads any range code
  // but 0 as full, a matrix code past BT.2020 as BT.709 and a transfer code past 2 as linear.
  std::uint32_t packed() const;
  static ColourDesc unpack(std::uint32_t packed);

  // The matrix and the range: "709/full", "601/lim", "2020/lim".
  std::string to_string() const;

  friend bool operator==(const ColourDesc&, const ColourDesc&) = default;
};

// A rectangle in whole pixels.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Linear 0..1 components of a solid colour.
struct Rgb {
  float red = 0;
  float green = 0;
  float blue = 0;
};

// A picture in CPU memory, in one of the six pixel layouts. Made zeroed by SourceFrame::blank
// and handed to the engine, without a copy, by SourceFrame::from_cpu.
struct CpuImage {
  std::array<std::vector<std::uint8_t>, 3> planes;  // absent planes are empty
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::uint32_t, 3> strides{};  // bytes per row; 0 for a plane the layout lacks
  ColourDesc colour;
  PixelFormat format = PixelFormat::Rgba8;

  // The planes the layout has: 1, 2 (NV12) or 3 (I420).
  std::size_t plane_count() const;
  // The bytes of plane i; empty for an index at or beyond plane_count().
  std::span<std::uint8_t> plane(std::size_t i);
  std::span<const std::uint8_t> plane(std::size_t i) const;

  // Paints a solid rectangle, clipped to the picture, in the image's layout and colour
  // description. RGB layouts take the components clamped to 0..1 with opaque alpha; Y'CbCr
  // layouts take them through the image's matrix and range, and the chroma samples the
  // rectangle touches take its colour.
  void fill_rect(const PixelRect& rect, const Rgb& colour);
};

// A virtual-set camera: the centre of the view as fractions of the source picture, and the
// zoom (1 shows the whole picture).
struct Camera {
  float x = 0.5f;
  float y = 0.5f;
  float zoom = 1.0f;
  friend bool operator==(const Camera&, const Camera&) = default;
};

// A camera move in progress on the house frame grid.
struct CameraMove {
  std::uint64_t start = 0;  // frame index
  Camera from;
  Camera to;
  std::uint32_t length = 0;  // frames
  friend bool operator==(const CameraMove&, const CameraMove&) = default;
};

// The camera with zoom held to 1..4 and the centre kept where the view stays inside the
// picture.
Camera clamped(const Camera& camera);

// The camera to show at frame `now`: the start camera up to the move's start, the target from
// its end on (at once for a length of 0), eased in and out between, the zoom changing
// geometrically and the pan following the visible width.
Camera camera_at(const CameraMove& move, std::uint64_t now);

}  // namespace qv::common
