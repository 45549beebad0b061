#pragma once
// Test sounds as the mixer takes them: interleaved stereo floats at 48 000 frames a second, as
// plain samples or as chunks stamped on the media clock.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv/common/queue.hpp"

namespace qv::test_support {

struct Sine {
  double freq = 1000;  // Hz
  double amp = 0.5;    // peak, 1 = full scale
};

// `frames` frames of a sine, the same on both channels or one for each; the phase is counted from
// frame `first`, so consecutive blocks join without a step.
std::vector<float> sine(std::size_t frames, double freq, double amp, std::uint64_t first = 0);
std::vector<float> sine(std::size_t frames, Sine left, Sine right, std::uint64_t first = 0);
// `frames` frames of one value per channel.
std::vector<float> constant(std::size_t frames, float left, float right);

// The same sounds as chunks whose first frame is due at `t`.
common::AudioChunk chunk(common::MediaTime t, std::vector<float> samples);
inline common::AudioChunk sine_chunk(common::MediaTime t, std::size_t frames, double freq,
                                     double amp, std::uint64_t first = 0) {
  return chunk(t, sine(frames, freq, amp, first));
}
inline common::AudioChunk constant_chunk(common::MediaTime t, std::size_t frames, float left,
                                         float right) {
  return chunk(t, constant(frames, left, right));
}

}  // namespace qv::test_support
