#include "qv/audio/strip_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/units.hpp"

namespace {

using qv::audio::StripInput;
using qv::common::AudioChunk;
using qv::common::MediaTime;

using qv::audio::testing::kMs;
constexpr MediaTime kStart = 1'000 * kMs;
using qv::audio::testing::kPi;

// A chunk of `frames` frames whose left channel counts frames from `first`, right is -left.
AudioChunk ramp(MediaTime t, std::size_t frames, float first) {
  AudioChunk c;
  c.media_time = t;
  c.samples.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    c.samples[2 * i] = first + float(i);
    c.samples[2 * i + 1] = -(first + float(i));
  }
  return c;
}

std::vector<float> read(StripInput& s, MediaTime t, std::size_t frames = 240) {
  std::vector<float> b(frames * 2, 99.0f);
  s.read(t, b);
  return b;
}

// One row of the alignment cases: two chunks, the second at an offset from where the first
// ends; what the line then holds.
struct FeedCase {
  std::string name;
  std::int64_t offset_us;      // second chunk's stamp minus the expected one
  std::uint64_t frames_after;  // frames on the line after both chunks
  double drift;                // seconds
  bool reanchored;
};

class FeedAlignment : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedAlignment, LaysTheSecondChunkOutAsExpected) {
  const auto& c = GetParam();
  StripInput s;
  s.feed(ramp(kStart, 480, 0));
  const MediaTime second = kStart + 10 * kMs + static_cast<MediaTime>(c.offset_us * 1000);
  s.feed(ramp(second, 480, 1000));
  EXPECT_EQ(s.frames(), c.frames_after);
  EXPECT_NEAR(s.drift(), c.drift, 1e-12);
  EXPECT_EQ(s.anchor(), c.reanchored ? second : kStart);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeedAlignment,
    ::testing::Values(FeedCase{"back_to_back", 0, 960, 0, false},
                      FeedCase{"small_late_error_learns_drift", 4000, 960, 0.0002, false},
                      FeedCase{"small_early_error_learns_drift", -4000, 960, -0.0002, false},
                      FeedCase{"gap_8ms_filled_with_silence", 8000, 960 + 384, 0, false},
                      FeedCase{"overlap_20ms_trimmed", -20000, 480, 0, false},
                      FeedCase{"late_by_2s_reanchors", 2'000'000, 480, 0, true},
                      FeedCase{"early_by_60ms_reanchors", -60'000, 480, 0, true}),
    [](const auto& info) { return info.param.name; });

TEST(StripInput, GapIsSilenceAndOverlapLosesTheChunkStart) {
  StripInput s;
  s.feed(ramp(kStart, 480, 0));
  s.feed(ramp(kStart + 18 * kMs, 480, 1000));  // 8 ms late: 384 silent frames
  auto b = read(s, kStart, 240 * 6);
  b.resize(2 * 1344);
  EXPECT_EQ(b[2 * 479], 479.0f);
  EXPECT_EQ(b[2 * 480], 0.0f);
  EXPECT_EQ(b[2 * 863], 0.0f);
  EXPECT_EQ(b[2 * 864], 1000.0f);

  StripInput o;
  o.feed(ramp(kStart, 1200, 0));
  o.feed(ramp(kStart + 5 * kMs, 1200, 5000));  // 20 ms early: its first 960 frames go
  auto c = read(o, kStart, 1440);
  EXPECT_EQ(c[2 * 1199], 1199.0f);
  EXPECT_EQ(c[2 * 1200], 5960.0f);
}

TEST(StripInput, BackToBackChunksReadOutUnchanged) {
  StripInput s;
  for (int k = 0; k < 11; ++k) s.feed(ramp(kStart + MediaTime(k) * 10 * kMs, 480, 480.0f * k));
  for (int k = 0; k < 20; ++k) {
    const auto b = read(s, kStart + MediaTime(k) * 5 * kMs);
    for (int i = 0; i < 240; ++i) {
      ASSERT_EQ(b[2 * i], float(240 * k + i)) << k << " " << i;
      ASSERT_EQ(b[2 * i + 1], -float(240 * k + i));
    }
  }
}

TEST(StripInput, UnanchoredReadsSilence) {
  StripInput s;
  const auto b = read(s, kStart);
  EXPECT_EQ(b, std::vector<float>(480, 0.0f));
  EXPECT_FALSE(s.anchored());
}

TEST(StripInput, SmallErrorGlidesAtHalfAPercentLargeErrorJumps) {
  for (auto [ahead_ms, jumps] : {std::pair{30, false}, std::pair{60, true}}) {
    StripInput s;
    s.feed(ramp(kStart, 48000, 0));
    read(s, kStart);  // places the position (reseek)
    // Next read asks for 30 (60) ms further than the 240 frames just read.
    const MediaTime t = kStart + 5 * kMs + MediaTime(ahead_ms) * kMs;
    const auto b = read(s, t);
    if (jumps) {
      EXPECT_EQ(b[0], 240.0f + 48.0f * ahead_ms);
      EXPECT_EQ(b[2 * 239] - b[0], 239.0f);
    } else {
      EXPECT_EQ(b[0], 240.0f);
      EXPECT_NEAR(b[2 * 239] - b[0], 239 * 1.005, 1e-3);
    }
  }
}

TEST(StripInput, GlideRunsAtTheLimitThenSettlesOnTheTarget) {
  // The line counts frames (value = frame index), fed a block ahead of the reads.
  StripInput s;
  std::uint64_t fed = 0;
  auto feed_to = [&](std::uint64_t frames) {
    for (; fed < frames; fed += 480) s.feed(ramp(kStart + fed * kMs / 48, 480, float(fed)));
  };
  feed_to(48000);
  read(s, kStart);
  // Reads ask for 30 ms (1440 frames) more than the position: 1.005 while the error is over
  // 10 ms, then ever closer to 1 as the error shrinks, and exactly 1 under half a frame.
  MediaTime t = kStart + 30 * kMs;
  std::vector<double> steps;
  for (int k = 0; k < 6000; ++k) {
    t += 5 * kMs;
    feed_to((t - kStart) * 48 / kMs + 48000);
    const auto b = read(s, t);
    steps.push_back((double(b[2 * 239]) - double(b[0])) / 239.0);
  }
  EXPECT_NEAR(steps[0], 1.005, 2e-5);
  EXPECT_NEAR(steps[500], 1.005, 2e-5);  // float values near 30 000
  EXPECT_LT(steps[1500], 1.004);
  EXPECT_GT(steps[1500], 1.0);
  EXPECT_EQ(steps.back(), 1.0);
  const auto b = read(s, t + 5 * kMs);
  EXPECT_NEAR(b[0], double((t + 5 * kMs - kStart) * 48 / kMs), 0.5);
}

TEST(StripInput, UnderrunIsSilenceAndReadingMovesOn) {
  StripInput s;
  s.feed(ramp(kStart, 300, 1));
  auto b = read(s, kStart);
  EXPECT_EQ(b[0], 1.0f);
  b = read(s, kStart + 5 * kMs);
  // Frames 240..297 are there (position + 2 < 300); the rest is silence.
  EXPECT_EQ(b[0], 241.0f);
  EXPECT_EQ(b[2 * 57], 298.0f);
  EXPECT_EQ(b[2 * 58], 0.0f);
  EXPECT_EQ(b[2 * 239], 0.0f);
  // More sound, stamped where it belongs, is read from the advanced position.
  s.feed(ramp(kStart + 300 * kMs / 48, 720, 301));
  b = read(s, kStart + 10 * kMs);
  EXPECT_EQ(b[0], 481.0f);
}

TEST(StripInput, KeepsAtMostTenSeconds) {
  StripInput s;
  for (int k = 0; k < 1200; ++k) s.feed(ramp(kStart + MediaTime(k) * 10 * kMs, 480, 0));
  EXPECT_EQ(s.frames(), StripInput::kMaxFrames);
  EXPECT_EQ(s.consumed(), 1200u * 480 - StripInput::kMaxFrames);
  EXPECT_EQ(s.position(), -double(s.consumed()));
}

// A minute of simulated time: sources of odd pace read by the mixer's 5 ms blocks. The read
// output must follow the sound's own media time (in sync) and be continuous (no clicks).
struct PaceCase {
  std::string name;
  double content_rate;            // frames of the source's content per media second, at 48 kHz
  std::size_t chunk_frames_44k1;  // 0: chunks of 480 frames at 48 kHz
  double jitter_ms;               // stamp jitter, deterministic
};

class MinuteOfSound : public ::testing::TestWithParam<PaceCase> {};

TEST_P(MinuteOfSound, StaysInSyncWithoutClicks) {
  const auto& c = GetParam();
  const double f = 441.0;  // tone of the content
  // The content's phase at content frame n; the source's stamps follow the media clock, so
  // content frame n is stamped at media time n / content_rate.
  auto content = [&](double n) { return 0.5 * std::sin(2 * kPi * f * n / 48000.0); };
  StripInput s;
  std::uint64_t produced = 0;  // content frames handed over
  std::uint64_t chunk_index = 0;
  auto chunk_end = [&](std::uint64_t k) -> std::uint64_t {
    if (c.chunk_frames_44k1 == 0) return (k + 1) * 480;
    // Chunks of 1024 frames at 44.1 kHz, resampled to 48 kHz: 1114 or 1115 frames each.
    return (k + 1) * c.chunk_frames_44k1 * 48000 / 44100;
  };
  const MediaTime delay = 60 * kMs;  // the mixer reads this far behind the stamps
  std::vector<float> block(480);
  // Continuity: a tone's second difference never exceeds A·w² (a little more when read 0.5 %
  // fast); a click (a jump or an inserted gap) breaks it by orders of magnitude.
  const double max_second_diff = 0.5 * std::pow(2 * kPi * f * 1.005 / 48000, 2) * 1.05 + 2e-5;
  double worst_click = 0, worst_offset_us = 0;
  float prev1 = 0, prev2 = 0;
  std::uint64_t compared = 0;
  // Sync: each second, the phase of the output against the tone that belongs at the read
  // times gives the time offset (unambiguous within half a period, 1.1 ms).
  double acc_sin = 0, acc_cos = 0;
  for (std::uint64_t k = 0; k < 12'000; ++k) {  // 60 s of 5 ms blocks
    const MediaTime t = kStart + k * 5 * kMs;
    // Hand over every chunk whose first frame is stamped by now + 200 ms.
    while (true) {
      const double stamp_s = double(produced) / c.content_rate;
      const double jitter = c.jitter_ms * 1e-3 * std::sin(double(chunk_index) * 2.39996);
      const auto stamp = kStart + MediaTime((stamp_s + jitter + 0.001) * 1e9);
      if (stamp > t + 200 * kMs) break;
      const std::uint64_t end = chunk_end(chunk_index);
      AudioChunk ch;
      ch.media_time = stamp;
      for (std::uint64_t n = produced; n < end; ++n) {
        const float v = float(content(double(n)));
        ch.samples.push_back(v);
        ch.samples.push_back(v);
      }
      produced = end;
      ++chunk_index;
      s.feed(std::move(ch));
    }
    const MediaTime r = t - delay;
    s.read(r, block);
    if (k < 40) continue;  // before the first sound is due
    for (int i = 0; i < 240; ++i) {
      const float x = block[2 * i];
      if (compared >= 2) {
        worst_click = std::max(worst_click, double(std::fabs(x - 2 * prev1 + prev2)));
      }
      prev2 = prev1;
      prev1 = x;
      ++compared;
      // The content phase that belongs at this read time.
      const double media_s = double(r - kStart) / 1e9 + i / 48000.0 - 0.001;
      const double phase = 2 * kPi * f * media_s * c.content_rate / 48000.0;
      acc_sin += x * std::sin(phase);
      acc_cos += x * std::cos(phase);
    }
    if (k % 200 == 199) {
      const double offset_us = std::atan2(-acc_cos, acc_sin) / (2 * kPi * f) * 1e6;
      if (k > 400) worst_offset_us = std::max(worst_offset_us, std::fabs(offset_us));
      acc_sin = acc_cos = 0;
    }
  }
  // A drifting source is followed with a small steady lag (the 0.5 % glide is proportional:
  // 100 ppm needs about 200 µs of error); lip sync needs milliseconds.
  EXPECT_LT(worst_offset_us, 300.0) << c.name;
  EXPECT_LT(worst_click, max_second_diff) << c.name;
  EXPECT_GT(compared, 11'000u * 240);
}

INSTANTIATE_TEST_SUITE_P(Pace, MinuteOfSound,
                         ::testing::Values(PaceCase{"nominal", 48000, 0, 0},
                                           PaceCase{"source_44k1_chunks", 48000, 1024, 0},
                                           PaceCase{"drift_plus_100ppm", 48000 * 1.0001, 0, 0},
                                           PaceCase{"drift_minus_100ppm", 48000 * 0.9999, 0, 0},
                                           PaceCase{"source_44k1_drifting_100ppm", 48000 * 1.0001,
                                                    1024, 0},
                                           PaceCase{"stamps_jitter_1ms", 48000, 0, 1.0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// Reading in place gives what a copying read gives, block after block, across the line's
// compactions, on a source in step (read in place) and on one drifting (read resampled).
TEST(StripInput, ReadInPlaceMatchesTheCopyingRead) {
  for (const double rate : {48000.0, 48000 * 1.0002}) {
    StripInput copying, in_place;
    std::vector<float> block(480), scratch(480);
    std::uint64_t produced = 0;
    int in_line = 0;
    for (int k = 0; k < 3000; ++k) {
      const MediaTime t = kStart + MediaTime(k) * 5 * kMs;
      while (kStart + MediaTime(double(produced) / rate * 1e9) <= t + 100 * kMs) {
        const auto stamp = kStart + MediaTime(double(produced) / rate * 1e9);
        copying.feed(ramp(stamp, 480, float(produced % 100'000)));
        in_place.feed(ramp(stamp, 480, float(produced % 100'000)));
        produced += 480;
      }
      const MediaTime r = t - 50 * kMs;
      copying.read(r, block);
      const auto view = in_place.read_view(r, scratch);
      ASSERT_EQ(view.size(), block.size());
      in_line += view.data() != scratch.data();
      for (std::size_t v = 0; v < block.size(); ++v) {
        ASSERT_EQ(view[v], block[v]) << "rate " << rate << " block " << k << " value " << v;
      }
    }
    if (rate == 48000.0) {
      EXPECT_GT(in_line, 2900) << "a source in step is read in place";
    }
  }
}

}  // namespace
