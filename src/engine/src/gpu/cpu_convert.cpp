#include "gpu/cpu_convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/convert.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The row loops are plain loops the compiler vectorises; where the machine has AVX2 and FMA they
// run in a clone built for it, chosen once when the program loads. Not under ThreadSanitizer: the
// clone's resolver runs while the program is relocated, before the sanitizer's runtime is up, and
// its instrumented code crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QV_ROW_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QV_ROW_LOOP
#endif

namespace qv::engine::gpu {

using common::ColourTransfer;
using common::PixelFormat;
using common::SourceFrame;

namespace {

constexpr std::uint16_t kHalfOne = 0x3C00;
constexpr std::size_t kSteps = 65536;  // of the clamped encoded value, 0 to 65535

std::uint16_t half_bits(double v) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v)); }
float half_value(std::uint16_t bits) { return static_cast<float>(std::bit_cast<_Float16>(bits)); }

double decode(double e, ColourTransfer transfer) {
  switch (transfer) {
    case ColourTransfer::Srgb:
      return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
    case ColourTransfer::Power24:
      return std::pow(e, 2.4);
    case ColourTransfer::Linear:
      break;
  }
  return e;
}

using Curve = std::array<std::uint16_t, kSteps>;

// The linear value of each 16-bit step, as a half float; one table per transfer (128 KiB each,
// made once).
const Curve& curve(ColourTransfer transfer) {
  static const auto* tables = [] {
    auto* t = new std::array<Curve, 3>;
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t i = 0; i < kSteps; ++i)
        (*t)[k][i] =
            half_bits(decode(static_cast<double>(i) / 65535.0, static_cast<ColourTransfer>(k)));
    return t;
  }();
  const auto k = static_cast<std::size_t>(transfer);
  return (*tables)[k < 3 ? k : 2];
}

// A clamped encoded value as its step in the curve table.
inline std::uint16_t step_of(float v) {
  // Plain selects (not std::min and std::max, which return references): the loops stay
  // vectorisable.
  v = v < 0.0f ? 0.0f : v;
  v = v > 1.0f ? 1.0f : v;
  // Through a signed integer: without AVX-512 only that conversion has a vector instruction.
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(v * 65535.0f + 0.5f));
}

struct YuvMaths {
  float m[3][3];
  float luma_offset, luma_scale, chroma_offset, chroma_scale;
};

YuvMaths yuv_maths(const SourceFrame& frame) {
  const auto p = convert_params(frame);
  return {{{p.m0[0], p.m0[1], p.m0[2]}, {p.m1[0], p.m1[1], p.m1[2]}, {p.m2[0], p.m2[1], p.m2[2]}},
          p.range[0],
          p.range[1],
          p.range[2],
          p.range[3]};
}

// Per-thread rows: one row of luma and chroma as normalised floats, and the curve steps.
struct Rows {
  std::vector<float> y, cb, cr, cb_half, cr_half;
  std::vector<std::uint16_t> r, g, b;

  void fit(std::uint32_t width) {
    if (y.size() >= width) return;
    for (auto* v : {&y, &cb, &cr, &cb_half, &cr_half}) v->resize(width);
    for (auto* v : {&r, &g, &b}) v->resize(width);
  }
};

Rows& rows_of_this_thread(std::uint32_t width) {
  thread_local Rows rows;
  rows.fit(width);
  return rows;
}

QV_ROW_LOOP void codes_to_floats(const std::uint8_t* __restrict src, std::size_t step,
                                 std::uint32_t n, float* __restrict out) {
  for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<float>(src[i * step]) / 255.0f;
}

// One row of 4:2:0 Cb and Cr (n samples each, `Step` bytes apart) between two source rows at
// weight w. Both components in one loop, with the step known, so interleaved chroma is read as
// the contiguous row it is.
template <std::size_t Step>
[[gnu::always_inline]] inline void chroma_between(const std::uint8_t* __restrict cb0,
                                                  const std::uint8_t* __restrict cb1,
                                                  const std::uint8_t* __restrict cr0,
                                                  const std::uint8_t* __restrict cr1, float w,
                                                  std::uint32_t n, float* __restrict cb,
                                                  float* __restrict cr) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const float cb_top = static_cast<float>(cb0[i * Step]) / 255.0f;
    const float cb_bottom = static_cast<float>(cb1[i * Step]) / 255.0f;
    const float cr_top = static_cast<float>(cr0[i * Step]) / 255.0f;
    const float cr_bottom = static_cast<float>(cr1[i * Step]) / 255.0f;
    cb[i] = cb_top + (cb_bottom - cb_top) * w;
    cr[i] = cr_top + (cr_bottom - cr_top) * w;
  }
}

QV_ROW_LOOP void chroma_between_interleaved(const std::uint8_t* cb0, const std::uint8_t* cb1,
                                            const std::uint8_t* cr0, const std::uint8_t* cr1,
                                            float w, std::uint32_t n, float* cb, float* cr) {
  chroma_between<2>(cb0, cb1, cr0, cr1, w, n, cb, cr);
}

QV_ROW_LOOP void chroma_between_planar(const std::uint8_t* cb0, const std::uint8_t* cb1,
                                       const std::uint8_t* cr0, const std::uint8_t* cr1, float w,
                                       std::uint32_t n, float* cb, float* cr) {
  chroma_between<1>(cb0, cb1, cr0, cr1, w, n, cb, cr);
}

// Chroma of each pixel from chroma co-sited with the even pixels: an odd pixel lies halfway to
// the next sample (the last one repeats at the right edge). Cb and Cr in one loop.
QV_ROW_LOOP void spread_chroma(const float* __restrict cb, const float* __restrict cr,
                               std::uint32_t samples, std::uint32_t width, float* __restrict cb_out,
                               float* __restrict cr_out) {
  for (std::uint32_t j = 0; j + 1 < samples; ++j) {
    cb_out[2 * j] = cb[j];
    cb_out[2 * j + 1] = (cb[j] + cb[j + 1]) * 0.5f;
    cr_out[2 * j] = cr[j];
    cr_out[2 * j + 1] = (cr[j] + cr[j + 1]) * 0.5f;
  }
  const std::uint32_t last = samples - 1;
  cb_out[2 * last] = cb[last];
  cr_out[2 * last] = cr[last];
  if (2 * last + 1 < width) {
    cb_out[2 * last + 1] = cb[last];
    cr_out[2 * last + 1] = cr[last];
  }
}

// Luma straight from its codes.
QV_ROW_LOOP void yuv_steps_of_codes(const std::uint8_t* __restrict luma, const float* __restrict cb,
                                    const float* __restrict cr, std::uint32_t n,
                                    const YuvMaths& maths, std::uint16_t* __restrict r,
                                    std::uint16_t* __restrict g, std::uint16_t* __restrict b) {
  const YuvMaths k = maths;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float v0 = (static_cast<float>(luma[i]) / 255.0f - k.luma_offset) * k.luma_scale;
    const float v1 = (cb[i] - k.chroma_offset) * k.chroma_scale;
    const float v2 = (cr[i] - k.chroma_offset) * k.chroma_scale;
    r[i] = step_of(k.m[0][0] * v0 + k.m[0][1] * v1 + k.m[0][2] * v2);
    g[i] = step_of(k.m[1][0] * v0 + k.m[1][1] * v1 + k.m[1][2] * v2);
    b[i] = step_of(k.m[2][0] * v0 + k.m[2][1] * v1 + k.m[2][2] * v2);
  }
}

QV_ROW_LOOP void yuv_steps(const float* __restrict y, const float* __restrict cb,
                           const float* __restrict cr, std::uint32_t n, const YuvMaths& maths,
                           std::uint16_t* __restrict r, std::uint16_t* __restrict g,
                           std::uint16_t* __restrict b) {
  const YuvMaths k = maths;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float v0 = (y[i] - k.luma_offset) * k.luma_scale;
    const float v1 = (cb[i] - k.chroma_offset) * k.chroma_scale;
    const float v2 = (cr[i] - k.chroma_offset) * k.chroma_scale;
    r[i] = step_of(k.m[0][0] * v0 + k.m[0][1] * v1 + k.m[0][2] * v2);
    g[i] = step_of(k.m[1][0] * v0 + k.m[1][1] * v1 + k.m[1][2] * v2);
    b[i] = step_of(k.m[2][0] * v0 + k.m[2][1] * v1 + k.m[2][2] * v2);
  }
}

// One 8-byte texel. The picture is read next by the upload, not by this thread: on x86 it goes
// around the cache (no read for ownership of a line that is only written).
inline void store_texel(std::byte* at, std::uint64_t texel) {
#if defined(__x86_64__)
  _mm_stream_si64(reinterpret_cast<long long*>(at), static_cast<long long>(texel));
#else
  std::memcpy(at, &texel, 8);
#endif
}

// Red in the lowest half, alpha 1 in the highest (little-endian).
void store_opaque(const Curve& curve, const Rows& rows, std::uint32_t n, std::byte* out) {
  constexpr std::uint64_t alpha = std::uint64_t{kHalfOne} << 48;
  for (std::uint32_t i = 0; i < n; ++i)
    store_texel(out + 8 * std::size_t{i}, std::uint64_t{curve[rows.r[i]]} |
                                              std::uint64_t{curve[rows.g[i]]} << 16 |
                                              std::uint64_t{curve[rows.b[i]]} << 32 | alpha);
}

// Planes of a 4:2:0 frame: chroma row(s) `chroma_planes` with the sample's bytes `step` apart
// (interleaved CbCr in one plane, or Cb and Cr in two).
void convert_420(const SourceFrame& f, const Curve& curve, std::byte* out, std::size_t stride) {
  const auto* planes = f.planes();
  const bool nv12 = f.format == PixelFormat::Nv12;
  const std::uint32_t w = f.width, h = f.height, cw = w - w / 2, ch = h - h / 2;
  const std::uint8_t* luma = planes->plane(0).data();
  const std::uint8_t* cb_plane = planes->plane(1).data();
  const std::uint8_t* cr_plane = nv12 ? cb_plane + 1 : planes->plane(2).data();
  const std::uint32_t cb_stride = f.strides[1], cr_stride = nv12 ? f.strides[1] : f.strides[2];
  const auto k = yuv_maths(f);
  Rows& rows = rows_of_this_thread(w);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Chroma is centred vertically: luma row y sits at chroma row y / 2 - 0.25.
    const float cy = (static_cast<float>(y) + 0.5f) * 0.5f - 0.5f;
    const float top = std::floor(cy);
    const float wy = cy - top;
    const auto clamp_row = [&](float r) {
      return static_cast<std::uint32_t>(std::clamp(r, 0.0f, static_cast<float>(ch - 1)));
    };
    const std::uint32_t r0 = clamp_row(top), r1 = clamp_row(top + 1.0f);
    const std::uint8_t* cb0 = cb_plane + std::size_t{r0} * cb_stride;
    const std::uint8_t* cb1 = cb_plane + std::size_t{r1} * cb_stride;
    const std::uint8_t* cr0 = cr_plane + std::size_t{r0} * cr_stride;
    const std::uint8_t* cr1 = cr_plane + std::size_t{r1} * cr_stride;
    if (nv12)
      chroma_between_interleaved(cb0, cb1, cr0, cr1, wy, cw, rows.cb_half.data(),
                                 rows.cr_half.data());
    else
      chroma_between_planar(cb0, cb1, cr0, cr1, wy, cw, rows.cb_half.data(), rows.cr_half.data());
    spread_chroma(rows.cb_half.data(), rows.cr_half.data(), cw, w, rows.cb.data(), rows.cr.data());
    yuv_steps_of_codes(luma + std::size_t{y} * f.strides[0], rows.cb.data(), rows.cr.data(), w, k,
                       rows.r.data(), rows.g.data(), rows.b.data());
    store_opaque(curve, rows, w, out + y * stride);
  }
}

// Packed 4:2:2: one 4-byte texel per pixel pair, chroma co-sited with the even pixel.
void convert_422(const SourceFrame& f, const Curve& curve, std::byte* out, std::size_t stride) {
  const bool uyvy = f.format == PixelFormat::Uyvy;
  const std::uint32_t w = f.width, pairs = w - w / 2;
  // Byte of each component within a pair.
  const std::size_t y0 = uyvy ? 1 : 0, y1 = uyvy ? 3 : 2, u = uyvy ? 0 : 1, v = uyvy ? 2 : 3;
  const auto k = yuv_maths(f);
  Rows& rows = rows_of_this_thread(w);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    const std::uint8_t* row = f.planes()->plane(0).data() + std::size_t{y} * f.strides[0];
    codes_to_floats(row + u, 4, pairs, rows.cb_half.data());
    codes_to_floats(row + v, 4, pairs, rows.cr_half.data());
    spread_chroma(rows.cb_half.data(), rows.cr_half.data(), pairs, w, rows.cb.data(),
                  rows.cr.data());
    // Luma of the even pixels, then of the odd ones.
    for (std::uint32_t x = 0; x < w; ++x)
      rows.y[x] = static_cast<float>(row[4 * (x >> 1) + ((x & 1u) != 0 ? y1 : y0)]) / 255.0f;
    yuv_steps(rows.y.data(), rows.cb.data(), rows.cr.data(), w, k, rows.r.data(), rows.g.data(),
              rows.b.data());
    store_opaque(curve, rows, w, out + y * stride);
  }
}

QV_ROW_LOOP void convert_rgb_row(const std::uint8_t* src, std::uint32_t n, bool bgra,
                                 bool premultiplied, const Curve& curve, std::byte* out) {
  const std::size_t r = bgra ? 2 : 0, b = bgra ? 0 : 2;
  for (std::uint32_t x = 0; x < n; ++x) {
    const std::uint8_t* t = src + 4 * std::size_t{x};
    if (t[3] == 255) {
      // Opaque: each code's step is code x 257 (65535 / 255), premultiplied or not.
      store_texel(out + 8 * std::size_t{x},
                  std::uint64_t{curve[t[r] * 257u]} | std::uint64_t{curve[t[1] * 257u]} << 16 |
                      std::uint64_t{curve[t[b] * 257u]} << 32 | std::uint64_t{kHalfOne} << 48);
      continue;
    }
    const float a = static_cast<float>(t[3]) / 255.0f;
    float c[3] = {static_cast<float>(t[r]) / 255.0f, static_cast<float>(t[1]) / 255.0f,
                  static_cast<float>(t[b]) / 255.0f};
    // Premultiplied in the encoded domain: undone before decoding.
    if (premultiplied && a > 0.0f)
      for (float& v : c) v = v / std::max(a, 1e-4f);
    std::uint64_t texel = std::uint64_t{std::bit_cast<std::uint16_t>(static_cast<_Float16>(a))}
                          << 48;
    for (int i = 0; i < 3; ++i)
      texel |= std::uint64_t{std::bit_cast<std::uint16_t>(
                   static_cast<_Float16>(half_value(curve[step_of(c[i])]) * a))}
               << (16 * i);
    store_texel(out + 8 * std::size_t{x}, texel);
  }
}

}  // namespace

std::optional<std::string> size_problem(const SourceFrame& frame) {
  if (frame.width != 0 && frame.height != 0) return std::nullopt;
  return fmt::format("frame has no pixels; skipping frame width={} height={}", frame.width,
                     frame.height);
}

std::optional<std::string> plane_problem(const SourceFrame& frame) {
  const common::Planes* planes = frame.planes();
  const auto layout = plane_layout(frame.format, frame.width, frame.height);
  for (unsigned p = 0; p < layout.count; ++p) {
    const PlaneShape& shape = layout.planes[p];
    const std::uint64_t row = std::uint64_t{shape.width} * shape.bytes_per_texel;
    if (frame.strides[p] < row)
      // Rows would overlap: the plane cannot hold the picture whatever its length.
      return fmt::format("frame plane too small; skipping frame plane={} stride={} row={}", p,
                         frame.strides[p], row);
    const std::size_t len = planes != nullptr ? planes->plane(p).size() : 0;
    const std::uint64_t needed = plane_bytes_needed(shape, frame.strides[p]);
    if (len < needed)
      return fmt::format("frame plane too small; skipping frame plane={} len={} needed={}", p, len,
                         needed);
  }
  return std::nullopt;
}

std::expected<void, std::string> convert_on_cpu(const SourceFrame& frame, std::byte* out,
                                                std::size_t stride) {
  if (auto e = size_problem(frame)) return std::unexpected(std::move(*e));
  if (frame.dma_buf() != nullptr)
    return std::unexpected(std::string("DMA-BUF frame but import is unavailable on this device"));
  if (auto e = plane_problem(frame)) return std::unexpected(std::move(*e));
  const Curve& c = curve(frame.colour.transfer);
  switch (frame.format) {
    case PixelFormat::Nv12:
    case PixelFormat::I420:
      convert_420(frame, c, out, stride);
      break;
    case PixelFormat::Uyvy:
    case PixelFormat::Yuy2:
      convert_422(frame, c, out, stride);
      break;
    case PixelFormat::Rgba8:
    case PixelFormat::Bgra8:
      for (std::uint32_t y = 0; y < frame.height; ++y)
        convert_rgb_row(frame.planes()->plane(0).data() + std::size_t{y} * frame.strides[0],
                        frame.width, frame.format == PixelFormat::Bgra8, frame.premultiplied, c,
                        out + y * stride);
      break;
  }
#if defined(__x86_64__)
  _mm_sfence();  // the streamed stores are seen before the frame is handed on
#endif
  return {};
}

}  // namespace qv::engine::gpu
