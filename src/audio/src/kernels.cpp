// The lane kernels, built once for each instruction set: the x86-64 baseline, AVX2 and AVX-512.
// Each set's copy of the kernel code is compiled inside its own target region and namespace;
// the entry points below pick the machine's best (or the one a test asks for).
#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "chain_lanes.hpp"
#include "kweight.hpp"
#include "lanes.hpp"
#include "strip_bank.hpp"

// The kernels pass wide vectors between inlined functions only, so the note that the baseline
// passes them differently from AVX code does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

// Bring the types the kernels name into each set's namespace.
#define QV_LANES_KERNELS     \
  using qv::audio::DspLanes; \
  using qv::audio::KWeighting;

namespace qv::audio::kernels_baseline {
QV_LANES_KERNELS
constexpr std::size_t kWidth = 4;
#include "lanes_kernels.inc"

// One strip, one stereo signal: the master, a StripDsp, a LoudnessMeter.
void chain(DspLanes<1>& d, float* data, std::size_t frames) { run<1, 1>(d, data, frames); }
void kweight(KWeighting<2>& k, const float* data, std::size_t frames, double* energy, float* peak) {
  kweight_run<2, 2>(k, data, frames, energy, peak);
}
}  // namespace qv::audio::kernels_baseline

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace qv::audio::kernels_avx2 {
QV_LANES_KERNELS
constexpr std::size_t kWidth = 8;
#include "lanes_kernels.inc"
}  // namespace qv::audio::kernels_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
namespace qv::audio::kernels_avx512 {
QV_LANES_KERNELS
constexpr std::size_t kWidth = 16;
#include "lanes_kernels.inc"
}  // namespace qv::audio::kernels_avx512
#pragma GCC pop_options
#endif

namespace qv::audio {

namespace base = kernels_baseline;
#if defined(__x86_64__)
namespace avx2 = kernels_avx2;
namespace avx512 = kernels_avx512;
#endif

namespace lanes {

bool runs(Isa isa) {
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  static const bool has_avx512 =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  switch (isa) {
    case Isa::Baseline:
      return true;
    case Isa::Avx2:
      return has_avx2;
    case Isa::Avx512:
      return has_avx512;
  }
  return false;
#else
  return isa == Isa::Baseline;
#endif
}

Isa best() {
  static const Isa isa = runs(Isa::Avx512) ? Isa::Avx512
                         : runs(Isa::Avx2) ? Isa::Avx2
                                           : Isa::Baseline;
  return isa;
}

float to_db1(float linear) { return base::to_db<1>(Types<1>::F{linear})[0]; }
float from_db1(float db) { return base::from_db<1>(Types<1>::F{db})[0]; }

}  // namespace lanes

namespace dsp {
float compressor_curve(float over, float slope, float knee) {
  using F = lanes::Types<1>::F;
  return base::compressor_curve<1>(F{over}, F{slope}, F{knee}, F{knee / 2},
                                   F{2 * (knee > 0 ? knee : 1.0f)})[0];
}
}  // namespace dsp

namespace {

// Runs call.template operator()<Entries>() with the entry points of `isa`.
template <class Call>
void on(lanes::Isa isa, Call&& call) {
  switch (isa) {
#if defined(__x86_64__)
    case lanes::Isa::Avx512:
      return call.template operator()<avx512::Entries>();
    case lanes::Isa::Avx2:
      return call.template operator()<avx2::Entries>();
#endif
    default:
      return call.template operator()<base::Entries>();
  }
}

}  // namespace

void run_chain(DspLanes<1>& d, float* data, std::size_t frames) { base::chain(d, data, frames); }

void run_chain(DspLanes<16>& d, float* data, std::size_t frames, lanes::Isa isa) {
  on(isa, [&]<class K>() { K::chain(d, data, frames); });
}

void run_chain(DspLanes<16>& d, float* data, std::size_t frames) {
  run_chain(d, data, frames, lanes::best());
}

void kweight(KWeighting<2>& k, const float* data, std::size_t frames, double* energy, float* peak) {
  base::kweight(k, data, frames, energy, peak);
}

void kweight(KWeighting<32>& k, const float* data, std::size_t frames, double* energy, float* peak,
             lanes::Isa isa) {
  on(isa, [&]<class K>() { K::kweight(k, data, frames, energy, peak); });
}

void kweight(KWeighting<32>& k, const float* data, std::size_t frames, double* energy,
             float* peak) {
  kweight(k, data, frames, energy, peak, lanes::best());
}

void ramp(std::span<float> block, float p, float g, float pan) {
  base::ramp_lanes<1, 1>(block.data(), block.size() / 2, &p, &g, &pan, 0);
}

void ramp_bank(float* data, std::size_t frames, const float* from, const float* to,
               const float* pan) {
  static_assert(StripBank::kLanes == 16);
  on(lanes::best(), [&]<class K>() { K::ramp(data, frames, from, to, pan); });
}

void bank_rows(const float* data, std::size_t values, float* const* out, lanes::Isa isa) {
  on(isa, [&]<class K>() { K::rows(data, values, out); });
}

void bank_rows(const float* data, std::size_t values, float* const* out) {
  bank_rows(data, values, out, lanes::best());
}

void rows_bank(const float* const* in, std::size_t values, float* data, lanes::Isa isa) {
  on(isa, [&]<class K>() { K::unrows(in, values, data); });
}

void rows_bank(const float* const* in, std::size_t values, float* data) {
  rows_bank(in, values, data, lanes::best());
}

void sum_mixes(std::span<float* const> into, std::span<const std::size_t> first,
               std::span<const float* const> from, std::size_t values) {
  on(lanes::best(), [&]<class K>() { K::sums(into, first, from, values); });
}

}  // namespace qv::audio
