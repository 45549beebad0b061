/*
 * Builds test frames and works out on the CPU which pixels a converter should yield for them.
 * random_frame fills the planes, reference_convert reads them back through Frame, turns YCbCr into
 * RGB, decodes the transfer curve and applies alpha, and linear_copy lays the same bytes out as
 * one buffer. All three take plane sizes from plane_layout, so a frame's planes and strides must
 * match its format and size.
 */
#include "support/convert_reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "gpu/gl/convert.hpp"

namespace qv::engine::gpu::testing {

using common::PixelFormat;
using common::SourceFrame;

namespace {

struct Texel {
  double c[4] = {0, 0, 0, 0};
};

struct Frame {
  const SourceFrame& f;
  PlaneLayout layout;

  // Coordinates outside the plane repeat its edge texel, which bilinear and the packed formats
  // rely on at the borders. The plane needs at least one texel each way, since std::clamp requires
  // low <= high. Channels beyond the texel's bytes stay 0.
  Texel fetch(unsigned p, int x, int y) const {
    const auto& shape = layout.planes[p];
    x = std::clamp(x, 0, static_cast<int>(shape.width) - 1);
    y = std::clamp(y, 0, static_cast<int>(shape.height) - 1);
    auto bytes = f.planes()->plane(p);
    const std::uint8_t* b =
        bytes.data() + std::size_t(y) * f.strides[p] + std::size_t(x) * shape.bytes_per_texel;
    Texel t;
    for (unsigned i = 0; i < shape.bytes_per_texel; ++i) t.c[i] = b[i] / 255.0;
    if (f.format == PixelFormat::Bgra8) std::swap(t.c[0], t.c[2]);
    return t;
  }

  // Whole numbers are texel centres. Floor, unlike a cast, keeps the weights in 0 to 1 below zero:
  // -0.25 gives index -1 and weight 0.75, and the clamp in fetch then makes both neighbours texel
  // 0.
  Texel bilinear(unsigned p, double px, double py) const {
    double fx = std::floor(px), fy = std::floor(py);
    double wx = px - fx, wy = py - fy;
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    Texel a = fetch(p, ix, iy), b = fetch(p, ix + 1, iy), c = fetch(p, ix, iy + 1),
          d = fetch(p, ix + 1, iy + 1);
    Texel r;
    for (int i = 0; i < 4; ++i) {
      double top = a.c[i] + (b.c[i] - a.c[i]) * wx;
      double bottom = c.c[i] + (d.c[i] - c.c[i]) * wx;
      r.c[i] = top + (bottom - top) * wy;
    }
    return r;
  }
};

double decode(double e, common::ColourTransfer transfer) {
  // YCbCr input can land outside 0 to 1, and std::pow of a negative base with exponent 2.4 is NaN.
  double c = std::clamp(e, 0.0, 1.0);
  switch (transfer) {
    case common::ColourTransfer::Srgb:
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    case common::ColourTransfer::Power24:
      return std::pow(c, 2.4);
    case common::ColourTransfer::Linear:
      break;
  }
  return c;
}

}  // namespace

std::vector<double> reference_convert(const SourceFrame& f) {
  const Frame fr{f, plane_layout(f.format, f.width, f.height)};
  double kr = 0.2126, kb = 0.0722;
  if (f.colour.matrix == common::ColourMatrix::Bt601) kr = 0.299, kb = 0.114;
  if (f.colour.matrix == common::ColourMatrix::Bt2020) kr = 0.2627, kb = 0.0593;
  const double kg = 1 - kr - kb;
  const bool full = f.colour.range == common::ColourRange::Full;
  // Limited range stretches luma 16..235 to 0..1 and chroma 16..240 to -0.5..0.5: byte 235 gives
  // (235 - 16) / 219 = 1.
  const double yo = full ? 0 : 16 / 255.0, ys = full ? 1 : 255 / 219.0;
  const double co = 128 / 255.0, cs = full ? 1 : 255 / 224.0;
  auto to_rgb = [&](double y, double cb, double cr, double* rgb) {
    double v0 = (y - yo) * ys, v1 = (cb - co) * cs, v2 = (cr - co) * cs;
    rgb[0] = v0 + 2 * (1 - kr) * v2;
    // Green is what remains of luma after the red and blue shares, hence the division by kg;
    // neutral chroma gives v1 = v2 = 0 and plain grey.
    rgb[1] = v0 - 2 * kb * (1 - kb) / kg * v1 - 2 * kr * (1 - kr) / kg * v2;
    rgb[2] = v0 + 2 * (1 - kb) * v1;
  };

  std::vector<double> out(std::size_t(f.width) * f.height * 4);
  for (std::uint32_t py = 0; py < f.height; ++py)
    for (std::uint32_t px = 0; px < f.width; ++px) {
      double rgb[3];
      double alpha = 1;
      const int x = static_cast<int>(px), y = static_cast<int>(py);
      // Chroma sits on even luma columns but halfway between luma rows: column 3 samples at 1.5,
      // row 0 at -0.25 and row 1 at 0.25.
      const double cx = px * 0.5, cy = (py + 0.5) * 0.5 - 0.5;
      switch (f.format) {
        case PixelFormat::Rgba8:
        case PixelFormat::Bgra8: {
          Texel t = fr.fetch(0, x, y);
          alpha = t.c[3];
          // The curve is not linear, so alpha is divided out before decode and multiplied back in
          // after it.
          for (int i = 0; i < 3; ++i)
            rgb[i] = f.premultiplied && t.c[3] > 0 ? t.c[i] / std::max(t.c[3], 1e-4) : t.c[i];
          break;
        }
        case PixelFormat::Nv12: {
          Texel c = fr.bilinear(1, cx, cy);
          to_rgb(fr.fetch(0, x, y).c[0], c.c[0], c.c[1], rgb);
          break;
        }
        case PixelFormat::I420:
          to_rgb(fr.fetch(0, x, y).c[0], fr.bilinear(1, cx, cy).c[0], fr.bilinear(2, cx, cy).c[0],
                 rgb);
          break;
        case PixelFormat::Uyvy:
        case PixelFormat::Yuy2: {
          // One texel holds two pixels: pixel 5 takes the second luma of texel 2 and the mean
          // chroma of texels 2 and 3. At the right edge the neighbour clamps to the texel itself.
          Texel t = fr.fetch(0, x / 2, y), n = fr.fetch(0, x / 2 + 1, y);
          const bool odd = (x & 1) == 1;
          const bool uyvy = f.format == PixelFormat::Uyvy;
          double luma = uyvy ? (odd ? t.c[3] : t.c[1]) : (odd ? t.c[2] : t.c[0]);
          double cb = uyvy ? t.c[0] : t.c[1], cr = uyvy ? t.c[2] : t.c[3];
          double ncb = uyvy ? n.c[0] : n.c[1], ncr = uyvy ? n.c[2] : n.c[3];
          if (odd) cb = (cb + ncb) / 2, cr = (cr + ncr) / 2;
          to_rgb(luma, cb, cr, rgb);
          break;
        }
      }
      double* o = &out[(std::size_t(py) * f.width + px) * 4];
      for (int i = 0; i < 3; ++i) o[i] = decode(rgb[i], f.colour.transfer) * alpha;
      o[3] = alpha;
    }
  return out;
}

common::ColourDesc colour_codes(unsigned range, unsigned matrix, unsigned transfer) {
  return common::ColourDesc::unpack(range | matrix << 8 | transfer << 16);
}

SourceFrame random_frame(PixelFormat format, std::uint32_t width, std::uint32_t height,
                         common::ColourDesc colour, bool premultiplied, std::uint32_t seed,
                         std::uint32_t extra_stride) {
  auto layout = plane_layout(format, width, height);
  std::array<std::vector<std::uint8_t>, 3> planes;
  SourceFrame f;
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  for (unsigned p = 0; p < layout.count; ++p) {
    const auto& s = layout.planes[p];
    f.strides[p] = s.width * s.bytes_per_texel + extra_stride;
    planes[p].resize(std::size_t(f.strides[p]) * s.height);
    for (auto& b : planes[p]) b = next();
  }
  if (format == PixelFormat::Rgba8 || format == PixelFormat::Bgra8) {
    // Some fully transparent pixels, and one fully opaque row.
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t& a = planes[0][std::size_t(y) * f.strides[0] + x * 4 + 3];
        if ((x + 3 * y) % 5 == 0) a = 0;
        // This must follow the line above: (2, 1) is first cleared, as (2 + 3) % 5 is 0, then made
        // opaque.
        if (y == 1) a = 255;
      }
  }
  f.width = width;
  f.height = height;
  f.format = format;
  f.colour = colour;
  f.premultiplied = premultiplied;
  f.pixels = SourceFrame::PlanesPtr(std::make_shared<common::OwnedPlanes>(std::move(planes)));
  return f;
}

LinearBuffer linear_copy(const SourceFrame& f) {
  LinearBuffer out;
  auto layout = plane_layout(f.format, f.width, f.height);
  for (unsigned p = 0; p < layout.count; ++p) {
    // A gap before each plane, so wrong offsets show.
    out.bytes.resize(out.bytes.size() + 12, 0xAA);
    out.offsets[p] = out.bytes.size();
    auto bytes = f.planes()->plane(p);
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
  }
  // Padding to whole 4-byte words comes after the last plane and moves no offset: 33 bytes become
  // 36.
  out.bytes.resize((out.bytes.size() + 3) / 4 * 4, 0);
  return out;
}

}  // namespace qv::engine::gpu::testing
