// The chain, fader and meter as they were before the lanes (see reference_chain.hpp).
#include "support/reference_chain.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace qv::audio::reference {

namespace {

// The lowest level handed to the logarithm, about -180 dB. fast_log2 reads the exponent bits
// directly and needs a normal positive float, so digital silence must be lifted off zero first.
constexpr float kLevelFloor = 1e-9f;
// 20·log10(x) = kDbPerLog2 · log2(x).
constexpr float kDbPerLog2 = 6.0205999f;

// log2 of a normal positive float, to float precision (the envelopes run per frame, and the
// library call dominated the chain's cost).
inline float fast_log2(float x) {
  // Splits x into exponent and mantissa, then centres the mantissa around 1. For x = 3 the
  // exponent is 1 and m = 1.5, which is folded to 0.75 with e = 2; the series gives about -0.415,
  // so the result is 1.585.
  auto bits = std::bit_cast<std::uint32_t>(x);
  int e = static_cast<int>((bits >> 23) & 0xff) - 127;
  float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);  // [1, 2)
  if (m > 1.41421356f) {
    m *= 0.5f;
    e += 1;
  }
  const float t = (m - 1.0f) / (m + 1.0f);  // |t| < 0.172: the series converges fast
  // Estrin's scheme keeps the dependency chain short: the envelopes wait on it every frame.
  const float t2 = t * t;
  const float t4 = t2 * t2;
  const float ln = 2.0f * t * ((1.0f + t2 * (1.0f / 3)) + t4 * (1.0f / 5 + t2 * (1.0f / 7)));
  return static_cast<float>(e) + ln * 1.44269504f;
}

// 2^y for y in -126..127, to about 2e-6 relative.
inline float fast_exp2(float y) {
  // The clamp keeps n within -126..127, so the exponent addition at the end cannot run into the
  // sign bit or the infinity pattern.
  y = std::clamp(y, -126.0f, 127.0f);
  // The offset makes the value positive before the cast, because a cast truncates towards zero.
  // For y = -1.7, 126.8 becomes 126 and n = -2; a plain cast would give -1.
  const int n = static_cast<int>(y + 128.5f) - 128;            // nearest integer
  const float z = (y - static_cast<float>(n)) * 0.693147181f;  // |z| <= 0.347
  const float z2 = z * z;
  const float p = (1.0f + z) + z2 * ((0.5f + z * (1.0f / 6)) + z2 * (1.0f / 24 + z * (1.0f / 120)));
  // Adding n to the exponent field multiplies p by 2^n. A negative n works through unsigned
  // wraparound.
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(p) +
                              (static_cast<std::uint32_t>(n) << 23));
}

float to_db(float linear) { return kDbPerLog2 * fast_log2(linear); }
float from_db(float db) { return fast_exp2(db / kDbPerLog2); }

inline float compressor_curve(float over, float slope, float knee) {
  // Both sides are computed and one is chosen (no branch on the level).
  const float half = knee / 2;
  const float x = over + half;
  // Since this side is computed even for a hard knee, a zero knee is replaced by 1 to avoid
  // dividing by zero; the result is then discarded.
  const float soft = x * x * slope / (2 * (knee > 0 ? knee : 1.0f));
  const float hard = (over > 0 ? over : 0.0f) * slope;
  return (knee > 0 && over <= half && over >= -half) ? soft : hard;
}

// Sixteen bytes hold four floats: left and right use the first two lanes and the other two stay
// zero.
typedef float FloatPair __attribute__((vector_size(16)));

// Every active section on every frame, frame by frame, so the sections' recurrences overlap.
void run_sections(Biquad* const* sections, std::size_t count, float* data, std::size_t frames) {
  struct Packed {
    FloatPair b0, b1, b2, a1, a2, z1, z2;
  };
  // Room for the high-pass, the low-pass and four EQ bands; count must not exceed six.
  Packed p[6];
  for (std::size_t k = 0; k < count; ++k) {
    const Biquad& q = *sections[k];
    p[k] = {FloatPair{q.b0, q.b0, 0, 0},           FloatPair{q.b1, q.b1, 0, 0},
            FloatPair{q.b2, q.b2, 0, 0},           FloatPair{q.a1, q.a1, 0, 0},
            FloatPair{q.a2, q.a2, 0, 0},           FloatPair{q.z1_left, q.z1_right, 0, 0},
            FloatPair{q.z2_left, q.z2_right, 0, 0}};
  }
  for (std::size_t i = 0; i < frames; ++i) {
    FloatPair x{data[2 * i], data[2 * i + 1], 0, 0};
    for (std::size_t k = 0; k < count; ++k) {
      Packed& s = p[k];
      const FloatPair y = s.b0 * x + s.z1;
      // z1 takes the old z2, so it must be updated before z2 is overwritten on the next line.
      s.z1 = s.b1 * x - s.a1 * y + s.z2;
      s.z2 = s.b2 * x - s.a2 * y;
      x = y;
    }
    data[2 * i] = x[0];
    data[2 * i + 1] = x[1];
  }
  // The filter memories go back to their sections so that the next block continues where this one
  // ended.
  for (std::size_t k = 0; k < count; ++k) {
    Biquad& q = *sections[k];
    q.z1_left = p[k].z1[0];
    q.z1_right = p[k].z1[1];
    q.z2_left = p[k].z2[0];
    q.z2_right = p[k].z2[1];
  }
}

// ITU-R BS.1770 K-weighting at 48 kHz: the pre-filter (high shelf) and the RLB high-pass.
constexpr double kPreB0 = 1.53512485958697, kPreB1 = -2.69169618940638, kPreB2 = 1.19839281085285,
                 kPreA1 = -1.69065929318241, kPreA2 = 0.73248077421585;
constexpr double kRlbB0 = 1.0, kRlbB1 = -2.0, kRlbB2 = 1.0, kRlbA1 = -1.99004745483398,
                 kRlbA2 = 0.99007225036621;

// 400 ms and 3 s at 48 kHz.
constexpr std::uint64_t kMomentaryFrames = 19'200;
constexpr std::uint64_t kShortTermFrames = 144'000;

// Left and right in one vector: both channels share the coefficients.
typedef double DoublePair __attribute__((vector_size(16)));

// Turns energy summed over both channels into LUFS. A mean of 1.0 per frame reads -0.691; zero or
// NaN energy, an empty window and results below -70 all read as kMinusInfinity.
float loudness(double energy, std::uint64_t frames) {
  if (!(energy > 0) || frames == 0) return kMinusInfinity;
  const double l = -0.691 + 10.0 * std::log10(energy / static_cast<double>(frames));
  if (l < -70.0) return kMinusInfinity;
  return static_cast<float>(l);
}

}  // namespace

StripDsp::StripDsp() : delay_line_(kLookahead * 2, 0.0f) {}

// Runs when the settings differ from those last applied. Coefficients are recomputed here, while
// filter memories are reset only for a section that was off, since clearing a running filter would
// make the sound jump.
void StripDsp::follow(const common::Dsp& s) {
  auto pass = [](Section& sec, const std::optional<float>& freq, FilterKind kind) {
    if (!freq) {
      sec.active = false;
      return;
    }
    if (!sec.active) sec.biquad.clear_memories();
    sec.active = true;
    qv::audio::dsp::butterworth(sec.biquad, kind, *freq);
  };
  pass(hpf_, s.hpf, FilterKind::HighPass);
  pass(lpf_, s.lpf, FilterKind::LowPass);
  for (std::size_t i = 0; i < eq_.size(); ++i) {
    const auto& band = s.eq[i];
    auto& sec = eq_[i];
    if (!band.on) {
      sec.active = false;
      continue;
    }
    if (!sec.active) sec.biquad = Biquad{};
    sec.active = true;
    // Band kind n becomes FilterKind value n + 2, so the order of the two enums must stay in step.
    qv::audio::dsp::biquad(sec.biquad, static_cast<FilterKind>(2 + static_cast<int>(band.kind)),
                           band.freq, band.q, band.gain_db);
  }
  // Switching the limiter off empties its window and delay line; otherwise old sound would come
  // out when it is switched on again.
  if (!s.limiter.on) {
    limiter_gain_ = 1.0f;
    window_len_ = 0;
    std::fill(delay_line_.begin(), delay_line_.end(), 0.0f);
  }
  applied_ = s;
}

// Sliding minimum over the latest 72 frames. Gains in the ring rise from head to tail, so the head
// is the minimum. After needs of 0.8, 0.5 and 0.9, the 0.5 has evicted the 0.8 and stays at the
// head until it is 72 frames old.
float StripDsp::window_min(std::uint64_t n, float need) {
  // Masking replaces the modulo, which requires kWindowRing to be a power of two larger than the
  // lookahead.
  constexpr std::size_t mask = kWindowRing - 1;
  while (window_len_ > 0 && window_[(window_head_ + window_len_ - 1) & mask].gain >= need) {
    --window_len_;
  }
  window_[(window_head_ + window_len_) & mask] = {n, need};
  ++window_len_;
  while (window_len_ > 0 && window_[window_head_].frame + kLookahead <= n) {
    window_head_ = (window_head_ + 1) & mask;
    --window_len_;
  }
  return window_len_ > 0 ? window_[window_head_].gain : 1.0f;
}

// Applies changed settings, runs the filters over the block in place and fills d. Returns true
// only when dynamics_frame still has to run; false does not mean the block was left untouched.
bool StripDsp::prepare(const common::Dsp& s, std::span<float> block, Dynamics& d) {
  if (!applied_ || !(*applied_ == s)) follow(s);
  block_gr_db_ = 0.0f;
  if (!s.is_active()) return false;

  // Per-block values.
  d.gate_on = s.gate.on;
  d.comp_on = s.comp.on;
  d.limiter_on = s.limiter.on;
  d.gate_threshold = from_db(s.gate.threshold_db);
  d.gate_closed = from_db(-std::fabs(s.gate.range_db));
  // 48 frames per millisecond, so 10 ms holds for 480 frames. The cap is needed because casting an
  // out-of-range double to an integer is undefined.
  const double hold_frames = std::max(static_cast<double>(s.gate.hold_ms), 0.0) * 48.0;
  d.hold = hold_frames >= 4294967295.0 ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(hold_frames);
  d.gate_attack = qv::audio::dsp::envelope_coefficient(s.gate.attack_ms);
  d.gate_release = qv::audio::dsp::envelope_coefficient(s.gate.release_ms);
  d.comp_threshold = s.comp.threshold_db;
  // A ratio of 4 gives 0.75 dB of reduction per dB over the threshold; ratios below 1 count as 1
  // and give none.
  d.slope = 1.0f - 1.0f / std::max(s.comp.ratio, 1.0f);
  d.knee = std::max(s.comp.knee_db, 0.0f);
  d.makeup = from_db(s.comp.makeup_db);
  d.comp_attack = qv::audio::dsp::envelope_coefficient(s.comp.attack_ms);
  d.comp_release = qv::audio::dsp::envelope_coefficient(s.comp.release_ms);
  d.ceiling = from_db(std::min(s.limiter.ceiling_db, 0.0f));
  d.limiter_release = qv::audio::dsp::envelope_coefficient(s.limiter.release_ms);

  const std::size_t frames = block.size() / 2;
  if (frames == 0) return false;

  std::array<Biquad*, 6> sections{};
  std::size_t active = 0;
  if (hpf_.active) sections[active++] = &hpf_.biquad;
  if (lpf_.active) sections[active++] = &lpf_.biquad;
  for (auto& sec : eq_) {
    if (sec.active) sections[active++] = &sec.biquad;
  }
  if (active > 0) run_sections(sections.data(), active, block.data(), frames);

  if (!d.gate_on && !d.comp_on && !d.limiter_on) return false;
  d.least = 1.0f;
  d.comp_gr = comp_gr_db_;
  return true;
}

// One frame of gate, compressor and limiter. The per-frame reduction is the sum of the stages'
// dB, so its maximum over the block is the minimum of the product of their linear gains: one
// logarithm per block.
inline void StripDsp::dynamics_frame(Dynamics& d, float* frame) {
  // Written without data-dependent branches: on programme sound the comparisons flip from
  // frame to frame, and mispredictions cost more than computing both sides.
  float l = frame[0], r = frame[1];
  float product = 1.0f;
  if (d.gate_on) {
    const float p = std::max(std::fabs(l), std::fabs(r));
    const bool above = std::max(p, kLevelFloor) > d.gate_threshold;
    const bool held = gate_hold_ > 0;
    // A frame above the threshold reloads the hold; otherwise it counts down and stops at zero.
    // `held` was read before the decrement, so a hold of 2 keeps the gate open for exactly two
    // quiet frames.
    gate_hold_ = above ? d.hold : gate_hold_ - (held ? 1u : 0u);
    const float target = (above || held) ? 1.0f : d.gate_closed;
    const float k = target > gate_gain_ ? d.gate_attack : d.gate_release;
    gate_gain_ += (target - gate_gain_) * k;
    l *= gate_gain_;
    r *= gate_gain_;
    product *= std::max(gate_gain_, kLevelFloor);
  }
  if (d.comp_on) {
    const float p = std::max(std::max(std::fabs(l), std::fabs(r)), kLevelFloor);
    const float wanted = compressor_curve(to_db(p) - d.comp_threshold, d.slope, d.knee);
    const float k = wanted > d.comp_gr ? d.comp_attack : d.comp_release;
    d.comp_gr += (wanted - d.comp_gr) * k;
    const float factor = from_db(-d.comp_gr);
    l *= factor * d.makeup;
    r *= factor * d.makeup;
    // Makeup is left out, so the meter shows the reduction alone.
    product *= factor;
  }
  if (d.limiter_on) {
    const float p = std::max(std::fabs(l), std::fabs(r));
    const float need = d.ceiling / std::max(p, d.ceiling);  // C/p over the ceiling, else 1
    const std::uint64_t n = frames_seen_++;
    const float m = window_min(n, need);
    // The gain drops to the minimum at once but recovers by a fraction of the distance each frame.
    limiter_gain_ = m < limiter_gain_ ? m : limiter_gain_ + (m - limiter_gain_) * d.limiter_release;
    // The slot is read before it is overwritten, so the output is the frame from 72 frames
    // earlier.
    float* slot = &delay_line_[2 * delay_pos_];
    const float dl = slot[0], dr = slot[1];
    slot[0] = l;
    slot[1] = r;
    delay_pos_ = delay_pos_ + 1 == kLookahead ? 0 : delay_pos_ + 1;
    l = std::clamp(dl * limiter_gain_, -d.ceiling, d.ceiling);
    r = std::clamp(dr * limiter_gain_, -d.ceiling, d.ceiling);
    product *= std::max(limiter_gain_, kLevelFloor);
  }
  frame[0] = l;
  frame[1] = r;
  d.least = product < d.least ? product : d.least;  // a NaN is ignored
}

void StripDsp::update(const common::Dsp& s, std::span<float> block) {
  Dynamics d;
  if (!prepare(s, block, d)) return;
  float* data = block.data();
  for (std::size_t i = 0, n = block.size() / 2; i < n; ++i) dynamics_frame(d, data + 2 * i);
  // The compressor envelope lives in d during the loop and must be stored for the next block.
  comp_gr_db_ = d.comp_gr;
  block_gr_db_ = d.least < 1.0f ? -to_db(d.least) : 0.0f;
}

void ramp(std::span<float> b, float p, float g, float pan) {
  const std::size_t n = b.size() / 2;
  // Pan lowers only the opposite side: 0.5 gives left 0.5 and right 1.
  const float pl = std::min(1.0f - pan, 1.0f), pr = std::min(1.0f + pan, 1.0f);
  if (p == g) {
    const float l = g * pl, r = g * pr;
    for (std::size_t i = 0; i < n; ++i) b[2 * i] *= l, b[2 * i + 1] *= r;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The last frame lands on g, so a next block starting from g joins without a step. From 0 to 1
    // over four frames the gains are 0.25, 0.5, 0.75 and 1.
    const float gain = p + (g - p) * static_cast<float>(i + 1) / static_cast<float>(n);
    b[2 * i] *= gain * pl;
    b[2 * i + 1] *= gain * pr;
  }
}

// Rounds up to enough blocks for 3 s: 1024-frame blocks need 141. A block size of zero counts as
// 1.
LoudnessMeter::LoudnessMeter(std::uint64_t block_frames)
    : max_entries_((kShortTermFrames + std::max<std::uint64_t>(block_frames, 1) - 1) /
                   std::max<std::uint64_t>(block_frames, 1)) {}

void LoudnessMeter::process(std::span<const float> block) {
  const std::size_t n = block.size() / 2;
  float pl = 0, pr = 0;
  // Elements 0 and 1 of each channel's state belong to the pre-filter, 2 and 3 to the high-pass
  // that follows it.
  DoublePair z0{left_[0], right_[0]}, z1{left_[1], right_[1]}, z2{left_[2], right_[2]},
      z3{left_[3], right_[3]};
  DoublePair energy{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const float l = block[2 * i], r = block[2 * i + 1];
    const DoublePair x{l, r};
    const DoublePair v = kPreB0 * x + z0;
    z0 = kPreB1 * x - kPreA1 * v + z1;
    z1 = kPreB2 * x - kPreA2 * v;
    const DoublePair y = kRlbB0 * v + z2;
    z2 = kRlbB1 * v - kRlbA1 * y + z3;
    z3 = kRlbB2 * v - kRlbA2 * y;
    energy += y * y;
    // Peaks are taken from the unweighted input.
    pl = std::max(pl, std::fabs(l));
    pr = std::max(pr, std::fabs(r));
  }
  left_ = {z0[0], z1[0], z2[0], z3[0]};
  right_ = {z0[1], z1[1], z2[1], z3[1]};
  const double total = energy[0] + energy[1];
  if (n > 0) {
    // The peak reading falls 24 dB per second, or 0.12 dB for a 240-frame block, and rises at
    // once.
    const float fall = static_cast<float>(n) * 24.0f / 48'000.0f;
    const std::array<float, 2> p{pl, pr};
    for (std::size_t c = 0; c < 2; ++c) {
      const float now = p[c] > 1e-6f ? 20.0f * std::log10(p[c]) : kMinusInfinity;
      peak_db_[c] = std::max(now, peak_db_[c] - fall);
    }
  }
  history_.push_back({total, n});
  while (history_.size() > max_entries_) history_.pop_front();
}

// Adds whole blocks from the newest back, so it can overshoot: 19200 frames in 1024-frame blocks
// gives 19456. The true count is returned for loudness to divide by, which also covers a history
// still filling up.
std::pair<double, std::uint64_t> LoudnessMeter::window(std::uint64_t frames) const {
  double energy = 0;
  std::uint64_t count = 0;
  for (auto it = history_.rbegin(); it != history_.rend() && count < frames; ++it) {
    energy += it->energy;
    count += it->frames;
  }
  return {energy, count};
}

Meter LoudnessMeter::reading() const {
  Meter m;
  m.peak_db = peak_db_;
  const auto [em, fm] = window(kMomentaryFrames);
  const auto [es, fs] = window(kShortTermFrames);
  m.momentary_lufs = loudness(em, fm);
  m.short_term_lufs = loudness(es, fs);
  return m;
}

}  // namespace qv::audio::reference
