#include "qv/audio/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::audio {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kLevelFloor = 1e-9f;
// 20·log10(x) = kDbPerLog2 · log2(x); log2 and exp2 are the cheaper library calls.
constexpr float kDbPerLog2 = 6.0205999f;

float to_db(float linear) { return kDbPerLog2 * std::log2(linear); }
float from_db(float db) { return std::exp2(db / kDbPerLog2); }

struct Trig {
  float c, s;
};

Trig trig_of(float freq) {
  const float f = std::clamp(freq, 10.0f, 23'520.0f);
  const float w0 = f * kTwoPi / 48'000.0f;
  return {std::cos(w0), std::sin(w0)};
}

void store(Biquad& t, float b0, float b1, float b2, float a0, float a1, float a2) {
  t.b0 = b0 / a0;
  t.b1 = b1 / a0;
  t.b2 = b2 / a0;
  t.a1 = a1 / a0;
  t.a2 = a2 / a0;
}

void pass_filter(Biquad& t, FilterKind kind, float c, float alpha) {
  if (kind == FilterKind::HighPass) {
    store(t, (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
  } else {
    store(t, (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
  }
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

float db_to_gain(float db) {
  if (!(db > -96.0f)) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

namespace dsp {

void biquad(Biquad& t, FilterKind kind, float freq, float q, float gain_db) {
  const auto [c, s] = trig_of(freq);
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float alpha = s / (2.0f * std::max(q, 0.05f));
  const float sa = std::sqrt(a);
  switch (kind) {
    case FilterKind::HighPass:
    case FilterKind::LowPass:
      pass_filter(t, kind, c, alpha);
      break;
    case FilterKind::Peak:
      store(t, 1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
      break;
    case FilterKind::LowShelf:
      store(t, a * ((a + 1) - (a - 1) * c + 2 * sa * alpha), 2 * a * ((a - 1) - (a + 1) * c),
            a * ((a + 1) - (a - 1) * c - 2 * sa * alpha), (a + 1) + (a - 1) * c + 2 * sa * alpha,
            -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - 2 * sa * alpha);
      break;
    case FilterKind::HighShelf:
      store(t, a * ((a + 1) + (a - 1) * c + 2 * sa * alpha), -2 * a * ((a - 1) + (a + 1) * c),
            a * ((a + 1) + (a - 1) * c - 2 * sa * alpha), (a + 1) - (a - 1) * c + 2 * sa * alpha,
            2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - 2 * sa * alpha);
      break;
  }
}

void butterworth(Biquad& t, FilterKind kind, float freq) {
  const auto [c, s] = trig_of(freq);
  pass_filter(t, kind, c, s / 1.4142135f);
}

std::vector<Biquad> filter_chain(const common::Dsp& d) {
  std::vector<Biquad> out;
  if (d.hpf) butterworth(out.emplace_back(), FilterKind::HighPass, *d.hpf);
  if (d.lpf) butterworth(out.emplace_back(), FilterKind::LowPass, *d.lpf);
  for (const auto& band : d.eq) {
    if (!band.on) continue;
    biquad(out.emplace_back(), static_cast<FilterKind>(2 + static_cast<int>(band.kind)), band.freq,
           band.q, band.gain_db);
  }
  return out;
}

float envelope_coefficient(float ms) {
  return 1.0f - std::exp(-1.0f / (std::max(ms, 0.01f) * 48.0f));
}

float compressor_curve(float over, float slope, float knee) {
  if (knee > 0 && std::fabs(over) <= knee / 2) {
    const float x = over + knee / 2;
    return x * x * slope / (2 * knee);
  }
  if (over > 0) return over * slope;
  return 0.0f;
}

bool is_finite(const common::Dsp& d) {
  if (d.hpf && !finite(*d.hpf)) return false;
  if (d.lpf && !finite(*d.lpf)) return false;
  for (const auto& b : d.eq) {
    if (!finite(b.freq) || !finite(b.gain_db) || !finite(b.q)) return false;
  }
  const auto& g = d.gate;
  const auto& c = d.comp;
  const auto& l = d.limiter;
  for (float v : {g.threshold_db, g.range_db, g.attack_ms, g.hold_ms, g.release_ms, c.threshold_db,
                  c.ratio, c.attack_ms, c.release_ms, c.knee_db, c.makeup_db, l.ceiling_db,
                  l.release_ms}) {
    if (!finite(v)) return false;
  }
  return true;
}

}  // namespace dsp

StripDsp::StripDsp() : delay_line_(kLookahead * 2, 0.0f) {}

void StripDsp::follow(const common::Dsp& s) {
  auto pass = [](Section& sec, const std::optional<float>& freq, FilterKind kind) {
    if (!freq) {
      sec.active = false;
      return;
    }
    if (!sec.active) sec.biquad.clear_memories();
    sec.active = true;
    dsp::butterworth(sec.biquad, kind, *freq);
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
    dsp::biquad(sec.biquad, static_cast<FilterKind>(2 + static_cast<int>(band.kind)), band.freq,
                band.q, band.gain_db);
  }
  if (!s.limiter.on) {
    limiter_gain_ = 1.0f;
    window_len_ = 0;
    std::fill(delay_line_.begin(), delay_line_.end(), 0.0f);
  }
  applied_ = s;
}

float StripDsp::window_min(std::uint64_t n, float need) {
  constexpr std::size_t cap = kLookahead + 1;
  while (window_len_ > 0 && window_[(window_head_ + window_len_ - 1) % cap].gain >= need) {
    --window_len_;
  }
  window_[(window_head_ + window_len_) % cap] = {n, need};
  ++window_len_;
  while (window_len_ > 0 && window_[window_head_].frame + kLookahead <= n) {
    window_head_ = (window_head_ + 1) % cap;
    --window_len_;
  }
  return window_len_ > 0 ? window_[window_head_].gain : 1.0f;
}

void StripDsp::update(const common::Dsp& s, std::span<float> block) {
  if (!applied_ || !(*applied_ == s)) follow(s);
  block_gr_db_ = 0.0f;
  if (!s.is_active()) return;

  // Per-block values.
  const float gate_threshold = from_db(s.gate.threshold_db);
  const float gate_closed = from_db(-std::fabs(s.gate.range_db));
  const double hold_frames = std::max(static_cast<double>(s.gate.hold_ms), 0.0) * 48.0;
  const std::uint32_t hold =
      hold_frames >= 4294967295.0 ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(hold_frames);
  const float gate_attack = dsp::envelope_coefficient(s.gate.attack_ms);
  const float gate_release = dsp::envelope_coefficient(s.gate.release_ms);
  const float comp_threshold = s.comp.threshold_db;
  const float slope = 1.0f - 1.0f / std::max(s.comp.ratio, 1.0f);
  const float knee = std::max(s.comp.knee_db, 0.0f);
  const float makeup = from_db(s.comp.makeup_db);
  // Below this level the wanted reduction is 0, so the level in dB is not needed.
  const float comp_quiet = from_db(comp_threshold - (knee > 0 ? knee / 2 : 0.0f));
  const float comp_attack = dsp::envelope_coefficient(s.comp.attack_ms);
  const float comp_release = dsp::envelope_coefficient(s.comp.release_ms);
  const float ceiling = from_db(std::min(s.limiter.ceiling_db, 0.0f));
  const float limiter_release = dsp::envelope_coefficient(s.limiter.release_ms);

  const std::size_t frames = block.size() / 2;
  if (frames == 0) return;

  std::array<Biquad*, 6> sections{};
  std::size_t active = 0;
  if (hpf_.active) sections[active++] = &hpf_.biquad;
  if (lpf_.active) sections[active++] = &lpf_.biquad;
  for (auto& sec : eq_) {
    if (sec.active) sections[active++] = &sec.biquad;
  }

  float* data = block.data();
  // Filters run section by section over the block, keeping each section's state in registers.
  for (std::size_t k = 0; k < active; ++k) {
    Biquad& q = *sections[k];
    const float b0 = q.b0, b1 = q.b1, b2 = q.b2, a1 = q.a1, a2 = q.a2;
    float zl1 = q.z1_left, zl2 = q.z2_left, zr1 = q.z1_right, zr2 = q.z2_right;
    for (std::size_t i = 0; i < frames; ++i) {
      data[2 * i] = Biquad::run(data[2 * i], zl1, zl2, b0, b1, b2, a1, a2);
      data[2 * i + 1] = Biquad::run(data[2 * i + 1], zr1, zr2, b0, b1, b2, a1, a2);
    }
    q.z1_left = zl1;
    q.z2_left = zl2;
    q.z1_right = zr1;
    q.z2_right = zr2;
  }

  const bool gate_on = s.gate.on, comp_on = s.comp.on, limiter_on = s.limiter.on;
  if (!gate_on && !comp_on && !limiter_on) return;

  // The per-frame reduction is the sum of the stages' dB, so its maximum over the block is
  // the minimum of the product of their linear gains: one logarithm per block.
  float least = 1.0f;
  float comp_gr = comp_gr_db_;
  float comp_factor = from_db(-comp_gr);
  float comp_factor_of = comp_gr;
  for (std::size_t i = 0; i < frames; ++i) {
    float l = data[2 * i], r = data[2 * i + 1];
    float product = 1.0f;
    if (gate_on) {
      const float p = std::max(std::fabs(l), std::fabs(r));
      float target;
      if (std::max(p, kLevelFloor) > gate_threshold) {
        gate_hold_ = hold;
        target = 1.0f;
      } else if (gate_hold_ > 0) {
        --gate_hold_;
        target = 1.0f;
      } else {
        target = gate_closed;
      }
      const float k = target > gate_gain_ ? gate_attack : gate_release;
      gate_gain_ += (target - gate_gain_) * k;
      l *= gate_gain_;
      r *= gate_gain_;
      product *= std::max(gate_gain_, kLevelFloor);
    }
    if (comp_on) {
      const float p = std::max(std::max(std::fabs(l), std::fabs(r)), kLevelFloor);
      float wanted = 0.0f;
      if (p >= comp_quiet) wanted = dsp::compressor_curve(to_db(p) - comp_threshold, slope, knee);
      const float k = wanted > comp_gr ? comp_attack : comp_release;
      comp_gr += (wanted - comp_gr) * k;
      if (comp_gr != comp_factor_of) {
        comp_factor = from_db(-comp_gr);
        comp_factor_of = comp_gr;
      }
      l *= comp_factor * makeup;
      r *= comp_factor * makeup;
      product *= comp_factor;
    }
    if (limiter_on) {
      const float p = std::max(std::fabs(l), std::fabs(r));
      const float need = p > ceiling ? ceiling / p : 1.0f;
      const std::uint64_t n = frames_seen_++;
      const float m = window_min(n, need);
      if (m < limiter_gain_) {
        limiter_gain_ = m;
      } else {
        limiter_gain_ += (m - limiter_gain_) * limiter_release;
      }
      float* slot = &delay_line_[2 * delay_pos_];
      const float dl = slot[0], dr = slot[1];
      slot[0] = l;
      slot[1] = r;
      delay_pos_ = (delay_pos_ + 1) % kLookahead;
      l = std::clamp(dl * limiter_gain_, -ceiling, ceiling);
      r = std::clamp(dr * limiter_gain_, -ceiling, ceiling);
      product *= std::max(limiter_gain_, kLevelFloor);
    }
    data[2 * i] = l;
    data[2 * i + 1] = r;
    if (product < least) least = product;  // a NaN is ignored
  }
  comp_gr_db_ = comp_gr;
  block_gr_db_ = least < 1.0f ? -to_db(least) : 0.0f;
}

}  // namespace qv::audio
