// The meter against libebur128 on EBU-style test tones made here.
#include "qv/audio/meter.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "support/units.hpp"

namespace {

using qv::audio::LoudnessMeter;
using qv::audio::Meter;

// 240 frames are 5 ms at 48 kHz. The 19200 and 4800 frames used below are 80 and 20 whole blocks,
// so each comparison falls on a block end.
constexpr std::size_t kBlock = 240;
using qv::audio::testing::kPi;

// A stereo test signal: (frame index) -> (left, right).
using Signal = std::function<std::pair<float, float>(std::uint64_t)>;

// Levels are peak amplitudes: -20 dBFS gives 0.1. At -200 or below the factor is exactly 0, not a
// tiny number, so -300 stands for a truly silent channel.
Signal tone(double freq, double dbfs_left, double dbfs_right) {
  const double al = dbfs_left <= -200 ? 0 : std::pow(10.0, dbfs_left / 20);
  const double ar = dbfs_right <= -200 ? 0 : std::pow(10.0, dbfs_right / 20);
  return [=](std::uint64_t i) {
    const double s = std::sin(2 * kPi * freq * double(i) / 48000);
    return std::pair{float(al * s), float(ar * s)};
  };
}

// Sections of `seconds` each, one signal per section.
Signal sequence(std::vector<std::pair<double, Signal>> parts) {
  return [parts](std::uint64_t i) {
    std::uint64_t start = 0;
    for (const auto& [seconds, sig] : parts) {
      const auto n = static_cast<std::uint64_t>(seconds * 48000);
      // The section gets the absolute index, not one counted from its own start, so a tone keeps
      // its phase across a step and only its level jumps.
      if (i < start + n) return sig(i);
      start += n;
    }
    return std::pair{0.0f, 0.0f};
  };
}

// Deterministic white noise at a level.
Signal noise(double dbfs) {
  const double a = std::pow(10.0, dbfs / 20);
  return [a](std::uint64_t i) {
    auto h = [](std::uint64_t x) {
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdULL;
      x ^= x >> 33;
      x *= 0xc4ceb9fe1a85ec53ULL;
      x ^= x >> 33;
      // The upper 53 bits fit a double exactly, which gives [0, 1) and then [-1, 1). The level is
      // thus the peak bound of the noise, not its RMS.
      return double(x >> 11) / double(1ULL << 53) * 2 - 1;
    };
    return std::pair{float(a * h(2 * i)), float(a * h(2 * i + 1))};
  };
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct LoudnessCase {
  std::string name;
  Signal signal;
  double seconds;
};

// Integrated loudness after BS.1770 gating, from the meter's 400 ms windows taken every 100 ms.
double gated(const std::vector<double>& block_energy_per_frame) {
  auto lufs = [](double z) { return -0.691 + 10 * std::log10(z); };
  std::vector<double> kept;
  for (double z : block_energy_per_frame) {
    // Absolute gate. Testing z > 0 first keeps silent windows away from the logarithm.
    if (z > 0 && lufs(z) > -70) kept.push_back(z);
  }
  if (kept.empty()) return -HUGE_VAL;
  double sum = 0;
  for (double z : kept) sum += z;
  // Relative gate, 10 LU under the mean energy of what passed the first gate. For 20 s at -23
  // among 10 s at -36 the mean is about -24.6, so the gate is about -34.6: the -36 windows drop
  // out and the result is near -23.
  const double relative = lufs(sum / double(kept.size())) - 10;
  double s2 = 0;
  std::size_t n2 = 0;
  for (double z : kept) {
    if (lufs(z) > relative) s2 += z, ++n2;
  }
  return n2 ? lufs(s2 / double(n2)) : -HUGE_VAL;
}

class AgainstLibebur128 : public ::testing::TestWithParam<LoudnessCase> {};

TEST_P(AgainstLibebur128, MomentaryShortTermAndIntegratedWithinATenthOfALu) {
  const auto& c = GetParam();
  ebur128_state* ref = ebur128_init(2, 48000, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
  ASSERT_NE(ref, nullptr);
  LoudnessMeter meter(kBlock);
  std::vector<float> block(kBlock * 2);
  std::vector<double> gating_blocks;
  const auto blocks = static_cast<std::uint64_t>(c.seconds * 48000 / kBlock);
  int compared = 0;
  for (std::uint64_t k = 0; k < blocks; ++k) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      const auto [l, r] = c.signal(k * kBlock + i);
      block[2 * i] = l, block[2 * i + 1] = r;
    }
    meter.process(block);
    ASSERT_EQ(ebur128_add_frames_float(ref, block.data(), kBlock), EBUR128_SUCCESS);
    const std::uint64_t done = (k + 1) * kBlock;
    if (done < 19200 || done % 4800 != 0) continue;
    // Every 100 ms once 400 ms are in: compare, and keep the window for the gating.
    const auto [energy, frames] = meter.window(19200);
    gating_blocks.push_back(energy / double(frames));
    const Meter m = meter.reading();
    double rm = 0, rs = 0;
    ebur128_loudness_momentary(ref, &rm);
    ebur128_loudness_shortterm(ref, &rs);
    // Under -70 the meter shows minus infinity while the reference may still give a number, so
    // readings near that floor are left out, with the 0.1 tolerance as margin.
    if (rm > -69.9) {
      ASSERT_NEAR(m.momentary_lufs, rm, 0.1) << "momentary at " << done;
      ++compared;
    }
    // 144000 frames are 3 s; before that the short-term window is not yet full.
    if (done >= 144000 && rs > -69.9) {
      ASSERT_NEAR(m.short_term_lufs, rs, 0.1) << "short-term at " << done;
      ++compared;
    }
  }
  double ri = 0;
  ebur128_loudness_global(ref, &ri);
  EXPECT_NEAR(gated(gating_blocks), ri, 0.1);
  // Guards against a case that passes because its readings were all skipped.
  EXPECT_GT(compared, 10);
  ebur128_destroy(&ref);
}

// The stepped cases exercise the gates. In gated_m72_m26_m20 the -72 parts fail the absolute gate,
// while -26 stays: the mean of -26 and -20 is about -22, which puts the relative gate near -32.
// The other tones check the frequency weighting away from 1 kHz.
INSTANTIATE_TEST_SUITE_P(Tones, AgainstLibebur128,
                         ::testing::Values(LoudnessCase{"sine1k_m23", tone(1000, -23, -23), 20},
                                           LoudnessCase{"sine1k_m33", tone(1000, -33, -33), 20},
                                           LoudnessCase{"steps_m36_m23_m36",
                                                        sequence({{5, tone(1000, -36, -36)},
                                                                  {20, tone(1000, -23, -23)},
                                                                  {5, tone(1000, -36, -36)}}),
                                                        30},
                                           LoudnessCase{"gated_m72_m26_m20",
                                                        sequence({{4, tone(1000, -72, -72)},
                                                                  {6, tone(1000, -26, -26)},
                                                                  {6, tone(1000, -20, -20)},
                                                                  {4, tone(1000, -72, -72)}}),
                                                        20},
                                           LoudnessCase{"sine100_m20", tone(100, -20, -20), 8},
                                           LoudnessCase{"sine5k_m20_left", tone(5000, -20, -300),
                                                        8},
                                           LoudnessCase{"sine10k_m26", tone(10000, -26, -26), 8},
                                           LoudnessCase{"noise_m30", noise(-30), 8}),
                         [](const auto& info) { return info.param.name; });

// The caller's frame index moves on with each call, so consecutive calls on one meter form one
// continuous signal. Returns the reading after the last whole block.
Meter feed(LoudnessMeter& m, const Signal& s, std::uint64_t& at, double seconds) {
  std::vector<float> block(kBlock * 2);
  const auto blocks = static_cast<std::uint64_t>(seconds * 48000 / kBlock);
  for (std::uint64_t k = 0; k < blocks; ++k) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      const auto [l, r] = s(at++);
      block[2 * i] = l, block[2 * i + 1] = r;
    }
    m.process(block);
  }
  return m.reading();
}

TEST(LoudnessMeter, SilenceReadsMinusInfinity) {
  LoudnessMeter m(kBlock);
  EXPECT_EQ(m.reading(), Meter{});
  std::uint64_t at = 0;
  EXPECT_EQ(feed(m, tone(1000, -300, -300), at, 1), Meter{});
}

TEST(LoudnessMeter, FullScaleSineReferenceValues) {
  {
    LoudnessMeter m(kBlock);
    std::uint64_t at = 0;
    // A full-scale sine has a mean square of 0.5, or -3.01 dB, and the weighting's gain at 1 kHz
    // cancels the -0.691 offset. One channel therefore reads -3, and two add up to 0. The 3.5 s
    // fill the 3 s short-term window.
    const Meter r = feed(m, tone(1000, 0, -300), at, 3.5);
    EXPECT_NEAR(r.peak_db[0], 0, 0.01);
    EXPECT_EQ(r.peak_db[1], qv::audio::kMinusInfinity);
    EXPECT_NEAR(r.momentary_lufs, -3.0, 0.05);
    EXPECT_NEAR(r.short_term_lufs, -3.0, 0.05);
  }
  {
    LoudnessMeter m(kBlock);
    std::uint64_t at = 0;
    const Meter r = feed(m, tone(1000, 0, 0), at, 3.5);
    EXPECT_NEAR(r.momentary_lufs, 0.0, 0.05);
    EXPECT_NEAR(r.short_term_lufs, 0.0, 0.05);
  }
}

TEST(LoudnessMeter, PeaksFallTwentyFourDecibelsASecond) {
  LoudnessMeter m(kBlock);
  std::uint64_t at = 0;
  feed(m, tone(1000, 0, 0), at, 0.5);
  EXPECT_NEAR(feed(m, tone(1000, -300, -300), at, 1).peak_db[0], -24, 0.05);
  // Builds on the line above: the same meter has now had two silent seconds, so the fall is 2 x 24
  // dB. Swapping the two checks would break both.
  EXPECT_NEAR(feed(m, tone(1000, -300, -300), at, 1).peak_db[1], -48, 0.05);
}

TEST(LoudnessMeter, EarlyMomentaryUsesTheBlocksThereAre) {
  LoudnessMeter m(kBlock);
  std::uint64_t at = 0;
  // 0.1 s is a quarter of the momentary window and a thirtieth of the short-term one. Dividing by
  // the full windows would read about 6 and 15 dB too low.
  const Meter r = feed(m, tone(1000, -23, -23), at, 0.1);
  EXPECT_NEAR(r.momentary_lufs, -23, 0.2);
  EXPECT_NEAR(r.short_term_lufs, -23, 0.2);
}

TEST(LoudnessMeter, SeventyLufsFloor) {
  // 1 kHz stereo at x dBFS reads about x LUFS; pick levels around the floor.
  for (auto [dbfs, shown] : {std::pair{-70.5, false}, std::pair{-69.5, true}}) {
    LoudnessMeter m(kBlock);
    std::uint64_t at = 0;
    const Meter r = feed(m, tone(1000, dbfs, dbfs), at, 1);
    if (shown) {
      EXPECT_NEAR(r.momentary_lufs, -69.5, 0.1);
    } else {
      EXPECT_EQ(r.momentary_lufs, qv::audio::kMinusInfinity);
    }
  }
}

// A history's readings as the sums over its newest blocks give them, block after block through
// several rounds of its ring: loud stretches, silence after them, blocks of another size than
// it was made for, and a block that is not finite (which leaves the windows again in time).
TEST(LoudnessHistory, ReadingsAreTheWindowsSums) {
  struct Case {
    const char* what;
    std::uint64_t made_for, frames;
    int nan_at;  // block whose energy is not finite, -1 for none
  };
  const Case cases[] = {{"mixer blocks", 240, 240, -1},
                        {"twice the size made for", 240, 480, -1},
                        {"odd size", 240, 7, -1},
                        {"a block not finite", 240, 240, 900}};
  auto lufs = [](std::pair<double, std::uint64_t> w) {
    // Written as a negated comparison so that a NaN energy also gives minus infinity.
    if (!(w.first > 0) || w.second == 0) return qv::audio::kMinusInfinity;
    const double l = -0.691 + 10.0 * std::log10(w.first / double(w.second));
    return l < -70.0 ? qv::audio::kMinusInfinity : float(l);
  };
  // Infinities have to match exactly, because their difference is NaN and would fail the tolerance
  // check.
  auto near = [](float got, float want) {
    return std::isinf(want) || std::isnan(want)
               ? got == want || (std::isnan(got) && std::isnan(want))
               : std::fabs(got - want) <= 1e-4f;
  };
  for (const auto& c : cases) {
    qv::audio::LoudnessHistory h(c.made_for);
    // With 240-frame blocks this is 10 s, more than three short-term windows of 600 blocks.
    for (int k = 0; k < 2000; ++k) {
      // Loud, then quiet by 80 dB, then silent, in stretches.
      const double per_frame = (k / 300) % 3 == 0 ? 0.1 : (k / 300) % 3 == 1 ? 1e-9 : 0.0;
      // The sine gives neighbouring blocks different energies, so a sum that is one block off
      // shows up.
      double energy = per_frame * double(c.frames) * (1 + 0.5 * std::sin(k));
      // Block 900 leaves the 600-block window at block 1500, and the remaining 500 blocks check
      // that no NaN stays behind in the sums.
      if (k == c.nan_at) energy = std::nan("");
      h.add(energy, c.frames, 0.5f, 0.5f);
      const Meter r = h.reading();
      const float momentary = lufs(h.window(19'200)), short_term = lufs(h.window(144'000));
      ASSERT_TRUE(near(r.momentary_lufs, momentary))
          << c.what << " block " << k << ": " << r.momentary_lufs << " vs " << momentary;
      ASSERT_TRUE(near(r.short_term_lufs, short_term))
          << c.what << " block " << k << ": " << r.short_term_lufs << " vs " << short_term;
    }
  }
}

}  // namespace
