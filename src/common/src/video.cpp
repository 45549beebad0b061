/*
 * Turns colours into 8-bit RGB or YCbCr codes, packs colour descriptions into an integer, paints
 * rectangles into CPU images and eases a camera between two positions. Painting clips the
 * rectangle, checks the planes its pixel format uses, and then writes codes computed from the
 * image's own colour description. The camera functions are separate from this and depend only on
 * their arguments.
 */
#include "qv/common/video.hpp"

#include <algorithm>
#include <cmath>

namespace qv::common {
namespace {

// The green weight is not stored: it is 1 - kr - kb, so the three sum to one and white gets a luma
// of 1.
struct LumaWeights {
  double kr;
  double kb;
};

LumaWeights weights_of(ColourMatrix matrix) {
  switch (matrix) {
    case ColourMatrix::Bt601:
      return {0.299, 0.114};
    case ColourMatrix::Bt709:
      return {0.2126, 0.0722};
    // The 2020 weights are returned after the switch, so a value outside the enumerators gets them
    // too.
    case ColourMatrix::Bt2020:
      break;
  }
  return {0.2627, 0.0593};
}

// round() is half away from zero; NaN and anything below 0 give 0.
std::uint8_t to_code(double v) {
  // Negated on purpose: NaN fails every ordered comparison, so testing v <= 0.0 would let it
  // through to the cast.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(std::round(v));
}

std::uint8_t rgb_code(float c) {
  return to_code(std::clamp(static_cast<double>(c), 0.0, 1.0) * 255.0);
}

struct YCbCr {
  std::uint8_t y;
  std::uint8_t cb;
  std::uint8_t cr;
};

// The components are used as given, not clamped: only the codes are.
YCbCr ycbcr_codes(const Rgb& c, const ColourDesc& desc) {
  const auto [kr, kb] = weights_of(desc.matrix);
  const double r = c.red, g = c.green, b = c.blue;
  const double y = kr * r + (1.0 - kr - kb) * g + kb * b;
  // The divisors scale both differences to -0.5..0.5. Pure blue has y = kb, which gives (1 - kb) /
  // (2 * (1 - kb)) = 0.5.
  const double cb = (b - y) / (2.0 * (1.0 - kb));
  const double cr = (r - y) / (2.0 * (1.0 - kr));
  if (desc.range == ColourRange::Full) {
    return {to_code(255.0 * y), to_code(255.0 * cb + 128.0), to_code(255.0 * cr + 128.0)};
  }
  // Limited range puts luma in 16..235 and chroma in 16..240. Pure red with the 601 weights has y
  // = 0.299, cb = -0.169 and cr = 0.5, giving codes 81, 90 and 240.
  return {to_code(219.0 * y + 16.0), to_code(224.0 * cb + 128.0), to_code(224.0 * cr + 128.0)};
}

}  // namespace

std::uint32_t ColourDesc::packed() const {
  // One byte per field, range lowest; unpack relies on the same shifts.
  return static_cast<std::uint32_t>(range) | (static_cast<std::uint32_t>(matrix) << 8) |
         (static_cast<std::uint32_t>(transfer) << 16);
}

ColourDesc ColourDesc::unpack(std::uint32_t packed) {
  const auto byte = [packed](int shift) { return (packed >> shift) & 0xffu; };
  ColourDesc d;
  // Unknown values are replaced rather than rejected: 0x0701 unpacks as full range with matrix
  // 709, because 7 is above the last matrix value. The top byte is ignored.
  d.range = byte(0) != 0 ? ColourRange::Full : ColourRange::Limited;
  d.matrix = byte(8) <= 2 ? static_cast<ColourMatrix>(byte(8)) : ColourMatrix::Bt709;
  d.transfer = byte(16) <= 2 ? static_cast<ColourTransfer>(byte(16)) : ColourTransfer::Linear;
  return d;
}

// The transfer is left out, so descriptions that differ only in transfer give the same text.
std::string ColourDesc::to_string() const {
  const char* name = "601";
  switch (matrix) {
    case ColourMatrix::Bt601:
      break;
    case ColourMatrix::Bt709:
      name = "709";
      break;
    case ColourMatrix::Bt2020:
      name = "2020";
      break;
  }
  return std::string(name) + (range == ColourRange::Full ? "/full" : "/lim");
}

std::size_t CpuImage::plane_count() const {
  switch (format) {
    case PixelFormat::Nv12:
      return 2;
    case PixelFormat::I420:
      return 3;
    default:
      return 1;
  }
}

std::span<std::uint8_t> CpuImage::plane(std::size_t i) {
  // The format decides how many planes count, so a third buffer left in an Nv12 image is not
  // handed out; a bad index gives an empty span.
  if (i >= plane_count() || i >= planes.size()) return {};
  return planes[i];
}

std::span<const std::uint8_t> CpuImage::plane(std::size_t i) const {
  if (i >= plane_count() || i >= planes.size()) return {};
  return planes[i];
}

void CpuImage::fill_rect(const PixelRect& rect, const Rgb& colour) {
  // 64-bit so that x + width cannot wrap.
  const std::uint64_t x0 = rect.x, y0 = rect.y;
  const std::uint64_t right = std::min<std::uint64_t>(x0 + rect.width, width);
  const std::uint64_t bottom = std::min<std::uint64_t>(y0 + rect.height, height);
  // Covers an empty rectangle as well as one that lies wholly outside the image.
  if (x0 >= right || y0 >= bottom) return;

  // A plane smaller than its stride and rows say (an image put together by hand) is left alone
  // rather than written past its end.
  const auto fits = [&](std::size_t i, std::uint64_t rows) {
    // Rows are counted from the top of the plane, not from the rectangle, and the last row must
    // have its full stride too. The index test comes first because it guards the lookups.
    return i < plane_count() && planes[i].size() >= std::uint64_t{strides[i]} * rows;
  };

  switch (format) {
    case PixelFormat::Rgba8:
    case PixelFormat::Bgra8: {
      if (!fits(0, bottom) || std::uint64_t{strides[0]} < right * 4) return;
      const std::uint8_t r = rgb_code(colour.red), g = rgb_code(colour.green),
                         b = rgb_code(colour.blue);
      const std::array<std::uint8_t, 4> px = format == PixelFormat::Rgba8
                                                 ? std::array<std::uint8_t, 4>{r, g, b, 255}
                                                 : std::array<std::uint8_t, 4>{b, g, r, 255};
      for (auto row = y0; row < bottom; ++row) {
        auto* p = planes[0].data() + row * strides[0] + x0 * 4;
        for (auto col = x0; col < right; ++col, p += 4) std::copy(px.begin(), px.end(), p);
      }
      return;
    }
    case PixelFormat::Nv12:
    case PixelFormat::I420: {
      const auto codes = ycbcr_codes(colour, this->colour);
      // Chroma has half the resolution, so its edges round outwards: columns 3 to 5 (right = 6)
      // cover chroma columns 1 and 2. Column 2 lies outside the rectangle but shares chroma column
      // 1, so its tint changes as well.
      const std::uint64_t c_top = y0 / 2, c_bottom = (bottom + 1) / 2;
      const std::uint64_t c_left = x0 / 2, c_right = (right + 1) / 2;
      const bool nv12 = format == PixelFormat::Nv12;
      // Every plane is checked before the first write, so the image is either painted in full or
      // left untouched.
      if (!fits(0, bottom) || strides[0] < right) return;
      if (!fits(1, c_bottom) || strides[1] < (nv12 ? c_right * 2 : c_right)) return;
      if (!nv12 && (!fits(2, c_bottom) || strides[2] < c_right)) return;
      for (auto row = y0; row < bottom; ++row) {
        auto* p = planes[0].data() + row * strides[0];
        std::fill(p + x0, p + right, codes.y);
      }
      for (auto row = c_top; row < c_bottom; ++row) {
        if (nv12) {
          auto* p = planes[1].data() + row * strides[1];
          for (auto col = c_left; col < c_right; ++col) {
            p[col * 2] = codes.cb;
            p[col * 2 + 1] = codes.cr;
          }
        } else {
          auto* u = planes[1].data() + row * strides[1];
          auto* v = planes[2].data() + row * strides[2];
          std::fill(u + c_left, u + c_right, codes.cb);
          std::fill(v + c_left, v + c_right, codes.cr);
        }
      }
      return;
    }
    case PixelFormat::Uyvy:
    case PixelFormat::Yuy2: {
      const auto codes = ycbcr_codes(colour, this->colour);
      // Pixels are stored in pairs of four bytes, so an odd right edge needs the whole last pair:
      // right = 5 takes 12 bytes.
      if (!fits(0, bottom) || std::uint64_t{strides[0]} < (right + 1) / 2 * 4) return;
      // Offsets of Y0, Cb, Y1, Cr within a pixel pair.
      const bool uyvy = format == PixelFormat::Uyvy;
      const std::uint64_t y_at = uyvy ? 1 : 0, cb_at = uyvy ? 0 : 1, cr_at = uyvy ? 2 : 3;
      for (auto row = y0; row < bottom; ++row) {
        auto* line = planes[0].data() + row * strides[0];
        for (auto col = x0; col < right; ++col) {
          auto* pair = line + (col / 2) * 4;
          // Column 3 in Uyvy is the second pixel of the pair at byte 4, so its luma goes to byte 4
          // + 1 + 2 = 7. The pair's chroma is set even if only one of its pixels is inside.
          pair[y_at + (col % 2) * 2] = codes.y;
          pair[cb_at] = codes.cb;
          pair[cr_at] = codes.cr;
        }
      }
      return;
    }
  }
}

Camera clamped(const Camera& camera) {
  Camera out = camera;
  out.zoom = std::clamp(camera.zoom, 1.0f, 4.0f);
  // Half the visible width. Keeping the centre between m and 1 - m keeps the view inside the
  // frame: zoom 2 allows 0.25..0.75, zoom 1 only 0.5. Zoom is limited first so that m cannot
  // exceed 0.5 and cross the bounds.
  const float m = 0.5f / out.zoom;
  out.x = std::clamp(camera.x, m, 1.0f - m);
  out.y = std::clamp(camera.y, m, 1.0f - m);
  return out;
}

Camera camera_at(const CameraMove& move, std::uint64_t now) {
  // Compared as a difference so that a start near the end of the range cannot wrap.
  if (move.length == 0 || (now >= move.start && now - move.start >= move.length)) return move.to;
  // Must come before the unsigned subtraction below, which would wrap for a time before the start.
  if (now <= move.start) return move.from;

  const float t =
      std::min(static_cast<float>(now - move.start) / static_cast<float>(move.length), 1.0f);
  // Cubic ease in and out, symmetric about the middle: t = 0.25 gives 0.0625 and t = 0.75 gives
  // 0.9375.
  float e = t < 0.5f ? 4.0f * t * t * t : 1.0f - 0.5f * std::pow(2.0f - 2.0f * t, 3.0f);
  e = std::clamp(e, 0.0f, 1.0f);

  const Camera& a = move.from;
  const Camera& b = move.to;
  // Zoom changes by equal ratios, so halfway from 1 to 4 is 2, not 2.5. Both zooms must be above
  // zero.
  const float zoom = a.zoom * std::pow(b.zoom / a.zoom, e);
  const float visible_change = 1.0f / a.zoom - 1.0f / b.zoom;
  const float s =
      std::fabs(visible_change) < 0.000001f ? e : (1.0f / a.zoom - 1.0f / zoom) / visible_change;
  return {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), zoom};
}

}  // namespace qv::common
