/*
 * Turns filter and envelope settings into coefficients for 48 kHz audio, and runs the processing
 * chain of a single strip. The biquad builders share one frequency clamp and one normalising step.
 * StripDsp holds its state in a one-lane DspLanes: update loads the settings, then processes the
 * block in place, and the getters read that lane.
 */
#include "qv/audio/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "chain_lanes.hpp"

namespace qv::audio {

namespace {

constexpr float kTwoPi = 6.2831855f;
struct Trig {
  float c, s;
};

Trig trig_of(float freq) {
  // The upper limit is 0.49 of the sample rate, so w0 stays between 0 and pi and the sine stays
  // positive. 1000 Hz gives w0 = 0.131.
  const float f = std::clamp(freq, 10.0f, 23'520.0f);
  const float w0 = f * kTwoPi / 48'000.0f;
  return {std::cos(w0), std::sin(w0)};
}

void store(Biquad& t, float b0, float b1, float b2, float a0, float a1, float a2) {
  // Dividing by a0 scales the leading feedback coefficient to 1, so it need not be stored.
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
  // The negated comparison also sends NaN to 0, along with -96 dB and below.
  if (!(db > -96.0f)) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

namespace dsp {

void biquad(Biquad& t, FilterKind kind, float freq, float q, float gain_db) {
  const auto [c, s] = trig_of(freq);
  // Dividing by 40 makes a the square root of the linear gain. Peak multiplies alpha by a on top
  // and divides it by a below, so its centre gain is a * a: +6 dB gives a = 1.41 and a gain of
  // about 2.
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
  // Equals the alpha of biquad for a q of 0.7071.
  pass_filter(t, kind, c, s / 1.4142135f);
}

std::vector<Biquad> filter_chain(const common::Dsp& d) {
  std::vector<Biquad> out;
  if (d.hpf) butterworth(out.emplace_back(), FilterKind::HighPass, *d.hpf);
  if (d.lpf) butterworth(out.emplace_back(), FilterKind::LowPass, *d.lpf);
  for (const auto& band : d.eq) {
    if (!band.on) continue;
    // FilterKind must hold the band kinds from value 2 up, in the order of band.kind; reordering
    // either enum would select the wrong filter.
    biquad(out.emplace_back(), static_cast<FilterKind>(2 + static_cast<int>(band.kind)), band.freq,
           band.q, band.gain_db);
  }
  return out;
}

float envelope_coefficient(float ms) {
  // There are 48 samples in a millisecond, so 10 ms spans 480 samples and gives about 0.0021. The
  // floor avoids dividing by zero.
  return 1.0f - std::exp(-1.0f / (std::max(ms, 0.01f) * 48.0f));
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
  for (float v :
       {g.threshold_db, g.range_db, g.attack_ms, g.hold_ms, g.release_ms, c.threshold_db, c.ratio,
        c.attack_ms, c.release_ms, c.knee_db, c.makeup_db, l.ceiling_db, l.release_ms}) {
    if (!finite(v)) return false;
  }
  return true;
}

}  // namespace dsp

StripDsp::StripDsp() : lanes_(std::make_unique<DspLanes<1>>()) {}
StripDsp::~StripDsp() = default;
StripDsp::StripDsp(StripDsp&&) noexcept = default;
StripDsp& StripDsp::operator=(StripDsp&&) noexcept = default;

void StripDsp::update(const common::Dsp& s, std::span<float> block) {
  const common::Dsp* settings = &s;
  // prepare takes an array of settings pointers; with one lane, the address of a single pointer
  // serves.
  lanes_->prepare(&settings);
  run_chain(*lanes_, block.data(), block.size() / 2);
}

float StripDsp::block_gr_db() const { return lanes_->block_gr_db(0); }
float StripDsp::gate_gain() const { return lanes_->gate_gain(0); }
float StripDsp::comp_gr_db() const { return lanes_->comp_gr_db(0); }
float StripDsp::limiter_gain() const { return lanes_->limiter_gain(0); }

}  // namespace qv::audio
