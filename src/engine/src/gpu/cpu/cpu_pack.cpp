#include "gpu/cpu/cpu_pack.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gpu/cpu/cpu_features.hpp"
#include "gpu/cpu/row_loop.hpp"

namespace qv::engine::gpu {

namespace {

constexpr std::uint32_t kHalfOne = 0x3C00;

// Round half to even of a value in [0, 255] by the float adder itself (the default rounding
// mode), which vectorises where roundevenf would be a call.
inline std::uint8_t code(float v) {
  constexpr float kMagic = 12582912.0f;  // 1.5 x 2^23
  const float c = std::min(std::max(v, 0.0f), 255.0f);
  return static_cast<std::uint8_t>((c + kMagic) - kMagic);
}

// One row in planes of floats: the encoded colour, then its codes before rounding.
struct Row {
  std::vector<float> r, g, b, y, cb, cr;
  void fit(std::uint32_t w) {
    if (r.size() >= w) return;
    for (auto* v : {&r, &g, &b, &y, &cb, &cr}) v->resize(w);
  }
};

QV_ROW_LOOP void encoded_values(const std::uint8_t* __restrict p, std::uint32_t x, std::uint32_t w,
                                float* __restrict r, float* __restrict g, float* __restrict b) {
  for (; x < w; ++x) {
    r[x] = static_cast<float>(p[4 * x]) / 255.0f;
    g[x] = static_cast<float>(p[4 * x + 1]) / 255.0f;
    b[x] = static_cast<float>(p[4 * x + 2]) / 255.0f;
  }
}

// Clamped to [0, 1] first: a negative half (sign bit) is 0, anything above 1 is 1.
inline std::uint32_t lut_index(std::uint32_t bits) {
  return (bits & 0x8000u) != 0 ? 0u : std::min<std::uint32_t>(bits, kHalfOne);
}

QV_ROW_LOOP void half_values(const std::uint16_t* __restrict t, std::uint32_t x, std::uint32_t w,
                             const float* __restrict lut, float* __restrict r, float* __restrict g,
                             float* __restrict b) {
  for (; x < w; ++x) {
    r[x] = lut[lut_index(t[4 * x])];
    g[x] = lut[lut_index(t[4 * x + 1])];
    b[x] = lut[lut_index(t[4 * x + 2])];
  }
}

// Stored sRGB bytes are already the BGRA capture's codes: c / 255 scaled by 255 rounds to c.
QV_ROW_LOOP void encoded_bgra(const std::uint8_t* __restrict p, std::uint32_t x, std::uint32_t w,
                              std::uint8_t* __restrict o) {
  for (; x < w; ++x) {
    o[4 * x] = p[4 * x + 2];
    o[4 * x + 1] = p[4 * x + 1];
    o[4 * x + 2] = p[4 * x];
    o[4 * x + 3] = 255;
  }
}

void encoded_row_of_srgb8(const std::uint8_t* p, std::uint32_t w, Row& e);
void encoded_row_of_halves(const std::uint16_t* t, std::uint32_t w, Row& e);

void encoded_row_of_source(PackSource source, const std::byte* row, std::uint32_t w, Row& e) {
  if (source == PackSource::Encoded)
    encoded_row_of_srgb8(reinterpret_cast<const std::uint8_t*>(row), w, e);
  else
    encoded_row_of_halves(reinterpret_cast<const std::uint16_t*>(row), w, e);
}

// BT.709 limited-range codes before rounding, as the pass's ycbcr().
QV_ROW_LOOP void ycbcr_values(std::uint32_t w, const float* __restrict r, const float* __restrict g,
                              const float* __restrict b, float* __restrict yo, float* __restrict cb,
                              float* __restrict cr) {
  for (std::uint32_t x = 0; x < w; ++x) {
    const float y = 0.2126f * r[x] + 0.7152f * g[x] + 0.0722f * b[x];
    yo[x] = 16.0f + 219.0f * y;
    cb[x] = 128.0f + 224.0f * (b[x] - y) / 1.8556f;
    cr[x] = 128.0f + 224.0f * (r[x] - y) / 1.5748f;
  }
}

void ycbcr_row_of_encoded(Row& e, std::uint32_t w) {
  ycbcr_values(w, e.r.data(), e.g.data(), e.b.data(), e.y.data(), e.cb.data(), e.cr.data());
}

QV_ROW_LOOP void bgra_codes(std::uint32_t x, std::uint32_t w, const float* __restrict r,
                            const float* __restrict g, const float* __restrict b,
                            std::uint8_t* __restrict o) {
  for (; x < w; ++x) {
    o[4 * x] = code(b[x] * 255.0f);
    o[4 * x + 1] = code(g[x] * 255.0f);
    o[4 * x + 2] = code(r[x] * 255.0f);
    o[4 * x + 3] = 255;
  }
}

QV_ROW_LOOP void uyvy_codes(std::uint32_t t, std::uint32_t pairs, const float* __restrict y,
                            const float* __restrict cb, const float* __restrict cr,
                            std::uint8_t* __restrict o) {
  for (; t < pairs; ++t) {
    o[4 * t] = code((cb[2 * t] + cb[2 * t + 1]) * 0.5f);
    o[4 * t + 1] = code(y[2 * t]);
    o[4 * t + 2] = code((cr[2 * t] + cr[2 * t + 1]) * 0.5f);
    o[4 * t + 3] = code(y[2 * t + 1]);
  }
}

QV_ROW_LOOP void luma_codes(std::uint32_t x, std::uint32_t w, const float* __restrict y,
                            std::uint8_t* __restrict o) {
  for (; x < w; ++x) o[x] = code(y[x]);
}

// The pass sums a block's four samples in the order top left, top right, bottom left, bottom
// right.
QV_ROW_LOOP void chroma_codes(std::uint32_t j, std::uint32_t blocks, const float* __restrict cb0,
                              const float* __restrict cr0, const float* __restrict cb1,
                              const float* __restrict cr1, std::uint8_t* __restrict o) {
  for (; j < blocks; ++j) {
    o[2 * j] = code((((cb0[2 * j] + cb0[2 * j + 1]) + cb1[2 * j]) + cb1[2 * j + 1]) * 0.25f);
    o[2 * j + 1] = code((((cr0[2 * j] + cr0[2 * j + 1]) + cr1[2 * j]) + cr1[2 * j + 1]) * 0.25f);
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QV_PACK_AVX2 1
// The code loops' interleaved byte stores are beyond the vectoriser: written out for AVX2. The
// conversion to integer rounds half to even (the default rounding mode), as code() does.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

__m256i codes8(__m256 v) {
  return _mm256_cvtps_epi32(
      _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

// Elements 0, 2, 4, .. (even) or 1, 3, 5, .. (odd) of a[0..7], b[0..7], in order.
__m256 evens(__m256 a, __m256 b) {
  const __m256 s = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(s), _MM_SHUFFLE(3, 1, 2, 0)));
}
__m256 odds(__m256 a, __m256 b) {
  const __m256 s = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(s), _MM_SHUFFLE(3, 1, 2, 0)));
}

// c / 255 for codes c, correctly rounded as the division (checked for every code) without its
// cost: the product, corrected once by its remainder.
__m256 units8(__m256i codes) {
  const __m256 c = _mm256_cvtepi32_ps(codes), inverse = _mm256_set1_ps(1.0f / 255.0f);
  const __m256 q = _mm256_mul_ps(c, inverse);
  return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(255.0f), c), inverse, q);
}

std::uint32_t encoded_values_avx2(const std::uint8_t* p, std::uint32_t w, float* r, float* g,
                                  float* b) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  std::uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * x));
    _mm256_storeu_ps(r + x, units8(_mm256_and_si256(v, low)));
    _mm256_storeu_ps(g + x, units8(_mm256_and_si256(_mm256_srli_epi32(v, 8), low)));
    _mm256_storeu_ps(b + x, units8(_mm256_and_si256(_mm256_srli_epi32(v, 16), low)));
  }
  return x;
}

// Eight pixels' BT.709 limited-range codes before rounding: ycbcr_values's within a few float
// steps.
struct Ycbcr8 {
  __m256 y, cb, cr;
};
__attribute__((always_inline)) inline Ycbcr8 ycbcr8(__m256 r, __m256 g, __m256 b) {
  const __m256 y = _mm256_fmadd_ps(
      _mm256_set1_ps(0.0722f), b,
      _mm256_fmadd_ps(_mm256_set1_ps(0.7152f), g, _mm256_mul_ps(_mm256_set1_ps(0.2126f), r)));
  // The chroma's scales as products, where a division would cost more than the rest: a code
  // before rounding moves by a few float steps at most.
  const __m256 mid = _mm256_set1_ps(128.0f);
  return {_mm256_fmadd_ps(_mm256_set1_ps(219.0f), y, _mm256_set1_ps(16.0f)),
          _mm256_fmadd_ps(_mm256_set1_ps(224.0f / 1.8556f), _mm256_sub_ps(b, y), mid),
          _mm256_fmadd_ps(_mm256_set1_ps(224.0f / 1.5748f), _mm256_sub_ps(r, y), mid)};
}

// The Y'CbCr codes before rounding of stored sRGB bytes, in one step from the bytes (no planes
// of encoded colour between): eight pixels a step; the pixels done.
std::uint32_t ycbcr_of_encoded_avx2(const std::uint8_t* p, std::uint32_t w, float* y, float* cb,
                                    float* cr) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  std::uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * x));
    const Ycbcr8 c = ycbcr8(units8(_mm256_and_si256(v, low)),
                            units8(_mm256_and_si256(_mm256_srli_epi32(v, 8), low)),
                            units8(_mm256_and_si256(_mm256_srli_epi32(v, 16), low)));
    _mm256_storeu_ps(y + x, c.y);
    _mm256_storeu_ps(cb + x, c.cb);
    _mm256_storeu_ps(cr + x, c.cr);
  }
  return x;
}

// Eight RGBA half-float pixels split into eight reds | eight blues and eight greens | eight
// alphas.
struct HalfPlanes {
  __m256i rb, ga;
};
__attribute__((always_inline)) inline HalfPlanes half_planes8(const std::uint16_t* p) {
  // Within each 128-bit lane of two pixels: r0 r1 g0 g1 b0 b1 a0 a1.
  const __m256i by_channel = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  // Pairs of pixels 0-1 and 2-3 of a channel side by side: R R G G | B B A A.
  const __m256i pairs = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i v0 = _mm256_permutevar8x32_epi32(
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), by_channel),
      pairs);
  const __m256i v1 = _mm256_permutevar8x32_epi32(
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16)), by_channel),
      pairs);
  return {_mm256_unpacklo_epi64(v0, v1), _mm256_unpackhi_epi64(v0, v1)};
}

// Eight pixels a step: the halves split into planes first, so that only the three colour
// channels are gathered (a gather costs about as much per element as a load, and more on some
// cores), each clamped to a table index as lut_index.
std::uint32_t half_values_avx2(const std::uint16_t* t, std::uint32_t w, const float* lut, float* r,
                               float* g, float* b) {
  const __m256i sign = _mm256_set1_epi32(0x7FFF);
  const __m256i one = _mm256_set1_epi32(static_cast<int>(kHalfOne));
  const auto index = [&](__m128i halves) {
    const __m256i bits = _mm256_cvtepu16_epi32(halves);
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(bits, sign), _mm256_min_epi32(bits, one));
  };
  std::uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const auto [rb, ga] = half_planes8(t + 4 * x);
    _mm256_storeu_ps(r + x, _mm256_i32gather_ps(lut, index(_mm256_castsi256_si128(rb)), 4));
    _mm256_storeu_ps(g + x, _mm256_i32gather_ps(lut, index(_mm256_castsi256_si128(ga)), 4));
    _mm256_storeu_ps(b + x, _mm256_i32gather_ps(lut, index(_mm256_extracti128_si256(rb, 1)), 4));
  }
  return x;
}

std::uint32_t bgra_codes_avx2(std::uint32_t w, const float* r, const float* g, const float* b,
                              std::uint8_t* o) {
  const __m256 k = _mm256_set1_ps(255.0f);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i cb = codes8(_mm256_mul_ps(_mm256_loadu_ps(b + x), k));
    const __m256i cg = codes8(_mm256_mul_ps(_mm256_loadu_ps(g + x), k));
    const __m256i cr = codes8(_mm256_mul_ps(_mm256_loadu_ps(r + x), k));
    const __m256i v = _mm256_or_si256(_mm256_or_si256(cb, _mm256_slli_epi32(cg, 8)),
                                      _mm256_or_si256(_mm256_slli_epi32(cr, 16), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), v);
  }
  return x;
}

// Eight pairs a step.
std::uint32_t uyvy_codes_avx2(std::uint32_t pairs, const float* y, const float* cb, const float* cr,
                              std::uint8_t* o) {
  const __m256 half = _mm256_set1_ps(0.5f);
  std::uint32_t t = 0;
  for (; t + 8 <= pairs; t += 8) {
    const float* py = y + 2 * t;
    const __m256 y0 = _mm256_loadu_ps(py), y1 = _mm256_loadu_ps(py + 8);
    const __m256 b0 = _mm256_loadu_ps(cb + 2 * t), b1 = _mm256_loadu_ps(cb + 2 * t + 8);
    const __m256 r0 = _mm256_loadu_ps(cr + 2 * t), r1 = _mm256_loadu_ps(cr + 2 * t + 8);
    const __m256i u = codes8(_mm256_mul_ps(_mm256_add_ps(evens(b0, b1), odds(b0, b1)), half));
    const __m256i v = codes8(_mm256_mul_ps(_mm256_add_ps(evens(r0, r1), odds(r0, r1)), half));
    const __m256i ya = codes8(evens(y0, y1)), yb = codes8(odds(y0, y1));
    const __m256i word =
        _mm256_or_si256(_mm256_or_si256(u, _mm256_slli_epi32(ya, 8)),
                        _mm256_or_si256(_mm256_slli_epi32(v, 16), _mm256_slli_epi32(yb, 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * t), word);
  }
  return t;
}

// 32 codes a step.
std::uint32_t luma_codes_avx2(std::uint32_t w, const float* y, std::uint8_t* o) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i a = codes8(_mm256_loadu_ps(y + x)), b = codes8(_mm256_loadu_ps(y + x + 8));
    const __m256i c = codes8(_mm256_loadu_ps(y + x + 16)), d = codes8(_mm256_loadu_ps(y + x + 24));
    const __m256i ab = _mm256_packs_epi32(a, b), cd = _mm256_packs_epi32(c, d);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), bytes);
  }
  return x;
}

// Eight blocks a step, summed in the pass's order.
std::uint32_t chroma_codes_avx2(std::uint32_t blocks, const float* cb0, const float* cr0,
                                const float* cb1, const float* cr1, std::uint8_t* o) {
  const __m256 quarter = _mm256_set1_ps(0.25f);
  const auto block = [&](const float* top, const float* bottom, std::uint32_t j) {
    const __m256 t0 = _mm256_loadu_ps(top + 2 * j), t1 = _mm256_loadu_ps(top + 2 * j + 8);
    const __m256 u0 = _mm256_loadu_ps(bottom + 2 * j), u1 = _mm256_loadu_ps(bottom + 2 * j + 8);
    const __m256 sum = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(evens(t0, t1), odds(t0, t1)), evens(u0, u1)), odds(u0, u1));
    return codes8(_mm256_mul_ps(sum, quarter));
  };
  std::uint32_t j = 0;
  for (; j + 8 <= blocks; j += 8) {
    const __m256i pair =
        _mm256_or_si256(block(cb0, cb1, j), _mm256_slli_epi32(block(cr0, cr1, j), 8));
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi32(pair, pair), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * j), _mm256_castsi256_si128(packed));
  }
  return j;
}

// Eight pixels of stored sRGB bytes as ycbcr8 computes them from the codes over 255, with the
// division folded into the sums' factors: within a few float steps of those.
__attribute__((always_inline)) inline Ycbcr8 ycbcr_of_bytes8(const std::uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256 r = _mm256_cvtepi32_ps(_mm256_and_si256(v, low));
  const __m256 g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), low));
  const __m256 b = _mm256_cvtepi32_ps(_mm256_srli_epi32(_mm256_slli_epi32(v, 8), 24));
  const __m256 y = _mm256_fmadd_ps(
      _mm256_set1_ps(0.0722f), b,
      _mm256_fmadd_ps(_mm256_set1_ps(0.7152f), g, _mm256_mul_ps(_mm256_set1_ps(0.2126f), r)));
  const __m256 mid = _mm256_set1_ps(128.0f);
  return {_mm256_fmadd_ps(_mm256_set1_ps(219.0f / 255.0f), y, _mm256_set1_ps(16.0f)),
          _mm256_fmadd_ps(_mm256_set1_ps(224.0f / 1.8556f / 255.0f), _mm256_sub_ps(b, y), mid),
          _mm256_fmadd_ps(_mm256_set1_ps(224.0f / 1.5748f / 255.0f), _mm256_sub_ps(r, y), mid)};
}
// Codes of bytes' Y'CbCr sums, which lie within [16, 240]: rounded with no clamp.
__attribute__((always_inline)) inline __m256i unclamped_codes8(__m256 v) {
  return _mm256_cvtps_epi32(v);
}
__attribute__((always_inline)) inline void ycbcr16(const std::uint8_t* p, Ycbcr8& lo, Ycbcr8& hi) {
  lo = ycbcr_of_bytes8(p);
  hi = ycbcr_of_bytes8(p + 32);
}

// Elements 0, 2 (even) or 1, 3 (odd) of each 128-bit lane of a, then of b: evens and odds
// without their order across lanes, pairs 0, 1, 4, 5 and 2, 3, 6, 7 of a[0..7], b[0..7], for rows
// that put them in order once at the end.
__m256 lane_evens(__m256 a, __m256 b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
__m256 lane_odds(__m256 a, __m256 b) { return _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }

// UYVY straight from stored sRGB bytes, the codes uyvy_codes_avx2 makes of ycbcr_of_encoded_avx2's
// planes without the planes between: sixteen pixels a step; the pixels done.
std::uint32_t uyvy_of_encoded_avx2(const std::uint8_t* p, std::uint32_t w, std::uint8_t* o) {
  const __m256 half = _mm256_set1_ps(0.5f);
  std::uint32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    Ycbcr8 c0, c1;
    ycbcr16(p + 4 * x, c0, c1);
    const __m256i u = unclamped_codes8(
        _mm256_mul_ps(_mm256_add_ps(lane_evens(c0.cb, c1.cb), lane_odds(c0.cb, c1.cb)), half));
    const __m256i v = unclamped_codes8(
        _mm256_mul_ps(_mm256_add_ps(lane_evens(c0.cr, c1.cr), lane_odds(c0.cr, c1.cr)), half));
    const __m256i ya = unclamped_codes8(lane_evens(c0.y, c1.y));
    const __m256i yb = unclamped_codes8(lane_odds(c0.y, c1.y));
    const __m256i words =
        _mm256_or_si256(_mm256_or_si256(u, _mm256_slli_epi32(ya, 8)),
                        _mm256_or_si256(_mm256_slli_epi32(v, 16), _mm256_slli_epi32(yb, 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 2 * x),
                        _mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return x;
}

// NV12 of two rows straight from stored sRGB bytes, the codes luma_codes_avx2 and
// chroma_codes_avx2 make of ycbcr_of_encoded_avx2's planes without the planes between: sixteen
// pixels of each row a step; the pixels done.
std::uint32_t nv12_of_encoded_avx2(const std::uint8_t* pa, const std::uint8_t* pb, std::uint32_t w,
                                   std::uint8_t* la, std::uint8_t* lb, std::uint8_t* chroma) {
  const __m256 quarter = _mm256_set1_ps(0.25f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const auto luma = [&](const Ycbcr8& lo, const Ycbcr8& hi) {
    const __m256i words = _mm256_packs_epi32(unclamped_codes8(lo.y), unclamped_codes8(hi.y));
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order));
  };
  const auto block = [&](__m256 t0, __m256 t1, __m256 u0, __m256 u1) {
    const __m256 sum = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(lane_evens(t0, t1), lane_odds(t0, t1)), lane_evens(u0, u1)),
        lane_odds(u0, u1));
    return unclamped_codes8(_mm256_mul_ps(sum, quarter));
  };
  std::uint32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    Ycbcr8 a0, a1, b0, b1;
    ycbcr16(pa + 4 * x, a0, a1);
    ycbcr16(pb + 4 * x, b0, b1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(la + x), luma(a0, a1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lb + x), luma(b0, b1));
    // The blocks' words in the order 0, 1, 4, 5 | 2, 3, 6, 7, put in order as they are packed.
    const __m256i pair = _mm256_or_si256(block(a0.cb, a1.cb, b0.cb, b1.cb),
                                         _mm256_slli_epi32(block(a0.cr, a1.cr, b0.cr, b1.cr), 8));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi32(pair, pair), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), _mm256_castsi256_si128(packed));
  }
  return x;
}

// Eight pixels a step: R and B swapped within each, alpha set.
std::uint32_t encoded_bgra_avx2(const std::uint8_t* p, std::uint32_t w, std::uint8_t* o) {
  const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1,
                                        0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  std::uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x),
                        _mm256_or_si256(_mm256_shuffle_epi8(v, swap), alpha));
  }
  return x;
}

#pragma GCC pop_options

// The curve computed, where AVX-512 makes that cheaper than the table's gathers: for a half
// x = m * 2^e in [2^-9, 1], 1.055 * 2^(e / 2.4) * m^(1/2.4) - 0.055, with m^(1/2.4) a cubic in
// each sixteenth of [1, 2) through its Chebyshev nodes (within 5e-9 of the curve, below a float's
// step): the table's values to within a step of the float.
// m^(1/2.4) on [1, 2) as `Pieces` equal pieces, each a polynomial of `Terms` coefficients.
template <std::size_t Pieces, std::size_t Terms>
struct CurveFit {
  std::array<std::array<float, Pieces>, Terms> c{};  // by power, then piece

  CurveFit() {
    constexpr double width = 1.0 / static_cast<double>(Pieces);
    for (std::size_t j = 0; j < Pieces; ++j) {
      const double m0 = 1.0 + static_cast<double>(j) * width;
      const auto fit =
          chebyshev_fit<Terms>([m0](double u) { return std::pow(m0 + u, 1.0 / 2.4); }, 0.0, width);
      for (std::size_t k = 0; k < Terms; ++k) c[k][j] = static_cast<float>(fit[k]);
    }
  }
};

struct CurvePieces : CurveFit<16, 4> {
  std::array<float, 16> scale{};  // 1.055 * 2^(e / 2.4), by e + 9

  CurvePieces() {
    for (int e = -9; e <= 6; ++e)
      scale[static_cast<std::size_t>(e + 9)] = static_cast<float>(1.055 * std::pow(2.0, e / 2.4));
  }
};

// Made before main, and only read after.
const CurvePieces kPieces;

// The same curve for machines with AVX2 alone, whose permutes pick from eight values: a quartic
// in each eighth of [1, 2) (within 5e-9 of the curve too), the octave's factor from two registers.
const CurveFit<8, 5> kEighths;

__attribute__((target("avx2,fma,f16c"), always_inline)) inline __m256 eighths_coef(
    std::size_t power, __m256i piece) {
  return _mm256_permutevar8x32_ps(_mm256_loadu_ps(kEighths.c[power].data()), piece);
}

// Eight halves' encodings, clamped to [0, 1] as lut_index clamps.
__attribute__((target("avx2,fma,f16c"), always_inline)) inline __m256 encode8(__m128i halves) {
  const __m128i negative = _mm_cmpgt_epi16(_mm_setzero_si128(), halves);
  const __m128i clamped = _mm_andnot_si128(
      negative, _mm_min_epu16(halves, _mm_set1_epi16(static_cast<short>(kHalfOne))));
  const __m256 x = _mm256_cvtph_ps(clamped);
  const __m256i bits = _mm256_castps_si256(x);
  const __m256i e =
      _mm256_max_epi32(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(118)),
                       _mm256_setzero_si256());
  const __m256i piece = _mm256_srli_epi32(bits, 20);  // the permutes read its low three bits
  const __m256 u = _mm256_sub_ps(
      _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0xFFFFF)),
                                          _mm256_set1_epi32(0x3F800000))),
      _mm256_set1_ps(1.0f));
  __m256 p = eighths_coef(4, piece);
  for (std::size_t k = 4; k-- > 0;) p = _mm256_fmadd_ps(p, u, eighths_coef(k, piece));
  const __m256 octave =
      _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(kPieces.scale.data()), e),
                       _mm256_permutevar8x32_ps(_mm256_loadu_ps(kPieces.scale.data() + 8), e),
                       _mm256_castsi256_ps(_mm256_slli_epi32(e, 28)));
  const __m256 curved = _mm256_fmsub_ps(octave, p, _mm256_set1_ps(0.055f));
  const __m256 lined = _mm256_mul_ps(x, _mm256_set1_ps(12.92f));
  return _mm256_blendv_ps(curved, lined, _mm256_cmp_ps(x, _mm256_set1_ps(0.0031308f), _CMP_LE_OQ));
}

// half_values_avx2's steps with the curve computed.
__attribute__((target("avx2,fma,f16c"))) std::uint32_t half_values_curve_avx2(
    const std::uint16_t* t, std::uint32_t w, float* r, float* g, float* b) {
  std::uint32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const auto [rb, ga] = half_planes8(t + 4 * x);
    _mm256_storeu_ps(r + x, encode8(_mm256_castsi256_si128(rb)));
    _mm256_storeu_ps(g + x, encode8(_mm256_castsi256_si128(ga)));
    _mm256_storeu_ps(b + x, encode8(_mm256_extracti128_si256(rb, 1)));
  }
  return x;
}

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,fma,f16c")
#pragma GCC diagnostic push
// GCC 12's own AVX-512 headers trip this warning; vector values in lambdas stay in this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"

// Sixteen halves' encodings, clamped to [0, 1] as lut_index clamps.
__m512 encode16(__m256i halves) {
  const __m256i negative = _mm256_cmpgt_epi16(_mm256_setzero_si256(), halves);
  const __m256i clamped = _mm256_andnot_si256(
      negative, _mm256_min_epu16(halves, _mm256_set1_epi16(static_cast<short>(kHalfOne))));
  const __m512 x = _mm512_cvtph_ps(clamped);
  const __m512i bits = _mm512_castps_si512(x);
  const __m512i e =
      _mm512_max_epi32(_mm512_sub_epi32(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(118)),
                       _mm512_setzero_si512());
  const __m512i piece = _mm512_and_si512(_mm512_srli_epi32(bits, 19), _mm512_set1_epi32(15));
  const __m512 u = _mm512_sub_ps(
      _mm512_castsi512_ps(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFF)),
                                          _mm512_set1_epi32(0x3F800000))),
      _mm512_set1_ps(1.0f));
  const auto& k = kPieces;
  const auto coef = [&](std::size_t power) {
    return _mm512_permutexvar_ps(piece, _mm512_loadu_ps(k.c[power].data()));
  };
  __m512 p = _mm512_fmadd_ps(coef(3), u, coef(2));
  p = _mm512_fmadd_ps(p, u, coef(1));
  p = _mm512_fmadd_ps(p, u, coef(0));
  const __m512 curved = _mm512_fmsub_ps(_mm512_permutexvar_ps(e, _mm512_loadu_ps(k.scale.data())),
                                        p, _mm512_set1_ps(0.055f));
  const __m512 lined = _mm512_mul_ps(x, _mm512_set1_ps(12.92f));
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, _mm512_set1_ps(0.0031308f), _CMP_LE_OQ), curved,
                              lined);
}

// c / 255 for codes c as units8, sixteen at a time.
__m512 units16(__m512i codes) {
  const __m512 c = _mm512_cvtepi32_ps(codes), inverse = _mm512_set1_ps(1.0f / 255.0f);
  const __m512 q = _mm512_mul_ps(c, inverse);
  return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, _mm512_set1_ps(255.0f), c), inverse, q);
}

// ycbcr_of_encoded_avx2's codes, sixteen pixels a step, computed as ycbcr8 computes them.
std::uint32_t ycbcr_of_encoded_avx512(const std::uint8_t* p, std::uint32_t w, float* yo, float* cbo,
                                      float* cro) {
  const __m512i low = _mm512_set1_epi32(0xFF);
  const __m512 kb = _mm512_set1_ps(224.0f / 1.8556f), kr = _mm512_set1_ps(224.0f / 1.5748f);
  const __m512 mid = _mm512_set1_ps(128.0f);
  std::uint32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m512i v = _mm512_loadu_si512(p + 4 * x);
    const __m512 r = units16(_mm512_and_si512(v, low));
    const __m512 g = units16(_mm512_and_si512(_mm512_srli_epi32(v, 8), low));
    const __m512 b = units16(_mm512_and_si512(_mm512_srli_epi32(v, 16), low));
    const __m512 y = _mm512_fmadd_ps(
        _mm512_set1_ps(0.0722f), b,
        _mm512_fmadd_ps(_mm512_set1_ps(0.7152f), g, _mm512_mul_ps(_mm512_set1_ps(0.2126f), r)));
    _mm512_storeu_ps(yo + x, _mm512_fmadd_ps(_mm512_set1_ps(219.0f), y, _mm512_set1_ps(16.0f)));
    _mm512_storeu_ps(cbo + x, _mm512_fmadd_ps(kb, _mm512_sub_ps(b, y), mid));
    _mm512_storeu_ps(cro + x, _mm512_fmadd_ps(kr, _mm512_sub_ps(r, y), mid));
  }
  return x;
}

// Sixteen pixels a step, each channel's halves gathered from the two registers of the pixels.
std::uint32_t half_values_avx512(const std::uint16_t* t, std::uint32_t w, float* r, float* g,
                                 float* b) {
  const auto every_fourth = [](int from) {
    alignas(64) std::int16_t idx[32] = {};
    for (int i = 0; i < 16; ++i) idx[i] = static_cast<std::int16_t>(from + 4 * i);
    return _mm512_load_si512(idx);
  };
  const __m512i ri = every_fourth(0), gi = every_fourth(1), bi = every_fourth(2);
  std::uint32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m512i v0 = _mm512_loadu_si512(t + 4 * x);
    const __m512i v1 = _mm512_loadu_si512(t + 4 * x + 32);
    const auto channel = [&](__m512i idx) {
      return encode16(_mm512_castsi512_si256(_mm512_permutex2var_epi16(v0, idx, v1)));
    };
    _mm512_storeu_ps(r + x, channel(ri));
    _mm512_storeu_ps(g + x, channel(gi));
    _mm512_storeu_ps(b + x, channel(bi));
  }
  return x;
}

#pragma GCC diagnostic pop
#pragma GCC pop_options
#else
#define QV_PACK_AVX2 0
#endif

struct Scratch {
  Row a, b;
};

// Each loop: the AVX2 steps where the machine has them, the rest of the row plainly.
void encoded_row_of_srgb8(const std::uint8_t* p, std::uint32_t w, Row& e) {
  std::uint32_t x = 0;
#if QV_PACK_AVX2
  if (cpu_has_avx2()) x = encoded_values_avx2(p, w, e.r.data(), e.g.data(), e.b.data());
#endif
  encoded_values(p, x, w, e.r.data(), e.g.data(), e.b.data());
}
// The Y'CbCr codes of stored sRGB bytes: straight from the bytes where the machine has the
// vector rows, else through the encoded colour.
void ycbcr_row_of_srgb8(const std::uint8_t* p, std::uint32_t w, Row& e,
                        [[maybe_unused]] CpuRows rows) {
  std::uint32_t x = 0;
#if QV_PACK_AVX2
  if (rows == CpuRows::Fastest && cpu_has_avx512f())
    x = ycbcr_of_encoded_avx512(p, w, e.y.data(), e.cb.data(), e.cr.data());
  else if (rows == CpuRows::Fastest && cpu_has_avx2())
    x = ycbcr_of_encoded_avx2(p, w, e.y.data(), e.cb.data(), e.cr.data());
#endif
  if (x == 0) {
    encoded_row_of_srgb8(p, w, e);
  } else {
    encoded_values(p, x, w, e.r.data(), e.g.data(), e.b.data());
  }
  ycbcr_values(w - x, e.r.data() + x, e.g.data() + x, e.b.data() + x, e.y.data() + x,
               e.cb.data() + x, e.cr.data() + x);
}
void encoded_row_of_halves(const std::uint16_t* t, std::uint32_t w, Row& e) {
  const float* lut = srgb_encode_table().data();
  std::uint32_t x = 0;
#if QV_PACK_AVX2
  if (cpu_has_avx512bw())
    x = half_values_avx512(t, w, e.r.data(), e.g.data(), e.b.data());
  else if (cpu_has_avx2() && cpu_has_f16c())
    x = half_values_curve_avx2(t, w, e.r.data(), e.g.data(), e.b.data());
  else if (cpu_has_avx2())
    x = half_values_avx2(t, w, lut, e.r.data(), e.g.data(), e.b.data());
#endif
  half_values(t, x, w, lut, e.r.data(), e.g.data(), e.b.data());
}
void bgra_row(const Row& e, std::uint32_t w, std::uint8_t* o) {
  std::uint32_t x = 0;
#if QV_PACK_AVX2
  if (cpu_has_avx2()) x = bgra_codes_avx2(w, e.r.data(), e.g.data(), e.b.data(), o);
#endif
  bgra_codes(x, w, e.r.data(), e.g.data(), e.b.data(), o);
}
void uyvy_row(const Row& e, std::uint32_t w, std::uint8_t* o) {
  std::uint32_t t = 0;
#if QV_PACK_AVX2
  if (cpu_has_avx2()) t = uyvy_codes_avx2(w / 2, e.y.data(), e.cb.data(), e.cr.data(), o);
#endif
  uyvy_codes(t, w / 2, e.y.data(), e.cb.data(), e.cr.data(), o);
}
void luma_row(const Row& e, std::uint32_t w, std::uint8_t* o) {
  std::uint32_t x = 0;
#if QV_PACK_AVX2
  if (cpu_has_avx2()) x = luma_codes_avx2(w, e.y.data(), o);
#endif
  luma_codes(x, w, e.y.data(), o);
}
void chroma_row(const Row& a, const Row& b, std::uint32_t w, std::uint8_t* o) {
  std::uint32_t j = 0;
#if QV_PACK_AVX2
  if (cpu_has_avx2())
    j = chroma_codes_avx2(w / 2, a.cb.data(), a.cr.data(), b.cb.data(), b.cr.data(), o);
#endif
  chroma_codes(j, w / 2, a.cb.data(), a.cr.data(), b.cb.data(), b.cr.data(), o);
}

void bgra_of_encoded(const std::uint8_t* p, std::uint32_t w, std::uint8_t* o) {
  std::uint32_t x = 0;
#if QV_PACK_AVX2
  if (cpu_has_avx2()) x = encoded_bgra_avx2(p, w, o);
#endif
  encoded_bgra(p, x, w, o);
}

Scratch& scratch(std::uint32_t w) {
  thread_local Scratch s;
  s.a.fit(w);
  s.b.fit(w);
  return s;
}

}  // namespace

const std::vector<float>& srgb_encode_table() {
  static const std::vector<float> t = [] {
    std::vector<float> v(kHalfOne + 1);
    for (std::uint32_t bits = 0; bits < v.size(); ++bits) {
      // Only zero, subnormals and normals below 2 occur here.
      const std::uint32_t exponent = bits >> 10, mantissa = bits & 0x3FFu;
      const double c = exponent == 0
                           ? std::ldexp(static_cast<double>(mantissa), -24)
                           : std::ldexp(1024.0 + mantissa, static_cast<int>(exponent) - 25);
      const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
      v[bits] = static_cast<float>(e);
    }
    return v;
  }();
  return t;
}

namespace {

// Rows [y0, y1) of the capture from `encode(y, row)`, which sets row y's encoded colour, and
// `codes(y, row)`, which sets its Y'CbCr codes.
template <class Encode, class Codes>
void pack_encoded_rows(const Encode& encode, const Codes& codes, std::uint32_t w, std::uint32_t h,
                       std::uint32_t y0, std::uint32_t y1, CaptureFormat format,
                       std::uint8_t* out) {
  Scratch& s = scratch(w);
  Row& a = s.a;
  Row& b = s.b;
  switch (format) {
    case CaptureFormat::Bgra:
      for (std::uint32_t y = y0; y < y1; ++y) {
        encode(y, a);
        bgra_row(a, w, out + std::size_t{y} * w * 4);
      }
      return;
    case CaptureFormat::Uyvy:
      for (std::uint32_t y = y0; y < y1; ++y) {
        codes(y, a);
        uyvy_row(a, w, out + std::size_t{y} * w * 2);
      }
      return;
    case CaptureFormat::Nv12:
      for (std::uint32_t y = y0; y < y1; y += 2) {
        codes(y, a);
        codes(y + 1, b);
        std::uint8_t* luma = out + std::size_t{y} * w;
        luma_row(a, w, luma);
        luma_row(b, w, luma + w);
        chroma_row(a, b, w, out + std::size_t{w} * h + std::size_t{y / 2} * w);
      }
      return;
  }
}

}  // namespace

void pack_rows_on_cpu(PackSource source, const std::byte* rows, std::size_t stride, std::uint32_t w,
                      std::uint32_t h, std::uint32_t y0, std::uint32_t y1, CaptureFormat format,
                      std::uint8_t* out, CpuRows vectors) {
  const auto row_at = [&](std::uint32_t y) { return rows + std::size_t{y - y0} * stride; };
  if (format == CaptureFormat::Bgra && source == PackSource::Encoded) {
    for (std::uint32_t y = y0; y < y1; ++y)
      bgra_of_encoded(reinterpret_cast<const std::uint8_t*>(row_at(y)), w,
                      out + std::size_t{y} * w * 4);
    return;
  }
#if QV_PACK_AVX2
  // Stored bytes straight to Y'CbCr codes, the rows' tails through the planes as below. The
  // AVX-512 rows have no fused form: their machines take this one too, at half their time.
  if (source == PackSource::Encoded && vectors == CpuRows::Fastest && cpu_has_avx2() &&
      format != CaptureFormat::Bgra) {
    Row& e = scratch(w).a;
    Row& f = scratch(w).b;
    const auto bytes = [&](std::uint32_t y) {
      return reinterpret_cast<const std::uint8_t*>(row_at(y));
    };
    if (format == CaptureFormat::Uyvy) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint8_t* o = out + std::size_t{y} * w * 2;
        const std::uint32_t x = uyvy_of_encoded_avx2(bytes(y), w, o);
        if (x == w) continue;
        ycbcr_row_of_srgb8(bytes(y) + 4 * x, w - x, e, vectors);
        uyvy_codes(0, (w - x) / 2, e.y.data(), e.cb.data(), e.cr.data(), o + 2 * x);
      }
      return;
    }
    for (std::uint32_t y = y0; y < y1; y += 2) {
      std::uint8_t* luma = out + std::size_t{y} * w;
      std::uint8_t* chroma = out + std::size_t{w} * h + std::size_t{y / 2} * w;
      const std::uint32_t x =
          nv12_of_encoded_avx2(bytes(y), bytes(y + 1), w, luma, luma + w, chroma);
      if (x == w) continue;
      ycbcr_row_of_srgb8(bytes(y) + 4 * x, w - x, e, vectors);
      ycbcr_row_of_srgb8(bytes(y + 1) + 4 * x, w - x, f, vectors);
      luma_codes(0, w - x, e.y.data(), luma + x);
      luma_codes(0, w - x, f.y.data(), luma + w + x);
      chroma_codes(0, (w - x) / 2, e.cb.data(), e.cr.data(), f.cb.data(), f.cr.data(), chroma + x);
    }
    return;
  }
#endif
  const auto encode = [&](std::uint32_t y, Row& e) {
    encoded_row_of_source(source, row_at(y), w, e);
  };
  pack_encoded_rows(
      encode,
      [&](std::uint32_t y, Row& e) {
        if (source == PackSource::Encoded) {
          ycbcr_row_of_srgb8(reinterpret_cast<const std::uint8_t*>(row_at(y)), w, e, vectors);
          return;
        }
        encode(y, e);
        ycbcr_row_of_encoded(e, w);
      },
      w, h, y0, y1, format, out);
}

bool packs_from_frame(const common::SourceFrame& frame) {
  return frame.colour.transfer == common::ColourTransfer::Srgb && encoded_rows_readable(frame);
}

void srgb8_row_of_frame(const common::SourceFrame& frame, std::uint32_t y, std::uint32_t x0,
                        std::uint32_t x1, std::uint8_t* out, CpuRows rows) {
  if (srgb8_row_of_frame_avx2(frame, y, x0, x1, out, rows)) return;
  Row& e = scratch(frame.width).a;
  encoded_row_of_frame(frame, y, e.r.data(), e.g.data(), e.b.data(), rows);
  // The BGRA codes with red and blue swapped are the picture's R, G, B, 255.
  const std::uint32_t n = x1 - x0;
  std::uint32_t x = 0;
#if QV_PACK_AVX2
  if (rows == CpuRows::Fastest && cpu_has_avx2())
    x = bgra_codes_avx2(n, e.b.data() + x0, e.g.data() + x0, e.r.data() + x0, out);
#endif
  bgra_codes(x, n, e.b.data() + x0, e.g.data() + x0, e.r.data() + x0, out);
}

void pack_frame_rows_on_cpu(const common::SourceFrame& frame, std::uint32_t y0, std::uint32_t y1,
                            CaptureFormat format, std::uint8_t* out, CpuRows rows) {
  const std::uint32_t w = frame.width;
  const auto encode = [&](std::uint32_t y, Row& e) {
    encoded_row_of_frame(frame, y, e.r.data(), e.g.data(), e.b.data(), rows);
  };
  pack_encoded_rows(
      encode,
      [&](std::uint32_t y, Row& e) {
        if (ycbcr_row_of_frame(frame, y, e.y.data(), e.cb.data(), e.cr.data(), rows)) return;
        encode(y, e);
        ycbcr_row_of_encoded(e, w);
      },
      w, frame.height, y0, y1, format, out);
}

}  // namespace qv::engine::gpu
