#pragma once
// ITU-R BS.1770 K-weighting of C channels side by side (frame i's channels at data[i·C + c]):
// a stereo signal is two channels, a bank of strips is the left and right of every lane. Each
// channel runs the two sections in 64-bit floats with its own memories; the block gives each
// channel's K-weighted energy and its raw peak (the kernel is in kweight.inc).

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
};

// energy[c] = Σ y² over the block, peak[c] = the largest |x| (kernels.cpp): one stereo signal,
// and a bank's 32 channels with the machine's best instructions or with the ones given.
void kweight(KWeighting<2>& k, const float* data, std::size_t frames, double* energy, float* peak);
void kweight(KWeighting<32>& k, const float* data, std::size_t frames, double* energy, float* peak);
void kweight(KWeighting<32>& k, const float* data, std::size_t frames, double* energy, float* peak,
             lanes::Isa isa);

}  // namespace qv::audio
