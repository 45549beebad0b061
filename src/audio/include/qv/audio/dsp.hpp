#pragma once
// The channel-strip processing chain: high-pass, low-pass, four EQ bands, gate, compressor and
// look-ahead limiter, in that order, on interleaved stereo f32 blocks at 48 kHz.
//
// A StripDsp belongs to one strip (or the master) and is driven by the qv-audio thread only;
// dsp::biquad and dsp::filter_chain are pure and may be called from any thread (the effects
// panel draws its curve with them).

#include <array>
#include <cstdint>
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
inline float compressor_curve(float over, float slope, float knee) {
  // Both sides are computed and one is chosen (no branch on the level).
  const float half = knee / 2;
  const float x = over + half;
  const float soft = x * x * slope / (2 * (knee > 0 ? knee : 1.0f));
  const float hard = (over > 0 ? over : 0.0f) * slope;
  return (knee > 0 && over <= half && over >= -half) ? soft : hard;
}

// Whether every float of the settings is finite (non-finite values are refused at the setters).
bool is_finite(const common::Dsp& dsp);

}  // namespace dsp

// The running state of one chain.
class StripDsp {
 public:
  static constexpr std::size_t kLookahead = 72;

  StripDsp();

  // Follows the settings, then processes the interleaved stereo block in place.
  void update(const common::Dsp& settings, std::span<float> block);

  // The largest per-frame sum of gate, compressor and limiter reduction of the last block, dB.
  float block_gr_db() const { return block_gr_db_; }

  float gate_gain() const { return gate_gain_; }
  float comp_gr_db() const { return comp_gr_db_; }
  float limiter_gain() const { return limiter_gain_; }

 private:
  // The per-block values of the dynamics stages and their running reduction.
  struct Dynamics {
    bool gate_on, comp_on, limiter_on;
    std::uint32_t hold;
    float gate_threshold, gate_closed, gate_attack, gate_release;
    float comp_threshold, slope, knee, makeup, comp_quiet, comp_attack, comp_release;
    float ceiling, limiter_release;
    float least, comp_gr;
  };
  // Follows the settings and runs the filters; true when dynamics remain to be run.
  bool prepare(const common::Dsp& settings, std::span<float> block, Dynamics& d);
  void dynamics_frame(Dynamics& d, float* frame);
  void finish(const Dynamics& d);

  struct Section {
    bool active = false;
    Biquad biquad;
  };
  struct WindowEntry {
    std::uint64_t frame;
    float gain;
  };

  void follow(const common::Dsp& settings);
  float window_min(std::uint64_t n, float need);

  std::vector<float> delay_line_;  // kLookahead stereo frames
  // Sliding minimum of the limiter's needed gain: a monotone queue in a fixed ring (at most
  // 72 entries; a power of two so that wrapping is a mask).
  static constexpr std::size_t kWindowRing = 128;
  std::array<WindowEntry, kWindowRing> window_{};
  std::size_t window_head_ = 0;
  std::size_t window_len_ = 0;
  Section hpf_, lpf_;
  std::array<Section, 4> eq_;
  std::optional<common::Dsp> applied_;
  std::uint64_t delay_pos_ = 0;
  std::uint64_t frames_seen_ = 0;
  float gate_gain_ = 1.0f;
  std::uint32_t gate_hold_ = 0;
  float comp_gr_db_ = 0.0f;
  float limiter_gain_ = 1.0f;
  float block_gr_db_ = 0.0f;
};

}  // namespace qv::audio
