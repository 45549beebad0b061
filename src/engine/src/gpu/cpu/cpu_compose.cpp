#include "gpu/cpu/cpu_compose.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_features.hpp"
#include "gpu/cpu/cpu_pack.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qv::engine::gpu {

namespace {

using F4 = float __attribute__((vector_size(16)));

float srgb_decode(double e) {
  return static_cast<float>(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
}

// Linear light to sRGB codes, rounded to the nearest. Below 2^-12 the curve is the straight
// part. Above, a table (3 KiB, so it stays in the cache) gives the code at the start of each step
// of 1/256 of an octave, and the linear value at which the next code begins: a step is narrower
// than a code there, so at most one boundary lies within it.
struct SrgbTables {
  static constexpr std::uint32_t kLowest = 0x39800000u;  // 2^-12
  static constexpr std::uint32_t kShift = 15;            // 8 bits of the mantissa
  static constexpr std::size_t kSteps = 12u << 8;        // up to 1
  std::array<float, 256> decode{};
  std::array<float, 256> unit{};  // k / 255: alpha, and the codes of unorm texels
  std::array<float, 256> next{};  // where code k + 1 begins
  std::array<std::uint8_t, kSteps> start{};

  SrgbTables() {
    for (int k = 0; k < 256; ++k) {
      decode[static_cast<std::size_t>(k)] = srgb_decode(k / 255.0);
      unit[static_cast<std::size_t>(k)] = static_cast<float>(k) / 255.0f;
    }
    for (int k = 0; k < 255; ++k)
      next[static_cast<std::size_t>(k)] = srgb_decode((k + 0.5) / 255.0);
    next[255] = INFINITY;
    int code = 0;
    for (std::size_t i = 0; i < kSteps; ++i) {
      const float v = std::bit_cast<float>(kLowest + (static_cast<std::uint32_t>(i) << kShift));
      while (code < 255 && v >= next[static_cast<std::size_t>(code)]) ++code;
      start[i] = static_cast<std::uint8_t>(code);
    }
    for (std::size_t i = 0; i <= kSteps; ++i) {
      const auto base = kLowest + (static_cast<std::uint32_t>(i) << kShift);
      const std::uint32_t c = i < kSteps ? start[i] : 255;
      const std::uint32_t past = std::bit_cast<std::uint32_t>(next[c]) - base;
      steps[i] = c << 16 | (past <= kLow ? past - 1 : kLow);
    }
    std::uint32_t lo = 0, hi = kLowest;
    while (lo + 1 < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      (encode(std::bit_cast<float>(mid)) != 0 ? hi : lo) = mid;
    }
    straight_one = hi;
    fit_polynomial();
  }

  // For the vector rows, the table again with the edge in each step's word, so that one gather
  // gives a code: the code at the step's start << 16, and the low bits past which the next code
  // begins (kLow where it begins in a later step). A last step for 1 itself.
  static constexpr std::uint32_t kLow = (1u << kShift) - 1;
  std::array<std::uint32_t, kSteps + 1> steps{};
  // Below 2^-12 a code is 0 or 1: the bits from which it is 1.
  std::uint32_t straight_one = 0;

  // For the AVX-512 rows: above the straight part, code + 0.5 = scale[e] * p(m) + kOffset for
  // v = m * 2^e (m in [1, 2), e from -9 to 0), p a polynomial in m - 1.5 of m^(1/2.4) through
  // the Chebyshev nodes (within 3e-6 of it, a thousandth of a code).
  static constexpr int kDegree = 6;
  static constexpr float kOffset = static_cast<float>(0.5 - 0.055 * 255.0);
  std::array<float, 16> scale{};  // by e + 9
  std::array<float, kDegree + 1> poly{};

  // For the AVX2 rows, the same sum a degree lower (within 4e-4 of a code) and scaled by 1024:
  // (code + 0.5) * 1024 = octave * q(m) + 1024 * kOffset, so that a code is the bits above the
  // tenth of the sum's integer part, and those below tell a value within 1/1024 of a code's edge,
  // where only the table decides. The octave's factor by the low three bits of v's exponent, in
  // two registers: exponents 118 and 119 in the first, 120 to 127 in the second.
  static constexpr int kShortDegree = 5;
  std::array<float, 8> octave_low{}, octave_high{};
  std::array<float, kShortDegree + 1> short_poly{};

  void fit_polynomial() {
    for (int e = -9; e <= 6; ++e)
      scale[static_cast<std::size_t>(e + 9)] =
          static_cast<float>(1.055 * 255.0 * std::pow(2.0, e / 2.4));
    const auto c = chebyshev_fit<kDegree + 1>([](double t) { return std::pow(1.5 + t, 1.0 / 2.4); },
                                              -0.5, 0.5);
    for (std::size_t j = 0; j < c.size(); ++j) poly[j] = static_cast<float>(c[j]);
    const auto octave = [](int e) {
      return static_cast<float>(1024.0 * 1.055 * 255.0 * std::pow(2.0, e / 2.4));
    };
    octave_low[6] = octave(-9);
    octave_low[7] = octave(-8);
    for (int e = -7; e <= 0; ++e) octave_high[static_cast<std::size_t>(e + 7)] = octave(e);
    const auto q = chebyshev_fit<kShortDegree + 1>(
        [](double t) { return std::pow(1.5 + t, 1.0 / 2.4); }, -0.5, 0.5);
    for (std::size_t j = 0; j < q.size(); ++j) short_poly[j] = static_cast<float>(q[j]);
  }

  std::uint8_t encode(float v) const {
    if (!(v >= std::bit_cast<float>(kLowest)))
      return v > 0.0f ? static_cast<std::uint8_t>(v * (12.92f * 255.0f) + 0.5f) : 0;
    if (v >= 1.0f) return 255;
    const auto code = start[(std::bit_cast<std::uint32_t>(v) - kLowest) >> kShift];
    return static_cast<std::uint8_t>(code + (v >= next[code] ? 1 : 0));
  }
};

// Made before main, and only read after.
const SrgbTables kTables;

float half_value(std::uint16_t h) { return static_cast<float>(std::bit_cast<_Float16>(h)); }

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx,f16c"))) std::size_t halves_f16c(const std::uint16_t* in,
                                                            std::size_t count, float* out) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(out + i,
                     _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
  return i;
}
// Floats as halves, rounded to the nearest (as a half-float target stores them), eight a step.
__attribute__((target("avx,f16c"))) std::size_t floats_to_halves_f16c(const float* in,
                                                                      std::size_t count,
                                                                      std::uint16_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  return i;
}
#else
std::size_t halves_f16c(const std::uint16_t*, std::size_t, float*) { return 0; }
std::size_t floats_to_halves_f16c(const float*, std::size_t, std::uint16_t*) { return 0; }
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Stored sRGB8 texels as linear_row_of_texels reads them, two a step: the colours through the
// decode table, alpha over 255. The floats done, a multiple of 8.
__attribute__((target("avx2"))) std::size_t decode_srgb8_avx2(const std::uint8_t* b, std::size_t n,
                                                              float* out) {
  // Alpha's lanes gather from the table of k / 255, the colours' from the decoding: one gather,
  // no division.
  const __m256i alpha = _mm256_setr_epi32(0, 0, 0, 256, 0, 0, 0, 256);
  static_assert(offsetof(SrgbTables, unit) == offsetof(SrgbTables, decode) + 256 * sizeof(float));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i codes =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)));
    _mm256_storeu_ps(out + i,
                     _mm256_i32gather_ps(kTables.decode.data(), _mm256_add_epi32(codes, alpha), 4));
  }
  return i;
}

// A table of 256 floats as four planes of bytes (plane j: byte j of every float), for lookups of
// 64 codes at once by byte permutes.
struct BytePlanes {
  alignas(64) std::array<std::array<std::uint8_t, 256>, 4> plane{};
  explicit BytePlanes(const std::array<float, 256>& table) {
    for (std::size_t k = 0; k < 256; ++k) {
      const auto bits = std::bit_cast<std::uint32_t>(table[k]);
      for (std::size_t j = 0; j < 4; ++j) plane[j][k] = static_cast<std::uint8_t>(bits >> (8 * j));
    }
  }
};
const BytePlanes kDecodePlanes(kTables.decode);

#pragma GCC diagnostic push
// GCC 12's own AVX-512 headers trip this warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The texels decode_srgb8_avx2 decodes, sixteen a step: each byte looked up in the table's
// planes by byte permutes, the same floats as the table's, where a gather or a load a byte keeps
// the row waiting. Alpha is k / 255 as the unit table has it. The floats done, a multiple of 64.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t decode_srgb8_vbmi(
    const std::uint8_t* b, std::size_t n, float* out) {
  __m512i t[4][4];
  for (std::size_t j = 0; j < 4; ++j)
    for (std::size_t q = 0; q < 4; ++q)
      t[j][q] = _mm512_load_si512(kDecodePlanes.plane[j].data() + 64 * q);
  // The unpacks below leave byte 16L + 4q + c in dword c of lane L of vector q; texel 4q + L's
  // byte c (at 16q + 4L + c) goes there first, so that vector q holds texels 4q..4q+3 in order.
  alignas(64) static constexpr auto kOrder = [] {
    std::array<std::uint8_t, 64> o{};
    for (unsigned l = 0; l < 4; ++l)
      for (unsigned q = 0; q < 4; ++q)
        for (unsigned c = 0; c < 4; ++c)
          o[16 * l + 4 * q + c] = static_cast<std::uint8_t>(16 * q + 4 * l + c);
    return o;
  }();
  const __m512i order = _mm512_load_si512(kOrder.data());
  constexpr __mmask64 kAlphaBytes = 0x8888888888888888ull;
  const __m512 one = _mm512_set1_ps(1.0f), unit = _mm512_set1_ps(255.0f);
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i texels = _mm512_loadu_si512(b + i);
    const __m512i idx = _mm512_permutexvar_epi8(order, texels);
    const __mmask64 high = _mm512_movepi8_mask(idx);
    __m512i p[4];
    for (std::size_t j = 0; j < 4; ++j)
      p[j] = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t[j][0], idx, t[j][1]),
                                    _mm512_permutex2var_epi8(t[j][2], idx, t[j][3]));
    const __m512i l01 = _mm512_unpacklo_epi8(p[0], p[1]), h01 = _mm512_unpackhi_epi8(p[0], p[1]);
    const __m512i l23 = _mm512_unpacklo_epi8(p[2], p[3]), h23 = _mm512_unpackhi_epi8(p[2], p[3]);
    __m512 v[4] = {_mm512_castsi512_ps(_mm512_unpacklo_epi16(l01, l23)),
                   _mm512_castsi512_ps(_mm512_unpackhi_epi16(l01, l23)),
                   _mm512_castsi512_ps(_mm512_unpacklo_epi16(h01, h23)),
                   _mm512_castsi512_ps(_mm512_unpackhi_epi16(h01, h23))};
    // Opaque texels, most of a bus's, have alpha 1 exactly.
    const bool opaque = (_mm512_cmpneq_epi8_mask(texels, _mm512_set1_epi8(-1)) & kAlphaBytes) == 0;
    if (opaque) {
      for (auto& x : v) x = _mm512_mask_mov_ps(x, 0x8888, one);
    } else {
      v[0] = _mm512_mask_div_ps(
          v[0], 0x8888,
          _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(texels, 0))), unit);
      v[1] = _mm512_mask_div_ps(
          v[1], 0x8888,
          _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(texels, 1))), unit);
      v[2] = _mm512_mask_div_ps(
          v[2], 0x8888,
          _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(texels, 2))), unit);
      v[3] = _mm512_mask_div_ps(
          v[3], 0x8888,
          _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(texels, 3))), unit);
    }
    for (std::size_t q = 0; q < 4; ++q) _mm512_storeu_ps(out + i + 16 * q, v[q]);
  }
  return i;
}
#pragma GCC diagnostic pop
#else
std::size_t decode_srgb8_avx2(const std::uint8_t*, std::size_t, float*) { return 0; }
std::size_t decode_srgb8_vbmi(const std::uint8_t*, std::size_t, float*) { return 0; }
#endif

// Texels [x0, x1) of a row as linear premultiplied floats, four a texel, texel x0 at out[0].
void linear_row_of_texels(const CpuTexels& t, std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                          float* out) {
  const std::byte* row = t.data + std::size_t{y} * t.stride;
  const std::size_t n = std::size_t{x1 - x0} * 4;
  switch (t.layout) {
    case CpuTexels::Layout::Halves: {
      const auto* h = reinterpret_cast<const std::uint16_t*>(row) + std::size_t{x0} * 4;
      std::size_t i = cpu_has_f16c() ? halves_f16c(h, n, out) : 0;
      for (; i < n; ++i) out[i] = half_value(h[i]);
      return;
    }
    case CpuTexels::Layout::Srgb8: {
      const auto* b = reinterpret_cast<const std::uint8_t*>(row) + std::size_t{x0} * 4;
      const auto& d = kTables.decode;
      std::size_t i = cpu_has_avx512vbmi() ? decode_srgb8_vbmi(b, n, out) : 0;
      if (cpu_has_avx2()) i += decode_srgb8_avx2(b + i, n - i, out + i);
      for (; i < n; i += 4) {
        out[i] = d[b[i]];
        out[i + 1] = d[b[i + 1]];
        out[i + 2] = d[b[i + 2]];
        out[i + 3] = static_cast<float>(b[i + 3]) / 255.0f;
      }
      return;
    }
    case CpuTexels::Layout::Unorm8: {
      const auto* b = reinterpret_cast<const std::uint8_t*>(row) + std::size_t{x0} * 4;
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(b[i]) / 255.0f;
      return;
    }
  }
}

float opacity_of(const ComposeDraw& d) {
  return std::isnan(d.opacity) ? 0.0f : std::clamp(d.opacity, 0.0f, 1.0f);
}

bool opaque(const CpuPass::Draw& d) {
  if (!(opacity_of(*d.draw) >= 1.0f) || d.draw->key) return false;
  if (const auto* s = std::get_if<draw_source::Solid>(&d.draw->source)) return s->color[3] >= 1.0f;
  return std::get<draw_source::Texture>(d.draw->source).group.opaque;
}

// The pixels a quad from a to b (0..1 of a `size`-pixel axis) covers, as the rasteriser decides:
// edges snapped to its 1/256 pixel grid; a centre on an edge is in on the left and at the bottom,
// out on the right and at the top.
double snapped(float p, std::uint32_t size) {
  return std::nearbyint(static_cast<double>(p) * size * 256.0) / 256.0;
}
std::pair<std::int64_t, std::int64_t> covered(float a, float b, std::uint32_t size, bool rows) {
  const double lo =
      rows ? std::floor(snapped(a, size) - 0.5) + 1.0 : std::ceil(snapped(a, size) - 0.5);
  const double hi =
      rows ? std::floor(snapped(b, size) - 0.5) + 1.0 : std::ceil(snapped(b, size) - 0.5);
  return {static_cast<std::int64_t>(std::clamp<double>(lo, 0.0, size)),
          static_cast<std::int64_t>(std::clamp<double>(hi, 0.0, size))};
}

// Where each pixel centre of an axis samples: the two texels (clamped to the edge) and the
// weight of the second.
struct Taps {
  std::vector<std::uint32_t> a, b;
  std::vector<float> w;

  void make(std::int64_t from, std::int64_t to, float d0, float d1, float s0, float s1,
            std::uint32_t size, std::uint32_t texels) {
    const auto n = static_cast<std::size_t>(to - from);
    a.resize(n);
    b.resize(n);
    w.resize(n);
    const double span = (static_cast<double>(d1) - d0) * size;
    const std::int64_t last = static_cast<std::int64_t>(texels) - 1;
    for (std::size_t k = 0; k < n; ++k) {
      const double c = static_cast<double>(from + static_cast<std::int64_t>(k)) + 0.5;
      const double t = (c - static_cast<double>(d0) * size) / span;
      const float u = static_cast<float>(s0 + t * (static_cast<double>(s1) - s0));
      const float s = u * static_cast<float>(texels) - 0.5f;
      const float f = std::floor(s);
      const auto i = static_cast<std::int64_t>(f);
      a[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, last));
      b[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i + 1, 0, last));
      w[k] = s - f;
    }
  }
};

F4 load(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

F4 decode_pixel(const std::uint8_t* p) {
  const auto& d = kTables.decode;
  return F4{d[p[0]], d[p[1]], d[p[2]], static_cast<float>(p[3]) / 255.0f};
}

// NaN goes to 0, as the rasteriser stores it.
inline __attribute__((always_inline)) void store_pixel(std::uint8_t* p, F4 v) {
  p[0] = kTables.encode(v[0]);
  p[1] = kTables.encode(v[1]);
  p[2] = kTables.encode(v[2]);
  const float a = v[3] > 0.0f ? std::min(v[3], 1.0f) : 0.0f;
  p[3] = static_cast<std::uint8_t>(a * 255.0f + 0.5f);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_COMPOSE_AVX512 1

#pragma GCC diagnostic push
// GCC 12's own AVX-512 headers trip this warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Four pixels a step as store_pixel stores them: each colour's code from the curve's polynomial,
// and from the table where that lands within 2e-3 of a code's edge (a few in a thousand), where
// the polynomial's error could tip it.
__attribute__((target("avx512f,avx512bw,fma"), always_inline)) inline void encode4_avx512(
    __m512 raw, std::uint8_t* out) {
  const auto& t = kTables;
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512 scale = _mm512_loadu_ps(t.scale.data());
  const __m512 offset = _mm512_set1_ps(SrgbTables::kOffset);
  const __m512 straight = _mm512_set1_ps(12.92f * 255.0f), half = _mm512_set1_ps(0.5f);
  const __m512 knee = _mm512_set1_ps(0.0031308f);
  const __m512 mid = _mm512_set1_ps(1.5f), margin = _mm512_set1_ps(2e-3f);
  const __m512 k255 = _mm512_set1_ps(255.0f);
  constexpr __mmask16 kAlpha = 0x8888;
  // NaN goes to 0: max returns its second operand when the first is NaN.
  const __m512 x = _mm512_min_ps(_mm512_max_ps(raw, zero), one);
  const __m512i bits = _mm512_castps_si512(x);
  // 0 to 9 from the knee to 1; below the knee the straight part takes the lane's place, and the
  // permute reads only the index's low four bits.
  const __m512i e = _mm512_sub_epi32(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(118));
  const __m512 m = _mm512_castsi512_ps(_mm512_or_si512(
      _mm512_and_si512(bits, _mm512_set1_epi32(0x007FFFFF)), _mm512_set1_epi32(0x3F800000)));
  const __m512 u = _mm512_sub_ps(m, mid);
  __m512 p = _mm512_set1_ps(t.poly[SrgbTables::kDegree]);
  for (int k = SrgbTables::kDegree - 1; k >= 0; --k)
    p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(t.poly[static_cast<std::size_t>(k)]));
  const __m512 curved = _mm512_fmadd_ps(_mm512_permutexvar_ps(e, scale), p, offset);
  const __m512 lined = _mm512_fmadd_ps(x, straight, half);
  __m512 f = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, knee, _CMP_LT_OQ), curved, lined);
  const __m512 frac = _mm512_sub_ps(f, _mm512_roundscale_ps(f, _MM_FROUND_TO_NEG_INF));
  const __mmask16 doubtful =
      static_cast<__mmask16>(_mm512_cmp_ps_mask(frac, margin, _CMP_LT_OQ) |
                             _mm512_cmp_ps_mask(frac, _mm512_sub_ps(one, margin), _CMP_GT_OQ)) &
      static_cast<__mmask16>(~kAlpha);
  f = _mm512_mask_blend_ps(kAlpha, f, _mm512_fmadd_ps(x, k255, half));
  const __m512i codes = _mm512_cvttps_epi32(f);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtusepi32_epi8(codes));
  if (doubtful != 0) {
    float v[16];
    _mm512_storeu_ps(v, raw);
    for (unsigned k = 0; k < 16; ++k)
      if ((doubtful >> k) & 1u) out[k] = t.encode(v[k]);
  }
}

__attribute__((target("avx512f,avx512bw,fma"))) std::size_t encode_pixels_avx512(
    const float* v, std::size_t pixels, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 4 <= pixels; i += 4) encode4_avx512(_mm512_loadu_ps(v + 4 * i), out + 4 * i);
  return i;
}

// For machines with AVX2 only: eight values' codes as SrgbTables::encode gives them, from its
// steps' words, a gather of eight.
__attribute__((target("avx2"), always_inline)) inline __m256i colour_codes8(__m256 raw) {
  const auto& t = kTables;
  // NaN goes to 0: max returns its second operand when the first is NaN.
  const __m256 x = _mm256_min_ps(_mm256_max_ps(raw, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  const __m256i bits = _mm256_castps_si256(x);
  const __m256i lowest = _mm256_set1_epi32(static_cast<int>(SrgbTables::kLowest));
  const __m256i step = _mm256_srli_epi32(_mm256_sub_epi32(_mm256_max_epi32(bits, lowest), lowest),
                                         SrgbTables::kShift);
  const __m256i word =
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.steps.data()), step, 4);
  const __m256i low = _mm256_set1_epi32(static_cast<int>(SrgbTables::kLow));
  const __m256i past = _mm256_cmpgt_epi32(_mm256_and_si256(bits, low), _mm256_and_si256(word, low));
  const __m256i curved = _mm256_sub_epi32(_mm256_srli_epi32(word, 16), past);
  const __m256i lined = _mm256_srli_epi32(
      _mm256_cmpgt_epi32(bits, _mm256_set1_epi32(static_cast<int>(t.straight_one - 1))), 31);
  return _mm256_blendv_epi8(curved, lined, _mm256_cmpgt_epi32(lowest, bits));
}

// The same codes from the curve's short polynomial, cheaper than the gather on the cores that run
// it slowly; the lanes within 1/1024 of a code's edge (a few in a thousand) are set in `near`,
// whose codes only colour_codes8 gives.
__attribute__((target("avx2,fma"), always_inline)) inline __m256i curve_codes8(__m256 raw,
                                                                               __m256i& near) {
  const auto& t = kTables;
  // NaN goes to 0: max returns its second operand when the first is NaN.
  const __m256 x = _mm256_min_ps(_mm256_max_ps(raw, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  const __m256i bits = _mm256_castps_si256(x);
  // Below 2^-9 the straight part takes the lane's place; the permutes read the low three bits.
  const __m256i e = _mm256_srli_epi32(bits, 23);
  const __m256 u = _mm256_sub_ps(
      _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)),
                                          _mm256_set1_epi32(0x3F800000))),
      _mm256_set1_ps(1.5f));
  __m256 p = _mm256_set1_ps(t.short_poly[SrgbTables::kShortDegree]);
  for (int k = SrgbTables::kShortDegree - 1; k >= 0; --k)
    p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(t.short_poly[static_cast<std::size_t>(k)]));
  // Bit 3 of the exponent picks the second register.
  const __m256 octave =
      _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(t.octave_low.data()), e),
                       _mm256_permutevar8x32_ps(_mm256_loadu_ps(t.octave_high.data()), e),
                       _mm256_castsi256_ps(_mm256_slli_epi32(e, 28)));
  const __m256 curved = _mm256_fmadd_ps(octave, p, _mm256_set1_ps(1024.0f * SrgbTables::kOffset));
  const __m256 lined =
      _mm256_fmadd_ps(x, _mm256_set1_ps(1024.0f * 12.92f * 255.0f), _mm256_set1_ps(512.0f));
  const __m256i sum = _mm256_cvttps_epi32(
      _mm256_blendv_ps(curved, lined, _mm256_cmp_ps(x, _mm256_set1_ps(0.0031308f), _CMP_LT_OQ)));
  // A fraction of 1023/1024 or 0.
  near = _mm256_or_si256(
      near, _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_add_epi32(sum, _mm256_set1_epi32(1)),
                                                _mm256_set1_epi32(0x3FE)),
                               _mm256_setzero_si256()));
  return _mm256_srli_epi32(sum, 10);
}

// Alpha's codes.
__attribute__((target("avx2,fma"), always_inline)) inline __m256i alpha_codes8(__m256 raw) {
  const __m256 x = _mm256_min_ps(_mm256_max_ps(raw, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(x, _mm256_set1_ps(255.0f), _mm256_set1_ps(0.5f)));
}

// Two pixels a step as store_pixel stores them.
__attribute__((target("avx2,fma"), always_inline)) inline void encode2_avx2(__m256 raw,
                                                                            std::uint8_t* out) {
  const __m256i codes = _mm256_blend_epi32(colour_codes8(raw), alpha_codes8(raw), 0x88);
  const __m128i words =
      _mm_packus_epi32(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Eight pixels a step (two in each of `a` to `d`, in order), the same codes as encode2_avx2
// gives: a channel to a register, so that no lane works on alpha's code through the curve; the
// colours from the curve's polynomial, and all three through the table where any lies near a
// code's edge.
__attribute__((target("avx2,fma"), always_inline)) inline void encode8_avx2(__m256 a, __m256 b,
                                                                            __m256 c, __m256 d,
                                                                            std::uint8_t* out) {
  // Lanes 0 to 3 are pixels 0, 2, 4 and 6; lanes 4 to 7 pixels 1, 3, 5 and 7.
  const __m256 ab_lo = _mm256_unpacklo_ps(a, b), ab_hi = _mm256_unpackhi_ps(a, b);
  const __m256 cd_lo = _mm256_unpacklo_ps(c, d), cd_hi = _mm256_unpackhi_ps(c, d);
  const __m256 r = _mm256_shuffle_ps(ab_lo, cd_lo, 0x44), g = _mm256_shuffle_ps(ab_lo, cd_lo, 0xEE);
  const __m256 bl = _mm256_shuffle_ps(ab_hi, cd_hi, 0x44);
  __m256i near = _mm256_setzero_si256();
  __m256i red = curve_codes8(r, near), green = curve_codes8(g, near);
  __m256i blue = curve_codes8(bl, near);
  if (__builtin_expect(!_mm256_testz_si256(near, near), 0)) {
    red = colour_codes8(r);
    green = colour_codes8(g);
    blue = colour_codes8(bl);
  }
  const __m256i alpha = alpha_codes8(_mm256_shuffle_ps(ab_hi, cd_hi, 0xEE));
  // Bytes of each lane's pixel together (R, G, B, A), then the pixels in order.
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packus_epi32(red, green), _mm256_packus_epi32(blue, alpha));
  const __m256i pixels = _mm256_shuffle_epi8(
      bytes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                              5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out),
      _mm256_permutevar8x32_epi32(pixels, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

__attribute__((target("avx2,fma"))) std::size_t encode_pixels_avx2(const float* v,
                                                                   std::size_t pixels,
                                                                   std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const float* at = v + 4 * i;
    encode8_avx2(_mm256_loadu_ps(at), _mm256_loadu_ps(at + 8), _mm256_loadu_ps(at + 16),
                 _mm256_loadu_ps(at + 24), out + 4 * i);
  }
  for (; i + 2 <= pixels; i += 2) encode2_avx2(_mm256_loadu_ps(v + 4 * i), out + 4 * i);
  return i;
}

// A transition's row between two sides read as they are (half-float rows; a side without one
// is the colour beside it), as the F4 loop mixes them: a + (b - a) * m with alpha 1, none fused,
// m the pixel's weight from `weights` or `t` where there are none; encoded. Four pixels a step;
// the pixels done.
__attribute__((target("avx512f,avx512bw,fma,f16c"), optimize("fp-contract=off"))) std::size_t
mix_row_avx512(const std::uint16_t* a, F4 ca, const std::uint16_t* b, F4 cb, const float* weights,
               float t, std::size_t n, std::uint8_t* out) {
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m512 one = _mm512_set1_ps(1.0f);
  // The zero-masked broadcast: GCC 12's plain one starts from an undefined register and warns.
  __m128 c;
  std::memcpy(&c, &ca, sizeof c);
  const __m512 colour_a = _mm512_maskz_broadcast_f32x4(0xFFFF, c);
  std::memcpy(&c, &cb, sizeof c);
  const __m512 colour_b = _mm512_maskz_broadcast_f32x4(0xFFFF, c);
  __m512 m = _mm512_set1_ps(t);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m512 va =
        a != nullptr
            ? _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * i)))
            : colour_a;
    const __m512 vb =
        b != nullptr
            ? _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * i)))
            : colour_b;
    if (weights != nullptr)
      m = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(weights + i)));
    const __m512 v = _mm512_add_ps(va, _mm512_mul_ps(_mm512_sub_ps(vb, va), m));
    encode4_avx512(_mm512_mask_blend_ps(0x8888, v, one), out + 4 * i);
  }
  return i;
}

// Two half-float pixels from pixel i on.
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 halves2_avx2(
    const std::uint16_t* h, std::size_t i) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4 * i)));
}

// Pixels i and i + 1 of mix_row_avx2, alpha 1.
__attribute__((target("avx2,fma,f16c"), optimize("fp-contract=off"), always_inline)) inline __m256
mixed2_avx2(const std::uint16_t* a, __m256 colour_a, const std::uint16_t* b, __m256 colour_b,
            const float* weights, __m256 fixed, std::size_t i) {
  const __m256 va = a != nullptr ? halves2_avx2(a, i) : colour_a;
  const __m256 vb = b != nullptr ? halves2_avx2(b, i) : colour_b;
  const __m256 m = weights != nullptr
                       ? _mm256_set_m128(_mm_set1_ps(weights[i + 1]), _mm_set1_ps(weights[i]))
                       : fixed;
  const __m256 v = _mm256_add_ps(va, _mm256_mul_ps(_mm256_sub_ps(vb, va), m));
  return _mm256_blend_ps(v, _mm256_set1_ps(1.0f), 0x88);
}

// The same two pixels a step, for machines with AVX2 and without AVX-512.
__attribute__((target("avx2,fma,f16c"), optimize("fp-contract=off"))) std::size_t mix_row_avx2(
    const std::uint16_t* a, F4 ca, const std::uint16_t* b, F4 cb, const float* weights, float t,
    std::size_t n, std::uint8_t* out) {
  __m128 c;
  std::memcpy(&c, &ca, sizeof c);
  const __m256 colour_a = _mm256_set_m128(c, c);
  std::memcpy(&c, &cb, sizeof c);
  const __m256 colour_b = _mm256_set_m128(c, c);
  const __m256 fixed = _mm256_set1_ps(t);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    encode8_avx2(mixed2_avx2(a, colour_a, b, colour_b, weights, fixed, i),
                 mixed2_avx2(a, colour_a, b, colour_b, weights, fixed, i + 2),
                 mixed2_avx2(a, colour_a, b, colour_b, weights, fixed, i + 4),
                 mixed2_avx2(a, colour_a, b, colour_b, weights, fixed, i + 6), out + 4 * i);
  for (; i + 2 <= n; i += 2)
    encode2_avx2(mixed2_avx2(a, colour_a, b, colour_b, weights, fixed, i), out + 4 * i);
  return i;
}
// Half-float texels encoded as they are, four pixels a step; the pixels done.
__attribute__((target("avx512f,avx512bw,fma,f16c"))) std::size_t encode_halves_avx512(
    const std::uint16_t* h, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    encode4_avx512(_mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 4 * i))),
                   out + 4 * i);
  return i;
}
__attribute__((target("avx2,fma,f16c"))) std::size_t encode_halves_avx2(const std::uint16_t* h,
                                                                        std::size_t n,
                                                                        std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    encode8_avx2(halves2_avx2(h, i), halves2_avx2(h, i + 2), halves2_avx2(h, i + 4),
                 halves2_avx2(h, i + 6), out + 4 * i);
  for (; i + 2 <= n; i += 2) encode2_avx2(halves2_avx2(h, i), out + 4 * i);
  return i;
}

// c / 255 for codes c, correctly rounded as the division (so for every code) without its cost:
// the product, corrected once by its remainder.
__attribute__((target("avx512f,fma"), always_inline)) inline __m512 units16(__m512i codes) {
  const __m512 c = _mm512_cvtepi32_ps(codes), inverse = _mm512_set1_ps(1.0f / 255.0f);
  const __m512 q = _mm512_mul_ps(c, inverse);
  return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, _mm512_set1_ps(255.0f), c), inverse, q);
}
__attribute__((target("avx2,fma"), always_inline)) inline __m256 units8(__m256i codes) {
  const __m256 c = _mm256_cvtepi32_ps(codes), inverse = _mm256_set1_ps(1.0f / 255.0f);
  const __m256 q = _mm256_mul_ps(c, inverse);
  return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(255.0f), c), inverse, q);
}

// Pixels [k, n) of a row of linear premultiplied floats drawn "over" the sRGB8 pixels at `p`
// as over() draws each (the decoded pixel times one less the alpha, added; none fused), and
// encoded: four pixels a step, a step of clear pixels left as it is (a pixel decoded and encoded
// again is itself, so a clear one within a step comes out as it was). The pixels done.
__attribute__((target("avx512f,avx512bw,fma"), optimize("fp-contract=off"))) std::size_t
over_row_avx512(const float* line, std::size_t k, std::size_t n, std::uint8_t* p) {
  const __m512 one = _mm512_set1_ps(1.0f);
  for (; k + 4 <= n; k += 4) {
    const __m512 v = _mm512_loadu_ps(line + 4 * k);
    if (_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_NEQ_UQ) == 0) continue;
    const __m512i codes =
        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k)));
    // The colours through the table a load each, as a gather is slower here.
    const auto& t = kTables.decode;
    const auto four = [&](const std::uint8_t* q) {
      return _mm_setr_ps(t[q[0]], t[q[1]], t[q[2]], 0.0f);
    };
    __m512 colours = _mm512_castps128_ps512(four(p + 4 * k));
    colours = _mm512_insertf32x4(colours, four(p + 4 * k + 4), 1);
    colours = _mm512_insertf32x4(colours, four(p + 4 * k + 8), 2);
    colours = _mm512_insertf32x4(colours, four(p + 4 * k + 12), 3);
    const __m512 d = _mm512_mask_blend_ps(0x8888, colours, units16(codes));
    const __m512 rest = _mm512_sub_ps(one, _mm512_permute_ps(v, 0xFF));
    encode4_avx512(_mm512_add_ps(v, _mm512_mul_ps(d, rest)), p + 4 * k);
  }
  return k;
}

// Pixels k and k + 1 of `line` over those at `p`, as over_row_avx2 sums them.
__attribute__((target("avx2,fma"), optimize("fp-contract=off"), always_inline)) inline __m256
over2_avx2(__m256 v, const std::uint8_t* q) {
  const __m256i codes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
  // The colours through the table a load each, as a gather is slower here.
  const auto& t = kTables.decode;
  const __m256 colours =
      _mm256_setr_ps(t[q[0]], t[q[1]], t[q[2]], 0.0f, t[q[4]], t[q[5]], t[q[6]], 0.0f);
  const __m256 d = _mm256_blend_ps(colours, units8(codes), 0x88);
  const __m256 rest = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_permute_ps(v, 0xFF));
  return _mm256_add_ps(v, _mm256_mul_ps(d, rest));
}

// The same two pixels a step, for machines with AVX2 and without AVX-512; eight a step where
// any of them is drawn on (a clear pixel among them comes out as it was).
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) std::size_t over_row_avx2(
    const float* line, std::size_t k, std::size_t n, std::uint8_t* p) {
  const __m256 one = _mm256_set1_ps(1.0f);
  for (; k + 8 <= n; k += 8) {
    const float* at = line + 4 * k;
    const __m256 v0 = _mm256_loadu_ps(at), v1 = _mm256_loadu_ps(at + 8);
    const __m256 v2 = _mm256_loadu_ps(at + 16), v3 = _mm256_loadu_ps(at + 24);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 drawn = _mm256_or_ps(
        _mm256_or_ps(_mm256_cmp_ps(v0, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(v1, zero, _CMP_NEQ_UQ)),
        _mm256_or_ps(_mm256_cmp_ps(v2, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(v3, zero, _CMP_NEQ_UQ)));
    if (_mm256_movemask_ps(drawn) == 0) continue;
    std::uint8_t* q = p + 4 * k;
    encode8_avx2(over2_avx2(v0, q), over2_avx2(v1, q + 8), over2_avx2(v2, q + 16),
                 over2_avx2(v3, q + 24), q);
  }
  for (; k + 2 <= n; k += 2) {
    const __m256 v = _mm256_loadu_ps(line + 4 * k);
    if (_mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NEQ_UQ)) == 0) continue;
    const __m256i codes =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * k)));
    // The colours through the table a load each, as a gather is slower here.
    const auto& t = kTables.decode;
    const std::uint8_t* q = p + 4 * k;
    const __m256 colours =
        _mm256_setr_ps(t[q[0]], t[q[1]], t[q[2]], 0.0f, t[q[4]], t[q[5]], t[q[6]], 0.0f);
    const __m256 d = _mm256_blend_ps(colours, units8(codes), 0x88);
    const __m256 rest = _mm256_sub_ps(one, _mm256_permute_ps(v, 0xFF));
    encode2_avx2(_mm256_add_ps(v, _mm256_mul_ps(d, rest)), p + 4 * k);
  }
  return k;
}
#else
std::size_t encode_pixels_avx512(const float*, std::size_t, std::uint8_t*) { return 0; }
std::size_t encode_pixels_avx2(const float*, std::size_t, std::uint8_t*) { return 0; }
std::size_t mix_row_avx512(const std::uint16_t*, F4, const std::uint16_t*, F4, const float*, float,
                           std::size_t, std::uint8_t*) {
  return 0;
}
std::size_t mix_row_avx2(const std::uint16_t*, F4, const std::uint16_t*, F4, const float*, float,
                         std::size_t, std::uint8_t*) {
  return 0;
}
std::size_t over_row_avx512(const float*, std::size_t k, std::size_t, std::uint8_t*) { return k; }
std::size_t encode_halves_avx512(const std::uint16_t*, std::size_t, std::uint8_t*) { return 0; }
std::size_t encode_halves_avx2(const std::uint16_t*, std::size_t, std::uint8_t*) { return 0; }
std::size_t over_row_avx2(const float*, std::size_t k, std::size_t, std::uint8_t*) { return k; }
#endif

void over(std::uint8_t* p, F4 src) {
  const F4 dst = decode_pixel(p);
  store_pixel(p, src + dst * (1.0f - src[3]));
}

// The sRGB curve both ways for the keyers' vector rows, which judge the encoded colour, from the
// exponent and a polynomial of the mantissa (a table's gathers cost more): v = m * 2^e, m in [1,
// 2), the octave's factor from a short table and m's power from a polynomial in m - 1.5 through the
// Chebyshev nodes, within 2e-6 of the curve (a two-thousandth of a code).
struct KeyCurves {
  static constexpr int kDegree = 5;
  static constexpr float kEncodeKnee = 0.0031308f, kDecodeKnee = 0.04045f;
  std::array<float, 16> encode_octave{};  // 1.055 * 2^(e / 2.4) by e + 9, e from -9 to 0
  std::array<float, 8> decode_octave{};   // 2^(2.4 e) by e + 4, e from -4 to 0
  std::array<float, kDegree + 1> encode_poly{}, decode_poly{};

  KeyCurves() {
    for (int e = -9; e <= 6; ++e)
      encode_octave[static_cast<std::size_t>(e + 9)] =
          static_cast<float>(1.055 * std::pow(2.0, e / 2.4));
    for (int e = -4; e <= 3; ++e)
      decode_octave[static_cast<std::size_t>(e + 4)] = static_cast<float>(std::pow(2.0, 2.4 * e));
    const auto e = chebyshev_fit<kDegree + 1>([](double t) { return std::pow(1.5 + t, 1.0 / 2.4); },
                                              -0.5, 0.5);
    const auto d =
        chebyshev_fit<kDegree + 1>([](double t) { return std::pow(1.5 + t, 2.4); }, -0.5, 0.5);
    for (std::size_t j = 0; j <= kDegree; ++j) {
      encode_poly[j] = static_cast<float>(e[j]);
      decode_poly[j] = static_cast<float>(d[j]);
    }
  }
};
const KeyCurves kKey;

// The same curves for the plain rows (and the vector rows' last pixels), where a table costs
// less: 4096 steps over 0..1 with straight lines between, within 2e-5 of the curve (a
// two-hundredth of a code).
struct FineCurve {
  static constexpr int kSteps = 4096;
  std::array<float, kSteps + 1> encode{}, decode{};
  FineCurve() {
    for (int i = 0; i <= kSteps; ++i) {
      const double x = static_cast<double>(i) / kSteps;
      encode[static_cast<std::size_t>(i)] =
          static_cast<float>(x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
      decode[static_cast<std::size_t>(i)] = srgb_decode(x);
    }
  }
  static float at(const std::array<float, kSteps + 1>& t, float x) {
    const float f = (x > 0.0f ? std::min(x, 1.0f) : 0.0f) * kSteps;
    const auto i = std::min(static_cast<int>(f), kSteps - 1);
    const float w = f - static_cast<float>(i);
    const auto k = static_cast<std::size_t>(i);
    return t[k] + (t[k + 1] - t[k]) * w;
  }
};
const FineCurve kFine;

// smoothstep(e0, e1, x) with 1 / (e1 - e0) given.
float smoothstep(float e0, float inverse, float x) {
  const float t = std::clamp((x - e0) * inverse, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The compose shader's keyers, from a draw's uniform (its key's chroma, similarity, smoothness,
// spill and mode).
struct Keyer {
  bool luma, bright_out, despill;
  float kb, kr, lo, inverse, ub, ur, spill;
  explicit Keyer(const DrawUniform& u)
      : luma(u.chroma2[2] > 0.5f),
        bright_out(u.chroma2[2] > 1.5f),
        kb(u.chroma[0]),
        kr(u.chroma[1]),
        lo(u.chroma[2]),
        inverse(1.0f / u.chroma[3]),
        spill(std::clamp(u.chroma2[0], 0.0f, 1.0f)) {
    const float l = std::sqrt(kb * kb + kr * kr);
    despill = u.chroma2[0] > 0.0f && l > 0.0001f;
    ub = despill ? kb / l : 0.0f;
    ur = despill ? kr / l : 0.0f;
  }
};

// GCC only, as the AVX-512 rows: clang does not take the target pragma.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#pragma GCC optimize("fp-contract=off")

// Eight pixels' RGBA (32 floats) as four vectors of a channel each, pixels in the order
// 0 2 4 6 1 3 5 7; the same again turns them back.
inline __attribute__((always_inline)) void transpose8(__m256& a, __m256& b, __m256& c, __m256& d) {
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
  const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
  a = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  b = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  c = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  d = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

inline __attribute__((always_inline)) __m256 unit8(__m256 x) {
  // NaN goes to 0: max returns its second operand when the first is NaN.
  return _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// m - 1.5 of v = m * 2^e.
inline __attribute__((always_inline)) __m256 mantissa8(__m256i bits) {
  return _mm256_sub_ps(
      _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)),
                                          _mm256_set1_epi32(0x3F800000))),
      _mm256_set1_ps(1.5f));
}

// The encoding curve of eight values, from KeyCurves.
inline __attribute__((always_inline)) __m256 encode8(__m256 x) {
  x = unit8(x);
  const __m256i bits = _mm256_castps_si256(x);
  // 0 to 9 from 2^-9 to 1; below the knee the straight part takes the lane's place.
  const __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(118));
  const __m256 u = mantissa8(bits);
  const auto& poly = kKey.encode_poly;
  __m256 p = _mm256_set1_ps(poly[KeyCurves::kDegree]);
  for (int k = KeyCurves::kDegree - 1; k >= 0; --k)
    p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(poly[static_cast<std::size_t>(k)]));
  // The octave's factor from two registers: bit 3 of e picks the second.
  const __m256 octave =
      _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(kKey.encode_octave.data()), e),
                       _mm256_permutevar8x32_ps(_mm256_loadu_ps(kKey.encode_octave.data() + 8), e),
                       _mm256_castsi256_ps(_mm256_slli_epi32(e, 28)));
  const __m256 curved = _mm256_fmadd_ps(octave, p, _mm256_set1_ps(-0.055f));
  return _mm256_blendv_ps(curved, _mm256_mul_ps(x, _mm256_set1_ps(12.92f)),
                          _mm256_cmp_ps(x, _mm256_set1_ps(KeyCurves::kEncodeKnee), _CMP_LT_OQ));
}

// The decoding curve of eight values, from KeyCurves.
inline __attribute__((always_inline)) __m256 decode8(__m256 x) {
  x = unit8(x);
  const __m256i bits = _mm256_castps_si256(
      _mm256_mul_ps(_mm256_add_ps(x, _mm256_set1_ps(0.055f)), _mm256_set1_ps(1.0f / 1.055f)));
  // 0 to 4 from 2^-4 to 1; below the knee the straight part takes the lane's place.
  const __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(123));
  const __m256 u = mantissa8(bits);
  const auto& poly = kKey.decode_poly;
  __m256 q = _mm256_set1_ps(poly[KeyCurves::kDegree]);
  for (int k = KeyCurves::kDegree - 1; k >= 0; --k)
    q = _mm256_fmadd_ps(q, u, _mm256_set1_ps(poly[static_cast<std::size_t>(k)]));
  const __m256 curved =
      _mm256_mul_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(kKey.decode_octave.data()), e), q);
  return _mm256_blendv_ps(curved, _mm256_mul_ps(x, _mm256_set1_ps(1.0f / 12.92f)),
                          _mm256_cmp_ps(x, _mm256_set1_ps(KeyCurves::kDecodeKnee), _CMP_LE_OQ));
}

inline __attribute__((always_inline)) __m256 k(float v) { return _mm256_set1_ps(v); }

inline __attribute__((always_inline)) __m256 smoothstep8(__m256 e0, __m256 inverse, __m256 x) {
  const __m256 t = _mm256_min_ps(
      _mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(x, e0), inverse), _mm256_setzero_ps()),
      _mm256_set1_ps(1.0f));
  return _mm256_mul_ps(_mm256_mul_ps(t, t),
                       _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), t)));
}

// key_pixels eight pixels a step with the same sums; the pixels done.
inline __attribute__((always_inline)) std::size_t key_rows8(const Keyer& q, float* px,
                                                            std::size_t n) {
  const __m256 lo = _mm256_set1_ps(q.lo), inverse = _mm256_set1_ps(q.inverse);
  const __m256 vkb = _mm256_set1_ps(q.kb), vkr = _mm256_set1_ps(q.kr);
  const __m256 ub = _mm256_set1_ps(q.ub), ur = _mm256_set1_ps(q.ur);
  const __m256 spill = _mm256_set1_ps(q.spill);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    float* p = px + 4 * i;
    __m256 r = _mm256_loadu_ps(p), g = _mm256_loadu_ps(p + 8), b = _mm256_loadu_ps(p + 16),
           a = _mm256_loadu_ps(p + 24);
    transpose8(r, g, b, a);
    const __m256 keep = _mm256_cmp_ps(a, zero, _CMP_GT_OQ);
    if (_mm256_movemask_ps(keep) == 0) continue;
    const __m256 original[4] = {r, g, b, a};
    const __m256 over_a = _mm256_div_ps(one, a);
    const __m256 g0 = encode8(_mm256_mul_ps(r, over_a));
    const __m256 g1 = encode8(_mm256_mul_ps(g, over_a));
    const __m256 g2 = encode8(_mm256_mul_ps(b, over_a));
    __m256 y =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k(0.2126f), g0), _mm256_mul_ps(k(0.7152f), g1)),
                      _mm256_mul_ps(k(0.0722f), g2));
    if (q.luma) {
      if (q.bright_out) y = _mm256_sub_ps(one, y);
      const __m256 s = smoothstep8(lo, inverse, y);
      r = _mm256_mul_ps(r, s);
      g = _mm256_mul_ps(g, s);
      b = _mm256_mul_ps(b, s);
      a = _mm256_mul_ps(a, s);
    } else {
      __m256 cb = _mm256_add_ps(
          _mm256_sub_ps(_mm256_mul_ps(k(-0.1146f), g0), _mm256_mul_ps(k(0.3854f), g1)),
          _mm256_mul_ps(k(0.5f), g2));
      __m256 cr =
          _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(k(0.5f), g0), _mm256_mul_ps(k(0.4542f), g1)),
                        _mm256_mul_ps(k(0.0458f), g2));
      const __m256 db = _mm256_sub_ps(cb, vkb), dr = _mm256_sub_ps(cr, vkr);
      const __m256 s = smoothstep8(
          lo, inverse, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(db, db), _mm256_mul_ps(dr, dr))));
      if (q.despill) {
        const __m256 along = _mm256_mul_ps(
            _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(cb, ub), _mm256_mul_ps(cr, ur)), zero),
            spill);
        cb = _mm256_sub_ps(cb, _mm256_mul_ps(ub, along));
        cr = _mm256_sub_ps(cr, _mm256_mul_ps(ur, along));
      }
      const __m256 alpha = _mm256_mul_ps(a, s);
      if (_mm256_movemask_ps(_mm256_cmp_ps(alpha, zero, _CMP_NEQ_UQ)) != 0) {
        r = _mm256_mul_ps(decode8(_mm256_add_ps(y, _mm256_mul_ps(k(1.5748f), cr))), alpha);
        g = _mm256_mul_ps(decode8(_mm256_sub_ps(_mm256_sub_ps(y, _mm256_mul_ps(k(0.1873f), cb)),
                                                _mm256_mul_ps(k(0.4681f), cr))),
                          alpha);
        b = _mm256_mul_ps(decode8(_mm256_add_ps(y, _mm256_mul_ps(k(1.8556f), cb))), alpha);
      } else {
        // All keyed out (most of a screen): clear, as the sums would make it.
        r = g = b = zero;
      }
      a = alpha;
    }
    // A pixel without alpha stays as it was.
    r = _mm256_blendv_ps(original[0], r, keep);
    g = _mm256_blendv_ps(original[1], g, keep);
    b = _mm256_blendv_ps(original[2], b, keep);
    a = _mm256_blendv_ps(original[3], a, keep);
    transpose8(r, g, b, a);
    _mm256_storeu_ps(p, r);
    _mm256_storeu_ps(p + 8, g);
    _mm256_storeu_ps(p + 16, b);
    _mm256_storeu_ps(p + 24, a);
  }
  return i;
}

std::size_t key_pixels_avx2(const Keyer& q, float* px, std::size_t n) {
  return key_rows8(q, px, n);
}

#pragma GCC pop_options

// The same rows where AVX-512 gives them twice the registers, so that none go to the stack.
__attribute__((target("avx2,fma,avx512f,avx512vl"))) std::size_t key_pixels_avx512vl(
    const Keyer& q, float* px, std::size_t n) {
  return key_rows8(q, px, n);
}
#else
std::size_t key_pixels_avx2(const Keyer&, float*, std::size_t) { return 0; }
std::size_t key_pixels_avx512vl(const Keyer&, float*, std::size_t) { return 0; }
#endif

// The compose shader's keyers on `n` premultiplied linear pixels, in place.
void key_pixels(const Keyer& q, float* px, std::size_t n) {
  const std::size_t done = cpu_has_avx512vl() ? key_pixels_avx512vl(q, px, n)
                           : cpu_has_avx2()   ? key_pixels_avx2(q, px, n)
                                              : 0;
  px += 4 * done;
  for (std::size_t i = done; i < n; ++i, px += 4) {
    const float a = px[3];
    if (!(a > 0.0f)) continue;
    const float over_a = 1.0f / a;
    const float g0 = FineCurve::at(kFine.encode, px[0] * over_a);
    const float g1 = FineCurve::at(kFine.encode, px[1] * over_a);
    const float g2 = FineCurve::at(kFine.encode, px[2] * over_a);
    float y = 0.2126f * g0 + 0.7152f * g1 + 0.0722f * g2;
    if (q.luma) {
      if (q.bright_out) y = 1.0f - y;
      const float k = smoothstep(q.lo, q.inverse, y);
      for (int c = 0; c < 4; ++c) px[c] *= k;
      continue;
    }
    float cb = -0.1146f * g0 - 0.3854f * g1 + 0.5f * g2;
    float cr = 0.5f * g0 - 0.4542f * g1 - 0.0458f * g2;
    const float db = cb - q.kb, dr = cr - q.kr;
    const float k = smoothstep(q.lo, q.inverse, std::sqrt(db * db + dr * dr));
    if (q.despill) {
      // Only the part of the colour that points towards the key colour goes.
      const float along = std::max(cb * q.ub + cr * q.ur, 0.0f) * q.spill;
      cb -= q.ub * along;
      cr -= q.ur * along;
    }
    const float alpha = a * k;
    px[0] = FineCurve::at(kFine.decode, y + 1.5748f * cr) * alpha;
    px[1] = FineCurve::at(kFine.decode, y - 0.1873f * cb - 0.4681f * cr) * alpha;
    px[2] = FineCurve::at(kFine.decode, y + 1.8556f * cb) * alpha;
    px[3] = alpha;
  }
}

// Whether `bytes` bytes (a multiple of 8) at p hold only zeros where `mask` keeps them (a half's
// sign bit aside), eight words a step.
bool words_clear(const std::byte* p, std::size_t bytes, std::uint64_t mask) {
  std::size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    std::uint64_t w[8];
    std::memcpy(w, p + i, sizeof w);
    std::uint64_t any = 0;
    for (auto v : w) any |= v & mask;
    if (any != 0) return false;
  }
  for (; i < bytes; i += 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, p + i, 8);
    if ((v & mask) != 0) return false;
  }
  return true;
}

// The texels [lo, hi) of row y within [x0, x1) outside which the row is clear (every channel
// zero, or a half's -0); lo == hi when all of it is.
std::pair<std::uint32_t, std::uint32_t> unclear_span(const CpuTexels& t, std::uint32_t y,
                                                     std::uint32_t x0, std::uint32_t x1) {
  const std::byte* row = t.data + std::size_t{y} * t.stride;
  const bool halves = t.layout == CpuTexels::Layout::Halves;
  const std::size_t texel = halves ? 8 : 4;
  const auto texel_clear = [&](std::uint32_t x) {
    std::uint64_t w = 0;
    std::memcpy(&w, row + std::size_t{x} * texel, texel);
    return (w & (halves ? 0x7FFF7FFF7FFF7FFFull : 0xFFFFFFFFull)) == 0;
  };
  // Blocks of 8 texels (64 bytes of halves, 32 of 8-bit texels) from each end, then texel by
  // texel within the block that is not clear.
  constexpr std::uint32_t kBlock = 8;
  const std::uint64_t mask = halves ? 0x7FFF7FFF7FFF7FFFull : ~0ull;
  std::uint32_t lo = x0;
  while (lo + kBlock <= x1 && words_clear(row + std::size_t{lo} * texel, kBlock * texel, mask))
    lo += kBlock;
  while (lo < x1 && texel_clear(lo)) ++lo;
  if (lo == x1) return {x1, x1};
  std::uint32_t hi = x1;
  while (hi >= lo + kBlock &&
         words_clear(row + std::size_t{hi - kBlock} * texel, kBlock * texel, mask))
    hi -= kBlock;
  while (hi > lo && texel_clear(hi - 1)) --hi;
  return {lo, hi};
}

// The unclear spans of the texel rows of pictures that stay the same from draw to draw (a still
// lower third on both buses, tick after tick, CpuTexels::version): each row's found once, by
// whichever band needs it first. A few pictures are kept; one no draw holds makes way for a new
// one, in its memory.
class UnclearSpans {
 public:
  struct Rows {
    std::uint64_t version = 0;
    const std::byte* data = nullptr;
    std::uint32_t height = 0, first = 0, end = 0;
    // (u0 + 1) | (u1 + 1) << 32 a row; 0 until found.
    std::vector<std::atomic<std::uint64_t>> spans;
  };

  // The rows of picture `t` sampled over texels [first, end); none for a picture nothing tells
  // apart.
  std::shared_ptr<Rows> rows(const CpuTexels& t, std::uint32_t first, std::uint32_t end) {
    if (t.version == 0) return nullptr;
    std::lock_guard lock(mutex_);
    for (auto& r : kept_)
      if (r && r->version == t.version && r->data == t.data && r->height == t.height &&
          r->first == first && r->end == end) {
        std::rotate(kept_.begin(), &r, &r + 1);
        return kept_.front();
      }
    // The least recently asked for goes, unless a draw still reads it.
    auto& last = kept_.back();
    if (!last || last.use_count() > 1) last = std::make_shared<Rows>();
    if (last->spans.size() < t.height)
      last->spans = std::vector<std::atomic<std::uint64_t>>(t.height);
    for (std::uint32_t y = 0; y < t.height; ++y) last->spans[y].store(0, std::memory_order_relaxed);
    last->version = t.version;
    last->data = t.data;
    last->height = t.height;
    last->first = first;
    last->end = end;
    std::rotate(kept_.begin(), kept_.end() - 1, kept_.end());
    return kept_.front();
  }

 private:
  std::mutex mutex_;
  std::array<std::shared_ptr<Rows>, 4> kept_;
};

UnclearSpans& unclear_spans() {
  static UnclearSpans spans;
  return spans;
}

// unclear_span of row y, from the picture's kept rows where it has them.
std::pair<std::uint32_t, std::uint32_t> unclear_span(const CpuTexels& t, UnclearSpans::Rows* kept,
                                                     std::uint32_t y, std::uint32_t x0,
                                                     std::uint32_t x1) {
  if (kept == nullptr) return unclear_span(t, y, x0, x1);
  auto& slot = kept->spans[y];
  if (const auto v = slot.load(std::memory_order_relaxed); v != 0)
    return {static_cast<std::uint32_t>(v) - 1, static_cast<std::uint32_t>(v >> 32) - 1};
  const auto [u0, u1] = unclear_span(t, y, x0, x1);
  slot.store((std::uint64_t{u0} + 1) | (std::uint64_t{u1} + 1) << 32, std::memory_order_relaxed);
  return {u0, u1};
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
inline std::uint64_t texel_bits(const std::uint16_t* row, std::uint32_t x) {
  std::uint64_t v;
  std::memcpy(&v, row + std::size_t{x} * 4, 8);
  return v;
}

// A row of half-float texels filtered across at the columns' taps, as the F4 loop filters it
// (the same products and sums, none fused), four pixels a step: pixels [k, n) of `out` from
// texels `a`, `b` and weights `w`. The pixels done.
__attribute__((target("avx512f,f16c"), optimize("fp-contract=off"))) std::size_t
across_halves_avx512(const std::uint16_t* row, const std::uint32_t* a, const std::uint32_t* b,
                     const float* w, std::size_t k, std::size_t n, float* out) {
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  for (; k + 4 <= n; k += 4) {
    const __m512 fx = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(w + k)));
    const __m512 ta =
        _mm512_cvtph_ps(_mm256_setr_epi64x(static_cast<long long>(texel_bits(row, a[k])),
                                           static_cast<long long>(texel_bits(row, a[k + 1])),
                                           static_cast<long long>(texel_bits(row, a[k + 2])),
                                           static_cast<long long>(texel_bits(row, a[k + 3]))));
    const __m512 tb =
        _mm512_cvtph_ps(_mm256_setr_epi64x(static_cast<long long>(texel_bits(row, b[k])),
                                           static_cast<long long>(texel_bits(row, b[k + 1])),
                                           static_cast<long long>(texel_bits(row, b[k + 2])),
                                           static_cast<long long>(texel_bits(row, b[k + 3]))));
    _mm512_storeu_ps(out + 4 * k, _mm512_add_ps(ta, _mm512_mul_ps(_mm512_sub_ps(tb, ta), fx)));
  }
  return k;
}

// Pixels k and k + 1 of across_halves_avx2, each tap a load.
__attribute__((target("avx2,f16c"), optimize("fp-contract=off"), always_inline)) inline __m256
across2_avx2(const std::uint16_t* row, const std::uint32_t* a, const std::uint32_t* b,
             const float* w, std::size_t k) {
  const __m256 fx =
      _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(w[k])), _mm_set1_ps(w[k + 1]), 1);
  const __m256 ta =
      _mm256_cvtph_ps(_mm_set_epi64x(static_cast<long long>(texel_bits(row, a[k + 1])),
                                     static_cast<long long>(texel_bits(row, a[k]))));
  const __m256 tb =
      _mm256_cvtph_ps(_mm_set_epi64x(static_cast<long long>(texel_bits(row, b[k + 1])),
                                     static_cast<long long>(texel_bits(row, b[k]))));
  return _mm256_add_ps(ta, _mm256_mul_ps(_mm256_sub_ps(tb, ta), fx));
}

// Both taps of pixel j, the texel after its left one its right: texels a[j] and a[j] + 1.
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 pair_avx2(
    const std::uint16_t* row, const std::uint32_t* a, std::size_t j) {
  return _mm256_cvtph_ps(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::size_t{a[j]} * 4)));
}

// Two pixels' filtered texels from their taps' pairs.
__attribute__((target("avx2,f16c"), optimize("fp-contract=off"), always_inline)) inline __m256
lerp_pairs_avx2(__m256 x, __m256 y, __m256 f) {
  const __m256 ta = _mm256_permute2f128_ps(x, y, 0x20);
  const __m256 tb = _mm256_permute2f128_ps(x, y, 0x31);
  return _mm256_add_ps(ta, _mm256_mul_ps(_mm256_sub_ps(tb, ta), f));
}

// The same two pixels a step, for machines with AVX2 and without AVX-512. Four pixels whose right
// taps are the texels after their left ones (all but a row's ends) read both taps of a pixel
// with one load, as loads are what the row waits on, and their weights with one.
__attribute__((target("avx2,f16c"), optimize("fp-contract=off"))) std::size_t across_halves_avx2(
    const std::uint16_t* row, const std::uint32_t* a, const std::uint32_t* b, const float* w,
    std::size_t k, std::size_t n, float* out) {
  const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i second = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  for (; k + 4 <= n; k += 4) {
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i next = _mm_sub_epi32(left, _mm_set1_epi32(-1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(right, next)) != 0xFFFF) {
      _mm256_storeu_ps(out + 4 * k, across2_avx2(row, a, b, w, k));
      _mm256_storeu_ps(out + 4 * k + 8, across2_avx2(row, a, b, w, k + 2));
      continue;
    }
    const __m256 w4 = _mm256_castps128_ps256(_mm_loadu_ps(w + k));
    _mm256_storeu_ps(out + 4 * k, lerp_pairs_avx2(pair_avx2(row, a, k), pair_avx2(row, a, k + 1),
                                                  _mm256_permutevar8x32_ps(w4, first)));
    _mm256_storeu_ps(out + 4 * k + 8,
                     lerp_pairs_avx2(pair_avx2(row, a, k + 2), pair_avx2(row, a, k + 3),
                                     _mm256_permutevar8x32_ps(w4, second)));
  }
  for (; k + 2 <= n; k += 2) _mm256_storeu_ps(out + 4 * k, across2_avx2(row, a, b, w, k));
  return k;
}

// Rows filtered across combined down, as the F4 loop combines them: (top + (bottom - top) * fy)
// * o, sixteen floats a step; the floats done.
__attribute__((target("avx512f"), optimize("fp-contract=off"))) std::size_t down_avx512(
    const float* top, const float* bottom, float fy, float o, std::size_t i, std::size_t n,
    float* out) {
  const __m512 vy = _mm512_set1_ps(fy), vo = _mm512_set1_ps(o);
  for (; i + 16 <= n; i += 16) {
    const __m512 t = _mm512_loadu_ps(top + i), b = _mm512_loadu_ps(bottom + i);
    _mm512_storeu_ps(out + i,
                     _mm512_mul_ps(_mm512_add_ps(t, _mm512_mul_ps(_mm512_sub_ps(b, t), vy)), vo));
  }
  return i;
}
__attribute__((target("avx2"), optimize("fp-contract=off"))) std::size_t down_avx2(
    const float* top, const float* bottom, float fy, float o, std::size_t i, std::size_t n,
    float* out) {
  const __m256 vy = _mm256_set1_ps(fy), vo = _mm256_set1_ps(o);
  for (; i + 8 <= n; i += 8) {
    const __m256 t = _mm256_loadu_ps(top + i), b = _mm256_loadu_ps(bottom + i);
    _mm256_storeu_ps(out + i,
                     _mm256_mul_ps(_mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(b, t), vy)), vo));
  }
  return i;
}
// A row of 8-bit texels (sRGB8, or unorm where `srgb` is false) filtered across as the F4 loop
// filters the row decoded, each tap decoded where it is read: for a picture drawn much smaller
// than it is, whose rows' texels are mostly not read. Four pixels a step; the pixels done.
__attribute__((target("avx512f"), optimize("fp-contract=off"))) std::size_t across_bytes_avx512(
    const std::uint8_t* row, bool srgb, const std::uint32_t* a, const std::uint32_t* b,
    const float* w, std::size_t k, std::size_t n, float* out) {
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  // Every byte through a table, a load each: the colours' decoding, and alpha's (or a unorm
  // code's) division by 255 made once in the table, where a division a tap would cost most of
  // the row. A gather is slower here.
  const auto& d = srgb ? kTables.decode : kTables.unit;
  const auto& u = kTables.unit;
  const auto texel = [&](std::uint32_t x) {
    const std::uint8_t* q = row + std::size_t{x} * 4;
    return _mm_setr_ps(d[q[0]], d[q[1]], d[q[2]], u[q[3]]);
  };
  const auto taps = [&](const std::uint32_t* at) {
    __m512 c = _mm512_castps128_ps512(texel(at[0]));
    c = _mm512_insertf32x4(c, texel(at[1]), 1);
    c = _mm512_insertf32x4(c, texel(at[2]), 2);
    return _mm512_insertf32x4(c, texel(at[3]), 3);
  };
  for (; k + 4 <= n; k += 4) {
    const __m512 fx = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(w + k)));
    const __m512 ta = taps(a + k), tb = taps(b + k);
    _mm512_storeu_ps(out + 4 * k, _mm512_add_ps(ta, _mm512_mul_ps(_mm512_sub_ps(tb, ta), fx)));
  }
  return k;
}

// The same two pixels a step, for machines with AVX2 and without AVX-512.
__attribute__((target("avx2"), optimize("fp-contract=off"))) std::size_t across_bytes_avx2(
    const std::uint8_t* row, bool srgb, const std::uint32_t* a, const std::uint32_t* b,
    const float* w, std::size_t k, std::size_t n, float* out) {
  // Every byte through a table, as across_bytes_avx512 reads them; a texel's bytes from one load,
  // as loads are what the row waits on.
  const auto& d = srgb ? kTables.decode : kTables.unit;
  const auto& u = kTables.unit;
  const auto word = [row](std::uint32_t x) {
    std::uint32_t v;
    std::memcpy(&v, row + std::size_t{x} * 4, 4);
    return v;
  };
  const auto taps = [&](const std::uint32_t* at) {
    const std::uint32_t t0 = word(at[0]), t1 = word(at[1]);
    // Opaque texels (a bus's) have alpha 1, as the unit table has it for 255.
    const bool opaque = (t0 & t1) >= 0xFF000000u;
    return _mm256_setr_ps(d[t0 & 0xFF], d[(t0 >> 8) & 0xFF], d[(t0 >> 16) & 0xFF],
                          opaque ? 1.0f : u[t0 >> 24], d[t1 & 0xFF], d[(t1 >> 8) & 0xFF],
                          d[(t1 >> 16) & 0xFF], opaque ? 1.0f : u[t1 >> 24]);
  };
  for (; k + 2 <= n; k += 2) {
    const __m256 fx =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(w[k])), _mm_set1_ps(w[k + 1]), 1);
    const __m256 ta = taps(a + k), tb = taps(b + k);
    _mm256_storeu_ps(out + 4 * k, _mm256_add_ps(ta, _mm256_mul_ps(_mm256_sub_ps(tb, ta), fx)));
  }
  return k;
}
// A row of texels converted to floats (texel `first` at row[0]) filtered across as the F4 loop
// filters it, four pixels a step, a pixel a 128-bit lane; the pixels done.
__attribute__((target("avx512f"), optimize("fp-contract=off"))) std::size_t across_floats_avx512(
    const float* row, std::uint32_t first, const std::uint32_t* a, const std::uint32_t* b,
    const float* w, std::size_t k, std::size_t n, float* out) {
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const auto four = [row, first](const std::uint32_t* at) {
    __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(row + std::size_t{at[0] - first} * 4));
    v = _mm512_insertf32x4(v, _mm_loadu_ps(row + std::size_t{at[1] - first} * 4), 1);
    v = _mm512_insertf32x4(v, _mm_loadu_ps(row + std::size_t{at[2] - first} * 4), 2);
    return _mm512_insertf32x4(v, _mm_loadu_ps(row + std::size_t{at[3] - first} * 4), 3);
  };
  for (; k + 4 <= n; k += 4) {
    const __m512 fx = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(w + k)));
    const __m512 ta = four(a + k), tb = four(b + k);
    _mm512_storeu_ps(out + 4 * k, _mm512_add_ps(ta, _mm512_mul_ps(_mm512_sub_ps(tb, ta), fx)));
  }
  return k;
}

// The same two pixels a step, for machines with AVX2 and without AVX-512.
__attribute__((target("avx2"), optimize("fp-contract=off"))) std::size_t across_floats_avx2(
    const float* row, std::uint32_t first, const std::uint32_t* a, const std::uint32_t* b,
    const float* w, std::size_t k, std::size_t n, float* out) {
  const auto two = [row, first](const std::uint32_t* at) {
    return _mm256_insertf128_ps(
        _mm256_castps128_ps256(_mm_loadu_ps(row + std::size_t{at[0] - first} * 4)),
        _mm_loadu_ps(row + std::size_t{at[1] - first} * 4), 1);
  };
  for (; k + 2 <= n; k += 2) {
    const __m256 fx =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(w[k])), _mm_set1_ps(w[k + 1]), 1);
    const __m256 ta = two(a + k), tb = two(b + k);
    _mm256_storeu_ps(out + 4 * k, _mm256_add_ps(ta, _mm256_mul_ps(_mm256_sub_ps(tb, ta), fx)));
  }
  return k;
}
#else
std::size_t across_halves_avx512(const std::uint16_t*, const std::uint32_t*, const std::uint32_t*,
                                 const float*, std::size_t k, std::size_t, float*) {
  return k;
}
std::size_t across_halves_avx2(const std::uint16_t*, const std::uint32_t*, const std::uint32_t*,
                               const float*, std::size_t k, std::size_t, float*) {
  return k;
}
std::size_t across_bytes_avx512(const std::uint8_t*, bool, const std::uint32_t*,
                                const std::uint32_t*, const float*, std::size_t k, std::size_t,
                                float*) {
  return k;
}
std::size_t across_bytes_avx2(const std::uint8_t*, bool, const std::uint32_t*, const std::uint32_t*,
                              const float*, std::size_t k, std::size_t, float*) {
  return k;
}
std::size_t across_floats_avx512(const float*, std::uint32_t, const std::uint32_t*,
                                 const std::uint32_t*, const float*, std::size_t k, std::size_t,
                                 float*) {
  return k;
}
std::size_t across_floats_avx2(const float*, std::uint32_t, const std::uint32_t*,
                               const std::uint32_t*, const float*, std::size_t k, std::size_t,
                               float*) {
  return k;
}
std::size_t down_avx512(const float*, const float*, float, float, std::size_t i, std::size_t,
                        float*) {
  return i;
}
std::size_t down_avx2(const float*, const float*, float, float, std::size_t i, std::size_t,
                      float*) {
  return i;
}
#endif

// Rows of one textured draw filtered across (the first step of the bilinear sample, the same for
// every pixel row that reads that texel row), two at a time, each over the pixels a row needed:
// consecutive pixel rows that read a texel row filter it once. The rows live in the thread's own
// buffers, kept from draw to draw: one at a time on a thread.
class AcrossRows {
 public:
  AcrossRows(const CpuTexels& t, const Taps& cols, std::uint32_t first, std::uint32_t end)
      : t_(t), cols_(cols), first_(first), end_(end) {
    const std::size_t n = cols.a.size();
    // Taps on texel centres, one texel a pixel: the texels as they are.
    // A weight within 1/1024 of a centre is the rounding of the taps' sums (a texel's fraction
    // at 1080p is that coarse), not a step between texels.
    constexpr float kNear = 1.0f / 1024.0f;
    const auto centre = [&](std::size_t k) -> std::int64_t {
      if (cols.w[k] < kNear) return cols.a[k];
      if (cols.w[k] > 1.0f - kNear) return cols.b[k];
      return -1;
    };
    identity_ = n > 0 && centre(0) >= 0;
    if (identity_) identity_first_ = static_cast<std::uint32_t>(centre(0));
    for (std::size_t k = 1; k < n && identity_; ++k)
      identity_ = centre(k) == std::int64_t{identity_first_} + static_cast<std::int64_t>(k);
    thread_local std::array<std::vector<float>, 3> store;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      store[i].resize(n * 4);
      rows_[i].px = store[i].data();
    }
    // Drawn at under half its size, a row's taps read fewer texels than it has: each is read
    // where it is. Half floats converted by vector rows are read where they are from about
    // half the size up, which costs less than a row converted and read again.
    const std::size_t span = end - first;
    // sRGB8 rows decoded by byte permutes cost less than their taps read one by one down to
    // an eighth of the size.
    const std::size_t whole = t.layout == CpuTexels::Layout::Srgb8 && cpu_has_avx512vbmi() ? 8 : 2;
    minified_ = span > whole * n || (t.layout == CpuTexels::Layout::Halves && 2 * span > n &&
                                     cpu_has_f16c() && cpu_has_avx2());
    if (!identity_ && !minified_) {
      store[2].resize(std::size_t{end - first} * 4);
      texels_ = store[2].data();
    }
  }

  // Pixels [k0, k1) of texel row y filtered across; the pointer is to pixel 0.
  const float* row(std::uint32_t y, std::size_t k0, std::size_t k1) {
    ++clock_;
    for (auto& r : rows_)
      if (r.y == y && r.k0 <= k0 && r.k1 >= k1) {
        r.used = clock_;
        return r.px;
      }
    auto& r = rows_[rows_[0].used <= rows_[1].used ? 0 : 1];
    r.used = clock_;
    r.y = y;
    r.k0 = k0;
    r.k1 = k1;
    fill(y, k0, k1, r.px);
    return r.px;
  }

 private:
  void fill(std::uint32_t y, std::size_t k0, std::size_t k1, float* px) {
    const std::uint32_t* a = cols_.a.data();
    const std::uint32_t* b = cols_.b.data();
    const float* w = cols_.w.data();
    if (identity_) {
      const auto x0 = identity_first_ + static_cast<std::uint32_t>(k0);
      linear_row_of_texels(t_, y, x0, x0 + static_cast<std::uint32_t>(k1 - k0), px + 4 * k0);
      return;
    }
    std::size_t k = k0;
    if (minified_ && t_.layout == CpuTexels::Layout::Halves) {
      const auto* h = reinterpret_cast<const std::uint16_t*>(t_.data + std::size_t{y} * t_.stride);
      k = cpu_has_avx512f() ? across_halves_avx512(h, a, b, w, k, k1, px)
          : cpu_has_avx2()  ? across_halves_avx2(h, a, b, w, k, k1, px)
                            : k;
      for (; k < k1; ++k) {
        F4 ta, tb;
        for (int c = 0; c < 4; ++c) {
          ta[c] = half_value(h[std::size_t{a[k]} * 4 + c]);
          tb[c] = half_value(h[std::size_t{b[k]} * 4 + c]);
        }
        const F4 v = ta + (tb - ta) * w[k];
        std::memcpy(px + 4 * k, &v, sizeof v);
      }
      return;
    }
    if (minified_) {
      const auto* bytes =
          reinterpret_cast<const std::uint8_t*>(t_.data + std::size_t{y} * t_.stride);
      const bool srgb = t_.layout == CpuTexels::Layout::Srgb8;
      k = cpu_has_avx512f() ? across_bytes_avx512(bytes, srgb, a, b, w, k, k1, px)
          : cpu_has_avx2()  ? across_bytes_avx2(bytes, srgb, a, b, w, k, k1, px)
                            : k;
      for (; k < k1; ++k) {
        const auto texel = [&](std::uint32_t x) {
          const std::uint8_t* q = bytes + std::size_t{x} * 4;
          return srgb ? decode_pixel(q)
                      : F4{static_cast<float>(q[0]), static_cast<float>(q[1]),
                           static_cast<float>(q[2]), static_cast<float>(q[3])} /
                            255.0f;
        };
        const F4 ta = texel(a[k]), tb = texel(b[k]);
        const F4 v = ta + (tb - ta) * w[k];
        std::memcpy(px + 4 * k, &v, sizeof v);
      }
      return;
    }
    // Drawn about its size or larger: the row's texels the columns read converted once, then
    // filtered.
    linear_row_of_texels(t_, y, first_, end_, texels_);
    k = cpu_has_avx512f() ? across_floats_avx512(texels_, first_, a, b, w, k, k1, px)
        : cpu_has_avx2()  ? across_floats_avx2(texels_, first_, a, b, w, k, k1, px)
                          : k;
    for (; k < k1; ++k) {
      const F4 ta = load(texels_ + std::size_t{a[k] - first_} * 4);
      const F4 tb = load(texels_ + std::size_t{b[k] - first_} * 4);
      const F4 v = ta + (tb - ta) * w[k];
      std::memcpy(px + 4 * k, &v, sizeof v);
    }
  }

  struct Row {
    std::int64_t y = -1;
    std::size_t k0 = 0, k1 = 0;
    std::uint64_t used = 0;
    float* px = nullptr;
  };
  const CpuTexels& t_;
  const Taps& cols_;
  std::uint32_t first_, end_;
  bool identity_ = false;
  std::uint32_t identity_first_ = 0;
  bool minified_ = false;
  float* texels_ = nullptr;
  std::array<Row, 2> rows_;
  std::uint64_t clock_ = 0;
};

// Pixels [x0, x1) of rows [y0, y1) set to one colour.
void fill(std::uint8_t* target, std::size_t stride, std::int64_t x0, std::int64_t x1,
          std::int64_t y0, std::int64_t y1, F4 colour) {
  std::uint8_t px[4];
  store_pixel(px, colour);
  std::uint32_t word = 0;
  std::memcpy(&word, px, 4);
  for (std::int64_t y = y0; y < y1; ++y) {
    // Rows of whole pixels, 4-byte aligned.
    auto* p = reinterpret_cast<std::uint32_t*>(target + static_cast<std::size_t>(y) * stride);
    std::fill(p + x0, p + x1, word);
  }
}

void draw_solid(const CpuPass::Draw& d, std::uint8_t* target, std::size_t stride, std::int64_t x0,
                std::int64_t x1, std::int64_t y0, std::int64_t y1) {
  const auto& c = std::get<draw_source::Solid>(d.draw->source).color;
  const float o = opacity_of(*d.draw);
  const F4 src = F4{c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]} * o;
  if (opaque(d)) {
    fill(target, stride, x0, x1, y0, y1, src);
    return;
  }
  // Blended over a pixel, the colour makes each byte a function of that byte alone: four tables
  // of 256 made once, then a look-up a byte (a label's strip, a border).
  std::array<std::array<std::uint8_t, 256>, 4> table;
  for (int b = 0; b < 256; ++b) {
    std::uint8_t px[4] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b),
                          static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b)};
    over(px, src);
    for (std::size_t c = 0; c < 4; ++c) table[c][static_cast<std::size_t>(b)] = px[c];
  }
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint8_t* p = target + static_cast<std::size_t>(y) * stride;
    for (std::int64_t x = x0; x < x1; ++x)
      for (std::size_t c = 0; c < 4; ++c) p[x * 4 + c] = table[c][p[x * 4 + c]];
  }
}

// The taps of a draw's columns, the same in every band of rows it is drawn in; the texels
// [first, end) they read, and whether they run left to right.
struct Columns {
  Taps taps;
  std::uint32_t first = 0, end = 0;
  bool ordered = true;
};

// Pixels [x0, x1)'s columns of `draw` into a `width`-pixel target from a picture `texels` wide:
// kept for the thread's last few draws, so that the bands of a pass after the first find them
// made (a multiview's cells share a few, and a bus's supers one each). Valid until the thread's
// next call.
const Columns& columns_of(std::int64_t x0, std::int64_t x1, const ComposeDraw& draw,
                          std::uint32_t width, std::uint32_t texels) {
  struct Key {
    std::int64_t x0, x1;
    std::array<std::uint32_t, 4> edges;  // the floats' bits: dst and src, left and right
    std::uint32_t width, texels;
    bool operator==(const Key&) const = default;
  };
  struct Kept {
    Key key{};
    std::uint64_t used = 0;
    Columns columns;
  };
  thread_local std::array<Kept, 16> kept;
  thread_local std::uint64_t clock = 0;
  const Key key{
      x0,
      x1,
      {std::bit_cast<std::uint32_t>(draw.dst[0]), std::bit_cast<std::uint32_t>(draw.dst[2]),
       std::bit_cast<std::uint32_t>(draw.src[0]), std::bit_cast<std::uint32_t>(draw.src[2])},
      width,
      texels};
  ++clock;
  Kept* oldest = &kept[0];
  for (auto& k : kept) {
    if (k.used != 0 && k.key == key) {
      k.used = clock;
      return k.columns;
    }
    if (k.used < oldest->used) oldest = &k;
  }
  oldest->key = key;
  oldest->used = clock;
  Columns& c = oldest->columns;
  c.taps.make(x0, x1, draw.dst[0], draw.dst[2], draw.src[0], draw.src[2], width, texels);
  const auto& a = c.taps.a;
  const auto& b = c.taps.b;
  const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  c.first = *lo;
  c.end = std::max(*hi, *std::max_element(b.begin(), b.end())) + 1;
  c.ordered = true;
  for (std::size_t k = 1; k < a.size() && c.ordered; ++k)
    c.ordered = a[k] >= a[k - 1] && b[k] >= b[k - 1];
  return c;
}

void draw_texture(const CpuPass::Draw& d, std::uint8_t* target, std::size_t stride,
                  std::uint32_t width, std::uint32_t height, std::int64_t x0, std::int64_t x1,
                  std::int64_t y0, std::int64_t y1) {
  const ComposeDraw& draw = *d.draw;
  const CpuTexels& t = *d.texels;
  if (t.width == 0 || t.height == 0) return;
  constexpr std::array<float, 4> whole{0.0f, 0.0f, 1.0f, 1.0f};
  if (opaque(d) && !draw.key && opacity_of(draw) == 1.0f && t.width == width &&
      t.height == height && draw.dst == whole && draw.src == whole) {
    // A picture of the target's size drawn whole: every tap falls on its texel's centre, so each
    // pixel is its texel, decoded and encoded again (a bus showing an input under its supers).
    // Half floats go straight from the texels to the encoding.
    thread_local std::vector<float> row_store;
    row_store.resize(static_cast<std::size_t>(x1 - x0) * 4);
    const auto n = static_cast<std::size_t>(x1 - x0);
    const bool halves = t.layout == CpuTexels::Layout::Halves;
    for (std::int64_t y = y0; y < y1; ++y) {
      std::uint8_t* out =
          target + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4;
      if (halves && t.frame != nullptr) {
        // The frame's own codes encode the picture already: the curve both ways cancels out.
        srgb8_row_of_frame(*t.frame, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x0),
                           static_cast<std::uint32_t>(x1), out);
        continue;
      }
      std::size_t done = 0;
      if (halves) {
        const auto* h = reinterpret_cast<const std::uint16_t*>(
                            t.data + static_cast<std::size_t>(y) * t.stride) +
                        static_cast<std::size_t>(x0) * 4;
        done = cpu_has_avx512bw()                 ? encode_halves_avx512(h, n, out)
               : cpu_has_avx2() && cpu_has_f16c() ? encode_halves_avx2(h, n, out)
                                                  : 0;
      }
      if (done == n) continue;
      linear_row_of_texels(t, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x0 + done),
                           static_cast<std::uint32_t>(x1), row_store.data());
      encode_srgb_pixels(row_store.data(), n - done, out + 4 * done);
    }
    return;
  }
  // Kept from draw to draw: a draw allocates nothing once the thread has drawn one as large.
  thread_local Taps rows;
  const Columns& columns = columns_of(x0, x1, draw, width, t.width);
  const Taps& cols = columns.taps;
  rows.make(y0, y1, draw.dst[1], draw.dst[3], draw.src[1], draw.src[3], height, t.height);
  const std::uint32_t first = columns.first, end = columns.end;
  AcrossRows across(t, cols, first, end);
  const float o = opacity_of(draw);
  const bool replace = opaque(d);
  std::optional<Keyer> key;
  if (draw.key) key.emplace(draw_uniform(draw));
  const auto n = static_cast<std::size_t>(x1 - x0);
  thread_local std::vector<float> line_store;
  line_store.resize(n * 4);
  float* const line = line_store.data();
  const std::uint32_t* const ca = cols.a.data();
  const std::uint32_t* const cb = cols.b.data();
  // Drawn over what is there, a pixel whose taps all fall on clear texels leaves the pixel as it
  // is: a row needs only the pixels whose taps reach the part of its two texel rows that is not
  // clear (most rows of a lower third's frame need none). Found once a texel row, and mapped to
  // pixels where the taps run left to right.
  const bool ordered = columns.ordered;
  struct Span {
    std::int32_t k0 = -1, k1 = -1;
  };
  thread_local std::vector<Span> spans;
  std::shared_ptr<UnclearSpans::Rows> kept;
  if (!replace) {
    spans.assign(t.height, Span{});
    kept = unclear_spans().rows(t, first, end);
  }
  const auto span = [&](std::uint32_t y) {
    auto& s = spans[y];
    if (s.k0 < 0) {
      const auto [u0, u1] = unclear_span(t, kept.get(), y, first, end);
      if (u0 == u1) {
        s = {0, 0};
      } else if (!ordered) {
        s = {0, static_cast<std::int32_t>(n)};
      } else {
        // The first pixel whose right tap reaches u0, up to the first whose left tap is past u1.
        const auto b0 = std::lower_bound(cb, cb + n, u0) - cb;
        const auto a1 = std::lower_bound(ca, ca + n, u1) - ca;
        s = {static_cast<std::int32_t>(b0), static_cast<std::int32_t>(std::max(a1, b0))};
      }
    }
    return s;
  };
  for (std::size_t j = 0; j < rows.a.size(); ++j) {
    std::size_t k0 = 0, k1 = n;
    if (!replace) {
      const Span sa = span(rows.a[j]), sb = span(rows.b[j]);
      const bool ea = sa.k0 == sa.k1, eb = sb.k0 == sb.k1;
      if (ea && eb) continue;
      k0 = static_cast<std::size_t>(ea ? sb.k0 : eb ? sa.k0 : std::min(sa.k0, sb.k0));
      k1 = static_cast<std::size_t>(ea ? sb.k1 : eb ? sa.k1 : std::max(sa.k1, sb.k1));
    }
    const float* ra = across.row(rows.a[j], k0, k1);
    const float* rb = across.row(rows.b[j], k0, k1);
    const float fy = rows.w[j];
    std::uint8_t* p = target +
                      static_cast<std::size_t>(y0 + static_cast<std::int64_t>(j)) * stride +
                      static_cast<std::size_t>(x0) * 4;
    // The second texel row filtered across is the same pointer where both taps read one row.
    std::size_t i = 4 * k0;
    i = cpu_has_avx512f() ? down_avx512(ra, rb, fy, o, i, 4 * k1, line)
        : cpu_has_avx2()  ? down_avx2(ra, rb, fy, o, i, 4 * k1, line)
                          : i;
    for (; i < 4 * k1; i += 4) {
      const F4 top = load(ra + i), bottom = load(rb + i);
      const F4 v = (top + (bottom - top) * fy) * o;
      std::memcpy(line + i, &v, sizeof v);
    }
    if (key) key_pixels(*key, line + 4 * k0, k1 - k0);
    if (replace) {
      encode_srgb_pixels(line, n, p);
      continue;
    }
    // "Over" what is there: the sums as over() makes them, encoded a run at once. A clear texel
    // leaves the pixel as it is (its decoding encodes as itself): the clear parts of a lower
    // third's frame cost no more than their sampling.
    const auto clear = [&](std::size_t i) {
      const float* v = line + 4 * i;
      return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f;
    };
    std::size_t k = cpu_has_avx512bw() ? over_row_avx512(line, k0, k1, p)
                    : cpu_has_avx2()   ? over_row_avx2(line, k0, k1, p)
                                       : k0;
    while (k < k1) {
      if (clear(k)) {
        ++k;
        continue;
      }
      const std::size_t run = k;
      for (; k < k1 && !clear(k); ++k) {
        const F4 v = load(line + 4 * k);
        const F4 sum = v + decode_pixel(p + 4 * k) * (1.0f - v[3]);
        std::memcpy(line + 4 * k, &sum, sizeof sum);
      }
      encode_srgb_pixels(line + 4 * run, k - run, p + 4 * run);
    }
  }
}

}  // namespace

void encode_srgb_pixels(const float* rgba, std::size_t pixels, std::uint8_t* out, CpuRows rows) {
  std::size_t i = 0;
  if (rows == CpuRows::Fastest && cpu_has_avx512bw())
    i = encode_pixels_avx512(rgba, pixels, out);
  else if (rows == CpuRows::Fastest && cpu_has_avx2())
    i = encode_pixels_avx2(rgba, pixels, out);
  for (; i < pixels; ++i) store_pixel(out + 4 * i, load(rgba + 4 * i));
}

std::size_t encode_srgb_pixels_avx2(const float* rgba, std::size_t pixels, std::uint8_t* out) {
  return cpu_has_avx2() ? encode_pixels_avx2(rgba, pixels, out) : 0;
}

bool cpu_pass_into(std::span<const ComposeDraw> draws, const std::optional<ClearColor>& clear,
                   const TexelLookup& lookup, CpuPass& pass) {
  pass.clear = clear;
  pass.draws.clear();
  for (const auto& d : draws) {
    if (!(opacity_of(d) > 0.0f) || !(d.dst[2] > d.dst[0]) || !(d.dst[3] > d.dst[1])) continue;
    CpuPass::Draw out{&d, nullptr};
    if (const auto* t = std::get_if<draw_source::Texture>(&d.source)) {
      out.texels = t->group.texels ? t->group.texels.get()
                   : lookup        ? lookup(t->group.texture)
                                   : nullptr;
      if (out.texels == nullptr) return false;
    }
    pass.draws.push_back(out);
  }
  return true;
}

std::optional<CpuPass> cpu_pass(std::span<const ComposeDraw> draws,
                                const std::optional<ClearColor>& clear, const TexelLookup& lookup) {
  CpuPass pass;
  pass.draws.reserve(draws.size());
  if (!cpu_pass_into(draws, clear, lookup, pass)) return std::nullopt;
  return pass;
}

bool same_opaque_draw(const CpuPass::Draw& a, const CpuPass::Draw& b) {
  if (!opaque(a) || !opaque(b) || a.draw->dst != b.draw->dst || a.draw->src != b.draw->src)
    return false;
  const auto* sa = std::get_if<draw_source::Solid>(&a.draw->source);
  const auto* sb = std::get_if<draw_source::Solid>(&b.draw->source);
  if (sa != nullptr || sb != nullptr)
    return sa != nullptr && sb != nullptr && sa->color == sb->color;
  const CpuTexels* ta = a.texels;
  const CpuTexels* tb = b.texels;
  return ta != nullptr && tb != nullptr && ta->data == tb->data && ta->width == tb->width &&
         ta->height == tb->height && ta->stride == tb->stride && ta->layout == tb->layout &&
         (ta->data != nullptr || ta->frame == tb->frame);
}

std::array<std::int64_t, 4> covered_pixels(const ComposeDraw& draw, std::uint32_t width,
                                           std::uint32_t height) {
  const auto [x0, x1] = covered(draw.dst[0], draw.dst[2], width, false);
  const auto [y0, y1] = covered(draw.dst[1], draw.dst[3], height, true);
  return {x0, x1, y0, y1};
}

void compose_rows_on_cpu(const CpuPass& pass, std::uint8_t* target, std::size_t stride,
                         std::uint32_t width, std::uint32_t height, std::uint32_t y0,
                         std::uint32_t y1) {
  compose_rect_on_cpu(pass, target, stride, width, height, 0, width, y0, y1);
}

void compose_rect_on_cpu(const CpuPass& pass, std::uint8_t* target, std::size_t stride,
                         std::uint32_t width, std::uint32_t height, std::uint32_t x0,
                         std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  y1 = std::min(y1, height);
  x1 = std::min(x1, width);
  if (y0 >= y1 || x0 >= x1) return;
  if (pass.clear) {
    const auto& c = *pass.clear;
    const F4 colour{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                    static_cast<float>(c[3])};
    // A pixel that an opaque draw covers takes that draw's colour whatever was there: only the
    // rest is cleared.
    struct Span {
      std::int64_t x0, x1, y0, y1;
    };
    thread_local std::vector<Span> covers;
    covers.clear();
    for (const auto& d : pass.draws) {
      if (!opaque(d) || (d.texels != nullptr && (d.texels->width == 0 || d.texels->height == 0)))
        continue;
      const auto [cx0, cx1] = covered(d.draw->dst[0], d.draw->dst[2], width, false);
      const auto [cy0, cy1] = covered(d.draw->dst[1], d.draw->dst[3], height, true);
      if (cx0 < cx1 && cx0 < x1 && cx1 > x0 && cy0 < y1 && cy1 > y0)
        covers.push_back({cx0, cx1, cy0, cy1});
    }
    std::sort(covers.begin(), covers.end(),
              [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    for (std::int64_t y = y0; y < y1; ++y) {
      std::int64_t x = x0;
      for (const auto& c : covers) {
        if (y < c.y0 || y >= c.y1 || c.x1 <= x) continue;
        if (c.x0 > x) fill(target, stride, x, std::min<std::int64_t>(c.x0, x1), y, y + 1, colour);
        x = c.x1;
        if (x >= x1) break;
      }
      if (x < x1) fill(target, stride, x, x1, y, y + 1, colour);
    }
  }
  for (const auto& d : pass.draws) {
    auto [cx0, cx1] = covered(d.draw->dst[0], d.draw->dst[2], width, false);
    auto [cy0, cy1] = covered(d.draw->dst[1], d.draw->dst[3], height, true);
    cx0 = std::max<std::int64_t>(cx0, x0);
    cx1 = std::min<std::int64_t>(cx1, x1);
    cy0 = std::max<std::int64_t>(cy0, y0);
    cy1 = std::min<std::int64_t>(cy1, y1);
    if (cx0 >= cx1 || cy0 >= cy1) continue;
    if (d.texels == nullptr)
      draw_solid(d, target, stride, cx0, cx1, cy0, cy1);
    else
      draw_texture(d, target, stride, width, height, cx0, cx1, cy0, cy1);
  }
}

void key_rows_on_cpu(const CpuTexels& picture, const DrawKey& key, std::byte* out,
                     std::size_t stride, std::uint32_t y0, std::uint32_t y1) {
  y1 = std::min(y1, picture.height);
  if (y0 >= y1 || picture.width == 0) return;
  ComposeDraw d;
  d.key = key;
  const Keyer u(draw_uniform(d));
  const std::size_t n = std::size_t{picture.width} * 4;
  thread_local std::vector<float> row;
  row.resize(n);
  for (std::uint32_t y = y0; y < y1; ++y) {
    // Each pixel's centre samples its own texel: the texel, keyed.
    linear_row_of_texels(picture, y, 0, picture.width, row.data());
    key_pixels(u, row.data(), picture.width);
    auto* h = reinterpret_cast<std::uint16_t*>(out + std::size_t{y - y0} * stride);
    std::size_t i = cpu_has_f16c() ? floats_to_halves_f16c(row.data(), n, h) : 0;
    for (; i < n; ++i) h[i] = std::bit_cast<std::uint16_t>(static_cast<_Float16>(row[i]));
  }
}

void reduce_half_rows(const std::byte* rows, std::size_t stride, std::uint32_t width,
                      std::uint32_t height, unsigned factor, std::uint32_t first, std::uint32_t end,
                      std::byte* out, std::size_t out_stride) {
  for (std::uint32_t j = (first + factor - 1) / factor; j * factor < end; ++j) {
    const std::uint32_t r0 = std::min(j * factor + factor / 2 - 1, height - 1);
    const std::uint32_t r1 = std::min(j * factor + factor / 2, height - 1);
    reduce_half_row(
        reinterpret_cast<const std::uint16_t*>(rows + std::size_t{r0 - first} * stride),
        reinterpret_cast<const std::uint16_t*>(rows + std::size_t{r1 - first} * stride), width,
        factor,
        reinterpret_cast<std::uint16_t*>(out + std::size_t{j - first / factor} * out_stride));
  }
}

namespace {

// The weight of side b at each pixel of row y of a wipe, as the transition shader has it: the
// order in which the pattern reveals each pixel, then its place against the soft edge. Plain
// loops the compiler vectorises.
void wipe_weights(const TransitionParams& p, float t, float s, std::uint32_t y, std::uint32_t width,
                  std::uint32_t height, float* m) {
  const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
  const float w = static_cast<float>(width);
  const float cy = v - 0.5f, hx = p.aspect * 0.5f, hy = 0.5f, aspect = p.aspect;
  switch (p.pattern) {
    case 0:
      for (std::uint32_t x = 0; x < width; ++x) m[x] = (static_cast<float>(x) + 0.5f) / w;
      break;
    case 1:
      std::fill(m, m + width, v);
      break;
    case 2:
      for (std::uint32_t x = 0; x < width; ++x)
        m[x] = ((static_cast<float>(x) + 0.5f) / w + v) * 0.5f;
      break;
    case 3: {
      const float r = std::sqrt(hx * hx + hy * hy);
      for (std::uint32_t x = 0; x < width; ++x) {
        const float cx = ((static_cast<float>(x) + 0.5f) / w - 0.5f) * aspect;
        m[x] = std::sqrt(cx * cx + cy * cy) / r;
      }
      break;
    }
    default: {
      const float dy = std::abs(cy) / hy;
      for (std::uint32_t x = 0; x < width; ++x) {
        const float cx = ((static_cast<float>(x) + 0.5f) / w - 0.5f) * aspect;
        m[x] = std::max(std::abs(cx) / hx, dy);
      }
      break;
    }
  }
  const float edge = t * (1.0f + s);
  if (p.reverse != 0)
    for (std::uint32_t x = 0; x < width; ++x) m[x] = 1.0f - m[x];
  for (std::uint32_t x = 0; x < width; ++x)
    m[x] = std::min(std::max((edge - m[x]) / s, 0.0f), 1.0f);
}

// Rows of the sides that only a frame's planes hold, converted one at a time as they are mixed:
// the halves the producer would have staged, with no picture in memory to write and read back.
class FrameRows {
 public:
  explicit FrameRows(std::uint32_t width) : width_(width), bytes_(half_rgba_row_bytes(width)) {
    // Off a 64-byte boundary, the converter's rows stay in the cache for the mix.
    stride_ = (bytes_ + 63) / 64 * 64;
    store_.resize(2 * stride_ + 128);
    const auto at = reinterpret_cast<std::uintptr_t>(store_.data());
    first_ = store_.data() + ((16 - at % 64) + 64) % 64;
  }

  // Row y of side `side` (0 or 1) as half floats: its own, or converted now from its frame.
  const std::uint16_t* row(const CpuTexels& t, unsigned side, std::uint32_t y) {
    if (t.data != nullptr)
      return reinterpret_cast<const std::uint16_t*>(t.data + std::size_t{y} * t.stride);
    std::byte* out = first_ + side * stride_;
    if (t.frame == nullptr || !convert_rows_on_cpu(*t.frame, y, y + 1, out, bytes_))
      std::memset(out, 0, bytes_);
    return reinterpret_cast<const std::uint16_t*>(out);
  }
  std::uint32_t width() const { return width_; }

 private:
  std::uint32_t width_ = 0;
  std::size_t bytes_ = 0;
  std::size_t stride_ = 0;
  std::vector<std::byte> store_;
  std::byte* first_ = nullptr;
};

// A mix or dip of two sides whose frames' codes encode their pictures (cameras, mostly): every
// output code is a function of the sides' codes alone, so one table a position gives them, in
// place of each pixel's curve both ways and of the sides converted in full. The table's values
// are the F4 loop's, of the sides' 8-bit codes, encoded as encode_srgb_pixels encodes them.
class CodeMix {
 public:
  // Made for this kind (0 mix, 1 dip), weight and dip colour, unless it already is.
  void make(int kind, float m, bool first, F4 colour) {
    const bool same = kind == kind_ && std::bit_cast<std::uint32_t>(m) == m_bits_ &&
                      (kind == 0 || (first == first_ && colour[0] == colour_[0] &&
                                     colour[1] == colour_[1] && colour[2] == colour_[2]));
    if (same) return;
    kind_ = kind;
    m_bits_ = std::bit_cast<std::uint32_t>(m);
    first_ = first;
    colour_ = colour;
    const auto& d = kTables.decode;
    // Three values a pixel, alpha 1: a colour is encoded as every other is.
    const std::size_t count = kind == 0 ? 65536 : 3 * 256;
    const std::size_t pixels = (count + 2) / 3;
    values_.assign(4 * pixels, 1.0f);
    codes_.resize(4 * pixels);
    for (std::size_t i = 0; i < count; ++i) {
      float v = 0.0f;
      if (kind == 0) {
        const float va = d[i >> 8], vb = d[i & 255];
        v = va + (vb - va) * m;
      } else {
        const float c = colour[static_cast<int>(i >> 8)], e = d[i & 255];
        const float from = first ? e : c, to = first ? c : e;
        v = from + (to - from) * m;
      }
      values_[i / 3 * 4 + i % 3] = v;
    }
    encode_srgb_pixels(values_.data(), pixels, codes_.data());
    // Three bytes past the end: a gather reads a word at each code.
    table_.assign(count + 3, 0);
    for (std::size_t i = 0; i < count; ++i) table_[i] = codes_[i / 3 * 4 + i % 3];
  }

  // Pixels of a row from the sides' RGBA codes (b unused by a dip, whose side is `a`).
  void row(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width,
           std::uint8_t* out) const {
    std::uint32_t x = 0;
    const std::uint8_t* t = table_.data();
#if defined(__x86_64__) && defined(__GNUC__)
    if (cpu_has_avx2())
      x = kind_ == 0 ? codes_avx2<true>(t, a, b, width, out)
                     : codes_avx2<false>(t, a, b, width, out);
#endif
    for (; x < width; ++x) {
      const std::size_t i = 4 * std::size_t{x};
      for (std::size_t c = 0; c < 3; ++c)
        out[i + c] = kind_ == 0 ? t[std::size_t{a[i + c]} << 8 | b[i + c]] : t[c << 8 | a[i + c]];
      out[i + 3] = 255;
    }
  }

 private:
#if defined(__x86_64__) && defined(__GNUC__)
  // Eight pixels a step: each channel's codes as words, a gather of the table's bytes at them;
  // a mix's index is the pair of the sides' codes, a dip's the channel and its side's code.
  template <bool Pair>
  __attribute__((target("avx2"))) static std::uint32_t codes_avx2(const std::uint8_t* t,
                                                                  const std::uint8_t* a,
                                                                  const std::uint8_t* b,
                                                                  std::uint32_t width,
                                                                  std::uint8_t* out) {
    const __m256i byte = _mm256_set1_epi32(255);
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * x));
      const __m256i vb =
          Pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * x)) : va;
      __m256i px = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
      for (int c = 0; c < 3; ++c) {
        const __m256i ca = _mm256_and_si256(_mm256_srli_epi32(va, 8 * c), byte);
        const __m256i at =
            Pair ? _mm256_or_si256(_mm256_slli_epi32(ca, 8),
                                   _mm256_and_si256(_mm256_srli_epi32(vb, 8 * c), byte))
                 : _mm256_or_si256(ca, _mm256_set1_epi32(c << 8));
        const __m256i code =
            _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(t), at, 1), byte);
        px = _mm256_or_si256(px, _mm256_slli_epi32(code, 8 * c));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), px);
    }
    return x;
  }
#endif

  int kind_ = -1;
  std::uint32_t m_bits_ = 0;
  bool first_ = false;
  F4 colour_{};
  std::vector<float> values_;
  std::vector<std::uint8_t> codes_;
  std::vector<std::uint8_t> table_;
};

// A wipe's row from its sides' RGBA codes and each pixel's weight: a pixel wholly one side's is
// that side's code; those of the soft edge, between the first and the last such pixel, are
// mixed as the F4 loop mixes them (the sides' codes decoded) and encoded.
void srgb8_row_of_wipe(const std::uint8_t* a, const std::uint8_t* b, const float* weights,
                       std::uint32_t width, float* floats, std::uint8_t* out) {
  const auto& d = kTables.decode;
  std::uint32_t first = width, last = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    const float w = weights[x];
    const std::uint8_t* from = w <= 0.0f ? a : b;
    std::memcpy(out + 4 * std::size_t{x}, from + 4 * std::size_t{x}, 4);
    out[4 * std::size_t{x} + 3] = 255;
    if (w > 0.0f && w < 1.0f) {
      first = std::min(first, x);
      last = x;
    }
  }
  if (first > last) return;
  for (std::uint32_t x = first; x <= last; ++x) {
    const std::size_t i = 4 * std::size_t{x};
    for (std::size_t c = 0; c < 3; ++c) {
      const float va = d[a[i + c]];
      floats[i + c] = va + (d[b[i + c]] - va) * weights[x];
    }
    floats[i + 3] = 1.0f;
  }
  encode_srgb_pixels(floats + 4 * std::size_t{first}, last + 1 - first,
                     out + 4 * std::size_t{first});
}

// Whether a side's picture is its frame's codes, of the target's size.
bool coded_side(const CpuScene& s, std::uint32_t width, std::uint32_t height) {
  return s.texels != nullptr && s.texels->frame != nullptr && s.texels->frame->width == width &&
         s.texels->frame->height == height;
}

// Row y of a side as linear floats, opaque.
const float* scene_row(const CpuScene& s, unsigned side, FrameRows& frames, std::uint32_t y,
                       std::uint32_t width, std::size_t stride, float* out) {
  if (s.texels != nullptr && s.texels->data == nullptr) {
    const CpuTexels row{reinterpret_cast<const std::byte*>(frames.row(*s.texels, side, y)),
                        width,
                        1,
                        half_rgba_row_bytes(width),
                        CpuTexels::Layout::Halves,
                        nullptr};
    linear_row_of_texels(row, 0, 0, width, out);
  } else if (s.texels != nullptr) {
    linear_row_of_texels(*s.texels, y, 0, width, out);
  } else {
    const CpuTexels drawn{reinterpret_cast<const std::byte*>(s.scratch),
                          width,
                          y + 1,
                          stride,
                          CpuTexels::Layout::Srgb8,
                          nullptr};
    linear_row_of_texels(drawn, y, 0, width, out);
  }
  for (std::size_t i = 3; i < std::size_t{width} * 4; i += 4) out[i] = 1.0f;
  return out;
}

}  // namespace

void transition_rows_on_cpu(const TransitionParams& params, const CpuScene& a, const CpuScene& b,
                            std::uint8_t* target, std::size_t stride, std::uint32_t width,
                            std::uint32_t height, std::uint32_t y0, std::uint32_t y1) {
  y1 = std::min(y1, height);
  if (y0 >= y1 || width == 0) return;
  for (const auto* s : {&a, &b})
    if (s->texels == nullptr && s->pass != nullptr)
      compose_rows_on_cpu(*s->pass, s->scratch, stride, width, height, y0, y1);
  const std::size_t n = std::size_t{width} * 4;
  thread_local std::vector<float> rows;
  rows.resize(n * 3 + width);
  float* ra = rows.data();
  float* rb = ra + n;
  float* out = rb + n;
  float* weights = out + n;
  const float t = std::isnan(params.position) ? 0.0f : params.position;
  const F4 colour{params.color[0], params.color[1], params.color[2], 1.0f};
  const float s = std::max(params.softness, 0.0001f);
  const bool first = t < 0.5f;
  const float k = first ? 2.0f * t : 2.0f * t - 1.0f;
  // Sides of half-float pictures read as they are are mixed and encoded in one step, straight from
  // their rows; a dip reads only the side it shows.
  const auto halves = [](const CpuScene& side) {
    return side.texels != nullptr && side.texels->layout == CpuTexels::Layout::Halves;
  };
  const bool needs_a = params.kind != 1 || first, needs_b = params.kind != 1 || !first;
  const bool fused = (cpu_has_avx512bw() || (cpu_has_avx2() && cpu_has_f16c())) &&
                     (!needs_a || halves(a)) && (!needs_b || halves(b));
  // Two cameras' frames (one for a dip's half): their codes, mixed by a table or wiped.
  if ((!needs_a || coded_side(a, width, height)) && (!needs_b || coded_side(b, width, height))) {
    thread_local CodeMix table;
    thread_local std::vector<std::uint8_t> codes;
    if (params.kind <= 1) table.make(params.kind, params.kind == 1 ? k : t, first, colour);
    codes.resize(std::size_t{width} * 8);
    std::uint8_t* ca = codes.data();
    std::uint8_t* cb = ca + std::size_t{width} * 4;
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::uint8_t* row = target + std::size_t{y} * stride;
      if (needs_a) srgb8_row_of_frame(*a.texels->frame, y, 0, width, ca);
      if (needs_b) srgb8_row_of_frame(*b.texels->frame, y, 0, width, needs_a ? cb : ca);
      if (params.kind <= 1) {
        table.row(ca, cb, width, row);
      } else {
        wipe_weights(params, t, s, y, width, height, weights);
        srgb8_row_of_wipe(ca, cb, weights, width, out, row);
      }
    }
    return;
  }
  thread_local std::optional<FrameRows> frame_rows;
  if (!frame_rows || frame_rows->width() != width) frame_rows.emplace(width);
  const auto half_row = [&](const CpuScene& side, unsigned i, bool needed, std::uint32_t y) {
    return needed ? frame_rows->row(*side.texels, i, y) : nullptr;
  };
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::uint8_t* row = target + std::size_t{y} * stride;
    if (params.kind > 1) wipe_weights(params, t, s, y, width, height, weights);
    std::size_t done = 0;
    if (fused) {
      const auto* ha = half_row(a, 0, needs_a, y);
      const auto* hb = half_row(b, 1, needs_b, y);
      const float* w = params.kind > 1 ? weights : nullptr;
      const float m = params.kind == 1 ? k : t;
      done = cpu_has_avx512bw() ? mix_row_avx512(ha, colour, hb, colour, w, m, width, row)
                                : mix_row_avx2(ha, colour, hb, colour, w, m, width, row);
      if (done == width) continue;
    }
    scene_row(a, 0, *frame_rows, y, width, stride, ra);
    scene_row(b, 1, *frame_rows, y, width, stride, rb);
    // One loop a kind, each a plain loop the compiler vectorises.
    if (params.kind == 0) {
      for (std::size_t i = done * 4; i < n; i += 4) {
        const F4 va = load(ra + i);
        const F4 v = va + (load(rb + i) - va) * t;
        std::memcpy(out + i, &v, sizeof v);
      }
    } else if (params.kind == 1) {
      for (std::size_t i = done * 4; i < n; i += 4) {
        const F4 from = first ? load(ra + i) : colour;
        const F4 to = first ? colour : load(rb + i);
        const F4 v = from + (to - from) * k;
        std::memcpy(out + i, &v, sizeof v);
      }
    } else {
      for (std::size_t x = done; x < width; ++x) {
        const std::size_t i = x * 4;
        const F4 va = load(ra + i);
        const F4 v = va + (load(rb + i) - va) * weights[x];
        std::memcpy(out + i, &v, sizeof v);
      }
    }
    encode_srgb_pixels(out + 4 * done, width - done, row + 4 * done);
  }
}

}  // namespace qv::engine::gpu
