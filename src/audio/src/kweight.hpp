#pragma once
// ITU-R BS.1770 K-weighting of C channels side by side (frame i's channels at data[i·C + c]):
// a stereo signal is two channels, a bank of strips is the left and right of every lane. Each
// channel runs the two sections in 64-bit floats with its own memories; the block gives each
// channel's K-weighted energy and its raw peak.

#include <cstddef>

#include "lanes.hpp"

namespace qv::audio {

template <std::size_t C>
struct KWeighting {
  // The 48 kHz pre-filter (high shelf) and RLB high-pass of the standard.
  static constexpr double kPreB0 = 1.53512485958697, kPreB1 = -2.69169618940638,
                          kPreB2 = 1.19839281085285, kPreA1 = -1.69065929318241,
                          kPreA2 = 0.73248077421585;
  static constexpr double kRlbB0 = 1.0, kRlbB1 = -2.0, kRlbB2 = 1.0, kRlbA1 = -1.99004745483398,
                          kRlbA2 = 0.99007225036621;

  // Memories z1, z2 of the pre-filter and z1, z2 of the high-pass, per channel.
  alignas(64) double z[4][C] = {};

  void clear(std::size_t channel) {
    for (auto& m : z) m[channel] = 0.0;
  }

  // energy[c] = Σ y² over the block (from 0), peak[c] = the largest |x| (from 0). The channels
  // go W to a vector (the machine's width in doubles), the groups' recurrences side by side.
  template <std::size_t W>
  QV_LANES_INLINE void run(const float* data, std::size_t frames, double* energy, float* peak) {
    constexpr std::size_t G = C / W;
    static_assert(G * W == C);
    using D = typename lanes::Types<W>::D;
    using F = typename lanes::Types<W>::F;
    using lanes::load;
    using lanes::store;
    D z0[G], z1[G], z2[G], z3[G], e[G];
    F p[G];
#pragma GCC unroll 8
    for (std::size_t g = 0; g < G; ++g) {
      z0[g] = load<D>(z[0] + g * W);
      z1[g] = load<D>(z[1] + g * W);
      z2[g] = load<D>(z[2] + g * W);
      z3[g] = load<D>(z[3] + g * W);
      e[g] = D{};
      p[g] = F{};
    }
    for (std::size_t i = 0; i < frames; ++i) {
#pragma GCC unroll 8
      for (std::size_t g = 0; g < G; ++g) {
        const F s = load<F>(data + i * C + g * W);
        const D x = __builtin_convertvector(s, D);
        const D v = kPreB0 * x + z0[g];
        z0[g] = kPreB1 * x - kPreA1 * v + z1[g];
        z1[g] = kPreB2 * x - kPreA2 * v;
        const D y = kRlbB0 * v + z2[g];
        z2[g] = kRlbB1 * v - kRlbA1 * y + z3[g];
        z3[g] = kRlbB2 * v - kRlbA2 * y;
        e[g] += y * y;
        p[g] = lanes::vmax<F>(p[g], lanes::vabs<W>(s));
      }
    }
#pragma GCC unroll 8
    for (std::size_t g = 0; g < G; ++g) {
      store<D>(z[0] + g * W, z0[g]);
      store<D>(z[1] + g * W, z1[g]);
      store<D>(z[2] + g * W, z2[g]);
      store<D>(z[3] + g * W, z3[g]);
      store<D>(energy + g * W, e[g]);
      store<F>(peak + g * W, p[g]);
    }
  }
};

}  // namespace qv::audio
