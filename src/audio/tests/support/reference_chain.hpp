#pragma once
// The strip chain, the fader ramp and the loudness meter as they were written one strip at a
// time, before the mixer ran strips in lanes. Kept unchanged as the oracle of the lane code: the
// mixer's sound and meters must match these to within float rounding.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "qv/audio/dsp.hpp"
#include "qv/audio/meter.hpp"

namespace qv::audio::reference {

class StripDsp {
 public:
  static constexpr std::size_t kLookahead = 72;

  StripDsp();
  void update(const common::Dsp& settings, std::span<float> block);
  float block_gr_db() const { return block_gr_db_; }
  float gate_gain() const { return gate_gain_; }
  float comp_gr_db() const { return comp_gr_db_; }
  float limiter_gain() const { return limiter_gain_; }

 private:
  struct Dynamics {
    bool gate_on, comp_on, limiter_on;
    std::uint32_t hold;
    float gate_threshold, gate_closed, gate_attack, gate_release;
    float comp_threshold, slope, knee, makeup, comp_attack, comp_release;
    float ceiling, limiter_release;
    float least, comp_gr;
  };
  struct Section {
    bool active = false;
    Biquad biquad;
  };
  struct WindowEntry {
    std::uint64_t frame;
    float gain;
  };
  bool prepare(const common::Dsp& settings, std::span<float> block, Dynamics& d);
  void dynamics_frame(Dynamics& d, float* frame);
  void follow(const common::Dsp& settings);
  float window_min(std::uint64_t n, float need);

  std::vector<float> delay_line_;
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

// The fader: frame i of n times p + (g - p)(i + 1)/n, with the pan law.
void ramp(std::span<float> b, float p, float g, float pan);

class LoudnessMeter {
 public:
  explicit LoudnessMeter(std::uint64_t block_frames);
  void process(std::span<const float> block);
  Meter reading() const;

 private:
  struct History {
    double energy;
    std::uint64_t frames;
  };
  std::pair<double, std::uint64_t> window(std::uint64_t frames) const;
  std::deque<History> history_;
  std::array<double, 4> left_{};
  std::array<double, 4> right_{};
  std::array<float, 2> peak_db_{kMinusInfinity, kMinusInfinity};
  std::size_t max_entries_;
};

}  // namespace qv::audio::reference
