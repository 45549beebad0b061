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

  // The block through every lane's chain, W lanes to a vector; `frames` may differ from block
  // to block.
  template <std::size_t W>
  QV_LANES_INLINE void run(float* data, std::size_t frames);

  float block_gr_db(std::size_t j) const { return block_gr_[j]; }
  float gate_gain(std::size_t j) const { return gate_gain_[j]; }
  float comp_gr_db(std::size_t j) const { return comp_gr_[j]; }
  float limiter_gain(std::size_t j) const { return limiter_gain_[j]; }

 private:
  // The passes over lanes off .. off + W - 1, each for the stages that are on in any lane.
  template <std::size_t W>
  QV_LANES_INLINE void filters(float* data, std::size_t frames, std::size_t off);
  template <std::size_t W, bool Gate, bool Comp, bool Limit>
  QV_LANES_INLINE void dynamics(float* data, std::size_t frames, std::size_t off);
  template <std::size_t W>
  QV_LANES_INLINE void limit(float* data, std::size_t frames, std::size_t off);
  template <std::size_t W>
  QV_LANES_INLINE void sliding_minimum(std::size_t frames, std::size_t off);

  void follow(std::size_t j, const common::Dsp& s);
  void set_section(std::size_t k, std::size_t j, const Biquad* q);
  void grow(std::size_t frames);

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
  // product, the sliding minimum and one level of it kept aside.
  lanes::Rows<L> line_, need_, product_, minimum_, eighths_;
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
  if (line_.size() >= 2 * (kLookahead + frames)) return;
  line_.resize(2 * (kLookahead + frames));
  need_.resize(kLookahead - 1 + frames);
  product_.resize(frames);
  minimum_.resize(need_.size());
  eighths_.resize(need_.size());
}

// minimum_[i] = the least of need_[i .. i + 71], for every frame i of the block: levels of
// doubling windows (2, 4, 8, ... 64 needed gains), then 64 + 8.
template <std::size_t L>
template <std::size_t W>
QV_LANES_INLINE void DspLanes<L>::sliding_minimum(std::size_t frames, std::size_t off) {
  using F = typename lanes::Types<W>::F;
  using lanes::load;
  using lanes::store;
  using lanes::vmin;
  const std::size_t len = kLookahead - 1 + frames;
  auto m = [&](std::size_t i) { return minimum_.row(i) + off; };
  auto h = [&](std::size_t i) { return load<F>(need_.row(i) + off); };
  auto at = [&](std::size_t i) { return load<F>(m(i)); };
  for (std::size_t i = 0; i + 1 < len; ++i) store<F>(m(i), vmin<F>(h(i), h(i + 1)));
  for (std::size_t i = 0; i + 3 < len; ++i) store<F>(m(i), vmin<F>(at(i), at(i + 2)));
  for (std::size_t i = 0; i + 7 < len; ++i) store<F>(m(i), vmin<F>(at(i), at(i + 4)));
  for (std::size_t i = 0; i + 7 < len; ++i) store<F>(eighths_.row(i) + off, at(i));
  for (std::size_t i = 0; i + 15 < len; ++i) store<F>(m(i), vmin<F>(at(i), at(i + 8)));
  for (std::size_t i = 0; i + 31 < len; ++i) store<F>(m(i), vmin<F>(at(i), at(i + 16)));
  for (std::size_t i = 0; i + 63 < len; ++i) store<F>(m(i), vmin<F>(at(i), at(i + 32)));
  for (std::size_t i = 0; i < frames; ++i) {
    store<F>(m(i), vmin<F>(at(i), load<F>(eighths_.row(i + 64) + off)));
  }
}

// The filters: every section of the chain that is on in some lane, frame by frame, so the
// sections' recurrences overlap.
template <std::size_t L>
template <std::size_t W>
QV_LANES_INLINE void DspLanes<L>::filters(float* data, std::size_t frames, std::size_t off) {
  using F = typename lanes::Types<W>::F;
  using I = typename lanes::Types<W>::I;
  using lanes::load;
  using lanes::store;
  const std::size_t count = packed_count_;
  F b0[kSections], b1[kSections], b2[kSections], a1[kSections], a2[kSections];
  F z1l[kSections], z2l[kSections], z1r[kSections], z2r[kSections];
  I on[kSections];
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t k = packed_[n];
    b0[n] = load<F>(sec_.b0[k] + off);
    b1[n] = load<F>(sec_.b1[k] + off);
    b2[n] = load<F>(sec_.b2[k] + off);
    a1[n] = load<F>(sec_.a1[k] + off);
    a2[n] = load<F>(sec_.a2[k] + off);
    z1l[n] = load<F>(sec_.z1l[k] + off);
    z2l[n] = load<F>(sec_.z2l[k] + off);
    z1r[n] = load<F>(sec_.z1r[k] + off);
    z2r[n] = load<F>(sec_.z2r[k] + off);
    on[n] = load<I>(section_on_[k] + off);
  }
  for (std::size_t i = 0; i < frames; ++i) {
    float* frame = data + 2 * i * L + off;
    F l = load<F>(frame), r = load<F>(frame + L);
    for (std::size_t n = 0; n < count; ++n) {
      const F yl = b0[n] * l + z1l[n];
      z1l[n] = b1[n] * l - a1[n] * yl + z2l[n];
      z2l[n] = b2[n] * l - a2[n] * yl;
      const F yr = b0[n] * r + z1r[n];
      z1r[n] = b1[n] * r - a1[n] * yr + z2r[n];
      z2r[n] = b2[n] * r - a2[n] * yr;
      l = on[n] ? yl : l;
      r = on[n] ? yr : r;
    }
    store<F>(frame, l);
    store<F>(frame + L, r);
  }
  // Idle lanes keep the memories they had.
  const I running = load<I>(running_ + off);
  auto keep = [&](float* at, F now) { store<F>(at, running ? now : load<F>(at)); };
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t k = packed_[n];
    keep(sec_.z1l[k] + off, z1l[n]);
    keep(sec_.z2l[k] + off, z2l[n]);
    keep(sec_.z1r[k] + off, z1r[n]);
    keep(sec_.z2r[k] + off, z2r[n]);
  }
}

// Gate and compressor, written without data-dependent branches: on programme sound the
// comparisons flip from frame to frame. The per-frame reduction is the sum of the stages' dB,
// so its maximum over the block is the minimum of the product of their linear gains: one
// logarithm per block. With the limiter on, each frame's product, the gain it needs and the
// frame itself go to the limiter's rows instead.
template <std::size_t L>
template <std::size_t W, bool Gate, bool Comp, bool Limit>
QV_LANES_INLINE void DspLanes<L>::dynamics(float* data, std::size_t frames, std::size_t off) {
  using F = typename lanes::Types<W>::F;
  using I = typename lanes::Types<W>::I;
  using U = typename lanes::Types<W>::U;
  using lanes::load;
  using lanes::store;
  using lanes::vabs;
  using lanes::vmax;
  const F zero{}, one = zero + 1.0f, floor = zero + 1e-9f;
  auto f = [off](const float* a) { return load<F>(a + off); };
  const I gate_on = load<I>(gate_on_ + off), comp_on = load<I>(comp_on_ + off);
  const U hold = load<U>(par_.hold + off);
  const F gate_threshold = f(par_.gate_threshold), gate_closed = f(par_.gate_closed);
  const F gate_attack = f(par_.gate_attack), gate_release = f(par_.gate_release);
  const F comp_threshold = f(par_.comp_threshold), slope = f(par_.slope);
  const F knee = f(par_.knee), half = f(par_.half_knee);
  const F divisor = f(par_.knee_divisor), makeup = f(par_.makeup);
  const F comp_attack = f(par_.comp_attack), comp_release = f(par_.comp_release);
  const F ceiling = f(par_.ceiling);
  F gate_gain = f(gate_gain_), comp_gr = f(comp_gr_);
  U gate_hold = load<U>(gate_hold_ + off);
  F least = one;
  for (std::size_t i = 0; i < frames; ++i) {
    float* frame = data + 2 * i * L + off;
    F l = load<F>(frame), r = load<F>(frame + L);
    F product = one;
    if constexpr (Gate) {
      const F level = vmax<F>(vmax<F>(vabs<W>(l), vabs<W>(r)), floor);
      // Above the threshold: open and hold; below: held frames count down, then close.
      const U next_hold =
          level > gate_threshold ? hold : (gate_hold != 0u ? gate_hold - 1u : gate_hold);
      const F target = level > gate_threshold ? one : (gate_hold != 0u ? one : gate_closed);
      const F k = target > gate_gain ? gate_attack : gate_release;
      const F gain = gate_gain + (target - gate_gain) * k;
      gate_gain = gate_on ? gain : gate_gain;
      gate_hold = gate_on ? next_hold : gate_hold;
      l = gate_on ? l * gain : l;
      r = gate_on ? r * gain : r;
      product = gate_on ? product * vmax<F>(gain, floor) : product;
    }
    if constexpr (Comp) {
      const F p = vmax<F>(vmax<F>(vabs<W>(l), vabs<W>(r)), floor);
      const F wanted = lanes::compressor_curve<W>(lanes::to_db<W>(p) - comp_threshold, slope, knee,
                                                  half, divisor);
      const F k = wanted > comp_gr ? comp_attack : comp_release;
      const F gr = comp_gr + (wanted - comp_gr) * k;
      const F factor = lanes::from_db<W>(-gr);
      comp_gr = comp_on ? gr : comp_gr;
      l = comp_on ? l * (factor * makeup) : l;
      r = comp_on ? r * (factor * makeup) : r;
      product = comp_on ? product * factor : product;
    }
    if constexpr (Limit) {
      const F p = vmax<F>(vabs<W>(l), vabs<W>(r));
      // C/p over the ceiling, else 1.
      store<F>(need_.row(kLookahead - 1 + i) + off, ceiling / vmax<F>(p, ceiling));
      store<F>(line_.row(2 * (kLookahead + i)) + off, l);
      store<F>(line_.row(2 * (kLookahead + i) + 1) + off, r);
      store<F>(product_.row(i) + off, product);
    } else {
      store<F>(frame, l);
      store<F>(frame + L, r);
      least = product < least ? product : least;  // a NaN is ignored
    }
  }
  store<F>(gate_gain_ + off, gate_gain);
  store<U>(gate_hold_ + off, gate_hold);
  store<F>(comp_gr_ + off, comp_gr);
  if constexpr (!Limit) store<F>(block_gr_ + off, least < 1.0f ? -lanes::to_db<W>(least) : zero);
}

// The look-ahead limiter: the least gain needed over the last 72 frames, taken at once and
// released with its time constant, applied to the frame 72 frames back, then a hard clip at the
// ceiling.
template <std::size_t L>
template <std::size_t W>
QV_LANES_INLINE void DspLanes<L>::limit(float* data, std::size_t frames, std::size_t off) {
  using F = typename lanes::Types<W>::F;
  using I = typename lanes::Types<W>::I;
  using lanes::load;
  using lanes::store;
  using lanes::vmax;
  const F zero{}, one = zero + 1.0f, floor = zero + 1e-9f;
  const I limit_on = load<I>(limit_on_ + off);
  const F ceiling = load<F>(par_.ceiling + off), release = load<F>(par_.limit_release + off);
  F limiter_gain = load<F>(limiter_gain_ + off);
  F least = one;
  sliding_minimum<W>(frames, off);
  auto line = [&](std::size_t row) { return load<F>(line_.row(row) + off); };
  for (std::size_t i = 0; i < frames; ++i) {
    float* frame = data + 2 * i * L + off;
    const F m = load<F>(minimum_.row(i) + off);
    const F gain = m < limiter_gain ? m : limiter_gain + (m - limiter_gain) * release;
    limiter_gain = limit_on ? gain : limiter_gain;
    const F l = lanes::vclamp<F>(line(2 * i) * gain, -ceiling, ceiling);
    const F r = lanes::vclamp<F>(line(2 * i + 1) * gain, -ceiling, ceiling);
    store<F>(frame, limit_on ? l : line(2 * (kLookahead + i)));
    store<F>(frame + L, limit_on ? r : line(2 * (kLookahead + i) + 1));
    const F before = load<F>(product_.row(i) + off);
    const F product = limit_on ? before * vmax<F>(gain, floor) : before;
    least = product < least ? product : least;  // a NaN is ignored
  }
  for (std::size_t i = 0; i < 2 * kLookahead; ++i) {
    const F kept = load<F>(tail_[i] + off);
    store<F>(tail_[i] + off, limit_on ? line(2 * frames + i) : kept);
  }
  for (std::size_t i = 0; i + 1 < kLookahead; ++i) {
    const F kept = load<F>(needs_[i] + off);
    store<F>(needs_[i] + off, limit_on ? load<F>(need_.row(frames + i) + off) : kept);
  }
  store<F>(limiter_gain_ + off, limiter_gain);
  store<F>(block_gr_ + off, least < 1.0f ? -lanes::to_db<W>(least) : zero);
}

template <std::size_t L>
template <std::size_t W>
QV_LANES_INLINE void DspLanes<L>::run(float* data, std::size_t frames) {
  static_assert(L % W == 0);
  const int which = (any_gate_ ? 4 : 0) | (any_comp_ ? 2 : 0) | (any_limit_ ? 1 : 0);
  if (which == 0 && packed_count_ == 0) return;  // every lane passes unchanged
  if (any_limit_) {
    grow(frames);
    // The look-ahead line and the needed gains start with what the last block left.
    std::copy(&tail_[0][0], &tail_[0][0] + 2 * kLookahead * L, line_.row(0));
    std::copy(&needs_[0][0], &needs_[0][0] + (kLookahead - 1) * L, need_.row(0));
  }
  for (std::size_t off = 0; off < L; off += W) {
    if (packed_count_ > 0) filters<W>(data, frames, off);
    switch (which) {
      case 1:
        dynamics<W, false, false, true>(data, frames, off);
        break;
      case 2:
        dynamics<W, false, true, false>(data, frames, off);
        break;
      case 3:
        dynamics<W, false, true, true>(data, frames, off);
        break;
      case 4:
        dynamics<W, true, false, false>(data, frames, off);
        break;
      case 5:
        dynamics<W, true, false, true>(data, frames, off);
        break;
      case 6:
        dynamics<W, true, true, false>(data, frames, off);
        break;
      case 7:
        dynamics<W, true, true, true>(data, frames, off);
        break;
      default:
        break;
    }
    if (any_limit_) limit<W>(data, frames, off);
  }
}

}  // namespace qv::audio
