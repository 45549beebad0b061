/*
 * Checks the strip's sound processing, from single formulas up to the whole chain. Filter designs
 * are held against coefficients worked out here in double precision and against a known response,
 * the dynamics against gains worked out by hand. Tests of the chain feed a StripDsp blocks of 240
 * stereo frames, which it changes in place. Its filter memories, envelopes and limiter delay carry
 * over between blocks, so several tests let it settle and then look at the last block.
 */
#include "qv/audio/dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "qv/test_support/audio.hpp"
#include "support/units.hpp"

namespace {

using qv::audio::Biquad;
using qv::audio::FilterKind;
using qv::audio::StripDsp;
using qv::common::BandKind;
using qv::common::Dsp;
namespace dsp = qv::audio::dsp;
using qv::test_support::constant;
using qv::test_support::sine;

using qv::audio::testing::kPi;

// The cookbook's coefficients computed independently in double precision.
struct Coefficients {
  double b0, b1, b2, a1, a2;
};

// Applies the limits that the design under test is expected to apply, 10 to 23,520 Hz and a Q of
// at least 0.05; otherwise the table rows outside them could not agree.
Coefficients cookbook(FilterKind kind, double f, double q, double gain_db) {
  f = std::clamp(f, 10.0, 23520.0);
  const double w0 = 2 * kPi * f / 48000, c = std::cos(w0), s = std::sin(w0);
  // A is the square root of the linear gain, because a peak's gain at its centre is A / (1 / A) =
  // A². For 6 dB, A is 1.4125 and A² is 1.995.
  const double A = std::pow(10.0, gain_db / 40), alpha = s / (2 * std::max(q, 0.05));
  const double sa = std::sqrt(A);
  double b0, b1, b2, a0, a1, a2;
  switch (kind) {
    case FilterKind::HighPass:
      b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2, a0 = 1 + alpha, a1 = -2 * c,
      a2 = 1 - alpha;
      break;
    case FilterKind::LowPass:
      b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
      break;
    case FilterKind::Peak:
      b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * c,
      a2 = 1 - alpha / A;
      break;
    case FilterKind::LowShelf:
      b0 = A * ((A + 1) - (A - 1) * c + 2 * sa * alpha);
      b1 = 2 * A * ((A - 1) - (A + 1) * c);
      b2 = A * ((A + 1) - (A - 1) * c - 2 * sa * alpha);
      a0 = (A + 1) + (A - 1) * c + 2 * sa * alpha;
      a1 = -2 * ((A - 1) + (A + 1) * c);
      a2 = (A + 1) + (A - 1) * c - 2 * sa * alpha;
      break;
    case FilterKind::HighShelf:
    default:
      b0 = A * ((A + 1) + (A - 1) * c + 2 * sa * alpha);
      b1 = -2 * A * ((A - 1) + (A + 1) * c);
      b2 = A * ((A + 1) + (A - 1) * c - 2 * sa * alpha);
      a0 = (A + 1) - (A - 1) * c + 2 * sa * alpha;
      a1 = 2 * ((A - 1) - (A + 1) * c);
      a2 = (A + 1) - (A - 1) * c - 2 * sa * alpha;
      break;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Magnitude response in dB of a section at frequency f.
double response_db(const Biquad& q, double f) {
  // z stands for one frame of delay, e^(-jw), so the sums below use its positive powers.
  const std::complex<double> z = std::polar(1.0, -2 * kPi * f / 48000);
  const auto num = double(q.b0) + double(q.b1) * z + double(q.b2) * z * z;
  const auto den = 1.0 + double(q.a1) * z + double(q.a2) * z * z;
  return 20 * std::log10(std::abs(num / den));
}

struct DesignCase {
  FilterKind kind;
  float freq, q, gain_db;
  double f_probe;      // where the response is checked
  double expected_db;  // what the response is there
};

class BiquadDesign : public ::testing::TestWithParam<DesignCase> {};

TEST_P(BiquadDesign, MatchesCookbookAndResponse) {
  const auto& c = GetParam();
  Biquad q;
  q.z1_left = 0.25f;  // designing leaves memories alone
  dsp::biquad(q, c.kind, c.freq, c.q, c.gain_db);
  EXPECT_EQ(q.z1_left, 0.25f);
  const auto ref = cookbook(c.kind, c.freq, c.q, c.gain_db);
  // The tolerance is relative for coefficients above 1 in size and absolute below, so one close to
  // zero does not ask for more than a float can give.
  EXPECT_NEAR(q.b0, ref.b0, 2e-5 * std::max(1.0, std::fabs(ref.b0)));
  EXPECT_NEAR(q.b1, ref.b1, 2e-5 * std::max(1.0, std::fabs(ref.b1)));
  EXPECT_NEAR(q.b2, ref.b2, 2e-5 * std::max(1.0, std::fabs(ref.b2)));
  EXPECT_NEAR(q.a1, ref.a1, 2e-5 * std::max(1.0, std::fabs(ref.a1)));
  EXPECT_NEAR(q.a2, ref.a2, 2e-5 * std::max(1.0, std::fabs(ref.a2)));
  EXPECT_NEAR(response_db(q, c.f_probe), c.expected_db, 0.05);
}

// -3.0103 dB is 20·log10(0.7071), the response of a pass filter at its corner when Q is 0.7071.
// The rows with corners at 5 and 30,000 Hz probe at 10 and 23,520 Hz, where the clamped corner
// must lie.
INSTANTIATE_TEST_SUITE_P(
    Table, BiquadDesign,
    ::testing::Values(
        // The centre of a peak is boosted or cut by its gain.
        DesignCase{FilterKind::Peak, 1000, 1.0f, 6, 1000, 6},
        DesignCase{FilterKind::Peak, 2500, 2.0f, -12, 2500, -12},
        DesignCase{FilterKind::Peak, 500, 1.0f, 0, 3000, 0},
        // Shelves reach their gain far from the corner and leave the other side alone.
        DesignCase{FilterKind::LowShelf, 120, 0.7f, 9, 15, 9},
        DesignCase{FilterKind::LowShelf, 120, 0.7f, 9, 12000, 0},
        DesignCase{FilterKind::HighShelf, 8000, 0.7f, -6, 23000, -6},
        DesignCase{FilterKind::HighShelf, 8000, 0.7f, -6, 50, 0},
        // Q 0 behaves as Q 0.05; frequencies are held to 10..23 520 Hz.
        DesignCase{FilterKind::Peak, 1000, 0.0f, 6, 1000, 6},
        DesignCase{FilterKind::HighPass, 5, 0.70710677f, 0, 10, -3.0103},
        DesignCase{FilterKind::LowPass, 30000, 0.70710677f, 0, 23520, -3.0103},
        DesignCase{FilterKind::HighPass, 100, 0.70710677f, 0, 100, -3.0103},
        DesignCase{FilterKind::LowPass, 5000, 0.70710677f, 0, 5000, -3.0103}));

// Exact equality fits here: a clamped argument enters the same arithmetic as the limit itself, so
// even the last bit has to agree.
TEST(Biquad, ClampsBehaveAsTheirLimits) {
  auto same = [](const Biquad& a, const Biquad& b) {
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
  };
  Biquad x, y;
  dsp::butterworth(x, FilterKind::HighPass, 5);
  dsp::butterworth(y, FilterKind::HighPass, 10);
  EXPECT_TRUE(same(x, y));
  dsp::butterworth(x, FilterKind::LowPass, 30000);
  dsp::butterworth(y, FilterKind::LowPass, 23520);
  EXPECT_TRUE(same(x, y));
  dsp::biquad(x, FilterKind::Peak, 700, 0, 3);
  dsp::biquad(y, FilterKind::Peak, 700, 0.05f, 3);
  EXPECT_TRUE(same(x, y));
  // A flat peak has equal numerator and denominator.
  dsp::biquad(x, FilterKind::Peak, 500, 1, 0);
  EXPECT_FLOAT_EQ(x.b0, 1.0f);
  EXPECT_FLOAT_EQ(x.b1, x.a1);
  EXPECT_FLOAT_EQ(x.b2, x.a2);
}

// Each section is recognised by its response. The low-pass comes second, before the equaliser
// band, although it is set last here; bands that are off add no section.
TEST(FilterChain, OneSectionPerStageThatIsOnInChainOrder) {
  Dsp d;
  EXPECT_TRUE(dsp::filter_chain(d).empty());
  d.hpf = 80;
  d.eq[2].on = true;
  d.eq[2].gain_db = 4;
  d.lpf = 12000;
  const auto chain = dsp::filter_chain(d);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_NEAR(response_db(chain[0], 80), -3.01, 0.02);
  EXPECT_NEAR(response_db(chain[1], 12000), -3.01, 0.02);
  EXPECT_NEAR(response_db(chain[2], 2500), 4, 0.02);
}

// Runs `blocks` 240-frame blocks of the generator through the chain; returns the last block.
template <class Gen>
std::vector<float> run(StripDsp& s, const Dsp& d, int blocks, Gen gen) {
  // gen gets the block number, so a sine can start at frame 240·k and go on without a phase jump.
  // s keeps its state after the call, and a second run continues where the first ended.
  std::vector<float> b;
  for (int k = 0; k < blocks; ++k) {
    b = gen(k);
    s.update(d, b);
  }
  return b;
}

TEST(StripDsp, EveryStageOffPassesBitForBit) {
  StripDsp s;
  Dsp d;
  d.gate.threshold_db = 0;  // settings of stages that are off do nothing
  auto b = sine(240, 997, 0.8);
  const auto before = b;
  s.update(d, b);
  EXPECT_EQ(b, before);
  EXPECT_EQ(s.block_gr_db(), 0.0f);
}

TEST(StripDsp, FiltersMatchTheirResponseOnASine) {
  StripDsp s;
  Dsp d;
  d.eq[1].on = true;
  d.eq[1].gain_db = -9;  // peak at 500 Hz
  // 80 blocks are 400 ms, enough for the filter's start-up to die away. The last block holds two
  // and a half periods of 500 Hz, so it contains a crest.
  const auto out = run(s, d, 80, [](int k) { return sine(240, 500, 0.5, 240 * k); });
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(20 * std::log10(peak / 0.5), -9.0, 0.1);
}

TEST(StripDsp, SectionMemoriesSurviveAnUnrelatedChange) {
  // Two identical chains; one gets a gate threshold change (gate off) mid-way. Output equal.
  StripDsp a, b;
  Dsp d;
  d.eq[0].on = true;
  d.eq[0].gain_db = 6;
  Dsp changed = d;
  changed.gate.threshold_db = -20;
  for (int k = 0; k < 10; ++k) {
    auto x = sine(240, 90, 0.3, 240 * k), y = x;
    a.update(d, x);
    // From block 5 on, b gets the changed settings. Rebuilding its sections with empty memories
    // there would cause a transient, and the exact comparison would fail at that block.
    b.update(k < 5 ? d : changed, y);
    EXPECT_EQ(x, y) << "block " << k;
  }
}

struct GateCase {
  float level;  // constant input level
  float range_db;
  float expected;  // settled gate gain
};

class GateCurve : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateCurve, SettlesOpenOrAtTheClosedGain) {
  const auto& c = GetParam();
  StripDsp s;
  Dsp d;
  d.gate.on = true;
  d.gate.threshold_db = -40;
  d.gate.range_db = c.range_db;
  // The channels have opposite signs, so a detector that added them would see silence and keep the
  // gate shut at level 0.1. 400 blocks are 2 s, which lets the release settle.
  const auto out = run(s, d, 400, [&](int) { return constant(240, c.level, -c.level); });
  EXPECT_NEAR(s.gate_gain(), c.expected, 2e-3 * c.expected);
  EXPECT_NEAR(out[0], c.level * c.expected, 2e-3 * c.level * c.expected + 1e-9);
  // An f32 envelope stalls a few ulps short of its target.
  EXPECT_NEAR(s.block_gr_db(), -20 * std::log10(c.expected), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Table, GateCurve,
                         ::testing::Values(GateCase{0.1f, 40, 1.0f},      // -20 dB: open
                                           GateCase{0.001f, 40, 0.01f},   // -60 dB: closed
                                           GateCase{0.001f, -40, 0.01f},  // sign ignored
                                           GateCase{0.001f, 20, 0.1f}, GateCase{0.0f, 60, 0.001f}));

TEST(StripDsp, GateHoldsThenReleasesWithItsTimeConstant) {
  StripDsp s;
  Dsp d;
  d.gate.on = true;
  d.gate.threshold_db = -40;
  d.gate.hold_ms = 10;  // 480 frames
  d.gate.release_ms = 50;
  run(s, d, 10, [](int) { return constant(240, 0.5f, 0.5f); });
  ASSERT_FLOAT_EQ(s.gate_gain(), 1.0f);
  // Below the threshold: 480 held frames at 1, then the release toward 0.01.
  auto quiet = [](int) { return constant(240, 1e-4f, 1e-4f); };
  // Two blocks are exactly the 480 held frames, so the gain is still 1 at their end and the third
  // block is all release.
  run(s, d, 2, quiet);
  EXPECT_FLOAT_EQ(s.gate_gain(), 1.0f);
  run(s, d, 1, quiet);
  const double k = 1 - std::exp(-1.0 / (50 * 48.0));
  // 50 ms are 2400 frames, so 240 frames leave e^-0.1 = 0.905 of the way to go and the gain ends
  // near 0.906. range_db is left at its default, taken here as a closed gain of 0.01.
  const double expected = 0.01 + (1 - 0.01) * std::pow(1 - k, 240);
  EXPECT_NEAR(s.gate_gain(), expected, 1e-4);
}

struct CompCase {
  float level_db;  // constant input level
  float ratio, knee_db, makeup_db;
  float expected_gr;  // settled reduction (threshold -20 dB)
};

class CompressorCurve : public ::testing::TestWithParam<CompCase> {};

// With attack and release of 1 ms, 100 blocks of 5 ms reach the curve itself. The makeup shows in
// the output but not in the reported reduction.
TEST_P(CompressorCurve, SettlesOnTheStaticCurve) {
  const auto& c = GetParam();
  StripDsp s;
  Dsp d;
  d.comp.on = true;
  d.comp.threshold_db = -20;
  d.comp.ratio = c.ratio;
  d.comp.knee_db = c.knee_db;
  d.comp.makeup_db = c.makeup_db;
  d.comp.attack_ms = 1;
  d.comp.release_ms = 1;
  const float x = std::pow(10.0f, c.level_db / 20);
  const auto out = run(s, d, 100, [&](int) { return constant(240, x, x); });
  EXPECT_NEAR(s.comp_gr_db(), c.expected_gr, 1e-3);
  EXPECT_NEAR(20 * std::log10(out[0] / x), c.makeup_db - c.expected_gr, 1e-3);
  EXPECT_NEAR(s.block_gr_db(), c.expected_gr, 1e-3);
}

// S is 1 - 1 / ratio, 0.75 for a ratio of 4. Inside a knee the reduction is (over + knee / 2)² · S
// / (2 · knee): at the threshold with a 6 dB knee, 9 · 0.75 / 12 = 0.5625 dB.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressorCurve,
    ::testing::Values(CompCase{-40, 4, 0, 0, 0},                   // below: nothing
                      CompCase{-8, 4, 0, 0, 12 * 0.75f},           // hard knee: over × S
                      CompCase{-8, 4, 6, 0, 12 * 0.75f},           // above the knee
                      CompCase{-20, 4, 6, 0, 9 * 0.75f / 12},      // at the threshold, in the knee
                      CompCase{-22, 2, 6, 0, 1 * 0.5f / 12},       // low end of the knee
                      CompCase{-8, 0.5f, 0, 3, 0},                 // ratio below 1: makeup only
                      CompCase{-10, 3, -4, 2, 10 * (2.0f / 3)}));  // negative knee is hard

TEST(Dynamics, CurveAndEnvelopeFormulas) {
  EXPECT_FLOAT_EQ(dsp::compressor_curve(0, 0.5f, 6), 9 * 0.5f / 12);
  // At the top of the knee both formulas give 1.5 dB, 36 · 0.5 / 12 and 3 · 0.5, so the curve has
  // no step there.
  EXPECT_FLOAT_EQ(dsp::compressor_curve(3, 0.5f, 6), 36 * 0.5f / 12);
  EXPECT_FLOAT_EQ(dsp::compressor_curve(3.1f, 0.5f, 6), 3.1f * 0.5f);
  EXPECT_FLOAT_EQ(dsp::compressor_curve(-3.1f, 0.5f, 6), 0);
  EXPECT_FLOAT_EQ(dsp::envelope_coefficient(10), 1 - std::exp(-1.0f / 480));
  // The time is held to at least 0.01 ms, or 0.48 frames, which keeps the division defined for 0
  // and the coefficient between 0 and 1 for negative times.
  EXPECT_FLOAT_EQ(dsp::envelope_coefficient(0), 1 - std::exp(-1.0f / 0.48f));
  EXPECT_FLOAT_EQ(dsp::envelope_coefficient(-5), dsp::envelope_coefficient(0.01f));
}

TEST(StripDsp, LimiterDelaysAndHoldsAnImpulseUnderTheCeiling) {
  for (bool on : {true, false}) {
    StripDsp s;
    Dsp d;
    d.limiter.on = on;
    d.eq[0].on = !on;  // keeps the chain active, flat
    std::vector<float> out;
    for (int k = 0; k < 2; ++k) {
      auto b = constant(240, 0, 0);
      if (k == 0) b[0] = b[1] = 1.0f;
      s.update(d, b);
      out.insert(out.end(), b.begin(), b.end());
    }
    std::size_t at = 0;
    float peak = 0;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
      if (std::fabs(out[2 * i]) > peak) peak = std::fabs(out[2 * i]), at = i;
    }
    if (on) {
      // The impulse leaves 72 frames (1.5 ms) later, held under a ceiling of -1 dB, or 0.891. The
      // reduction is read after the second, silent block and is still above 0, as the limiter lets
      // go gradually.
      EXPECT_EQ(at, 72u);
      EXPECT_LE(peak, std::pow(10.0f, -1.0f / 20) + 1e-6f);
      EXPECT_GT(s.block_gr_db(), 0.0f);
    } else {
      EXPECT_EQ(at, 0u);
    }
  }
}

TEST(StripDsp, LimiterTurnedOffAndOnStartsFromASilentLine) {
  StripDsp s;
  Dsp d;
  d.limiter.on = true;
  d.limiter.ceiling_db = 0;
  run(s, d, 3, [](int) { return constant(240, 0.25f, 0.25f); });
  Dsp off = d;
  off.limiter.on = false;
  off.eq[0].on = true;  // some stage on, flat
  run(s, off, 1, [](int) { return constant(240, 0.25f, 0.25f); });
  auto b = constant(240, 0.25f, 0.25f);
  s.update(d, b);
  // The old line held 0.25 as well, so only the zeros tell an emptied line from a stale one. Frame
  // 72 is the first of the new input, and under the 0 dB ceiling it keeps its level.
  for (std::size_t i = 0; i < 72; ++i) ASSERT_EQ(b[2 * i], 0.0f) << i;
  EXPECT_FLOAT_EQ(b[2 * 72], 0.25f);
}

TEST(StripDsp, BlockReductionIsTheLargestPerFrameSum) {
  // Gate closed at -20 dB plus a compressor at a settled 0 dB: the sum is the gate's.
  StripDsp s;
  Dsp d;
  d.gate.on = true;
  d.gate.threshold_db = -10;
  d.gate.range_db = 20;
  d.gate.hold_ms = 0;
  d.gate.release_ms = 0.01f;
  d.limiter.on = true;
  d.limiter.ceiling_db = -30;  // 0.0316: the closed-gate signal of 0.05 is over it
  run(s, d, 20, [](int) { return constant(240, 0.5f, 0.5f); });
  // Gate: -20 dB (0.5 -> 0.05); limiter: needs 0.0316 / 0.05 -> another 3.98 dB.
  EXPECT_NEAR(s.block_gr_db(), 20 + 20 * std::log10(0.05 / 0.031622777), 0.01);
}

// d is reset between the checks, so each bad value has to be found on its own: in a band, in a
// plain field and in a stage's time.
TEST(DspSettings, NonFiniteValuesAreFound) {
  Dsp d;
  EXPECT_TRUE(dsp::is_finite(d));
  d.eq[3].q = std::nanf("");
  EXPECT_FALSE(dsp::is_finite(d));
  d = Dsp{};
  d.hpf = INFINITY;
  EXPECT_FALSE(dsp::is_finite(d));
  d = Dsp{};
  d.limiter.release_ms = -INFINITY;
  EXPECT_FALSE(dsp::is_finite(d));
}

TEST(Gain, DecibelsWithTheSilenceFloor) {
  EXPECT_FLOAT_EQ(qv::audio::db_to_gain(0), 1.0f);
  EXPECT_NEAR(qv::audio::db_to_gain(-6), 0.501187, 1e-6);
  EXPECT_NEAR(qv::audio::db_to_gain(12), 3.981072, 1e-5);
  // -96 dB and below give exactly 0, not merely a small gain, so a fader at the bottom is silent
  // to the bit; -95.9 dB still passes sound.
  EXPECT_EQ(qv::audio::db_to_gain(-96), 0.0f);
  EXPECT_EQ(qv::audio::db_to_gain(-200), 0.0f);
  EXPECT_GT(qv::audio::db_to_gain(-95.9f), 0.0f);
}

}  // namespace
