/*
 * Turns a frame's format, colour and memory layout into the numbers the conversion shader reads.
 * convert_params draws on format_code and plane_layout; plane_bytes_needed gives the bytes a plane
 * spans at a given stride.
 */
#include "gpu/convert_params.hpp"

namespace qv::engine::gpu {

using common::PixelFormat;
using common::SourceFrame;

// These codes are a contract with the shader, so both must change together. The two RGB orders
// share code 0.
std::uint32_t format_code(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgba8:
    case PixelFormat::Bgra8:
      return 0;
    case PixelFormat::Nv12:
      return 1;
    case PixelFormat::I420:
      return 2;
    case PixelFormat::Uyvy:
      return 3;
    case PixelFormat::Yuy2:
      return 4;
  }
  return 0;
}

ConvertParams convert_params(const SourceFrame& frame) {
  double kr = 0.2126, kb = 0.0722;  // BT.709
  switch (frame.colour.matrix) {
    case common::ColourMatrix::Bt601:
      kr = 0.299;
      kb = 0.114;
      break;
    case common::ColourMatrix::Bt2020:
      kr = 0.2627;
      kb = 0.0593;
      break;
    case common::ColourMatrix::Bt709:
      break;
  }
  const double kg = 1.0 - kr - kb;
  auto f = [](double v) { return static_cast<float>(v); };
  ConvertParams p;
  // The rows give R, G and B from Y, Cb and Cr. For BT.709, kg is 0.7152, so R = Y + 1.5748 Cr, G
  // = Y - 0.1873 Cb - 0.4681 Cr and B = Y + 1.8556 Cb.
  p.m0 = {1.0f, 0.0f, f(2.0 * (1.0 - kr)), 0.0f};
  p.m1 = {1.0f, f(-2.0 * kb * (1.0 - kb) / kg), f(-2.0 * kr * (1.0 - kr) / kg), 0.0f};
  p.m2 = {1.0f, f(2.0 * (1.0 - kb)), 0.0f, 0.0f};
  // Luma offset and scale, then chroma offset and scale. In limited range luma 235 gives (235 -
  // 16) / 219 = 1, and chroma 240 gives (240 - 128) / 224 = 0.5.
  if (frame.colour.range == common::ColourRange::Full)
    p.range = {0.0f, 1.0f, f(128.0 / 255.0), 1.0f};
  else
    p.range = {f(16.0 / 255.0), f(255.0 / 219.0), f(128.0 / 255.0), f(255.0 / 224.0)};
  p.size = {frame.width, frame.height};
  p.format = format_code(frame.format);
  // The shader reads the transfer's own number: 0 sRGB, 1 power 2.4, 2 linear.
  p.transfer = static_cast<std::uint32_t>(frame.colour.transfer) |
               (frame.premultiplied ? kPremultiplied : 0u);
  if (const auto* d = frame.dma_buf()) {
    auto layout = plane_layout(frame.format, frame.width, frame.height);
    for (unsigned i = 0; i < layout.count; ++i)
      p.offsets[i] = static_cast<std::uint32_t>(d->offsets[i] & 0xFFFFFFFFu);
  }
  p.strides = {frame.strides[0], frame.strides[1], frame.strides[2], 0};
  return p;
}

PlaneLayout plane_layout(PixelFormat format, std::uint32_t w, std::uint32_t h) {
  // Halves rounded up, so an odd edge keeps its chroma: 5 gives 5 - 2 = 3.
  const std::uint32_t cw = w - w / 2, ch = h - h / 2;
  switch (format) {
    case PixelFormat::Rgba8:
    case PixelFormat::Bgra8:
      return {{{{w, h, 4}}}, 1};
    case PixelFormat::Nv12:
      return {{{{w, h, 1}, {cw, ch, 2}}}, 2};
    case PixelFormat::I420:
      return {{{{w, h, 1}, {cw, ch, 1}, {cw, ch, 1}}}, 3};
    case PixelFormat::Uyvy:
    case PixelFormat::Yuy2:
      // One four-byte texel carries two pixels: 1920 pixels make 960 texels, or 3840 bytes a row.
      return {{{{cw, h, 4}}}, 1};
  }
  return {};
}

std::uint64_t plane_bytes_needed(const PlaneShape& plane, std::uint32_t stride) {
  // Without this, a height of 0 would wrap around in height - 1.
  if (plane.height == 0 || plane.width == 0) return 0;
  // The last row needs only its pixels, not a full stride: 540 rows of 960 two-byte texels at
  // stride 2048 need 539 * 2048 + 1920 = 1105792 bytes. Widening to 64 bits first keeps the
  // products from overflowing.
  return std::uint64_t{plane.height - 1} * stride +
         std::uint64_t{plane.width} * plane.bytes_per_texel;
}

}  // namespace qv::engine::gpu
