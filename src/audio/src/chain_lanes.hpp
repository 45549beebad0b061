#pragma once
// The channel-strip chain for `L` strips side by side, one per lane, with every strip's state
// kept in lanes (structure of arrays) from block to block. Sample (frame i, channel c) of lane j
// sits at data[(2i + c)·L + j]: for one lane that is plain interleaved stereo.
//
// Each lane follows its own settings; a stage that is off in a lane leaves that lane's sound and
// state exactly as they were, so lanes with different stages on share one pass. The kernel runs
// W lanes to a vector (the machine's width), one group of W lanes after another. The qv-audio
// thread only (or the one thread that owns a StripDsp).

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "lanes.hpp"
#include "qv/audio/dsp.hpp"

namespace qv::audio {

template <std::size_t L>
class DspLanes {
 public:
  static constexpr std::size_t kLookahead = StripDsp::kLookahead;
  static constexpr std::size_t kSections = 6;  // high-pass, low-pass, four EQ bands

  DspLanes() {
    for (std::size_t j = 0; j < L; ++j) reset(j);
  }

  // A fresh chain on lane j (a new strip takes the lane).
  void reset(std::size_t j);

  // Lane j follows settings[j] (none: the lane is idle this block, its column passes and its
  // state stays). Called before the block's kernel.
  void prepare(const common::Dsp* const* settings);

  float block_gr_db(std::size_t j) const { return block_gr_[j]; }
  float gate_gain(std::size_t j) const { return gate_gain_[j]; }
  float comp_gr_db(std::size_t j) const { return comp_gr_[j]; }
  float limiter_gain(std::size_t j) const { return limiter_gain_[j]; }

  // Grows the work space to blocks of `frames`.
  void grow(std::size_t frames);

  // What the kernels (chain_kernel.inc) work on; this header's functions keep it.

  // Sections in chain order: coefficients, memories, on (-1) or off (0) per lane. An off
  // section has zero coefficients and memories, so its idle arithmetic stays at zero.
  struct Sections {
    alignas(64) float b0[kSections][L], b1[kSections][L], b2[kSections][L];
    alignas(64) float a1[kSections][L], a2[kSections][L];
    alignas(64) float z1l[kSections][L], z2l[kSections][L], z1r[kSections][L], z2r[kSections][L];
    alignas(64) std::int32_t on[kSections][L];
  } sec_{};

  // The per-block values of the dynamics, computed when the settings change.
  struct Params {
    alignas(64) std::int32_t gate_on[L], comp_on[L], limit_on[L];
    alignas(64) std::uint32_t hold[L];
    alignas(64) float gate_threshold[L], gate_closed[L], gate_attack[L], gate_release[L];
    alignas(64) float comp_threshold[L], slope[L], knee[L], half_knee[L], knee_divisor[L];
    alignas(64) float makeup[L], comp_attack[L], comp_release[L];
    alignas(64) float ceiling[L], limit_release[L];
  } par_{};

  // This block's masks: the sections and stages that are on in the lanes that run, and the lanes
  // that run.
  alignas(64) std::int32_t section_on_[kSections][L]{};
  alignas(64) std::int32_t gate_on_[L]{}, comp_on_[L]{}, limit_on_[L]{}, running_[L]{};
  bool any_gate_ = false, any_comp_ = false, any_limit_ = false;
  std::array<std::size_t, kSections> packed_{};  // sections on in some lane, in chain order
  std::size_t packed_count_ = 0;

  alignas(64) float gate_gain_[L]{};
  alignas(64) std::uint32_t gate_hold_[L]{};
  alignas(64) float comp_gr_[L]{};
  alignas(64) float limiter_gain_[L]{};
  alignas(64) float block_gr_[L]{};
  // The limiter's look-ahead: the last 72 frames it took in and the last 71 gains they needed,
  // oldest first (needed gains start at 1, the value of an empty window).
  alignas(64) float tail_[2 * kLookahead][L]{};
  alignas(64) float needs_[kLookahead - 1][L]{};

  std::array<std::optional<common::Dsp>, L> applied_;

  // Work space for one block, grown to the largest block seen, L floats a row: the look-ahead
  // line with the block after it, the needed gains likewise, each frame's gate-and-compressor
  // product, the sliding minimum and the running minima from each stretch's start; and the
  // compressor's level, wanted and applied reduction of each frame, in turn.
  lanes::Rows<L> line_, need_, product_, minimum_, heads_, level_;

 private:
  void follow(std::size_t j, const common::Dsp& s);
  void set_section(std::size_t k, std::size_t j, const Biquad* q);
};

template <std::size_t L>
void DspLanes<L>::reset(std::size_t j) {
  for (std::size_t k = 0; k < kSections; ++k) set_section(k, j, nullptr);
  gate_gain_[j] = 1.0f;
  gate_hold_[j] = 0;
  comp_gr_[j] = 0.0f;
  limiter_gain_[j] = 1.0f;
  block_gr_[j] = 0.0f;
  for (auto& f : tail_) f[j] = 0.0f;
  for (auto& n : needs_) n[j] = 1.0f;
  applied_[j].reset();
  par_.gate_on[j] = par_.comp_on[j] = par_.limit_on[j] = 0;
}

template <std::size_t L>
void DspLanes<L>::set_section(std::size_t k, std::size_t j, const Biquad* q) {
  sec_.b0[k][j] = q ? q->b0 : 0.0f;
  sec_.b1[k][j] = q ? q->b1 : 0.0f;
  sec_.b2[k][j] = q ? q->b2 : 0.0f;
  sec_.a1[k][j] = q ? q->a1 : 0.0f;
  sec_.a2[k][j] = q ? q->a2 : 0.0f;
  if (!q || !sec_.on[k][j]) {
    // Turned on from off starts from silence; turned off, the memories are not used again.
    sec_.z1l[k][j] = sec_.z2l[k][j] = sec_.z1r[k][j] = sec_.z2r[k][j] = 0.0f;
  }
  sec_.on[k][j] = q ? -1 : 0;
}

template <std::size_t L>
void DspLanes<L>::follow(std::size_t j, const common::Dsp& s) {
  auto pass = [&](std::size_t k, const std::optional<float>& freq, FilterKind kind) {
    if (!freq) return set_section(k, j, nullptr);
    Biquad q;
    dsp::butterworth(q, kind, *freq);
    set_section(k, j, &q);
  };
  pass(0, s.hpf, FilterKind::HighPass);
  pass(1, s.lpf, FilterKind::LowPass);
  for (std::size_t b = 0; b < 4; ++b) {
    const auto& band = s.eq[b];
    if (!band.on) {
      set_section(2 + b, j, nullptr);
      continue;
    }
    Biquad q;
    dsp::biquad(q, static_cast<FilterKind>(2 + static_cast<int>(band.kind)), band.freq, band.q,
                band.gain_db);
    set_section(2 + b, j, &q);
  }
  if (!s.limiter.on) {
    limiter_gain_[j] = 1.0f;
    for (auto& f : tail_) f[j] = 0.0f;
    for (auto& n : needs_) n[j] = 1.0f;
  }

  auto& p = par_;
  p.gate_on[j] = s.gate.on ? -1 : 0;
  p.comp_on[j] = s.comp.on ? -1 : 0;
  p.limit_on[j] = s.limiter.on ? -1 : 0;
  p.gate_threshold[j] = lanes::from_db1(s.gate.threshold_db);
  p.gate_closed[j] = lanes::from_db1(-std::fabs(s.gate.range_db));
  const double hold_frames = std::max(static_cast<double>(s.gate.hold_ms), 0.0) * 48.0;
  p.hold[j] = hold_frames >= 4294967295.0 ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(hold_frames);
  p.gate_attack[j] = dsp::envelope_coefficient(s.gate.attack_ms);
  p.gate_release[j] = dsp::envelope_coefficient(s.gate.release_ms);
  p.comp_threshold[j] = s.comp.threshold_db;
  p.slope[j] = 1.0f - 1.0f / std::max(s.comp.ratio, 1.0f);
  const float knee = std::max(s.comp.knee_db, 0.0f);
  p.knee[j] = knee;
  p.half_knee[j] = knee / 2;
  p.knee_divisor[j] = 2 * (knee > 0 ? knee : 1.0f);
  p.makeup[j] = lanes::from_db1(s.comp.makeup_db);
  p.comp_attack[j] = dsp::envelope_coefficient(s.comp.attack_ms);
  p.comp_release[j] = dsp::envelope_coefficient(s.comp.release_ms);
  p.ceiling[j] = lanes::from_db1(std::min(s.limiter.ceiling_db, 0.0f));
  p.limit_release[j] = dsp::envelope_coefficient(s.limiter.release_ms);
  applied_[j] = s;
}

template <std::size_t L>
void DspLanes<L>::prepare(const common::Dsp* const* settings) {
  any_gate_ = any_comp_ = any_limit_ = false;
  std::array<bool, kSections> used{};
  for (std::size_t j = 0; j < L; ++j) {
    const common::Dsp* s = settings[j];
    block_gr_[j] = 0.0f;
    if (s && (!applied_[j] || !(*applied_[j] == *s))) follow(j, *s);
    gate_on_[j] = s ? par_.gate_on[j] : 0;
    comp_on_[j] = s ? par_.comp_on[j] : 0;
    limit_on_[j] = s ? par_.limit_on[j] : 0;
    any_gate_ |= gate_on_[j] != 0;
    any_comp_ |= comp_on_[j] != 0;
    any_limit_ |= limit_on_[j] != 0;
    running_[j] = s ? -1 : 0;
    for (std::size_t k = 0; k < kSections; ++k) {
      section_on_[k][j] = s ? sec_.on[k][j] : 0;
      used[k] = used[k] || section_on_[k][j] != 0;
    }
  }
  packed_count_ = 0;
  for (std::size_t k = 0; k < kSections; ++k) {
    if (used[k]) packed_[packed_count_++] = k;
  }
}

template <std::size_t L>
void DspLanes<L>::grow(std::size_t frames) {
  if (line_.size() >= 2 * (kLookahead + frames) && level_.size() >= frames) return;
  line_.resize(2 * (kLookahead + frames));
  need_.resize(kLookahead - 1 + frames);
  product_.resize(frames);
  minimum_.resize(need_.size());
  heads_.resize(need_.size());
  level_.resize(frames);
}

// The block through every lane's chain (kernels.cpp): one lane for a StripDsp, a bank's lanes
// with the machine's best instructions or with the ones given.
void run_chain(DspLanes<1>& d, float* data, std::size_t frames);
void run_chain(DspLanes<16>& d, float* data, std::size_t frames);
void run_chain(DspLanes<16>& d, float* data, std::size_t frames, lanes::Isa isa);

}  // namespace qv::audio
