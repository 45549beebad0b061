#pragma once
// What the CPU path's vector rows ask of the machine, asked once; and the fit of the curves some
// of them compute where a table's gathers would cost more.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace qv::engine::gpu {

#if defined(__x86_64__) && defined(__GNUC__)
// QV_CPU_VECTORS=avx2 leaves AVX-512 unused, so that a machine that has it runs (and measures)
// what one with AVX2 alone runs; QV_CPU_VECTORS=portable leaves every hand-written vector row
// unused (the compiler's own clones of the plain loops still run).
inline std::string_view cpu_vectors_asked() {
  static const std::string_view v = [] {
    const char* e = std::getenv("QV_CPU_VECTORS");
    return e == nullptr ? std::string_view{} : std::string_view(e);
  }();
  return v;
}
inline bool cpu_vectors_allowed() { return cpu_vectors_asked() != "portable"; }
inline bool cpu_avx512_allowed() { return cpu_vectors_allowed() && cpu_vectors_asked() != "avx2"; }
inline bool cpu_has_f16c() {
  static const bool yes =
      __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c") && cpu_vectors_allowed();
  return yes;
}
inline bool cpu_has_avx2() {
  static const bool yes =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpu_vectors_allowed();
  return yes;
}
inline bool cpu_has_avx512f() {
  static const bool yes = __builtin_cpu_supports("avx512f") && cpu_avx512_allowed();
  return yes;
}
inline bool cpu_has_avx512bw() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          cpu_avx512_allowed();
  return yes;
}
inline bool cpu_has_avx512vl() {
  static const bool yes = cpu_has_avx2() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512vl") && cpu_avx512_allowed();
  return yes;
}
// Byte permutes across a whole vector (vpermb, vpermt2b), with AVX-512BW.
inline bool cpu_has_avx512vbmi() {
  static const bool yes = cpu_has_avx512bw() && __builtin_cpu_supports("avx512vbmi");
  return yes;
}
#else
inline bool cpu_has_f16c() { return false; }
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_avx512f() { return false; }
inline bool cpu_has_avx512bw() { return false; }
inline bool cpu_has_avx512vl() { return false; }
inline bool cpu_has_avx512vbmi() { return false; }
#endif

// The coefficients of x^0 .. x^(N-1) of the polynomial through `f` at the N Chebyshev nodes of
// [lo, hi], solved in double precision (Gauss-Jordan with partial pivoting).
template <std::size_t N, class F>
std::array<double, N> chebyshev_fit(F f, double lo, double hi) {
  double a[N][N + 1];
  for (std::size_t i = 0; i < N; ++i) {
    const double x =
        (lo + hi) / 2.0 + (hi - lo) / 2.0 * std::cos((2.0 * i + 1.0) * M_PI / (2.0 * N));
    double power = 1.0;
    for (std::size_t j = 0; j < N; ++j, power *= x) a[i][j] = power;
    a[i][N] = f(x);
  }
  for (std::size_t c = 0; c < N; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < N; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[best][c])) best = r;
    for (std::size_t j = 0; j <= N; ++j) std::swap(a[c][j], a[best][j]);
    for (std::size_t r = 0; r < N; ++r) {
      if (r == c) continue;
      const double k = a[r][c] / a[c][c];
      for (std::size_t j = c; j <= N; ++j) a[r][j] -= k * a[c][j];
    }
  }
  std::array<double, N> out{};
  for (std::size_t j = 0; j < N; ++j) out[j] = a[j][N] / a[j][j];
  return out;
}

}  // namespace qv::engine::gpu
