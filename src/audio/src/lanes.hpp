#pragma once
// Lanes: the strip processing runs several strips (or, for the meters, several channels) side
// by side, one per element of a GCC vector. A vector of one element is a plain scalar, so the
// master, the effects panel and the tests use the very same arithmetic as the strip banks.
//
// The kernels are built for the x86-64 baseline, AVX2 and AVX-512 (kernels.cpp), and the
// machine's best is picked once at start.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#define QV_LANES_INLINE [[gnu::always_inline]] inline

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

enum class Isa { Baseline, Avx2, Avx512 };

// The best instruction set this machine runs the kernels with.
Isa best();
// Whether the machine runs `isa`.
bool runs(Isa isa);

// The scalar forms of the decibel conversions, for per-block values.
float to_db1(float linear);
float from_db1(float db);

}  // namespace qv::audio::lanes
