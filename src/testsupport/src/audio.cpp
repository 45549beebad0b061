/*
 * Builds interleaved stereo float signals for tests and puts them into audio chunks. Both sine
 * forms end in one formula over the absolute frame number at 48 kHz, so blocks made one after
 * another join without a jump when first carries on where the last block ended.
 */
#include "qv/test_support/audio.hpp"

#include <cmath>
#include <numbers>

namespace qv::test_support {

namespace {

float sample(const Sine& s, std::uint64_t frame) {
  return static_cast<float>(s.amp *
                            std::sin(2 * std::numbers::pi * s.freq * double(frame) / 48000));
}

}  // namespace

std::vector<float> sine(std::size_t frames, double freq, double amp, std::uint64_t first) {
  return sine(frames, Sine{freq, amp}, Sine{freq, amp}, first);
}

std::vector<float> sine(std::size_t frames, Sine left, Sine right, std::uint64_t first) {
  std::vector<float> v(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase comes from first + i, not from i: at 1000 Hz, frame 480 is exactly 10 whole turns,
    // the same phase as frame 0.
    v[2 * i] = sample(left, first + i);
    v[2 * i + 1] = sample(right, first + i);
  }
  return v;
}

std::vector<float> constant(std::size_t frames, float left, float right) {
  std::vector<float> v(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) v[2 * i] = left, v[2 * i + 1] = right;
  return v;
}

common::AudioChunk chunk(common::MediaTime t, std::vector<float> samples) {
  common::AudioChunk c;
  c.samples = std::move(samples);
  c.media_time = t;
  return c;
}

}  // namespace qv::test_support
