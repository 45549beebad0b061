#pragma once
// The channel-strip processing chain: high-pass, low-pass, four EQ bands, gate, compressor and
// look-ahead limiter, in that order, on interleaved stereo f32 blocks at 48 kHz.
//
// A StripDsp belongs to one strip (or the master) and is driven by the qv-audio thread only;
// dsp::biquad and dsp::filter_chain are pure and may be called from any thread (the effects
// panel draws its curve with them).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qv/common/dsp.hpp"

namespace qv::audio {

inline constexpr std::uint32_t kSampleRate = 48'000;

// 10^(dB/20); -96 dB or below is exactly silence.
float db_to_gain(float db);

enum class FilterKind : std::uint8_t {
  HighPass = 0,
  LowPass = 1,
  Peak = 2,
  LowShelf = 3,
  HighShelf = 4,
};

// One second-order section for a stereo signal, coefficients divided by a0.
struct Biquad {
  float z1_left = 0, z2_left = 0, z1_right = 0, z2_right = 0;
  float a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;

  // Transposed direct form II, one sample of one channel.
  static float run(float x, float& z1, float& z2, float b0, float b1, float b2, float a1,
                   float a2) {
    const float y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
  float run_left(float x) { return run(x, z1_left, z2_left, b0, b1, b2, a1, a2); }
  float run_right(float x) { return run(x, z1_right, z2_right, b0, b1, b2, a1, a2); }

  void clear_memories() { z1_left = z2_left = z1_right = z2_right = 0; }
};

namespace dsp {

// Designs the section (Audio EQ Cookbook): frequency held to 10..23 520 Hz, Q at least 0.05,
// gain in dB for the peak and shelves. Leaves the memories alone.
void biquad(Biquad& target, FilterKind kind, float freq, float q, float gain_db);

// The chain's high- and low-pass sections: second-order Butterworth (Q = 1/sqrt 2).
void butterworth(Biquad& target, FilterKind kind, float freq);

// One section per stage that is on, in chain order, with zero memories.
std::vector<Biquad> filter_chain(const common::Dsp& dsp);

// Envelope coefficient per frame for a time in ms: 1 - e^(-1 / (max(t, 0.01) * 48)).
float envelope_coefficient(float ms);

// The compressor's wanted reduction in dB for a level `over` dB above the threshold.
float compressor_curve(float over, float slope, float knee);

// Whether every float of the settings is finite (non-finite values are refused at the setters).
bool is_finite(const common::Dsp& dsp);

}  // namespace dsp

template <std::size_t Lanes>
class DspLanes;

// The running state of one chain: the strip banks' lane code run on a single lane, so one
// strip alone (the master, a test) gets exactly the sound a strip in a bank gets.
class StripDsp {
 public:
  static constexpr std::size_t kLookahead = 72;

  StripDsp();
  ~StripDsp();
  StripDsp(StripDsp&&) noexcept;
  StripDsp& operator=(StripDsp&&) noexcept;

  // Follows the settings, then processes the interleaved stereo block in place.
  void update(const common::Dsp& settings, std::span<float> block);

  // The largest per-frame sum of gate, compressor and limiter reduction of the last block, dB.
  float block_gr_db() const;

  float gate_gain() const;
  float comp_gr_db() const;
  float limiter_gain() const;

 private:
  std::unique_ptr<DspLanes<1>> lanes_;
};

}  // namespace qv::audio
