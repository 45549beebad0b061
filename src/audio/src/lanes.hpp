#pragma once
// Lanes: the strip processing runs several strips (or, for the meters, several channels) side
// by side, one per element of a GCC vector. A vector of one element is a plain scalar, so the
// master, the effects panel and the tests use the very same arithmetic as the strip banks.
//
// Every helper repeats the exact operation order of the scalar forms it stands for (std::max,
// std::min, std::clamp, std::fabs): a lane's result is bit for bit what one strip alone gives.
//
// Each ?: takes a comparison (or a mask loaded from memory) as its condition directly, never a
// comparison kept as a value or two combined with & or |: g++ 12 builds such masks lane by lane
// with a branch each for wide vectors, which costs more than the whole chain.
// No FMA contraction happens anywhere (the targets below do not enable it), for the same reason.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#define QV_LANES_INLINE [[gnu::always_inline]] inline

// The kernels are built twice, for AVX2 (8 floats to a vector) and for the x86-64 baseline
// (4), and the machine's build is picked once at start. The vector width must be the target's
// own: g++ 12 splits a wider generic vector's comparisons and selects into one branch per lane.
#if defined(__x86_64__)
#define QV_LANES_AVX2 __attribute__((target("avx2")))
#define QV_LANES_AVX512 __attribute__((target("arch=x86-64-v4")))
#endif

namespace qv::audio::lanes {

template <std::size_t L>
struct Types {
  typedef float F __attribute__((vector_size(4 * L)));
  typedef std::int32_t I __attribute__((vector_size(4 * L)));
  typedef std::uint32_t U __attribute__((vector_size(4 * L)));
  typedef double D __attribute__((vector_size(8 * L)));
};

// Lane types are always named through Types<L>: g++ drops the vector attribute of a typedef
// declared inside another class template when it is used as a template argument. Lane vectors
// live in registers and locals only; whatever stays in memory is plain floats, read and written
// through load and store, because the baseline build aligns a 32-byte vector type to 16 bytes
// while the AVX2 build of the same function expects 32.

template <class V>
QV_LANES_INLINE V load(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
QV_LANES_INLINE void store(void* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Rows of L floats in plain storage, for work space kept in memory between passes (see Types).
template <std::size_t L>
class Rows {
 public:
  void resize(std::size_t n) { v_.resize(n * L); }
  std::size_t size() const { return v_.size() / L; }
  float* row(std::size_t i) { return v_.data() + i * L; }
  const float* row(std::size_t i) const { return v_.data() + i * L; }

 private:
  std::vector<float> v_;
};

// std::max(a, b), std::min(a, b) and std::clamp(v, lo, hi), lane by lane.
template <class V>
QV_LANES_INLINE V vmax(V a, V b) {
  return a < b ? b : a;
}
template <class V>
QV_LANES_INLINE V vmin(V a, V b) {
  return b < a ? b : a;
}
template <class V>
QV_LANES_INLINE V vclamp(V v, V lo, V hi) {
  return v < lo ? lo : (hi < v ? hi : v);
}

template <std::size_t L>
QV_LANES_INLINE typename Types<L>::F vabs(typename Types<L>::F x) {
  using U = typename Types<L>::U;
  return (typename Types<L>::F)((U)x & 0x7fffffffu);
}

// log2 of a normal positive float, to float precision (the envelopes run per frame, and the
// library call dominated the chain's cost).
template <std::size_t L>
QV_LANES_INLINE typename Types<L>::F fast_log2(typename Types<L>::F x) {
  using F = typename Types<L>::F;
  using I = typename Types<L>::I;
  using U = typename Types<L>::U;
  const U bits = (U)x;
  I e = (I)((bits >> 23) & 0xffu) - 127;
  F m = (F)((bits & 0x7fffffu) | 0x3f800000u);  // [1, 2)
  e = m > 1.41421356f ? e + 1 : e;
  m = m > 1.41421356f ? m * 0.5f : m;
  const F t = (m - 1.0f) / (m + 1.0f);  // |t| < 0.172: the series converges fast
  // Estrin's scheme keeps the dependency chain short: the envelopes wait on it every frame.
  const F t2 = t * t;
  const F t4 = t2 * t2;
  const F ln = 2.0f * t * ((1.0f + t2 * (1.0f / 3)) + t4 * (1.0f / 5 + t2 * (1.0f / 7)));
  return __builtin_convertvector(e, F) + ln * 1.44269504f;
}

// 2^y for y in -126..127, to about 2e-6 relative.
template <std::size_t L>
QV_LANES_INLINE typename Types<L>::F fast_exp2(typename Types<L>::F y) {
  using F = typename Types<L>::F;
  using I = typename Types<L>::I;
  using U = typename Types<L>::U;
  y = vclamp<F>(y, F{} - 126.0f, F{} + 127.0f);
  const I n = __builtin_convertvector(y + 128.5f, I) - 128;        // nearest integer
  const F z = (y - __builtin_convertvector(n, F)) * 0.693147181f;  // |z| <= 0.347
  const F z2 = z * z;
  const F p = (1.0f + z) + z2 * ((0.5f + z * (1.0f / 6)) + z2 * (1.0f / 24 + z * (1.0f / 120)));
  return (F)((U)p + ((U)n << 23));
}

// 20·log10(x) = kDbPerLog2 · log2(x).
inline constexpr float kDbPerLog2 = 6.0205999f;

template <std::size_t L>
QV_LANES_INLINE typename Types<L>::F to_db(typename Types<L>::F linear) {
  return kDbPerLog2 * fast_log2<L>(linear);
}
template <std::size_t L>
QV_LANES_INLINE typename Types<L>::F from_db(typename Types<L>::F db) {
  return fast_exp2<L>(db / kDbPerLog2);
}

// The compressor's wanted reduction in dB for a level `over` dB above the threshold, with the
// knee's per-block values half = knee / 2 and divisor = 2·knee (2 without a knee). The soft
// knee and the hard curve are both computed and one is chosen (no branch on the level).
template <std::size_t L>
QV_LANES_INLINE typename Types<L>::F compressor_curve(typename Types<L>::F over,
                                                      typename Types<L>::F slope,
                                                      typename Types<L>::F knee,
                                                      typename Types<L>::F half,
                                                      typename Types<L>::F divisor) {
  using F = typename Types<L>::F;
  const F x = over + half;
  const F soft = x * x * slope / divisor;
  const F hard = (over > 0.0f ? over : F{}) * slope;
  return knee > 0.0f ? (over <= half ? (over >= -half ? soft : hard) : hard) : hard;
}

// Whether this machine runs the AVX2 and the AVX-512 builds of the kernels.
inline bool avx2() {
#if defined(__x86_64__)
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}
inline bool avx512() {
#if defined(__x86_64__)
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  return yes;
#else
  return false;
#endif
}

// The scalar forms, for per-block values.
inline float to_db1(float linear) { return to_db<1>(Types<1>::F{linear})[0]; }
inline float from_db1(float db) { return from_db<1>(Types<1>::F{db})[0]; }

}  // namespace qv::audio::lanes
