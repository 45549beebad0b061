#include "gpu/cpu/cpu_convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "gpu/convert_params.hpp"
#include "gpu/cpu/cpu_features.hpp"
#include "gpu/cpu/row_loop.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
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

// Clamped R'G'B', the values the curve is taken of (before their 16-bit steps).
QV_ROW_LOOP void yuv_encoded(const float* __restrict y, const float* __restrict cb,
                             const float* __restrict cr, std::uint32_t n, const YuvMaths& maths,
                             float* __restrict r, float* __restrict g, float* __restrict b) {
  const YuvMaths k = maths;
  const auto unit = [](float v) {
    v = v < 0.0f ? 0.0f : v;
    return v > 1.0f ? 1.0f : v;
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    const float v0 = (y[i] - k.luma_offset) * k.luma_scale;
    const float v1 = (cb[i] - k.chroma_offset) * k.chroma_scale;
    const float v2 = (cr[i] - k.chroma_offset) * k.chroma_scale;
    r[i] = unit(k.m[0][0] * v0 + k.m[0][1] * v1 + k.m[0][2] * v2);
    g[i] = unit(k.m[1][0] * v0 + k.m[1][1] * v1 + k.m[1][2] * v2);
    b[i] = unit(k.m[2][0] * v0 + k.m[2][1] * v1 + k.m[2][2] * v2);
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

// ---- Vector rows (AVX-512): a 4:2:0 or 4:2:2 row, sixteen pixels at a time, in one pass from
// the source's bytes to the texels.
//
// The portable rows look the curve up in a 128 KiB table, three scalar loads a pixel; gathers
// are slow on this class of CPU. Here the curve is a cubic in each of 16 equal stretches of the
// encoded value, its coefficients picked by a register permute: fitted in double precision at
// each stretch's Chebyshev points, it stays within a millionth of the table's value, so a texel
// is the table's or a half-float step from it. The codes' scaling is folded into the range's
// multiply-adds.

constexpr int kStretches = 16;

struct CurveStretches {
  alignas(64) float c0[kStretches], c1[kStretches], c2[kStretches], c3[kStretches];
  float toe_limit = -1.0f;  // at or below it the curve is the straight toe
  float toe_slope = 0.0f;
  ColourTransfer transfer = ColourTransfer::Linear;
};

// The same curve for the AVX2 rows, whose permutes pick from eight values at once (sixteen take
// two and a blend): a quartic in each of 8 stretches, fitted the same way, for the transfers other
// than sRGB (the pure power's foot is steeper). A texel is the table's or a step from it.
constexpr int kQuarticStretches = 8;

struct CurveQuartics {
  alignas(32) float c[5][kQuarticStretches];
  float toe_limit = -1.0f;
  float toe_slope = 0.0f;
};

const CurveQuartics& quartics(ColourTransfer transfer) {
  static const auto* all = [] {
    auto* q = new std::array<CurveQuartics, 3>;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto t = static_cast<ColourTransfer>(i);
      auto& c = (*q)[i];
      double toe = -1.0;
      if (t == ColourTransfer::Srgb) {
        toe = 0.04045;
        c.toe_limit = static_cast<float>(toe);
        c.toe_slope = static_cast<float>(1.0 / 12.92);
      }
      for (int k = 0; k < kQuarticStretches; ++k) {
        const auto fit =
            chebyshev_fit<5>([&](double x) { return decode((k + x) / kQuarticStretches, t); },
                             std::clamp(toe * kQuarticStretches - k, 0.0, 0.9), 1.0);
        for (std::size_t j = 0; j < 5; ++j) c.c[j][k] = static_cast<float>(fit[j]);
      }
    }
    return q;
  }();
  const auto k = static_cast<std::size_t>(transfer);
  return (*all)[k < 3 ? k : 2];
}

// The cubic in the stretch's local t through decode() at four Chebyshev points of [lo, 1].
void fit_stretch(ColourTransfer transfer, int k, double lo, CurveStretches& out) {
  double a[4][5];
  for (int i = 0; i < 4; ++i) {
    const double node = 0.5 - 0.5 * std::cos((2.0 * i + 1.0) * std::numbers::pi / 8.0);
    const double t = lo + (1.0 - lo) * node;
    double power = 1.0;
    for (int j = 0; j < 4; ++j, power *= t) a[i][j] = power;
    a[i][4] = decode((k + t) / kStretches, transfer);
  }
  for (int c = 0; c < 4; ++c) {  // Gauss-Jordan with partial pivoting
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (int j = c; j < 5; ++j) a[r][j] -= f * a[c][j];
    }
  }
  out.c0[k] = static_cast<float>(a[0][4] / a[0][0]);
  out.c1[k] = static_cast<float>(a[1][4] / a[1][1]);
  out.c2[k] = static_cast<float>(a[2][4] / a[2][2]);
  out.c3[k] = static_cast<float>(a[3][4] / a[3][3]);
}

const CurveStretches& stretches(ColourTransfer transfer) {
  static const auto* all = [] {
    auto* t = new std::array<CurveStretches, 3>;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto transfer = static_cast<ColourTransfer>(i);
      auto& c = (*t)[i];
      c.transfer = transfer;
      double toe = -1.0;
      if (transfer == ColourTransfer::Srgb) {
        toe = 0.04045;
        c.toe_limit = static_cast<float>(toe);
        c.toe_slope = static_cast<float>(1.0 / 12.92);
      }
      // A stretch the toe cuts is fitted only above it.
      for (int k = 0; k < kStretches; ++k)
        fit_stretch(transfer, k, std::clamp(toe * kStretches - k, 0.0, 0.9), c);
    }
    return t;
  }();
  const auto k = static_cast<std::size_t>(transfer);
  return (*all)[k < 3 ? k : 2];
}

// GCC only: the region below is built for AVX-512 by its target pragma, which clang does not take.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_VECTOR_ROWS 1

bool vector_rows_supported() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512dq") && cpu_avx512_allowed();
  return yes;
}

// Everything up to pop_options is built for AVX-512 (lambdas too) and called only where the CPU
// has it. Its vector arguments never cross a call boundary with other code.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,fma,f16c")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

inline __mmask16 first_of_16(unsigned n) {
  return static_cast<__mmask16>(n >= 16 ? 0xFFFFu : (1u << n) - 1u);
}

struct Curve16 {
  __m512 c0, c1, c2, c3, toe_limit, toe_slope;
};

inline Curve16 vector_curve(const CurveStretches& c) {
  return {_mm512_load_ps(c.c0), _mm512_load_ps(c.c1),        _mm512_load_ps(c.c2),
          _mm512_load_ps(c.c3), _mm512_set1_ps(c.toe_limit), _mm512_set1_ps(c.toe_slope)};
}

// Sixteen encoded values as the half floats of their linear light.
inline __m256i linear_halves(__m512 v, const Curve16& c) {
  // Below 1 by a float step, so that white falls in the last stretch (at t just below 1, its
  // half rounds to 1).
  const __m512 e =
      _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(0x1.fffffep-1f));
  const __m512 f = _mm512_mul_ps(e, _mm512_set1_ps(static_cast<float>(kStretches)));
  const __m512i k = _mm512_cvttps_epi32(f);
  const __m512 t = _mm512_sub_ps(f, _mm512_cvtepi32_ps(k));
  __m512 p = _mm512_fmadd_ps(_mm512_permutexvar_ps(k, c.c3), t, _mm512_permutexvar_ps(k, c.c2));
  p = _mm512_fmadd_ps(p, t, _mm512_permutexvar_ps(k, c.c1));
  p = _mm512_fmadd_ps(p, t, _mm512_permutexvar_ps(k, c.c0));
  p = _mm512_mask_mul_ps(p, _mm512_cmp_ps_mask(e, c.toe_limit, _CMP_LE_OQ), e, c.toe_slope);
  p = _mm512_max_ps(p, _mm512_setzero_ps());
  return _mm512_cvtps_ph(p, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// Sixteen opaque texels (R, G, B, 1 as halves) to `out`: the first `n` of them.
inline void store_texels(__m256i r, __m256i g, __m256i b, unsigned n, bool stream, std::byte* out) {
  const __m512i rg =
      _mm512_or_si512(_mm512_cvtepu16_epi32(r), _mm512_slli_epi32(_mm512_cvtepu16_epi32(g), 16));
  const __m512i ba = _mm512_or_si512(_mm512_cvtepu16_epi32(b),
                                     _mm512_set1_epi32(static_cast<int>(kHalfOne) << 16));
  const __m512i lo = _mm512_unpacklo_epi32(rg, ba);  // texels 0 1 | 4 5 | 8 9 | 12 13
  const __m512i hi = _mm512_unpackhi_epi32(rg, ba);  // texels 2 3 | 6 7 | 10 11 | 14 15
  const __m512i first =
      _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), hi);
  const __m512i second =
      _mm512_permutex2var_epi64(lo, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), hi);
  if (n == 16 && stream) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out), first);
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out + 64), second);
    return;
  }
  const auto mask = [](unsigned count) {
    return static_cast<__mmask8>(count >= 8 ? 0xFFu : (1u << count) - 1u);
  };
  _mm512_mask_storeu_epi64(out, mask(n), first);
  if (n > 8) _mm512_mask_storeu_epi64(out + 64, mask(n - 8), second);
}

// One block's codes: luma of its pixels, and chroma of the samples from the block's first on
// (sample j sits at pixel 2j; codes as floats, chroma perhaps between two rows).
struct BlockCodes {
  __m512 luma, cb, cr;
};

// NV12 (interleaved chroma rows) or I420 (a plane each), 4:2:0 between two chroma rows.
template <bool Interleaved>
struct Chroma420 {
  const std::uint8_t* luma;
  const std::uint8_t *cb0, *cb1, *cr0, *cr1;
  __m512 w;

  [[gnu::always_inline]] BlockCodes operator()(std::uint32_t x, unsigned n, std::uint32_t j0,
                                               unsigned count) const {
    BlockCodes b;
    b.luma =
        _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(first_of_16(n), luma + x)));
    __m512 cb_top, cb_bottom, cr_top, cr_bottom;
    if constexpr (Interleaved) {
      const auto pairs = [&](const std::uint8_t* row, __m512& cb, __m512& cr) {
        const auto mask =
            static_cast<__mmask32>(count >= 16 ? 0xFFFFFFFFu : (1u << (2 * count)) - 1u);
        const __m512i words = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi8(mask, row + 2 * j0));
        cb = _mm512_cvtepi32_ps(_mm512_and_si512(words, _mm512_set1_epi32(0xFF)));
        cr = _mm512_cvtepi32_ps(_mm512_srli_epi32(words, 8));
      };
      pairs(cb0, cb_top, cr_top);
      pairs(cb1, cb_bottom, cr_bottom);
    } else {
      const auto codes = [&](const std::uint8_t* row) {
        return _mm512_cvtepi32_ps(
            _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(first_of_16(count), row + j0)));
      };
      cb_top = codes(cb0);
      cb_bottom = codes(cb1);
      cr_top = codes(cr0);
      cr_bottom = codes(cr1);
    }
    b.cb = _mm512_fmadd_ps(_mm512_sub_ps(cb_bottom, cb_top), w, cb_top);
    b.cr = _mm512_fmadd_ps(_mm512_sub_ps(cr_bottom, cr_top), w, cr_top);
    return b;
  }
};

// UYVY or YUY2: one 4-byte texel per pixel pair, bytes of Y0, Y1, Cb and Cr at their shifts.
struct Packed422 {
  const std::uint8_t* row;
  unsigned y0, y1, u, v;  // bit shifts within the texel

  [[gnu::always_inline]] BlockCodes operator()(std::uint32_t, unsigned, std::uint32_t j0,
                                               unsigned count) const {
    const __m512i texels = _mm512_maskz_loadu_epi32(first_of_16(count), row + 4 * std::size_t{j0});
    const auto byte = [&](unsigned shift) {
      return _mm512_and_si512(_mm512_srlv_epi32(texels, _mm512_set1_epi32(static_cast<int>(shift))),
                              _mm512_set1_epi32(0xFF));
    };
    const __m512i spread =
        _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    return {_mm512_cvtepi32_ps(_mm512_permutex2var_epi32(byte(y0), spread, byte(y1))),
            _mm512_cvtepi32_ps(byte(u)), _mm512_cvtepi32_ps(byte(v))};
  }
};

// One row of `width` pixels whose chroma has `samples` samples co-sited with the even pixels:
// an odd pixel takes the mean of its two neighbours' (the last repeated at the right edge), as
// spread_chroma does.
// The Y'CbCr matrices all give each of R, G and B luma at weight 1, no Cb in R and no Cr in B:
// `Rec` (true) leaves out the products that add nothing.
// The matrix and the codes' scales, as vectors.
struct YuvVectors {
  __m512 luma_scale, luma_add, chroma_scale, chroma_add;
  __m512 m[3][3];

  explicit YuvVectors(const YuvMaths& k)
      // (code / 255 - offset) x scale as one multiply-add of the code.
      : luma_scale(_mm512_set1_ps(k.luma_scale / 255.0f)),
        luma_add(_mm512_set1_ps(-k.luma_offset * k.luma_scale)),
        chroma_scale(_mm512_set1_ps(k.chroma_scale / 255.0f)),
        chroma_add(_mm512_set1_ps(-k.chroma_offset * k.chroma_scale)) {
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) m[r][q] = _mm512_set1_ps(k.m[r][q]);
  }
};

// Sixteen pixels' codes (chroma already at each pixel) as the first `n` of sixteen texels.
// The Y'CbCr matrices all give each of R, G and B luma at weight 1, no Cb in R and no Cr in B:
// `Rec` (true) leaves out the products that add nothing.
template <bool Rec>
inline void store_yuv(__m512 luma, __m512 cb, __m512 cr, const YuvVectors& k, const Curve16& c,
                      unsigned n, bool stream, std::byte* out) {
  const __m512 v0 = _mm512_fmadd_ps(luma, k.luma_scale, k.luma_add);
  const __m512 v1 = _mm512_fmadd_ps(cb, k.chroma_scale, k.chroma_add);
  const __m512 v2 = _mm512_fmadd_ps(cr, k.chroma_scale, k.chroma_add);
  const auto& m = k.m;
  if constexpr (Rec) {
    store_texels(linear_halves(_mm512_fmadd_ps(m[0][2], v2, v0), c),
                 linear_halves(_mm512_fmadd_ps(m[1][2], v2, _mm512_fmadd_ps(m[1][1], v1, v0)), c),
                 linear_halves(_mm512_fmadd_ps(m[2][1], v1, v0), c), n, stream, out);
  } else {
    const auto channel = [&](const __m512* row) {
      return linear_halves(
          _mm512_fmadd_ps(row[2], v2, _mm512_fmadd_ps(row[1], v1, _mm512_mul_ps(row[0], v0))), c);
    };
    store_texels(channel(m[0]), channel(m[1]), channel(m[2]), n, stream, out);
  }
}

bool rec_matrix(const YuvMaths& k) {
  return k.m[0][0] == 1.0f && k.m[1][0] == 1.0f && k.m[2][0] == 1.0f && k.m[0][1] == 0.0f &&
         k.m[2][2] == 0.0f;
}

// One row of `width` pixels whose chroma has `samples` samples co-sited with the even pixels,
// sixteen pixels at a time to `pixels(x, n, luma, cb, cr)`, chroma at each pixel: an odd pixel
// takes the mean of its two neighbours' (the last repeated at the right edge), as spread_chroma
// does.
template <class Codes, class Pixels>
inline void spread_row_vector(const Codes& codes, std::uint32_t samples, std::uint32_t width,
                              const Pixels& pixels) {
  const __m512i at = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const __m512i next = _mm512_setr_epi32(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
  const __m512 half = _mm512_set1_ps(0.5f);
  for (std::uint32_t x = 0; x < width; x += 16) {
    const unsigned n = std::min(16u, width - x);
    const std::uint32_t j0 = x / 2;
    const unsigned count = std::min(16u, samples - j0);
    const BlockCodes b = codes(x, n, j0, count);
    // The sample after the row's last is the last.
    const __m512i after = _mm512_min_epi32(next, _mm512_set1_epi32(static_cast<int>(count) - 1));
    const auto spread = [&](__m512 s) {
      return _mm512_mul_ps(
          _mm512_add_ps(_mm512_permutexvar_ps(at, s), _mm512_permutexvar_ps(after, s)), half);
    };
    pixels(x, n, b.luma, spread(b.cb), spread(b.cr));
  }
}

template <bool Rec, class Codes>
void halves_row_vector(const Codes& codes, std::uint32_t samples, std::uint32_t width,
                       const YuvMaths& maths, const CurveStretches& curve, std::byte* out) {
  const Curve16 c = vector_curve(curve);
  const YuvVectors k(maths);
  const bool stream = (reinterpret_cast<std::uintptr_t>(out) & 63u) == 0;
  spread_row_vector(codes, samples, width,
                    [&](std::uint32_t x, unsigned n, __m512 luma, __m512 cb, __m512 cr) {
                      store_yuv<Rec>(luma, cb, cr, k, c, n, stream, out + 8 * std::size_t{x});
                    });
}

// The row's clamped R'G'B' values, a float each, as halves_row_vector takes their curve; or with
// `Ycc`, BT.709 limited-range codes of them before rounding (as a pack's ycbcr()) in `a` (Y'),
// `b` (Cb) and `c` (Cr).
template <bool Rec, bool Ycc, class Codes>
void values_row_vector(const Codes& codes, std::uint32_t samples, std::uint32_t width,
                       const YuvMaths& maths, float* a, float* b, float* c) {
  const YuvVectors k(maths);
  const __m512 one = _mm512_set1_ps(1.0f);
  const auto unit = [&](__m512 v) {
    return _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), one);
  };
  const auto& m = k.m;
  spread_row_vector(
      codes, samples, width, [&](std::uint32_t x, unsigned n, __m512 luma, __m512 cb, __m512 cr) {
        const __m512 v0 = _mm512_fmadd_ps(luma, k.luma_scale, k.luma_add);
        const __m512 v1 = _mm512_fmadd_ps(cb, k.chroma_scale, k.chroma_add);
        const __m512 v2 = _mm512_fmadd_ps(cr, k.chroma_scale, k.chroma_add);
        __m512 red, green, blue;
        if constexpr (Rec) {
          red = unit(_mm512_fmadd_ps(m[0][2], v2, v0));
          green = unit(_mm512_fmadd_ps(m[1][2], v2, _mm512_fmadd_ps(m[1][1], v1, v0)));
          blue = unit(_mm512_fmadd_ps(m[2][1], v1, v0));
        } else {
          const auto channel = [&](const __m512* row) {
            return unit(_mm512_fmadd_ps(row[2], v2,
                                        _mm512_fmadd_ps(row[1], v1, _mm512_mul_ps(row[0], v0))));
          };
          red = channel(m[0]);
          green = channel(m[1]);
          blue = channel(m[2]);
        }
        const __mmask16 mask = first_of_16(n);
        if constexpr (Ycc) {
          const __m512 y =
              _mm512_fmadd_ps(_mm512_set1_ps(0.0722f), blue,
                              _mm512_fmadd_ps(_mm512_set1_ps(0.7152f), green,
                                              _mm512_mul_ps(_mm512_set1_ps(0.2126f), red)));
          _mm512_mask_storeu_ps(a + x, mask,
                                _mm512_fmadd_ps(_mm512_set1_ps(219.0f), y, _mm512_set1_ps(16.0f)));
          _mm512_mask_storeu_ps(b + x, mask,
                                _mm512_fmadd_ps(_mm512_set1_ps(224.0f / 1.8556f),
                                                _mm512_sub_ps(blue, y), _mm512_set1_ps(128.0f)));
          _mm512_mask_storeu_ps(c + x, mask,
                                _mm512_fmadd_ps(_mm512_set1_ps(224.0f / 1.5748f),
                                                _mm512_sub_ps(red, y), _mm512_set1_ps(128.0f)));
        } else {
          _mm512_mask_storeu_ps(a + x, mask, red);
          _mm512_mask_storeu_ps(b + x, mask, green);
          _mm512_mask_storeu_ps(c + x, mask, blue);
        }
      });
}

template <bool Ycc, class Codes>
void values_row_vector(const Codes& codes, std::uint32_t samples, std::uint32_t width,
                       const YuvMaths& k, float* a, float* b, float* c) {
  if (rec_matrix(k))
    values_row_vector<true, Ycc>(codes, samples, width, k, a, b, c);
  else
    values_row_vector<false, Ycc>(codes, samples, width, k, a, b, c);
}

// For a reduction by 4: of each block of four pixels only the middle two (4j + 1 and 4j + 2),
// for `windows` windows of 32 pixels, sixteen texels a window. `middles(i)` gives window i's
// luma of those pixels and its sixteen chroma samples. Each texel is the one the whole row's
// conversion makes: pixel 4j + 1 takes the mean of samples 2j and 2j + 1, pixel 4j + 2 sample
// 2j + 1 (as the mean of it with itself).
template <bool Rec, class Middles>
void halves_middles_vector(const Middles& middles, std::uint32_t windows, const YuvMaths& maths,
                           const CurveStretches& curve, std::byte* out) {
  const Curve16 c = vector_curve(curve);
  const YuvVectors k(maths);
  const __m512i odd = _mm512_setr_epi32(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
  const __m512 half = _mm512_set1_ps(0.5f);
  const bool stream = (reinterpret_cast<std::uintptr_t>(out) & 63u) == 0;
  const auto spread = [&](__m512 s) {
    return _mm512_mul_ps(_mm512_add_ps(s, _mm512_permutexvar_ps(odd, s)), half);
  };
  for (std::uint32_t i = 0; i < windows; ++i) {
    const BlockCodes b = middles(i);
    store_yuv<Rec>(b.luma, spread(b.cb), spread(b.cr), k, c, 16, stream,
                   out + 128 * std::size_t{i});
  }
}

template <class Codes>
void halves_row_vector(const Codes& codes, std::uint32_t samples, std::uint32_t width,
                       const YuvMaths& k, const CurveStretches& curve, std::byte* out) {
  if (rec_matrix(k))
    halves_row_vector<true>(codes, samples, width, k, curve, out);
  else
    halves_row_vector<false>(codes, samples, width, k, curve, out);
}

template <class Middles>
void halves_middles_vector(const Middles& middles, std::uint32_t windows, const YuvMaths& k,
                           const CurveStretches& curve, std::byte* out) {
  if (rec_matrix(k))
    halves_middles_vector<true>(middles, windows, k, curve, out);
  else
    halves_middles_vector<false>(middles, windows, k, curve, out);
}

// Window i of a 4:2:0 row: luma of its middle pixels, chroma between the two chroma rows.
template <bool Interleaved>
struct Middles420 {
  Chroma420<Interleaved> row;

  [[gnu::always_inline]] BlockCodes operator()(std::uint32_t i) const {
    const std::uint32_t x = 32 * i;
    BlockCodes b = row(x, 16, x / 2, 16);
    const auto codes = [&](std::uint32_t at) {
      return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.luma + at)));
    };
    const __m512i pick =
        _mm512_setr_epi32(1, 2, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22, 25, 26, 29, 30);
    b.luma = _mm512_cvtepi32_ps(_mm512_permutex2var_epi32(codes(x), pick, codes(x + 16)));
    return b;
  }
};

// Window i of a packed 4:2:2 row (sixteen pairs): pixel 4j + 1 is the second of pair 2j, pixel
// 4j + 2 the first of pair 2j + 1.
struct Middles422 {
  const std::uint8_t* row;
  unsigned y0, y1, u, v;  // bit shifts within the texel

  [[gnu::always_inline]] BlockCodes operator()(std::uint32_t i) const {
    const __m512i texels = _mm512_loadu_si512(row + 64 * std::size_t{i});
    const auto byte = [&](unsigned shift) {
      return _mm512_and_si512(_mm512_srlv_epi32(texels, _mm512_set1_epi32(static_cast<int>(shift))),
                              _mm512_set1_epi32(0xFF));
    };
    return {_mm512_cvtepi32_ps(_mm512_mask_blend_epi32(0xAAAA, byte(y1), byte(y0))),
            _mm512_cvtepi32_ps(byte(u)), _mm512_cvtepi32_ps(byte(v))};
  }
};

void halves_row_420(bool interleaved, const std::uint8_t* luma, const std::uint8_t* cb0,
                    const std::uint8_t* cb1, const std::uint8_t* cr0, const std::uint8_t* cr1,
                    float w, std::uint32_t samples, std::uint32_t width, const YuvMaths& k,
                    const CurveStretches& curve, std::byte* out) {
  const __m512 weight = _mm512_set1_ps(w);
  if (interleaved)
    halves_row_vector(Chroma420<true>{luma, cb0, cb1, cr0, cr1, weight}, samples, width, k, curve,
                      out);
  else
    halves_row_vector(Chroma420<false>{luma, cb0, cb1, cr0, cr1, weight}, samples, width, k, curve,
                      out);
}

void halves_row_422(const std::uint8_t* row, std::size_t y0, std::size_t y1, std::size_t u,
                    std::size_t v, std::uint32_t pairs, std::uint32_t width, const YuvMaths& k,
                    const CurveStretches& curve, std::byte* out) {
  const auto shift = [](std::size_t byte) { return static_cast<unsigned>(8 * byte); };
  halves_row_vector(Packed422{row, shift(y0), shift(y1), shift(u), shift(v)}, pairs, width, k,
                    curve, out);
}

template <bool Ycc>
void values_row_420(bool interleaved, const std::uint8_t* luma, const std::uint8_t* cb0,
                    const std::uint8_t* cb1, const std::uint8_t* cr0, const std::uint8_t* cr1,
                    float w, std::uint32_t samples, std::uint32_t width, const YuvMaths& k,
                    float* a, float* b, float* c) {
  const __m512 weight = _mm512_set1_ps(w);
  if (interleaved)
    values_row_vector<Ycc>(Chroma420<true>{luma, cb0, cb1, cr0, cr1, weight}, samples, width, k, a,
                           b, c);
  else
    values_row_vector<Ycc>(Chroma420<false>{luma, cb0, cb1, cr0, cr1, weight}, samples, width, k, a,
                           b, c);
}

template <bool Ycc>
void values_row_422(const std::uint8_t* row, std::size_t y0, std::size_t y1, std::size_t u,
                    std::size_t v, std::uint32_t pairs, std::uint32_t width, const YuvMaths& k,
                    float* a, float* b, float* c) {
  const auto shift = [](std::size_t byte) { return static_cast<unsigned>(8 * byte); };
  values_row_vector<Ycc>(Packed422{row, shift(y0), shift(y1), shift(u), shift(v)}, pairs, width, k,
                         a, b, c);
}

void halves_middles_420(bool interleaved, const std::uint8_t* luma, const std::uint8_t* cb0,
                        const std::uint8_t* cb1, const std::uint8_t* cr0, const std::uint8_t* cr1,
                        float w, std::uint32_t windows, const YuvMaths& k,
                        const CurveStretches& curve, std::byte* out) {
  const __m512 weight = _mm512_set1_ps(w);
  if (interleaved)
    halves_middles_vector(Middles420<true>{{luma, cb0, cb1, cr0, cr1, weight}}, windows, k, curve,
                          out);
  else
    halves_middles_vector(Middles420<false>{{luma, cb0, cb1, cr0, cr1, weight}}, windows, k, curve,
                          out);
}

void halves_middles_422(const std::uint8_t* row, std::size_t y0, std::size_t y1, std::size_t u,
                        std::size_t v, std::uint32_t windows, const YuvMaths& k,
                        const CurveStretches& curve, std::byte* out) {
  const auto shift = [](std::size_t byte) { return static_cast<unsigned>(8 * byte); };
  halves_middles_vector(Middles422{row, shift(y0), shift(y1), shift(u), shift(v)}, windows, k,
                        curve, out);
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

// sRGB for the AVX2 rows without the stretches' permutes across lanes (four a channel, each of
// several cycles on this class of CPU). Above the toe the curve is u^2.4 of
// u = (e + 0.055) / 1.055 = m 2^k (m in [1, 2), k from -4 to -1): m^2.4 (a quartic in m through
// the Chebyshev nodes of [1, 2], within 1e-5 of it, a fiftieth of a half-float step) times
// 2^(2.4 k), which an in-lane permute picks by the low bits of u's exponent. The rows give u
// straight from the matrix (its scale and offset folded into the range's).
struct SrgbOctaves {
  static constexpr double kScale = 1.0 / 1.055, kLift = 0.055 / 1.055;
  alignas(32) float octave[8];  // 2^(2.4 k) at (127 + k) & 3, in both lanes
  float poly[5];
  float lo, hi;  // u of e = 0 (its toe at or above zero) and just below 1
  float toe_limit, toe_slope, toe_add;

  SrgbOctaves() {
    for (int k = -4; k <= -1; ++k) {
      const auto at = static_cast<std::size_t>((127 + k) & 3);
      octave[at] = octave[at + 4] = static_cast<float>(std::pow(2.0, 2.4 * k));
    }
    const auto fit = chebyshev_fit<5>([](double m) { return std::pow(m, 2.4); }, 1.0, 2.0);
    for (std::size_t j = 0; j < 5; ++j) poly[j] = static_cast<float>(fit[j]);
    toe_limit = static_cast<float>((0.04045 + 0.055) / 1.055);
    toe_slope = static_cast<float>(1.055 / 12.92);
    toe_add = static_cast<float>(-0.055 / 12.92);
    // Black's u as rounded may give the toe a value just below zero: a half's -0 is no texel.
    lo = static_cast<float>(kLift);
    while (std::fma(lo, toe_slope, toe_add) < 0.0f) lo = std::nextafter(lo, 1.0f);
    hi = std::nextafter(1.0f, 0.0f);  // 1 itself is of the next octave
  }
};
const SrgbOctaves kSrgbOctaves;

// ---- Vector rows (AVX2), for machines without AVX-512: the same rows eight pixels a vector,
// sixteen a step, with the same products and sums in the same order, so that every R'G'B' value
// a bus reads is the AVX-512 rows' own; only the curve is their own (sRGB's octaves, or the
// quartics; a texel the table's or a half-float step from it, as theirs).
bool avx2_rows_supported() {
  static const bool yes = cpu_has_avx2() && cpu_has_f16c();
  return yes;
}

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace avx2 {

// The curve as vectors: sRGB's octaves, or another transfer's quartics by stretch (of x^0 ..
// x^4).
template <bool Srgb>
struct Curve8;

template <>
struct Curve8<true> {
  __m256 poly[5];
  __m256 octave, lo, hi, toe_limit, toe_slope, toe_add;
};

template <>
struct Curve8<false> {
  __m256 c[5];
  __m256 toe_limit, toe_slope;
};

// Whether the AVX2 rows take sRGB's octaves for `curve`'s transfer.
inline bool srgb_curve(const CurveStretches& curve) {
  return curve.transfer == ColourTransfer::Srgb;
}

template <bool Srgb>
[[gnu::always_inline]] inline Curve8<Srgb> curve8(const CurveStretches& stretches) {
  Curve8<Srgb> v;
  if constexpr (Srgb) {
    const SrgbOctaves& o = kSrgbOctaves;
    for (int i = 0; i < 5; ++i) v.poly[i] = _mm256_set1_ps(o.poly[i]);
    v.octave = _mm256_load_ps(o.octave);
    v.lo = _mm256_set1_ps(o.lo);
    v.hi = _mm256_set1_ps(o.hi);
    v.toe_limit = _mm256_set1_ps(o.toe_limit);
    v.toe_slope = _mm256_set1_ps(o.toe_slope);
    v.toe_add = _mm256_set1_ps(o.toe_add);
  } else {
    const CurveQuartics& q = quartics(stretches.transfer);
    for (int i = 0; i < 5; ++i) v.c[i] = _mm256_load_ps(q.c[i]);
    // Of values given in stretches (x 8): both scalings are exact, so the toe's values are the
    // same.
    v.toe_limit = _mm256_set1_ps(q.toe_limit * kQuarticStretches);
    v.toe_slope = _mm256_set1_ps(q.toe_slope / kQuarticStretches);
  }
  return v;
}

// Eight encoded values as the half floats of their linear light: for sRGB given as u (as
// SrgbOctaves), for another transfer in stretches (x 8, a power of two, so f is the unscaled
// rows' e x 8 exactly).
template <bool Srgb>
[[gnu::always_inline]] inline __m128i linear_halves(__m256 v, const Curve8<Srgb>& c) {
  __m256 p;
  if constexpr (Srgb) {
    // Of NaN max gives its second operand.
    const __m256 u = _mm256_min_ps(_mm256_max_ps(v, c.lo), c.hi);
    const __m256 m = _mm256_or_ps(
        _mm256_and_ps(u, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFF))), _mm256_set1_ps(1.0f));
    const __m256 octave =
        _mm256_permutevar_ps(c.octave, _mm256_srli_epi32(_mm256_castps_si256(u), 23));
    p = _mm256_fmadd_ps(c.poly[4], m, c.poly[3]);
    p = _mm256_fmadd_ps(p, m, c.poly[2]);
    p = _mm256_fmadd_ps(p, m, c.poly[1]);
    p = _mm256_fmadd_ps(p, m, c.poly[0]);
    p = _mm256_blendv_ps(_mm256_mul_ps(p, octave), _mm256_fmadd_ps(u, c.toe_slope, c.toe_add),
                         _mm256_cmp_ps(u, c.toe_limit, _CMP_LE_OQ));
  } else {
    static_assert(kQuarticStretches == 8);
    const __m256 f =
        _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(0x1.fffffep2f));
    const __m256i k = _mm256_cvttps_epi32(f);
    const __m256 t = _mm256_sub_ps(f, _mm256_cvtepi32_ps(k));
    const auto pick = [&](int i) { return _mm256_permutevar8x32_ps(c.c[i], k); };
    p = _mm256_fmadd_ps(pick(4), t, pick(3));
    p = _mm256_fmadd_ps(p, t, pick(2));
    p = _mm256_fmadd_ps(p, t, pick(1));
    p = _mm256_fmadd_ps(p, t, pick(0));
    p = _mm256_blendv_ps(p, _mm256_mul_ps(f, c.toe_slope),
                         _mm256_cmp_ps(f, c.toe_limit, _CMP_LE_OQ));
    // A quartic may dip below zero at the pure power's foot.
    p = _mm256_max_ps(p, _mm256_setzero_ps());
  }
  return _mm256_cvtps_ph(p, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// The first `n` of eight lanes of 32 bits.
[[gnu::always_inline]] inline __m256i first_dwords(unsigned n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight opaque texels (R, G, B, 1 as halves) to `out` (64 bytes): the first `n` of them. In-lane
// unpacks of 128 bits, each a cycle: a permute across the lanes would wait several.
[[gnu::always_inline]] inline void store_texels(__m128i r, __m128i g, __m128i b, unsigned n,
                                                bool stream, std::byte* out) {
  const __m128i one = _mm_set1_epi16(static_cast<short>(kHalfOne));
  const __m128i rg_first = _mm_unpacklo_epi16(r, g), rg_second = _mm_unpackhi_epi16(r, g);
  const __m128i b1_first = _mm_unpacklo_epi16(b, one), b1_second = _mm_unpackhi_epi16(b, one);
  const __m128i texels[4] = {
      _mm_unpacklo_epi32(rg_first, b1_first), _mm_unpackhi_epi32(rg_first, b1_first),
      _mm_unpacklo_epi32(rg_second, b1_second), _mm_unpackhi_epi32(rg_second, b1_second)};
  auto* at = reinterpret_cast<__m128i*>(out);
  if (n >= 8 && stream) {
    for (int i = 0; i < 4; ++i) _mm_stream_si128(at + i, texels[i]);
  } else if (n >= 8) {
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(at + i, texels[i]);
  } else {
    // Two texels a store, the last one alone.
    for (unsigned i = 0; i < n / 2; ++i) _mm_storeu_si128(at + i, texels[i]);
    if (n % 2 != 0) _mm_storel_epi64(at + n / 2, texels[n / 2]);
  }
}

// Sixteen pixels' codes, chroma at each pixel: pixels 0 to 7 in [0], 8 to 15 in [1].
struct Codes16 {
  __m256 luma[2], cb[2], cr[2];
};

// Lanes of `even` and `odd` taken in turn: even 0, odd 0, even 1, ... in the first, from even 4
// on in the second.
[[gnu::always_inline]] inline void interleave(__m256 even, __m256 odd, __m256& first,
                                              __m256& second) {
  const __m256 lo = _mm256_unpacklo_ps(even, odd);  // e0 o0 e1 o1 | e4 o4 e5 o5
  const __m256 hi = _mm256_unpackhi_ps(even, odd);  // e2 o2 e3 o3 | e6 o6 e7 o7
  first = _mm256_permute2f128_ps(lo, hi, 0x20);
  second = _mm256_permute2f128_ps(lo, hi, 0x31);
}

// Chroma of sixteen pixels from samples s (the block's first eight) and n (each one's next): an
// even pixel takes its sample, an odd one the mean of it and the next, as (s + s) x 0.5 and
// (s + n) x 0.5 give them.
[[gnu::always_inline]] inline void spread(__m256 s, __m256 n, __m256 (&out)[2]) {
  interleave(s, _mm256_mul_ps(_mm256_add_ps(s, n), _mm256_set1_ps(0.5f)), out[0], out[1]);
}

[[gnu::always_inline]] inline __m256 byte_floats(__m128i bytes) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// A 4:2:0 row's pointers at one block: luma at its first pixel, chroma rows at its first sample
// (interleaved: Cb and Cr in byte pairs, cb0 and cb1 alone used).
struct At420 {
  const std::uint8_t* luma;
  const std::uint8_t *cb0, *cb1, *cr0, *cr1;
};

// Eight samples' codes from sample j on (of the block), both components, of the two rows.
template <bool Interleaved>
[[gnu::always_inline]] inline void chroma_codes_420(const At420& p, std::uint32_t j, __m256& cb_top,
                                                    __m256& cb_bottom, __m256& cr_top,
                                                    __m256& cr_bottom) {
  if constexpr (Interleaved) {
    const auto pairs = [&](const std::uint8_t* row, __m256& b, __m256& r) {
      const __m256i words = _mm256_cvtepu16_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * std::size_t{j})));
      b = _mm256_cvtepi32_ps(_mm256_and_si256(words, _mm256_set1_epi32(0xFF)));
      r = _mm256_cvtepi32_ps(_mm256_srli_epi32(words, 8));
    };
    pairs(p.cb0, cb_top, cr_top);
    pairs(p.cb1, cb_bottom, cr_bottom);
  } else {
    const auto codes = [&](const std::uint8_t* row) {
      return byte_floats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j)));
    };
    cb_top = codes(p.cb0);
    cb_bottom = codes(p.cb1);
    cr_top = codes(p.cr0);
    cr_bottom = codes(p.cr1);
  }
}

// Eight samples from sample j on (of the block), both components, between the two rows.
template <bool Interleaved>
[[gnu::always_inline]] inline void samples_420(const At420& p, std::uint32_t j, __m256 w,
                                               __m256& cb, __m256& cr) {
  __m256 cb_top, cb_bottom, cr_top, cr_bottom;
  chroma_codes_420<Interleaved>(p, j, cb_top, cb_bottom, cr_top, cr_bottom);
  cb = _mm256_fmadd_ps(_mm256_sub_ps(cb_bottom, cb_top), w, cb_top);
  cr = _mm256_fmadd_ps(_mm256_sub_ps(cr_bottom, cr_top), w, cr_top);
}

// Lanes 1 to 7 of `v` and lane 0 of `after`: the eight values from the second on.
[[gnu::always_inline]] inline __m256 shifted_in(__m256 v, __m256 after) {
  return _mm256_permutevar8x32_ps(_mm256_blend_ps(v, after, 0x01),
                                  _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0));
}

// A 4:2:0 block: reads 16 luma codes and samples 0 to 8 of the block.
template <bool Interleaved>
[[gnu::always_inline]] inline Codes16 codes_420(const At420& p, __m256 w) {
  Codes16 c;
  const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.luma));
  c.luma[0] = byte_floats(luma);
  c.luma[1] = byte_floats(_mm_srli_si128(luma, 8));
  __m256 cb, cr, cb_next, cr_next;
  samples_420<Interleaved>(p, 0, w, cb, cr);
  samples_420<Interleaved>(p, 1, w, cb_next, cr_next);
  spread(cb, cb_next, c.cb);
  spread(cr, cr_next, c.cr);
  return c;
}

// Bytes of a packed 4:2:2 texel at its bit shifts.
struct Shifts422 {
  unsigned y0, y1, u, v;
};

[[gnu::always_inline]] inline __m256i byte_at(__m256i texels, unsigned shift) {
  return _mm256_and_si256(_mm256_srl_epi32(texels, _mm_cvtsi32_si128(static_cast<int>(shift))),
                          _mm256_set1_epi32(0xFF));
}
[[gnu::always_inline]] inline __m256 byte_float(__m256i texels, unsigned shift) {
  return _mm256_cvtepi32_ps(byte_at(texels, shift));
}

// A packed 4:2:2 block: reads pairs 0 to 8 (36 bytes) from `texels`.
[[gnu::always_inline]] inline Codes16 codes_422(const std::uint8_t* texels, const Shifts422& s) {
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + 4));
  Codes16 c;
  interleave(byte_float(t, s.y0), byte_float(t, s.y1), c.luma[0], c.luma[1]);
  spread(byte_float(t, s.u), byte_float(next, s.u), c.cb);
  spread(byte_float(t, s.v), byte_float(next, s.v), c.cr);
  return c;
}

// The matrix and the codes' scales, as vectors.
struct YuvVectors {
  __m256 luma_scale, luma_add, chroma_scale, chroma_add, lift;
  __m256 m[3][3];

  // Every value the rows make times `by`, plus `lift`: with no lift and `by` a power of two,
  // exactly theirs at 1 times `by`.
  explicit YuvVectors(const YuvMaths& k, float by = 1.0f, float lift = 0.0f)
      : luma_scale(_mm256_set1_ps(k.luma_scale / 255.0f * by)),
        luma_add(
            _mm256_set1_ps(-k.luma_offset * k.luma_scale * by + (rec_matrix(k) ? lift : 0.0f))),
        chroma_scale(_mm256_set1_ps(k.chroma_scale / 255.0f * by)),
        chroma_add(_mm256_set1_ps(-k.chroma_offset * k.chroma_scale * by)),
        lift(_mm256_set1_ps(lift)) {
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) m[r][q] = _mm256_set1_ps(k.m[r][q]);
  }

  // R'G'B' of eight pixels, unclamped; `Rec` as store_yuv leaves out the products that add
  // nothing (its luma's coefficients are 1: the lift is in luma_add).
  template <bool Rec>
  [[gnu::always_inline]] void rgb(__m256 luma, __m256 cb, __m256 cr, __m256& red, __m256& green,
                                  __m256& blue) const {
    const __m256 v0 = _mm256_fmadd_ps(luma, luma_scale, luma_add);
    const __m256 v1 = _mm256_fmadd_ps(cb, chroma_scale, chroma_add);
    const __m256 v2 = _mm256_fmadd_ps(cr, chroma_scale, chroma_add);
    if constexpr (Rec) {
      red = _mm256_fmadd_ps(m[0][2], v2, v0);
      green = _mm256_fmadd_ps(m[1][2], v2, _mm256_fmadd_ps(m[1][1], v1, v0));
      blue = _mm256_fmadd_ps(m[2][1], v1, v0);
    } else {
      const auto channel = [&](const __m256* row) {
        return _mm256_fmadd_ps(row[2], v2,
                               _mm256_fmadd_ps(row[1], v1, _mm256_fmadd_ps(row[0], v0, lift)));
      };
      red = channel(m[0]);
      green = channel(m[1]);
      blue = channel(m[2]);
    }
  }
};

// The matrix as linear_halves takes its values for the curve.
template <bool Srgb>
YuvVectors curve_input(const YuvMaths& k) {
  if constexpr (Srgb)
    return YuvVectors(k, static_cast<float>(SrgbOctaves::kScale),
                      static_cast<float>(SrgbOctaves::kLift));
  else
    return YuvVectors(k, kQuarticStretches);
}

// Sixteen pixels of a block to `pixels(half, luma, cb, cr)`, half 0 for pixels 0 to 7.
template <class Pixels>
[[gnu::always_inline]] inline void each_half(const Codes16& c, const Pixels& pixels) {
  for (int h = 0; h < 2; ++h) pixels(h, c.luma[h], c.cb[h], c.cr[h]);
}

// One 4:2:0 row, sixteen pixels a step to `pixels(x, n, codes)`. A block that would read past the
// row's luma or its last chroma sample reads a copy of what it needs, the last sample repeated.
// Flattened, as the rows below: their blocks' vectors stay in registers across the calls.
template <bool Interleaved, class Pixels>
[[gnu::flatten]] void codes_row_420(const At420& row, float wy, std::uint32_t samples,
                                    std::uint32_t width, const Pixels& pixels) {
  const __m256 w = _mm256_set1_ps(wy);
  constexpr std::size_t step = Interleaved ? 2 : 1;
  std::uint32_t x = 0;
  // A block's next samples are its own from the second on and the next block's first: each
  // block's chroma is read once, and stays for the next.
  if (width >= 16 && samples >= 16) {
    __m256 cb, cr;
    samples_420<Interleaved>(row, 0, w, cb, cr);
    for (; x + 16 <= width && x / 2 + 16 <= samples; x += 16) {
      const std::size_t j = std::size_t{x / 2} * step;
      const At420 at{row.luma + x, row.cb0 + j, row.cb1 + j, row.cr0 + j, row.cr1 + j};
      Codes16 c;
      const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.luma));
      c.luma[0] = byte_floats(luma);
      c.luma[1] = byte_floats(_mm_srli_si128(luma, 8));
      __m256 cb_after, cr_after;
      samples_420<Interleaved>(at, 8, w, cb_after, cr_after);
      spread(cb, shifted_in(cb, cb_after), c.cb);
      spread(cr, shifted_in(cr, cr_after), c.cr);
      pixels(x, 16u, c);
      cb = cb_after;
      cr = cr_after;
    }
  }
  for (; x + 16 <= width && x / 2 + 9 <= samples; x += 16) {
    const std::size_t j = std::size_t{x / 2} * step;
    pixels(x, 16u,
           codes_420<Interleaved>(
               {row.luma + x, row.cb0 + j, row.cb1 + j, row.cr0 + j, row.cr1 + j}, w));
  }
  for (; x < width; x += 16) {
    const unsigned n = std::min(16u, width - x);
    alignas(32) std::uint8_t luma[16] = {};
    alignas(32) std::uint8_t chroma[4][32] = {};
    std::memcpy(luma, row.luma + x, n);
    for (std::uint32_t k = 0; k < 16; ++k) {
      const std::size_t s = std::min(x / 2 + k, samples - 1) * step;
      for (std::size_t b = 0; b < step; ++b) {
        chroma[0][k * step + b] = row.cb0[s + b];
        chroma[1][k * step + b] = row.cb1[s + b];
      }
      if constexpr (!Interleaved) {
        chroma[2][k] = row.cr0[s];
        chroma[3][k] = row.cr1[s];
      }
    }
    pixels(x, n, codes_420<Interleaved>({luma, chroma[0], chroma[1], chroma[2], chroma[3]}, w));
  }
}

template <class Pixels>
[[gnu::flatten]] void codes_row_422(const std::uint8_t* row, const Shifts422& s,
                                    std::uint32_t pairs, std::uint32_t width,
                                    const Pixels& pixels) {
  std::uint32_t x = 0;
  for (; x + 16 <= width && x / 2 + 9 <= pairs; x += 16)
    pixels(x, 16u, codes_422(row + 4 * std::size_t{x / 2}, s));
  for (; x < width; x += 16) {
    const unsigned n = std::min(16u, width - x);
    alignas(32) std::uint8_t texels[64] = {};
    for (std::uint32_t k = 0; k < 16; ++k)
      std::memcpy(texels + 4 * k, row + 4 * std::size_t{std::min(x / 2 + k, pairs - 1)}, 4);
    pixels(x, n, codes_422(texels, s));
  }
}

// A row's R'G'B' values unclamped, as linear_halves takes them, eight a store (past `n` too).
template <bool Rec>
struct CurveInputs {
  YuvVectors k;  // a copy: float stores may alias a reference's vectors
  float *a, *b, *c;

  void operator()(std::uint32_t x, unsigned n, const Codes16& codes) const {
    each_half(codes, [&](int h, __m256 luma, __m256 cb, __m256 cr) {
      const std::size_t at = std::size_t{x} + 8 * static_cast<unsigned>(h);
      if (n <= 8 * static_cast<unsigned>(h)) return;
      __m256 red, green, blue;
      k.rgb<Rec>(luma, cb, cr, red, green, blue);
      _mm256_store_ps(a + at, red);
      _mm256_store_ps(b + at, green);
      _mm256_store_ps(c + at, blue);
    });
  }
};

// The row's clamped R'G'B' values in a, b and c, or with `Ycc` its BT.709 limited-range codes
// before rounding (Y', Cb, Cr), as the AVX-512 rows give them.
template <bool Rec, bool Ycc>
struct ValueRows {
  YuvVectors k;  // a copy: float stores may alias a reference's vectors
  float *a, *b, *c;

  void operator()(std::uint32_t x, unsigned n, const Codes16& codes) const {
    const __m256 one = _mm256_set1_ps(1.0f);
    const auto unit = [&](__m256 v) {
      return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), one);
    };
    each_half(codes, [&](int h, __m256 luma, __m256 cb, __m256 cr) {
      const unsigned first = 8 * static_cast<unsigned>(h);
      if (n <= first) return;
      __m256 red, green, blue;
      k.rgb<Rec>(luma, cb, cr, red, green, blue);
      red = unit(red);
      green = unit(green);
      blue = unit(blue);
      const std::size_t at = std::size_t{x} + first;
      // A masked store costs several plain ones on some cores: only for the row's last pixels.
      const unsigned count = n - first;
      const auto store = [&](float* to, __m256 v) {
        if (count >= 8)
          _mm256_storeu_ps(to + at, v);
        else
          _mm256_maskstore_ps(to + at, first_dwords(count), v);
      };
      if constexpr (Ycc) {
        const __m256 y =
            _mm256_fmadd_ps(_mm256_set1_ps(0.0722f), blue,
                            _mm256_fmadd_ps(_mm256_set1_ps(0.7152f), green,
                                            _mm256_mul_ps(_mm256_set1_ps(0.2126f), red)));
        store(a, _mm256_fmadd_ps(_mm256_set1_ps(219.0f), y, _mm256_set1_ps(16.0f)));
        store(b, _mm256_fmadd_ps(_mm256_set1_ps(224.0f / 1.8556f), _mm256_sub_ps(blue, y),
                                 _mm256_set1_ps(128.0f)));
        store(c, _mm256_fmadd_ps(_mm256_set1_ps(224.0f / 1.5748f), _mm256_sub_ps(red, y),
                                 _mm256_set1_ps(128.0f)));
      } else {
        store(a, red);
        store(b, green);
        store(c, blue);
      }
    });
  }
};

// Pixels [x0, x1) of a row (its pixel 0 at x `from`) as the bytes R, G, B, 255 a pack makes of
// ValueRows' clamped values: each times 255, rounded half to even by the conversion to integer
// (the default rounding mode), at `out` from pixel x0 on. In one pass: the values never go to
// memory as floats.
template <bool Rec>
struct Srgb8Rows {
  YuvVectors k;  // a copy: byte stores may alias a reference's vectors
  std::uint8_t* out;
  std::uint32_t from, x0, x1;

  void operator()(std::uint32_t x, unsigned n, const Codes16& codes) const {
    const __m256 one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(255.0f);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const auto code = [&](__m256 v) {
      return _mm256_cvtps_epi32(
          _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), one), scale));
    };
    each_half(codes, [&](int h, __m256 luma, __m256 cb, __m256 cr) {
      const std::uint32_t at = from + x + 8 * static_cast<unsigned>(h);
      if (n <= 8 * static_cast<unsigned>(h) || at >= x1 || at + 8 <= x0) return;
      __m256 red, green, blue;
      k.rgb<Rec>(luma, cb, cr, red, green, blue);
      const __m256i v =
          _mm256_or_si256(_mm256_or_si256(code(red), _mm256_slli_epi32(code(green), 8)),
                          _mm256_or_si256(_mm256_slli_epi32(code(blue), 16), alpha));
      const std::uint32_t lo = std::max(at, x0), hi = std::min({at + 8, x1, from + x + n});
      if (lo == at && hi == at + 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * std::size_t{at - x0}), v);
        return;
      }
      // A row's first and last pixels only.
      alignas(32) std::uint32_t words[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(words), v);
      std::memcpy(out + 4 * std::size_t{lo - x0}, words + (lo - at), 4 * std::size_t{hi - lo});
    });
  }
};

template <class Row>
void srgb8_row(const Row& row, const YuvMaths& k, std::uint32_t from, std::uint32_t x0,
               std::uint32_t x1, std::uint8_t* out) {
  const YuvVectors v(k);
  if (rec_matrix(k))
    row(Srgb8Rows<true>{v, out, from, x0, x1});
  else
    row(Srgb8Rows<false>{v, out, from, x0, x1});
}

// Of each block of four pixels the middle two (4j + 1 and 4j + 2), as the AVX-512 rows' middles:
// their chroma from samples 2j and 2j + 1 (`s`); middles_422 gives those of pixels x to x + 15.
[[gnu::always_inline]] inline __m256 middle_chroma(__m256 s) {
  return _mm256_mul_ps(_mm256_add_ps(s, _mm256_movehdup_ps(s)), _mm256_set1_ps(0.5f));
}

[[gnu::always_inline]] inline void middles_422(const std::uint8_t* row, const Shifts422& s,
                                               std::uint32_t x, __m256& luma, __m256& cb,
                                               __m256& cr) {
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * std::size_t{x}));
  // Pixel 4j + 1 is the second of pair 2j, pixel 4j + 2 the first of pair 2j + 1.
  luma = _mm256_cvtepi32_ps(_mm256_blend_epi32(byte_at(t, s.y1), byte_at(t, s.y0), 0xAA));
  cb = middle_chroma(byte_float(t, s.u));
  cr = middle_chroma(byte_float(t, s.v));
}

At420 at_420(const std::uint8_t* luma, const std::uint8_t* cb0, const std::uint8_t* cb1,
             const std::uint8_t* cr0, const std::uint8_t* cr1) {
  return {luma, cb0, cb1, cr0, cr1};
}

Shifts422 shifts_422(std::size_t y0, std::size_t y1, std::size_t u, std::size_t v) {
  const auto shift = [](std::size_t byte) { return static_cast<unsigned>(8 * byte); };
  return {shift(y0), shift(y1), shift(u), shift(v)};
}

// Pixels a pass of a row's texels takes: its R'G'B' values stay in the first level's cache.
constexpr std::uint32_t kPassPixels = 512;

// R'G'B' values of pixels at a, b and c, as CurveInputs stores them, to the first `n` texels at
// `out`.
template <bool Srgb>
[[gnu::always_inline]] inline void store_curve(const float* a, const float* b, const float* c,
                                               std::uint32_t n, const Curve8<Srgb>& curve,
                                               bool stream, std::byte* out) {
  for (std::uint32_t i = 0; i < n; i += 8)
    store_texels(
        linear_halves(_mm256_load_ps(a + i), curve), linear_halves(_mm256_load_ps(b + i), curve),
        linear_halves(_mm256_load_ps(c + i), curve), n - i, stream, out + 8 * std::size_t{i});
}

// The row functions the AVX-512 rows have, by the same names and arguments. `row(x, n, pixels)`
// runs pixels x to x + n - 1 (x even) to `pixels`, at x 0. The curve runs in a pass of its own
// after the matrix's, over values in the first level's cache: in one loop the two made chains
// longer than the core's window of instructions reaches across, and ran slower.
template <bool Srgb, bool Rec, class Row>
[[gnu::flatten]] void halves_row(const Row& row, std::uint32_t width, const YuvMaths& k,
                                 const CurveStretches& curve, std::byte* out) {
  const Curve8<Srgb> c = curve8<Srgb>(curve);
  const CurveInputs<Rec> inputs{curve_input<Srgb>(k), nullptr, nullptr, nullptr};
  const bool stream = (reinterpret_cast<std::uintptr_t>(out) & 63u) == 0;
  alignas(32) float values[3][kPassPixels];
  for (std::uint32_t x = 0; x < width; x += kPassPixels) {
    const std::uint32_t n = std::min(kPassPixels, width - x);
    row(x, n, CurveInputs<Rec>{inputs.k, values[0], values[1], values[2]});
    store_curve<Srgb>(values[0], values[1], values[2], n, c, stream, out + 8 * std::size_t{x});
  }
}

template <class Row>
void halves_row(const Row& row, std::uint32_t width, const YuvMaths& k, const CurveStretches& curve,
                std::byte* out) {
  const bool rec = rec_matrix(k), srgb = srgb_curve(curve);
  if (rec && srgb)
    halves_row<true, true>(row, width, k, curve, out);
  else if (rec)
    halves_row<false, true>(row, width, k, curve, out);
  else if (srgb)
    halves_row<true, false>(row, width, k, curve, out);
  else
    halves_row<false, false>(row, width, k, curve, out);
}

template <bool Ycc, class Row>
void values_row(const Row& row, const YuvMaths& k, float* a, float* b, float* c) {
  const YuvVectors v(k);
  if (rec_matrix(k))
    row(ValueRows<true, Ycc>{v, a, b, c});
  else
    row(ValueRows<false, Ycc>{v, a, b, c});
}

// A 4:2:0 row's texels: its whole blocks with their next chroma sample in reach with pixels 2j
// and 2j + 1 of each taken apart (in lanes j, values 0 to 7 of the block's 16 the even pixels):
// an even pixel's chroma is sample j, an odd one's the mean of samples j and j + 1, as
// codes_row_420 spreads them, with no lanes moved until the halves are made. The rest of the row
// through codes_row_420.
template <bool Srgb, bool Rec, bool Interleaved>
[[gnu::flatten]] void halves_lanes_420(const At420& row, float wy, std::uint32_t samples,
                                       std::uint32_t width, const YuvMaths& maths,
                                       const CurveStretches& curve, std::byte* out) {
  const Curve8<Srgb> c = curve8<Srgb>(curve);
  const YuvVectors k = curve_input<Srgb>(maths);
  const bool stream = (reinterpret_cast<std::uintptr_t>(out) & 63u) == 0;
  const __m256 w = _mm256_set1_ps(wy), half = _mm256_set1_ps(0.5f);
  const __m128i pick = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  constexpr std::size_t step = Interleaved ? 2 : 1;
  alignas(32) float values[3][kPassPixels];
  const std::uint32_t whole = 16 * std::min(width / 16, samples >= 9 ? (samples - 9) / 8 + 1 : 0u);
  for (std::uint32_t x0 = 0; x0 < whole; x0 += kPassPixels) {
    const std::uint32_t n = std::min(kPassPixels, whole - x0);
    for (std::uint32_t x = 0; x < n; x += 16) {
      const std::size_t j = std::size_t{(x0 + x) / 2} * step;
      const At420 at{row.luma + x0 + x, row.cb0 + j, row.cb1 + j, row.cr0 + j, row.cr1 + j};
      const __m128i luma =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at.luma)), pick);
      __m256 cb, cr, cb_next, cr_next;
      samples_420<Interleaved>(at, 0, w, cb, cr);
      samples_420<Interleaved>(at, 1, w, cb_next, cr_next);
      __m256 rgb[2][3];
      k.rgb<Rec>(byte_floats(luma), cb, cr, rgb[0][0], rgb[0][1], rgb[0][2]);
      k.rgb<Rec>(byte_floats(_mm_unpackhi_epi64(luma, luma)),
                 _mm256_mul_ps(_mm256_add_ps(cb, cb_next), half),
                 _mm256_mul_ps(_mm256_add_ps(cr, cr_next), half), rgb[1][0], rgb[1][1], rgb[1][2]);
      for (int ch = 0; ch < 3; ++ch) {
        _mm256_store_ps(values[ch] + x, rgb[0][ch]);
        _mm256_store_ps(values[ch] + x + 8, rgb[1][ch]);
      }
    }
    for (std::uint32_t x = 0; x < n; x += 16) {
      __m128i first[3], second[3];
      for (int ch = 0; ch < 3; ++ch) {
        const __m128i even = linear_halves(_mm256_load_ps(values[ch] + x), c);
        const __m128i odd = linear_halves(_mm256_load_ps(values[ch] + x + 8), c);
        first[ch] = _mm_unpacklo_epi16(even, odd);
        second[ch] = _mm_unpackhi_epi16(even, odd);
      }
      std::byte* at = out + 8 * std::size_t{x0 + x};
      store_texels(first[0], first[1], first[2], 8, stream, at);
      store_texels(second[0], second[1], second[2], 8, stream, at + 64);
    }
  }
  if (whole >= width) return;
  const std::size_t j = std::size_t{whole / 2} * step;
  const At420 rest{row.luma + whole, row.cb0 + j, row.cb1 + j, row.cr0 + j, row.cr1 + j};
  const std::uint32_t n = width - whole;  // under 32
  codes_row_420<Interleaved>(rest, wy, samples - whole / 2, n,
                             CurveInputs<Rec>{k, values[0], values[1], values[2]});
  store_curve<Srgb>(values[0], values[1], values[2], n, c, stream, out + 8 * std::size_t{whole});
}

template <bool Interleaved>
void halves_lanes_420(const At420& row, float w, std::uint32_t samples, std::uint32_t width,
                      const YuvMaths& k, const CurveStretches& curve, std::byte* out) {
  const bool rec = rec_matrix(k), srgb = srgb_curve(curve);
  if (rec && srgb)
    halves_lanes_420<true, true, Interleaved>(row, w, samples, width, k, curve, out);
  else if (rec)
    halves_lanes_420<false, true, Interleaved>(row, w, samples, width, k, curve, out);
  else if (srgb)
    halves_lanes_420<true, false, Interleaved>(row, w, samples, width, k, curve, out);
  else
    halves_lanes_420<false, false, Interleaved>(row, w, samples, width, k, curve, out);
}

void halves_row_420(bool interleaved, const std::uint8_t* luma, const std::uint8_t* cb0,
                    const std::uint8_t* cb1, const std::uint8_t* cr0, const std::uint8_t* cr1,
                    float w, std::uint32_t samples, std::uint32_t width, const YuvMaths& k,
                    const CurveStretches& curve, std::byte* out) {
  const At420 row = at_420(luma, cb0, cb1, cr0, cr1);
  if (interleaved)
    halves_lanes_420<true>(row, w, samples, width, k, curve, out);
  else
    halves_lanes_420<false>(row, w, samples, width, k, curve, out);
}

void halves_row_422(const std::uint8_t* row, std::size_t y0, std::size_t y1, std::size_t u,
                    std::size_t v, std::uint32_t pairs, std::uint32_t width, const YuvMaths& k,
                    const CurveStretches& curve, std::byte* out) {
  const Shifts422 s = shifts_422(y0, y1, u, v);
  halves_row(
      [&](std::uint32_t x, std::uint32_t n, const auto& pixels) {
        codes_row_422(row + 2 * std::size_t{x}, s, pairs - x / 2, n, pixels);
      },
      width, k, curve, out);
}

template <bool Ycc>
void values_row_420(bool interleaved, const std::uint8_t* luma, const std::uint8_t* cb0,
                    const std::uint8_t* cb1, const std::uint8_t* cr0, const std::uint8_t* cr1,
                    float w, std::uint32_t samples, std::uint32_t width, const YuvMaths& k,
                    float* a, float* b, float* c) {
  const At420 row = at_420(luma, cb0, cb1, cr0, cr1);
  values_row<Ycc>(
      [&](const auto& pixels) {
        if (interleaved)
          codes_row_420<true>(row, w, samples, width, pixels);
        else
          codes_row_420<false>(row, w, samples, width, pixels);
      },
      k, a, b, c);
}

template <bool Ycc>
void values_row_422(const std::uint8_t* row, std::size_t y0, std::size_t y1, std::size_t u,
                    std::size_t v, std::uint32_t pairs, std::uint32_t width, const YuvMaths& k,
                    float* a, float* b, float* c) {
  const Shifts422 s = shifts_422(y0, y1, u, v);
  values_row<Ycc>([&](const auto& pixels) { codes_row_422(row, s, pairs, width, pixels); }, k, a, b,
                  c);
}

// Sixteen pixels as Srgb8Rows stores them, from the values of the even ones (0, 2, .. 14) and of
// the odd ones. The clamp is the packs' saturation: a value times 255 rounds to 255 or more just
// where the value is 1 or more, and to 0 or less where it is 0 or less, so the bytes are those of
// the value clamped first. The packs keep each lane's pixels in it: a shuffle in each lane and
// two unpacks put them in order, two permutes put the lanes' halves together.
template <bool Rec>
[[gnu::always_inline]] inline void store_codes16(const YuvVectors& k, __m256 luma_e, __m256 cb_e,
                                                 __m256 cr_e, __m256 luma_o, __m256 cb_o,
                                                 __m256 cr_o, std::uint8_t* out) {
  const __m256 scale = _mm256_set1_ps(255.0f);
  const auto code = [&](__m256 v) { return _mm256_cvtps_epi32(_mm256_mul_ps(v, scale)); };
  __m256 re, ge, be, ro, go, bo;
  k.rgb<Rec>(luma_e, cb_e, cr_e, re, ge, be);
  k.rgb<Rec>(luma_o, cb_o, cr_o, ro, go, bo);
  // Words, in each lane: evens 0 to 3 then odds 0 to 3 (of the lane's eight pixels).
  const __m256i r = _mm256_packus_epi32(code(re), code(ro));
  const __m256i g = _mm256_packus_epi32(code(ge), code(go));
  const __m256i b = _mm256_packus_epi32(code(be), code(bo));
  // Bytes, in each lane: r of evens, r of odds, g of evens, g of odds; b likewise, then 255s.
  const __m256i rg = _mm256_packus_epi16(r, g);
  const __m256i ba = _mm256_packus_epi16(b, _mm256_set1_epi16(255));
  // Pixels in order in each lane: (r, g) and (b, 255) pairs.
  const __m256i pairs = _mm256_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15, 0, 8,
                                         4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15);
  const __m256i rg_pairs = _mm256_shuffle_epi8(rg, pairs);
  const __m256i ba_pairs = _mm256_shuffle_epi8(ba, pairs);
  const __m256i lo = _mm256_unpacklo_epi16(rg_pairs, ba_pairs);  // pixels 0 to 3 | 8 to 11
  const __m256i hi = _mm256_unpackhi_epi16(rg_pairs, ba_pairs);  // 4 to 7 | 12 to 15
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                      _mm256_permute2x128_si256(lo, hi, 0x31));
}

// Whole blocks of sixteen from x0 (a multiple of 16) on, while a block's chroma and the next
// block's first sample are in the row: returns the end of the last.
template <bool Rec, bool Interleaved>
[[gnu::flatten]] std::uint32_t srgb8_blocks_420(const At420& row, float wy, std::uint32_t samples,
                                                std::uint32_t x0, std::uint32_t x1,
                                                const YuvMaths& maths, std::uint8_t* out) {
  constexpr std::size_t step = Interleaved ? 2 : 1;
  std::uint32_t x = x0;
  if (x + 16 > x1 || x / 2 + 16 > samples) return x;
  const YuvVectors k(maths);
  const __m256 w = _mm256_set1_ps(wy), half = _mm256_set1_ps(0.5f);
  const __m128i pick = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const auto at = [&](std::uint32_t p) {
    const std::size_t j = std::size_t{p / 2} * step;
    return At420{row.luma + p, row.cb0 + j, row.cb1 + j, row.cr0 + j, row.cr1 + j};
  };
  __m256 cb, cr;
  samples_420<Interleaved>(at(x), 0, w, cb, cr);
  for (; x + 16 <= x1 && x / 2 + 16 <= samples; x += 16) {
    const At420 p = at(x);
    const __m128i luma =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p.luma)), pick);
    __m256 cb_after, cr_after;
    samples_420<Interleaved>(p, 8, w, cb_after, cr_after);
    // An odd pixel's chroma is the mean of its sample and the next, as spread makes it.
    const __m256 cb_o = _mm256_mul_ps(_mm256_add_ps(cb, shifted_in(cb, cb_after)), half);
    const __m256 cr_o = _mm256_mul_ps(_mm256_add_ps(cr, shifted_in(cr, cr_after)), half);
    store_codes16<Rec>(k, byte_floats(luma), cb, cr, byte_floats(_mm_unpackhi_epi64(luma, luma)),
                       cb_o, cr_o, out + 4 * std::size_t{x - x0});
    cb = cb_after;
    cr = cr_after;
  }
  return x;
}

// Whole blocks of sixteen from x0 (a multiple of 16) on, while a block's pairs and the next one
// are in the row: returns the end of the last.
template <bool Rec>
[[gnu::flatten]] std::uint32_t srgb8_blocks_422(const std::uint8_t* row, const Shifts422& s,
                                                std::uint32_t pairs, std::uint32_t x0,
                                                std::uint32_t x1, const YuvMaths& maths,
                                                std::uint8_t* out) {
  const YuvVectors k(maths);
  const __m256 half = _mm256_set1_ps(0.5f);
  std::uint32_t x = x0;
  for (; x + 16 <= x1 && x / 2 + 9 <= pairs; x += 16) {
    const std::uint8_t* p = row + 2 * std::size_t{x};
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
    const __m256 cb = byte_float(t, s.u), cr = byte_float(t, s.v);
    const __m256 cb_o = _mm256_mul_ps(_mm256_add_ps(cb, byte_float(next, s.u)), half);
    const __m256 cr_o = _mm256_mul_ps(_mm256_add_ps(cr, byte_float(next, s.v)), half);
    store_codes16<Rec>(k, byte_float(t, s.y0), cb, cr, byte_float(t, s.y1), cb_o, cr_o,
                       out + 4 * std::size_t{x - x0});
  }
  return x;
}

// Pixels [x0, x1) of a row as Srgb8Rows stores them: whole blocks in one loop, a first block x0
// falls inside and the row's last pixels through codes_row_420 from the block they are in.
void srgb8_row_420(bool interleaved, const At420& row, float w, std::uint32_t samples,
                   std::uint32_t x0, std::uint32_t x1, const YuvMaths& k, std::uint8_t* out) {
  const auto edge = [&](std::uint32_t a, std::uint32_t b) {
    if (a >= b) return;
    const std::uint32_t from = a / 16 * 16;
    const std::size_t j = std::size_t{from / 2} * (interleaved ? 2 : 1);
    const At420 at{row.luma + from, row.cb0 + j, row.cb1 + j, row.cr0 + j, row.cr1 + j};
    srgb8_row(
        [&](const auto& pixels) {
          if (interleaved)
            codes_row_420<true>(at, w, samples - from / 2, b - from, pixels);
          else
            codes_row_420<false>(at, w, samples - from / 2, b - from, pixels);
        },
        k, from, a, b, out + 4 * std::size_t{a - x0});
  };
  const std::uint32_t first = std::min(x1, (x0 + 15) / 16 * 16);
  edge(x0, first);
  const bool rec = rec_matrix(k);
  std::uint8_t* at = out + 4 * std::size_t{first - x0};
  const std::uint32_t done =
      interleaved ? (rec ? srgb8_blocks_420<true, true>(row, w, samples, first, x1, k, at)
                         : srgb8_blocks_420<false, true>(row, w, samples, first, x1, k, at))
                  : (rec ? srgb8_blocks_420<true, false>(row, w, samples, first, x1, k, at)
                         : srgb8_blocks_420<false, false>(row, w, samples, first, x1, k, at));
  edge(done, x1);
}

void srgb8_row_422(const std::uint8_t* row, std::size_t y0, std::size_t y1, std::size_t u,
                   std::size_t v, std::uint32_t pairs, std::uint32_t x0, std::uint32_t x1,
                   const YuvMaths& k, std::uint8_t* out) {
  const Shifts422 s = shifts_422(y0, y1, u, v);
  const auto edge = [&](std::uint32_t a, std::uint32_t b) {
    if (a >= b) return;
    const std::uint32_t from = a / 16 * 16;
    srgb8_row(
        [&](const auto& pixels) {
          codes_row_422(row + 2 * std::size_t{from}, s, pairs - from / 2, b - from, pixels);
        },
        k, from, a, b, out + 4 * std::size_t{a - x0});
  };
  const std::uint32_t first = std::min(x1, (x0 + 15) / 16 * 16);
  edge(x0, first);
  std::uint8_t* at = out + 4 * std::size_t{first - x0};
  const std::uint32_t done = rec_matrix(k)
                                 ? srgb8_blocks_422<true>(row, s, pairs, first, x1, k, at)
                                 : srgb8_blocks_422<false>(row, s, pairs, first, x1, k, at);
  edge(done, x1);
}

// ---- Reductions that mean pairs of texels of two rows (by 2 every pair, by 4 the middle pair of
// each block): the rows' halves are meaned as they are made, never stored as texels.

// R, G and B halves of sixteen pixels, as linear_halves makes them: [0] pixels 0 to 7, [1] 8 to 15.
struct Halves16 {
  __m128i c[2][3];
};

template <bool Rec, bool Srgb>
[[gnu::always_inline]] inline void halves_of(__m256 luma, __m256 cb, __m256 cr, const YuvVectors& k,
                                             const Curve8<Srgb>& c, __m128i (&out)[3]) {
  __m256 red, green, blue;
  k.rgb<Rec>(luma, cb, cr, red, green, blue);
  out[0] = linear_halves(red, c);
  out[1] = linear_halves(green, c);
  out[2] = linear_halves(blue, c);
}

// Eight texels, pair i of a's sixteen pixels with pair i of b's, as mean_texel makes them:
// (a0 + a1) + (b0 + b1), a quarter of it rounded to half once; alpha 1.
[[gnu::always_inline]] inline void store_pair_means(const Halves16& a, const Halves16& b,
                                                    bool stream, std::byte* out) {
  __m128i m[3];
  for (int ch = 0; ch < 3; ++ch) {
    // Pairs 0 1 4 5 | 2 3 6 7.
    const auto sums = [&](const Halves16& r) {
      return _mm256_hadd_ps(_mm256_cvtph_ps(r.c[0][ch]), _mm256_cvtph_ps(r.c[1][ch]));
    };
    const __m256 mean = _mm256_mul_ps(_mm256_add_ps(sums(a), sums(b)), _mm256_set1_ps(0.25f));
    m[ch] = _mm256_cvtps_ph(_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mean), 0xD8)),
                            _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  store_texels(m[0], m[1], m[2], 8, stream, out);
}

// The first of the two rows: each block's halves kept for the second's.
template <bool Rec, bool Srgb>
struct KeptHalves {
  YuvVectors k;  // copies, as CurveInputs' (a store may alias a reference's vectors)
  Curve8<Srgb> c;
  Halves16* kept;

  void operator()(std::uint32_t x, unsigned, const Codes16& codes) const {
    Halves16& h = kept[x / 16];
    for (int i = 0; i < 2; ++i)
      halves_of<Rec, Srgb>(codes.luma[i], codes.cb[i], codes.cr[i], k, c, h.c[i]);
  }
};

// The second: each block's eight means of its pairs with the first row's.
template <bool Rec, bool Srgb>
struct PairMeans {
  YuvVectors k;
  Curve8<Srgb> c;
  const Halves16* kept;
  bool stream;
  std::byte* out;

  void operator()(std::uint32_t x, unsigned, const Codes16& codes) const {
    Halves16 h;
    for (int i = 0; i < 2; ++i)
      halves_of<Rec, Srgb>(codes.luma[i], codes.cb[i], codes.cr[i], k, c, h.c[i]);
    store_pair_means(kept[x / 16], h, stream, out + 4 * std::size_t{x});
  }
};

// `row(i, pixels)` runs the blocks of row i (0 or 1), all whole, to `pixels`.
template <bool Rec, bool Srgb, class Row>
[[gnu::flatten]] void pair_means_row(const Row& row, const YuvMaths& maths,
                                     const CurveStretches& curve, Halves16* kept, std::byte* out) {
  const Curve8<Srgb> c = curve8<Srgb>(curve);
  const YuvVectors k = curve_input<Srgb>(maths);
  const bool stream = (reinterpret_cast<std::uintptr_t>(out) & 63u) == 0;
  row(0, KeptHalves<Rec, Srgb>{k, c, kept});
  row(1, PairMeans<Rec, Srgb>{k, c, kept, stream, out});
}

template <class Row>
void pair_means_row(const Row& row, const YuvMaths& k, const CurveStretches& curve, Halves16* kept,
                    std::byte* out) {
  const bool rec = rec_matrix(k), srgb = srgb_curve(curve);
  if (rec && srgb)
    pair_means_row<true, true>(row, k, curve, kept, out);
  else if (rec)
    pair_means_row<true, false>(row, k, curve, kept, out);
  else if (srgb)
    pair_means_row<false, true>(row, k, curve, kept, out);
  else
    pair_means_row<false, false>(row, k, curve, kept, out);
}

// The means of pairs of halves: ((a0 + a1) + (b0 + b1)) / 4 of four pixels' halves, as
// store_pair_means makes them, rounded to halves once.
[[gnu::always_inline]] inline __m128i means_of_halves(__m128i a0, __m128i a1, __m128i b0,
                                                      __m128i b1) {
  const __m256 a = _mm256_add_ps(_mm256_cvtph_ps(a0), _mm256_cvtph_ps(a1));
  const __m256 b = _mm256_add_ps(_mm256_cvtph_ps(b0), _mm256_cvtph_ps(b1));
  return _mm256_cvtps_ph(_mm256_mul_ps(_mm256_add_ps(a, b), _mm256_set1_ps(0.25f)),
                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// The curve's pass of the means' rows: each of `count` steps' two rows of even and odd R'G'B'
// values as the halves of their linear light, the four of each texel meaned, eight texels a step.
template <bool Srgb>
[[gnu::always_inline]] inline void store_means_of_values(const float (*values)[2][2][3][8],
                                                         std::uint32_t count, const Curve8<Srgb>& c,
                                                         bool stream, std::byte* out) {
  for (std::uint32_t q = 0; q < count; ++q) {
    const auto halves = [&](int r, int e, int ch) {
      return linear_halves(_mm256_load_ps(values[q][r][e][ch]), c);
    };
    __m128i m[3];
    for (int ch = 0; ch < 3; ++ch)
      m[ch] =
          means_of_halves(halves(0, 0, ch), halves(0, 1, ch), halves(1, 0, ch), halves(1, 1, ch));
    store_texels(m[0], m[1], m[2], 8, stream, out + 64 * std::size_t{q});
  }
}

// Whole blocks of rows a and b with chroma to sample 8 x `blocks` in reach: pixels 2j and
// 2j + 1 of a block taken apart, in lanes j (an even pixel's chroma is sample j, an odd one's
// the mean of samples j and j + 1), so that a pair's mean needs no lanes moved; the curve in a
// pass of its own, as shared_middle_means'.
template <bool Rec, bool Srgb, bool Interleaved>
[[gnu::flatten]] void split_pair_means(const At420& a, float wa, const At420& b, float wb,
                                       std::uint32_t blocks, const YuvMaths& maths,
                                       const CurveStretches& curve, std::byte* out) {
  const Curve8<Srgb> c = curve8<Srgb>(curve);
  const YuvVectors k = curve_input<Srgb>(maths);
  const bool stream = (reinterpret_cast<std::uintptr_t>(out) & 63u) == 0;
  const At420* rows[2] = {&a, &b};
  const __m256 weights[2] = {_mm256_set1_ps(wa), _mm256_set1_ps(wb)};
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m128i pick = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  // By block: rows a and b's even and odd pixels, each R'G'B'; the curve in a pass after.
  constexpr std::uint32_t kBlocks = 32;
  alignas(32) float values[kBlocks][2][2][3][8];
  for (std::uint32_t i0 = 0; i0 < blocks; i0 += kBlocks) {
    const std::uint32_t count = std::min(kBlocks, blocks - i0);
    for (std::uint32_t q = 0; q < count; ++q) {
      const std::uint32_t i = i0 + q;
      for (int r = 0; r < 2; ++r) {
        const At420& at = *rows[r];
        const __m128i luma = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.luma + 16 * std::size_t{i})), pick);
        __m256 cb, cr, cb_next, cr_next;
        samples_420<Interleaved>(at, 8 * i, weights[r], cb, cr);
        samples_420<Interleaved>(at, 8 * i + 1, weights[r], cb_next, cr_next);
        __m256 rgb[2][3];
        k.rgb<Rec>(byte_floats(luma), cb, cr, rgb[0][0], rgb[0][1], rgb[0][2]);
        k.rgb<Rec>(byte_floats(_mm_unpackhi_epi64(luma, luma)),
                   _mm256_mul_ps(_mm256_add_ps(cb, cb_next), half),
                   _mm256_mul_ps(_mm256_add_ps(cr, cr_next), half), rgb[1][0], rgb[1][1],
                   rgb[1][2]);
        for (int e = 0; e < 2; ++e)
          for (int ch = 0; ch < 3; ++ch) _mm256_store_ps(values[q][r][e][ch], rgb[e][ch]);
      }
    }
    store_means_of_values(values, count, c, stream, out + 64 * std::size_t{i0});
  }
}

template <bool Interleaved>
void split_pair_means(const At420& a, float wa, const At420& b, float wb, std::uint32_t blocks,
                      const YuvMaths& k, const CurveStretches& curve, std::byte* out) {
  const bool rec = rec_matrix(k), srgb = srgb_curve(curve);
  if (rec && srgb)
    split_pair_means<true, true, Interleaved>(a, wa, b, wb, blocks, k, curve, out);
  else if (rec)
    split_pair_means<true, false, Interleaved>(a, wa, b, wb, blocks, k, curve, out);
  else if (srgb)
    split_pair_means<false, true, Interleaved>(a, wa, b, wb, blocks, k, curve, out);
  else
    split_pair_means<false, false, Interleaved>(a, wa, b, wb, blocks, k, curve, out);
}

// Rows a and b of a 4:2:0 picture reduced by 2, its first 16 x `blocks` pixels: 8 x `blocks`
// texels.
void pair_means_420(bool interleaved, const At420& a, float wa, const At420& b, float wb,
                    std::uint32_t samples, std::uint32_t blocks, const YuvMaths& k,
                    const CurveStretches& curve, Halves16* kept, std::byte* out) {
  // A block reads samples 8i to 8i + 8; a last one without its next sample goes through the rows
  // that repeat the row's last.
  const std::uint32_t split = std::min(blocks, samples >= 9 ? (samples - 9) / 8 + 1 : 0u);
  if (interleaved)
    split_pair_means<true>(a, wa, b, wb, split, k, curve, out);
  else
    split_pair_means<false>(a, wa, b, wb, split, k, curve, out);
  if (split == blocks) return;
  const std::uint32_t x = 16 * split;
  const std::size_t j = std::size_t{x / 2} * (interleaved ? 2 : 1);
  const auto from = [&](const At420& r) {
    return At420{r.luma + x, r.cb0 + j, r.cb1 + j, r.cr0 + j, r.cr1 + j};
  };
  const At420 rest[2] = {from(a), from(b)};
  const std::uint32_t width = 16 * (blocks - split);
  pair_means_row(
      [&](int i, const auto& pixels) {
        const float w = i == 0 ? wa : wb;
        if (interleaved)
          codes_row_420<true>(rest[i], w, samples - x / 2, width, pixels);
        else
          codes_row_420<false>(rest[i], w, samples - x / 2, width, pixels);
      },
      k, curve, kept, out + 64 * std::size_t{split});
}

void pair_means_422(const std::uint8_t* a, const std::uint8_t* b, std::size_t y0, std::size_t y1,
                    std::size_t u, std::size_t v, std::uint32_t pairs, std::uint32_t blocks,
                    const YuvMaths& k, const CurveStretches& curve, Halves16* kept,
                    std::byte* out) {
  const Shifts422 s = shifts_422(y0, y1, u, v);
  pair_means_row(
      [&](int i, const auto& pixels) {
        codes_row_422(i == 0 ? a : b, s, pairs, 16 * blocks, pixels);
      },
      k, curve, kept, out);
}

// Codes of 32 bytes from `at` picked as lanes: [0] bytes 4j + 1 (j from 0 to 7), [1] bytes 4j + 2.
[[gnu::always_inline]] inline void middle_bytes(const std::uint8_t* at, __m256 (&out)[2]) {
  const __m128i pick = _mm_setr_epi8(1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i both = _mm_unpacklo_epi32(
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), pick),
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), pick));
  out[0] = byte_floats(both);
  out[1] = byte_floats(_mm_unpackhi_epi64(both, both));
}

// Sixteen chroma samples of a row from sample `j` on, even and odd apart: cb[0] samples 2k, cb[1]
// samples 2k + 1 (k from 0 to 7), cr the same.
template <bool Interleaved>
[[gnu::always_inline]] inline void split_samples(const std::uint8_t* cb_row,
                                                 const std::uint8_t* cr_row, std::size_t j,
                                                 __m256 (&cb)[2], __m256 (&cr)[2]) {
  const auto load = [](const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto halves = [](__m128i codes, __m256(&out)[2]) {
    out[0] = byte_floats(codes);
    out[1] = byte_floats(_mm_unpackhi_epi64(codes, codes));
  };
  if constexpr (Interleaved) {
    // Cb of even samples, of odd ones, Cr of even, of odd: four bytes each of eight pairs.
    const __m128i pick = _mm_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15);
    const __m128i first = _mm_shuffle_epi8(load(cb_row + 2 * j), pick);
    const __m128i second = _mm_shuffle_epi8(load(cb_row + 2 * j + 16), pick);
    halves(_mm_unpacklo_epi32(first, second), cb);
    halves(_mm_unpackhi_epi32(first, second), cr);
  } else {
    const __m128i pick = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    halves(_mm_shuffle_epi8(load(cb_row + j), pick), cb);
    halves(_mm_shuffle_epi8(load(cr_row + j), pick), cr);
  }
}

// Rows a and b between the same two chroma rows (as rows 4j + 1 and 4j + 2 are, the middle rows
// of a block of four): each window's chroma codes are read once for both rows, whose halves are
// meaned as they are made. Pixels 4j + 1 and 4j + 2 are taken apart, in lanes j: pixel 4j + 1's
// chroma is the mean of samples 2j and 2j + 1, pixel 4j + 2's sample 2j + 1's, and a pair's
// mean needs no lanes moved (the sums as store_pair_means makes them). As halves_row's, the curve
// runs in a pass of its own after the matrix's, over a few windows' values in the first level's
// cache.
template <bool Rec, bool Srgb, bool Interleaved>
[[gnu::flatten]] void shared_middle_means(const At420& a, float wa, const std::uint8_t* luma_b,
                                          float wb, std::uint32_t windows, const YuvMaths& maths,
                                          const CurveStretches& curve, std::byte* out) {
  const Curve8<Srgb> c = curve8<Srgb>(curve);
  const YuvVectors k = curve_input<Srgb>(maths);
  const bool stream = (reinterpret_cast<std::uintptr_t>(out) & 63u) == 0;
  const __m256 weights[2] = {_mm256_set1_ps(wa), _mm256_set1_ps(wb)};
  const std::uint8_t* lumas[2] = {a.luma, luma_b};
  const __m256 half = _mm256_set1_ps(0.5f);
  // By window: rows a and b's pixels 4j + 1 and 4j + 2, each R'G'B'; the curve in a pass after.
  constexpr std::uint32_t kWindows = 32;
  alignas(32) float values[kWindows][2][2][3][8];
  for (std::uint32_t i0 = 0; i0 < windows; i0 += kWindows) {
    const std::uint32_t count = std::min(kWindows, windows - i0);
    for (std::uint32_t w = 0; w < count; ++w) {
      const std::uint32_t i = i0 + w;
      const std::size_t j = 16 * std::size_t{i};
      __m256 cb_top[2], cr_top[2], cb_bottom[2], cr_bottom[2];
      split_samples<Interleaved>(a.cb0, a.cr0, j, cb_top, cr_top);
      split_samples<Interleaved>(a.cb1, a.cr1, j, cb_bottom, cr_bottom);
      for (int r = 0; r < 2; ++r) {
        __m256 luma[2], cb[2], cr[2];
        middle_bytes(lumas[r] + 32 * std::size_t{i}, luma);
        for (int e = 0; e < 2; ++e) {
          cb[e] = _mm256_fmadd_ps(_mm256_sub_ps(cb_bottom[e], cb_top[e]), weights[r], cb_top[e]);
          cr[e] = _mm256_fmadd_ps(_mm256_sub_ps(cr_bottom[e], cr_top[e]), weights[r], cr_top[e]);
        }
        __m256 rgb[2][3];
        k.rgb<Rec>(luma[0], _mm256_mul_ps(_mm256_add_ps(cb[0], cb[1]), half),
                   _mm256_mul_ps(_mm256_add_ps(cr[0], cr[1]), half), rgb[0][0], rgb[0][1],
                   rgb[0][2]);
        k.rgb<Rec>(luma[1], cb[1], cr[1], rgb[1][0], rgb[1][1], rgb[1][2]);
        for (int e = 0; e < 2; ++e)
          for (int ch = 0; ch < 3; ++ch) _mm256_store_ps(values[w][r][e][ch], rgb[e][ch]);
      }
    }
    store_means_of_values(values, count, c, stream, out + 64 * std::size_t{i0});
  }
}

template <bool Interleaved>
void shared_middle_means(const At420& a, float wa, const std::uint8_t* luma_b, float wb,
                         std::uint32_t windows, const YuvMaths& k, const CurveStretches& curve,
                         std::byte* out) {
  const bool rec = rec_matrix(k), srgb = srgb_curve(curve);
  if (rec && srgb)
    shared_middle_means<true, true, Interleaved>(a, wa, luma_b, wb, windows, k, curve, out);
  else if (rec)
    shared_middle_means<true, false, Interleaved>(a, wa, luma_b, wb, windows, k, curve, out);
  else if (srgb)
    shared_middle_means<false, true, Interleaved>(a, wa, luma_b, wb, windows, k, curve, out);
  else
    shared_middle_means<false, false, Interleaved>(a, wa, luma_b, wb, windows, k, curve, out);
}

// Rows a and b of a 4:2:0 picture reduced by 4, its first 32 x `windows` pixels: 8 x `windows`
// texels, the means of each block's middle pairs. The middle rows of a block of four lie between
// the same two chroma rows: b's own are a's.
void middle_means_420(bool interleaved, const At420& a, float wa, const std::uint8_t* luma_b,
                      float wb, std::uint32_t windows, const YuvMaths& k,
                      const CurveStretches& curve, std::byte* out) {
  if (interleaved)
    shared_middle_means<true>(a, wa, luma_b, wb, windows, k, curve, out);
  else
    shared_middle_means<false>(a, wa, luma_b, wb, windows, k, curve, out);
}

// Rows a and b of a packed 4:2:2 picture reduced by 4, as middle_means_420.
template <bool Rec, bool Srgb>
[[gnu::flatten]] void middle_means_422(const std::uint8_t* a, const std::uint8_t* b,
                                       const Shifts422& s, std::uint32_t windows,
                                       const YuvMaths& maths, const CurveStretches& curve,
                                       std::byte* out) {
  const Curve8<Srgb> c = curve8<Srgb>(curve);
  const YuvVectors k = curve_input<Srgb>(maths);
  const bool stream = (reinterpret_cast<std::uintptr_t>(out) & 63u) == 0;
  const std::uint8_t* rows[2] = {a, b};
  for (std::uint32_t i = 0; i < windows; ++i) {
    Halves16 h[2];
    for (int r = 0; r < 2; ++r)
      for (int part = 0; part < 2; ++part) {
        __m256 luma, cb, cr;
        middles_422(rows[r], s, 32 * i + 16 * static_cast<std::uint32_t>(part), luma, cb, cr);
        halves_of<Rec, Srgb>(luma, cb, cr, k, c, h[r].c[part]);
      }
    store_pair_means(h[0], h[1], stream, out + 64 * std::size_t{i});
  }
}

void middle_means_422(const std::uint8_t* a, const std::uint8_t* b, std::size_t y0, std::size_t y1,
                      std::size_t u, std::size_t v, std::uint32_t windows, const YuvMaths& k,
                      const CurveStretches& curve, std::byte* out) {
  const Shifts422 s = shifts_422(y0, y1, u, v);
  const bool rec = rec_matrix(k), srgb = srgb_curve(curve);
  if (rec && srgb)
    middle_means_422<true, true>(a, b, s, windows, k, curve, out);
  else if (rec)
    middle_means_422<true, false>(a, b, s, windows, k, curve, out);
  else if (srgb)
    middle_means_422<false, true>(a, b, s, windows, k, curve, out);
  else
    middle_means_422<false, false>(a, b, s, windows, k, curve, out);
}

}  // namespace avx2

#pragma GCC diagnostic pop
#pragma GCC pop_options
#else
#define QV_VECTOR_ROWS 0
#endif

// Which vector rows convert: AVX-512's where the CPU has it, else AVX2's, else none (the
// portable rows).
enum class Vectors : std::uint8_t { None, Avx2, Avx512 };

Vectors vectors_for(CpuRows rows) {
#if QV_VECTOR_ROWS
  if (rows != CpuRows::Fastest) return Vectors::None;
  if (vector_rows_supported()) return Vectors::Avx512;
  if (avx2_rows_supported()) return Vectors::Avx2;
#else
  (void)rows;
#endif
  return Vectors::None;
}

#if QV_VECTOR_ROWS
// The vector rows' functions, by the rows that convert.
template <class... A>
void halves_row_420(Vectors v, const A&... a) {
  v == Vectors::Avx512 ? halves_row_420(a...) : avx2::halves_row_420(a...);
}
template <class... A>
void halves_row_422(Vectors v, const A&... a) {
  v == Vectors::Avx512 ? halves_row_422(a...) : avx2::halves_row_422(a...);
}
template <bool Ycc, class... A>
void values_row_420(Vectors v, const A&... a) {
  v == Vectors::Avx512 ? values_row_420<Ycc>(a...) : avx2::values_row_420<Ycc>(a...);
}
template <bool Ycc, class... A>
void values_row_422(Vectors v, const A&... a) {
  v == Vectors::Avx512 ? values_row_422<Ycc>(a...) : avx2::values_row_422<Ycc>(a...);
}
#endif

// Row y of a 4:2:0 frame: its luma, and the two chroma rows it lies between (interleaved CbCr
// in one plane, or Cb and Cr in two) with the weight of the second.
struct Planes420 {
  const std::uint8_t* luma;
  const std::uint8_t *cb0, *cb1, *cr0, *cr1;
  float wy;
};

Planes420 plane_rows_420(const SourceFrame& f, std::uint32_t y) {
  const auto* planes = f.planes();
  const bool nv12 = f.format == PixelFormat::Nv12;
  const std::uint32_t ch = f.height - f.height / 2;
  const std::uint8_t* cb_plane = planes->plane(1).data();
  const std::uint8_t* cr_plane = nv12 ? cb_plane + 1 : planes->plane(2).data();
  const std::uint32_t cb_stride = f.strides[1], cr_stride = nv12 ? f.strides[1] : f.strides[2];
  // Chroma is centred vertically: luma row y sits at chroma row y / 2 - 0.25.
  const float cy = (static_cast<float>(y) + 0.5f) * 0.5f - 0.5f;
  const float top = std::floor(cy);
  const auto clamp_row = [&](float r) {
    return static_cast<std::uint32_t>(std::clamp(r, 0.0f, static_cast<float>(ch - 1)));
  };
  const std::uint32_t r0 = clamp_row(top), r1 = clamp_row(top + 1.0f);
  return {planes->plane(0).data() + std::size_t{y} * f.strides[0],
          cb_plane + std::size_t{r0} * cb_stride,
          cb_plane + std::size_t{r1} * cb_stride,
          cr_plane + std::size_t{r0} * cr_stride,
          cr_plane + std::size_t{r1} * cr_stride,
          cy - top};
}

// The portable rows' chroma of each pixel of a 4:2:0 row, in rows.cb and rows.cr.
void chroma_of_420_row(bool nv12, const Planes420& r, std::uint32_t width, Rows& rows) {
  const std::uint32_t cw = width - width / 2;
  if (nv12)
    chroma_between_interleaved(r.cb0, r.cb1, r.cr0, r.cr1, r.wy, cw, rows.cb_half.data(),
                               rows.cr_half.data());
  else
    chroma_between_planar(r.cb0, r.cb1, r.cr0, r.cr1, r.wy, cw, rows.cb_half.data(),
                          rows.cr_half.data());
  spread_chroma(rows.cb_half.data(), rows.cr_half.data(), cw, width, rows.cb.data(),
                rows.cr.data());
}

// The portable rows' codes of each pixel of a packed 4:2:2 row (components at bytes y0, y1, u
// and v of each pair), as floats in rows.y, rows.cb and rows.cr.
void codes_of_422_row(const std::uint8_t* row, std::size_t y0, std::size_t y1, std::size_t u,
                      std::size_t v, std::uint32_t width, Rows& rows) {
  const std::uint32_t pairs = width - width / 2;
  codes_to_floats(row + u, 4, pairs, rows.cb_half.data());
  codes_to_floats(row + v, 4, pairs, rows.cr_half.data());
  spread_chroma(rows.cb_half.data(), rows.cr_half.data(), pairs, width, rows.cb.data(),
                rows.cr.data());
  // Luma of the even pixels, then of the odd ones.
  for (std::uint32_t x = 0; x < width; ++x)
    rows.y[x] = static_cast<float>(row[4 * (x >> 1) + ((x & 1u) != 0 ? y1 : y0)]) / 255.0f;
}

void convert_420(const SourceFrame& f, const Curve& curve, Vectors vectors, std::uint32_t first,
                 std::uint32_t end, std::byte* out, std::size_t stride) {
  const bool nv12 = f.format == PixelFormat::Nv12;
  const std::uint32_t w = f.width;
  const auto k = yuv_maths(f);
  Rows& rows = rows_of_this_thread(w);
  for (std::uint32_t y = first; y < end; ++y) {
    const Planes420 r = plane_rows_420(f, y);
#if QV_VECTOR_ROWS
    if (vectors != Vectors::None) {
      halves_row_420(vectors, nv12, r.luma, r.cb0, r.cb1, r.cr0, r.cr1, r.wy, w - w / 2, w, k,
                     stretches(f.colour.transfer), out + (y - first) * stride);
      continue;
    }
#endif
    chroma_of_420_row(nv12, r, w, rows);
    yuv_steps_of_codes(r.luma, rows.cb.data(), rows.cr.data(), w, k, rows.r.data(), rows.g.data(),
                       rows.b.data());
    store_opaque(curve, rows, w, out + (y - first) * stride);
  }
}

// Packed 4:2:2: one 4-byte texel per pixel pair, chroma co-sited with the even pixel.
void convert_422(const SourceFrame& f, const Curve& curve, Vectors vectors, std::uint32_t first,
                 std::uint32_t end, std::byte* out, std::size_t stride) {
  const bool uyvy = f.format == PixelFormat::Uyvy;
  const std::uint32_t w = f.width;
  // Byte of each component within a pair.
  const std::size_t y0 = uyvy ? 1 : 0, y1 = uyvy ? 3 : 2, u = uyvy ? 0 : 1, v = uyvy ? 2 : 3;
  const auto k = yuv_maths(f);
  Rows& rows = rows_of_this_thread(w);
  for (std::uint32_t y = first; y < end; ++y) {
    const std::uint8_t* row = f.planes()->plane(0).data() + std::size_t{y} * f.strides[0];
#if QV_VECTOR_ROWS
    if (vectors != Vectors::None) {
      halves_row_422(vectors, row, y0, y1, u, v, w - w / 2, w, k, stretches(f.colour.transfer),
                     out + (y - first) * stride);
      continue;
    }
#endif
    codes_of_422_row(row, y0, y1, u, v, w, rows);
    yuv_steps(rows.y.data(), rows.cb.data(), rows.cr.data(), w, k, rows.r.data(), rows.g.data(),
              rows.b.data());
    store_opaque(curve, rows, w, out + (y - first) * stride);
  }
}

#if QV_VECTOR_ROWS
// Whether row conversions for a reduction by 4 may convert only the middle pixels of each block
// (the AVX-512 rows; the AVX2 rows mean them as they convert them).
bool converts_middles(const SourceFrame& f, unsigned factor, CpuRows rows) {
  return factor == 4 && f.width >= 32 && vectors_for(rows) == Vectors::Avx512 &&
         f.format != PixelFormat::Rgba8 && f.format != PixelFormat::Bgra8;
}

// Row y of a Y'CbCr frame from pixel x0 (even) on, in full, into `rest`.
void convert_rest_of_row(const SourceFrame& f, Vectors vectors, std::uint32_t y, std::uint32_t x0,
                         std::byte* rest) {
  const std::uint32_t w = f.width, half = x0 / 2;
  if (x0 >= w) return;
  const auto k = yuv_maths(f);
  const auto& curve = stretches(f.colour.transfer);
  if (f.format == PixelFormat::Nv12 || f.format == PixelFormat::I420) {
    const bool nv12 = f.format == PixelFormat::Nv12;
    const Planes420 r = plane_rows_420(f, y);
    // Interleaved samples are two bytes each.
    const std::uint32_t at = nv12 ? x0 : half;
    halves_row_420(vectors, nv12, r.luma + x0, r.cb0 + at, r.cb1 + at, r.cr0 + at, r.cr1 + at, r.wy,
                   w - w / 2 - half, w - x0, k, curve, rest);
    return;
  }
  const bool uyvy = f.format == PixelFormat::Uyvy;
  const std::size_t y0 = uyvy ? 1 : 0, y1 = uyvy ? 3 : 2, u = uyvy ? 0 : 1, v = uyvy ? 2 : 3;
  const std::uint8_t* row = f.planes()->plane(0).data() + std::size_t{y} * f.strides[0];
  halves_row_422(vectors, row + 4 * std::size_t{half}, y0, y1, u, v, w - w / 2 - half, w - x0, k,
                 curve, rest);
}

// Row y of a Y'CbCr frame for a reduction by 4: the middle two pixels of each block of four of
// the first `windows` windows of 32 pixels into `middles`, then the pixels from 32 x `windows`
// on in full into `rest`.
void convert_middles_row(const SourceFrame& f, Vectors vectors, std::uint32_t y,
                         std::uint32_t windows, std::byte* middles, std::byte* rest) {
  const auto k = yuv_maths(f);
  const auto& curve = stretches(f.colour.transfer);
  if (f.format == PixelFormat::Nv12 || f.format == PixelFormat::I420) {
    const Planes420 r = plane_rows_420(f, y);
    halves_middles_420(f.format == PixelFormat::Nv12, r.luma, r.cb0, r.cb1, r.cr0, r.cr1, r.wy,
                       windows, k, curve, middles);
  } else {
    const bool uyvy = f.format == PixelFormat::Uyvy;
    halves_middles_422(f.planes()->plane(0).data() + std::size_t{y} * f.strides[0], uyvy ? 1 : 0,
                       uyvy ? 3 : 2, uyvy ? 0 : 1, uyvy ? 2 : 3, windows, k, curve, middles);
  }
  convert_rest_of_row(f, vectors, y, 32 * windows, rest);
}

// Whether a reduction's pairs of rows are meaned as the AVX2 rows convert them: by 2 every pair
// of pixels, by 4 each block's middle pair. The texels are those of the rows meaned after their
// conversion; AVX-512 keeps the rows and the means apart.
bool means_rows_as_converted(const SourceFrame& f, unsigned factor, CpuRows rows) {
  return (factor == 2 || factor == 4) && f.width >= 16 * factor / 2 &&
         vectors_for(rows) == Vectors::Avx2 && f.format != PixelFormat::Rgba8 &&
         f.format != PixelFormat::Bgra8;
}

// Rows ya and yb of a Y'CbCr frame, their first `count` blocks of 16 pixels (by 2) or windows of
// 32 (by 4), meaned into 8 x `count` texels at `out`.
void mean_rows_as_converted(const SourceFrame& f, unsigned factor, std::uint32_t ya,
                            std::uint32_t yb, std::uint32_t count, std::byte* out) {
  thread_local std::vector<avx2::Halves16> kept;  // by 2, the first row's
  if (factor == 2) kept.resize(count);
  const auto k = yuv_maths(f);
  const auto& curve = stretches(f.colour.transfer);
  if (f.format == PixelFormat::Nv12 || f.format == PixelFormat::I420) {
    const bool nv12 = f.format == PixelFormat::Nv12;
    const Planes420 a = plane_rows_420(f, ya), b = plane_rows_420(f, yb);
    const avx2::At420 at_a{a.luma, a.cb0, a.cb1, a.cr0, a.cr1};
    const avx2::At420 at_b{b.luma, b.cb0, b.cb1, b.cr0, b.cr1};
    if (factor == 2)
      avx2::pair_means_420(nv12, at_a, a.wy, at_b, b.wy, f.width - f.width / 2, count, k, curve,
                           kept.data(), out);
    else
      avx2::middle_means_420(nv12, at_a, a.wy, b.luma, b.wy, count, k, curve, out);
    return;
  }
  const bool uyvy = f.format == PixelFormat::Uyvy;
  const std::size_t y0 = uyvy ? 1 : 0, y1 = uyvy ? 3 : 2, u = uyvy ? 0 : 1, v = uyvy ? 2 : 3;
  const std::uint8_t* plane = f.planes()->plane(0).data();
  const std::uint8_t* a = plane + std::size_t{ya} * f.strides[0];
  const std::uint8_t* b = plane + std::size_t{yb} * f.strides[0];
  if (factor == 2)
    avx2::pair_means_422(a, b, y0, y1, u, v, f.width - f.width / 2, count, k, curve, kept.data(),
                         out);
  else
    avx2::middle_means_422(a, b, y0, y1, u, v, count, k, curve, out);
}
#endif

// `Stream`: the texels go around the cache (into a picture), else into it (a row this thread
// reads next).
template <bool Stream>
[[gnu::always_inline]] inline void rgb_row(const std::uint8_t* src, std::uint32_t n, bool bgra,
                                           bool premultiplied, const Curve& curve, std::byte* out) {
  const auto store_texel = [](std::byte* at, std::uint64_t texel) {
    if constexpr (Stream)
      gpu::store_texel(at, texel);
    else
      std::memcpy(at, &texel, 8);
  };
  const std::size_t r = bgra ? 2 : 0, b = bgra ? 0 : 2;
  for (std::uint32_t x = 0; x < n; ++x) {
    const std::uint8_t* t = src + 4 * std::size_t{x};
    if (t[3] == 0) {
      // Clear, premultiplied or not: every half 0, as the products below give (most texels of a
      // lower third's frame).
      store_texel(out + 8 * std::size_t{x}, 0);
      continue;
    }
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

QV_ROW_LOOP void convert_rgb_row(const std::uint8_t* src, std::uint32_t n, bool bgra,
                                 bool premultiplied, const Curve& curve, std::byte* out) {
  rgb_row<true>(src, n, bgra, premultiplied, curve, out);
}
QV_ROW_LOOP void convert_rgb_row_cached(const std::uint8_t* src, std::uint32_t n, bool bgra,
                                        bool premultiplied, const Curve& curve, std::byte* out) {
  rgb_row<false>(src, n, bgra, premultiplied, curve, out);
}

// The mean of texels m0 and m1 of rows a and b (RGBA halves), rounded to half once.
void mean_texel(const std::uint16_t* a, const std::uint16_t* b, std::uint32_t m0, std::uint32_t m1,
                std::uint16_t* out) {
  for (int c = 0; c < 4; ++c) {
    const float sum = (half_value(a[4 * m0 + c]) + half_value(a[4 * m1 + c])) +
                      (half_value(b[4 * m0 + c]) + half_value(b[4 * m1 + c]));
    out[c] = half_bits(sum * 0.25f);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_MEAN_F16C 1

#pragma GCC diagnostic push
// GCC 12 takes the intrinsics' undefined vectors for uninitialised ones.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"
// The middle pairs of blocks k and k + 1 of a row as one vector of four texels.
__attribute__((target("avx512f,avx,f16c"))) inline __m512 middle_pairs(const std::uint16_t* row,
                                                                       unsigned factor,
                                                                       std::uint32_t k) {
  const std::size_t m0 = std::size_t{factor} * k + factor / 2 - 1;
  if (factor == 2)
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * m0)));
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * m0));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (m0 + factor)));
  return _mm512_cvtph_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(first), second, 1));
}

// The sums of the middle pairs of blocks k to k + 3: even texels (each pair's first) plus odd.
__attribute__((target("avx512f,avx,f16c"))) inline __m512 pair_sums(const std::uint16_t* row,
                                                                    unsigned factor,
                                                                    std::uint32_t k) {
  const __m512 x = middle_pairs(row, factor, k), y = middle_pairs(row, factor, k + 2);
  return _mm512_add_ps(_mm512_shuffle_f32x4(x, y, _MM_SHUFFLE(2, 0, 2, 0)),
                       _mm512_shuffle_f32x4(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Four texels at a time from `from` while all four lie before `end`; returns where it stopped.
// The same sums as mean_texel.
__attribute__((target("avx512f,avx,f16c"))) std::uint32_t mean_texels_avx512(
    const std::uint16_t* a, const std::uint16_t* b, unsigned factor, std::uint32_t from,
    std::uint32_t end, std::uint16_t* out) {
  const __m512 quarter = _mm512_set1_ps(0.25f);
  std::uint32_t k = from;
  for (; k + 4 <= end; k += 4) {
    const __m512 sum = _mm512_add_ps(pair_sums(a, factor, k), pair_sums(b, factor, k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * std::size_t{k}),
                        _mm512_cvtps_ph(_mm512_mul_ps(sum, quarter), _MM_FROUND_TO_NEAREST_INT));
  }
  return k;
}
#pragma GCC diagnostic pop

// Block k's middle pair, then block k + 1's, as the first and second of each 128-bit half.
__attribute__((target("avx,f16c"))) inline __m256 two_pair_sums(const std::uint16_t* row,
                                                                unsigned factor, std::uint32_t k) {
  const std::size_t m0 = std::size_t{factor} * k + factor / 2 - 1;
  const __m256 x = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * m0)));
  const __m256 y =
      _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * (m0 + factor))));
  return _mm256_add_ps(_mm256_permute2f128_ps(x, y, 0x20), _mm256_permute2f128_ps(x, y, 0x31));
}

// Two texels at a time, as mean_texels_avx512 four.
__attribute__((target("avx,f16c"))) std::uint32_t mean_texels_avx(
    const std::uint16_t* a, const std::uint16_t* b, unsigned factor, std::uint32_t from,
    std::uint32_t end, std::uint16_t* out) {
  const __m256 quarter = _mm256_set1_ps(0.25f);
  std::uint32_t k = from;
  for (; k + 2 <= end; k += 2) {
    const __m256 sum = _mm256_add_ps(two_pair_sums(a, factor, k), two_pair_sums(b, factor, k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::size_t{k}),
                     _mm256_cvtps_ph(_mm256_mul_ps(sum, quarter), _MM_FROUND_TO_NEAREST_INT));
  }
  return k;
}

// Texels whose pair lies within the row, `count` of them from `from`; the same sums as
// mean_texel: (a0 + a1) + (b0 + b1).
__attribute__((target("avx,f16c"))) std::uint32_t mean_texels_f16c(
    const std::uint16_t* a, const std::uint16_t* b, unsigned factor, std::uint32_t from,
    std::uint32_t count, std::uint16_t* out) {
  const __m128 quarter = _mm_set1_ps(0.25f);
  std::uint32_t k = from;
  if (cpu_has_avx512f())
    k = mean_texels_avx512(a, b, factor, from, from + count, out);
  else
    k = mean_texels_avx(a, b, factor, from, from + count, out);
  for (; k < from + count; ++k) {
    const std::size_t m0 = std::size_t{factor} * k + factor / 2 - 1;
    const __m256 ra =
        _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * m0)));
    const __m256 rb =
        _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * m0)));
    const __m128 sa = _mm_add_ps(_mm256_castps256_ps128(ra), _mm256_extractf128_ps(ra, 1));
    const __m128 sb = _mm_add_ps(_mm256_castps256_ps128(rb), _mm256_extractf128_ps(rb, 1));
    const __m128i h =
        _mm_cvtps_ph(_mm_mul_ps(_mm_add_ps(sa, sb), quarter), _MM_FROUND_TO_NEAREST_INT);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * k), h);
  }
  return from + count;
}
#endif

}  // namespace

bool encoded_rows_readable(const SourceFrame& frame) {
  switch (frame.format) {
    case PixelFormat::Nv12:
    case PixelFormat::I420:
    case PixelFormat::Uyvy:
    case PixelFormat::Yuy2:
      break;
    case PixelFormat::Rgba8:
    case PixelFormat::Bgra8:
      return false;
  }
  return frame.planes() != nullptr && !size_problem(frame) && !plane_problem(frame);
}

void encoded_row_of_frame(const SourceFrame& f, std::uint32_t y, float* r, float* g, float* b,
                          CpuRows which) {
  const std::uint32_t w = f.width;
  const auto k = yuv_maths(f);
  Rows& rows = rows_of_this_thread(w);
#if QV_VECTOR_ROWS
  const Vectors vectors = vectors_for(which);
#else
  (void)which;
#endif
  if (f.format == PixelFormat::Nv12 || f.format == PixelFormat::I420) {
    const Planes420 row = plane_rows_420(f, y);
#if QV_VECTOR_ROWS
    if (vectors != Vectors::None) {
      values_row_420<false>(vectors, f.format == PixelFormat::Nv12, row.luma, row.cb0, row.cb1,
                            row.cr0, row.cr1, row.wy, w - w / 2, w, k, r, g, b);
      return;
    }
#endif
    chroma_of_420_row(f.format == PixelFormat::Nv12, row, w, rows);
    codes_to_floats(row.luma, 1, w, rows.y.data());
  } else {
    const bool uyvy = f.format == PixelFormat::Uyvy;
    const std::size_t y0 = uyvy ? 1 : 0, y1 = uyvy ? 3 : 2, u = uyvy ? 0 : 1, v = uyvy ? 2 : 3;
    const std::uint8_t* row = f.planes()->plane(0).data() + std::size_t{y} * f.strides[0];
#if QV_VECTOR_ROWS
    if (vectors != Vectors::None) {
      values_row_422<false>(vectors, row, y0, y1, u, v, w - w / 2, w, k, r, g, b);
      return;
    }
#endif
    codes_of_422_row(row, y0, y1, u, v, w, rows);
  }
  yuv_encoded(rows.y.data(), rows.cb.data(), rows.cr.data(), w, k, r, g, b);
}

bool srgb8_row_of_frame_avx2(const SourceFrame& f, std::uint32_t y, std::uint32_t x0,
                             std::uint32_t x1, std::uint8_t* out, CpuRows which) {
#if QV_VECTOR_ROWS
  // The AVX-512 rows have no fused form: their machines take the AVX2 one, whose values are theirs.
  if (vectors_for(which) == Vectors::None || !avx2_rows_supported() || x0 >= x1) return false;
  const std::uint32_t w = f.width;
  const auto k = yuv_maths(f);
  if (f.format == PixelFormat::Nv12 || f.format == PixelFormat::I420) {
    const Planes420 row = plane_rows_420(f, y);
    avx2::srgb8_row_420(f.format == PixelFormat::Nv12,
                        avx2::at_420(row.luma, row.cb0, row.cb1, row.cr0, row.cr1), row.wy,
                        w - w / 2, x0, x1, k, out);
    return true;
  }
  const bool uyvy = f.format == PixelFormat::Uyvy;
  avx2::srgb8_row_422(f.planes()->plane(0).data() + std::size_t{y} * f.strides[0], uyvy ? 1 : 0,
                      uyvy ? 3 : 2, uyvy ? 0 : 1, uyvy ? 2 : 3, w - w / 2, x0, x1, k, out);
  return true;
#else
  (void)f, (void)y, (void)x0, (void)x1, (void)out, (void)which;
  return false;
#endif
}

bool ycbcr_row_of_frame(const SourceFrame& f, std::uint32_t y, float* luma, float* cb, float* cr,
                        CpuRows which) {
#if QV_VECTOR_ROWS
  const Vectors vectors = vectors_for(which);
  if (vectors == Vectors::None) return false;
  const std::uint32_t w = f.width;
  const auto k = yuv_maths(f);
  if (f.format == PixelFormat::Nv12 || f.format == PixelFormat::I420) {
    const Planes420 row = plane_rows_420(f, y);
    values_row_420<true>(vectors, f.format == PixelFormat::Nv12, row.luma, row.cb0, row.cb1,
                         row.cr0, row.cr1, row.wy, w - w / 2, w, k, luma, cb, cr);
    return true;
  }
  const bool uyvy = f.format == PixelFormat::Uyvy;
  values_row_422<true>(vectors, f.planes()->plane(0).data() + std::size_t{y} * f.strides[0],
                       uyvy ? 1 : 0, uyvy ? 3 : 2, uyvy ? 0 : 1, uyvy ? 2 : 3, w - w / 2, w, k,
                       luma, cb, cr);
  return true;
#else
  (void)f, (void)y, (void)luma, (void)cb, (void)cr, (void)which;
  return false;
#endif
}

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
                                                std::size_t stride, CpuRows rows) {
  return convert_rows_on_cpu(frame, 0, frame.height, out, stride, rows);
}

std::expected<void, std::string> convert_rows_on_cpu(const SourceFrame& frame, std::uint32_t first,
                                                     std::uint32_t end, std::byte* out,
                                                     std::size_t stride, CpuRows rows) {
  if (auto e = size_problem(frame)) return std::unexpected(std::move(*e));
  if (frame.dma_buf() != nullptr)
    return std::unexpected(std::string("DMA-BUF frame but import is unavailable on this device"));
  if (auto e = plane_problem(frame)) return std::unexpected(std::move(*e));
  end = std::min(end, frame.height);
  const Curve& c = curve(frame.colour.transfer);
  const Vectors vectors = vectors_for(rows);
  switch (frame.format) {
    case PixelFormat::Nv12:
    case PixelFormat::I420:
      convert_420(frame, c, vectors, first, end, out, stride);
      break;
    case PixelFormat::Uyvy:
    case PixelFormat::Yuy2:
      convert_422(frame, c, vectors, first, end, out, stride);
      break;
    case PixelFormat::Rgba8:
    case PixelFormat::Bgra8:
      for (std::uint32_t y = first; y < end; ++y)
        convert_rgb_row(frame.planes()->plane(0).data() + std::size_t{y} * frame.strides[0],
                        frame.width, frame.format == PixelFormat::Bgra8, frame.premultiplied, c,
                        out + (y - first) * stride);
      break;
  }
#if defined(__x86_64__)
  _mm_sfence();  // the streamed stores are seen before the frame is handed on
#endif
  return {};
}

std::expected<void, std::string> convert_reduced_rows_on_cpu(const SourceFrame& frame,
                                                             unsigned factor, std::uint32_t first,
                                                             std::uint32_t end, std::byte* out,
                                                             std::size_t stride, CpuRows rows) {
  if (factor <= 1) return convert_rows_on_cpu(frame, first, end, out, stride, rows);
  if (auto e = size_problem(frame)) return std::unexpected(std::move(*e));
  const std::uint32_t w = frame.width, h = frame.height;
  const std::uint32_t rw = reduced_size(w, factor);
  end = std::min(end, reduced_size(h, factor));
  // Two rows of `bytes` (a multiple of 64) each, 8 bytes past a 64-byte boundary: the row
  // loops store into the cache.
  thread_local std::vector<std::byte> pair;
  const auto two_rows = [&](std::size_t bytes) {
    pair.resize(2 * bytes + 128);
    const auto base = reinterpret_cast<std::uintptr_t>(pair.data());
    std::byte* row = pair.data() + (72 - base % 64) % 64;
    return std::pair{row, row + bytes};
  };
  const auto middle = [&](std::uint32_t block, std::uint32_t size) {
    const std::uint32_t m0 = std::min(block * factor + factor / 2 - 1, size - 1);
    return std::pair{m0, std::min(block * factor + factor / 2, size - 1)};
  };
#if QV_VECTOR_ROWS
  if (means_rows_as_converted(frame, factor, rows)) {
    const Vectors vectors = vectors_for(rows);
    if (auto e = plane_problem(frame)) return std::unexpected(std::move(*e));
    if (frame.dma_buf() != nullptr)
      return std::unexpected(std::string("DMA-BUF frame but import is unavailable on this device"));
    // Blocks of 16 pixels by 2, windows of 32 by 4, each giving 8 texels; the rest of the row
    // from `x0` on is converted in full and meaned after.
    const std::uint32_t span = 8 * factor, count = w / span, x0 = span * count;
    const std::size_t rest_bytes = (half_rgba_row_bytes(w - x0) + 63) / 64 * 64;
    const auto [ra, rb] = two_rows(rest_bytes);
    const auto* a16 = reinterpret_cast<const std::uint16_t*>(ra);
    const auto* b16 = reinterpret_cast<const std::uint16_t*>(rb);
    for (std::uint32_t y = first; y < end; ++y) {
      const auto [y0, y1] = middle(y, h);
      std::byte* o = out + (y - first) * stride;
      mean_rows_as_converted(frame, factor, y0, y1, count, o);
      if (x0 >= w) continue;
      convert_rest_of_row(frame, vectors, y0, x0, ra);
      convert_rest_of_row(frame, vectors, y1, x0, rb);
      auto* o16 = reinterpret_cast<std::uint16_t*>(o);
      for (std::uint32_t k = 8 * count; k < rw; ++k) {
        const auto [m0, m1] = middle(k, w);
        mean_texel(a16, b16, m0 - x0, m1 - x0, o16 + 4 * std::size_t{k});
      }
    }
    _mm_sfence();
    return {};
  }
  if (converts_middles(frame, factor, rows)) {
    const Vectors vectors = vectors_for(rows);
    if (auto e = plane_problem(frame)) return std::unexpected(std::move(*e));
    if (frame.dma_buf() != nullptr)
      return std::unexpected(std::string("DMA-BUF frame but import is unavailable on this device"));
    // Half the work of whole rows: the middle pair of each of the first 8 x `windows` blocks,
    // then the rest of the row from 32 x `windows` on in full.
    const std::uint32_t windows = w / 32, x0 = 32 * windows, blocks = 8 * windows;
    const std::size_t middle_bytes = std::size_t{16} * 8 * windows;
    const std::size_t rest_bytes = (half_rgba_row_bytes(w - x0) + 63) / 64 * 64;
    const auto [ma, mb] = two_rows(middle_bytes + rest_bytes);
    const auto* a16 = reinterpret_cast<const std::uint16_t*>(ma);
    const auto* b16 = reinterpret_cast<const std::uint16_t*>(mb);
    const auto* ra16 = reinterpret_cast<const std::uint16_t*>(ma + middle_bytes);
    const auto* rb16 = reinterpret_cast<const std::uint16_t*>(mb + middle_bytes);
    for (std::uint32_t y = first; y < end; ++y) {
      const auto [y0, y1] = middle(y, h);
      convert_middles_row(frame, vectors, y0, windows, ma, ma + middle_bytes);
      convert_middles_row(frame, vectors, y1, windows, mb, mb + middle_bytes);
      auto* o = reinterpret_cast<std::uint16_t*>(out + (y - first) * stride);
      // The middle pair of block k is texels 2k and 2k + 1: the pairs of a reduction by 2.
      mean_texels_f16c(a16, b16, 2, 0, blocks, o);
      for (std::uint32_t k = blocks; k < rw; ++k) {
        const auto [m0, m1] = middle(k, w);
        mean_texel(ra16, rb16, m0 - x0, m1 - x0, o + 4 * std::size_t{k});
      }
    }
    _mm_sfence();
    return {};
  }
#endif
  if (frame.format == PixelFormat::Rgba8 || frame.format == PixelFormat::Bgra8) {
    // Each texel its own pixel's: only the middle pair of each block is converted, from a row
    // of those pairs, into rows this thread then reads (not around the cache).
    if (auto e = plane_problem(frame)) return std::unexpected(std::move(*e));
    if (frame.dma_buf() != nullptr)
      return std::unexpected(std::string("DMA-BUF frame but import is unavailable on this device"));
    const Curve& c = curve(frame.colour.transfer);
    const bool bgra = frame.format == PixelFormat::Bgra8;
    // By 2 the pairs are the row itself.
    const bool whole_rows = factor == 2;
    const std::uint32_t texels = whole_rows ? w : 2 * rw;
    const auto [pa, pb] = two_rows((half_rgba_row_bytes(texels) + 63) / 64 * 64);
    thread_local std::vector<std::uint8_t> pairs;
    pairs.resize(std::size_t{rw} * 8);
    const auto convert_pairs = [&](std::uint32_t y, std::byte* row) {
      const std::uint8_t* src = frame.planes()->plane(0).data() + std::size_t{y} * frame.strides[0];
      if (!whole_rows) {
        for (std::uint32_t k = 0; k < rw; ++k) {
          const auto [m0, m1] = middle(k, w);
          std::memcpy(pairs.data() + 8 * std::size_t{k}, src + 4 * std::size_t{m0}, 4);
          std::memcpy(pairs.data() + 8 * std::size_t{k} + 4, src + 4 * std::size_t{m1}, 4);
        }
        src = pairs.data();
      }
      convert_rgb_row_cached(src, texels, bgra, frame.premultiplied, c, row);
    };
    const auto* a = reinterpret_cast<const std::uint16_t*>(pa);
    const auto* b = reinterpret_cast<const std::uint16_t*>(pb);
    // Block k's pair: texels 2k and 2k + 1, but at the end of a row of odd width by 2.
    const std::uint32_t whole = whole_rows ? w / 2 : rw;
    for (std::uint32_t y = first; y < end; ++y) {
      const auto [y0, y1] = middle(y, h);
      convert_pairs(y0, pa);
      convert_pairs(y1, pb);
      auto* o = reinterpret_cast<std::uint16_t*>(out + (y - first) * stride);
      std::uint32_t k = 0;
#if QV_MEAN_F16C
      if (rows == CpuRows::Fastest && cpu_has_f16c()) k = mean_texels_f16c(a, b, 2, 0, whole, o);
#endif
      for (; k < rw; ++k) {
        const auto [m0, m1] = whole_rows ? middle(k, w) : std::pair{2 * k, 2 * k + 1};
        mean_texel(a, b, m0, m1, o + 4 * std::size_t{k});
      }
    }
    return {};
  }
  const std::size_t row_bytes = (half_rgba_row_bytes(w) + 63) / 64 * 64;
  const auto [ra, rb] = two_rows(row_bytes);
  const auto* a = reinterpret_cast<const std::uint16_t*>(ra);
  const auto* b = reinterpret_cast<const std::uint16_t*>(rb);
  // Blocks whose middle pair lies wholly within the row.
  const std::uint32_t whole = w > factor / 2 ? std::min(rw, (w - factor / 2 - 1) / factor + 1) : 0;
  for (std::uint32_t y = first; y < end; ++y) {
    const auto [y0, y1] = middle(y, h);
    if (auto r = convert_rows_on_cpu(frame, y0, y0 + 1, ra, row_bytes, rows); !r) return r;
    if (auto r = convert_rows_on_cpu(frame, y1, y1 + 1, rb, row_bytes, rows); !r) return r;
    auto* o = reinterpret_cast<std::uint16_t*>(out + (y - first) * stride);
    std::uint32_t k = 0;
#if QV_MEAN_F16C
    if (rows == CpuRows::Fastest && cpu_has_f16c()) k = mean_texels_f16c(a, b, factor, 0, whole, o);
#endif
    for (; k < rw; ++k) {
      const auto [m0, m1] = middle(k, w);
      mean_texel(a, b, m0, m1, o + 4 * std::size_t{k});
    }
  }
  return {};
}

void reduce_half_row(const std::uint16_t* a, const std::uint16_t* b, std::uint32_t width,
                     unsigned factor, std::uint16_t* out) {
  const std::uint32_t rw = reduced_size(width, factor);
  std::uint32_t k = 0;
#if QV_MEAN_F16C
  const std::uint32_t whole =
      width > factor / 2 ? std::min(rw, (width - factor / 2 - 1) / factor + 1) : 0;
  if (cpu_has_f16c()) k = mean_texels_f16c(a, b, factor, 0, whole, out);
#endif
  for (; k < rw; ++k) {
    const std::uint32_t m0 = std::min(k * factor + factor / 2 - 1, width - 1);
    mean_texel(a, b, m0, std::min(k * factor + factor / 2, width - 1), out + 4 * std::size_t{k});
  }
}

}  // namespace qv::engine::gpu
