/*
 * Checks frame-rate, frame-grid, video-format and timecode arithmetic against literal nanosecond
 * counts and labels, so a rounding change of a single nanosecond shows up. The table of rates
 * feeds the FrameRate and FrameGrid tests, where a grid turns frame numbers into start times and
 * back. The timecode tests build on that same grid: they take the start of a frame counted from a
 * UTC midnight and ask for its label, so they depend on the grid's rounding too. Most inputs are
 * fixed, but a few tests read the live clock, and the last one changes the process's time zone and
 * then restores it.
 */
#include "qv/common/format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "qv/platform/clock.hpp"

namespace {

using namespace qv::common;

constexpr std::uint64_t kNs = 1'000'000'000;
constexpr std::uint64_t kDayNs = 86'400 * kNs;
// A UTC midnight: day 19 800 since 1970.
constexpr std::uint64_t kMidnight = 19'800 * kDayNs;

// One rate with its rounded frame length and the start offsets that the grid tests add to their
// own epoch.
struct RateCase {
  std::uint32_t num, den;
  std::int64_t period;
  std::uint64_t starts[5];  // frames 0..4 from the epoch
};
// Offsets are the exact quotient rounded up, not multiples of the rounded period. At 30000/1001
// frame 3 starts at 100,100,000 ns, while three periods of 33,366,667 would give 100,100,001.
const RateCase kRates[] = {
    {50, 1, 20'000'000, {0, 20'000'000, 40'000'000, 60'000'000, 80'000'000}},
    {30000, 1001, 33'366'667, {0, 33'366'667, 66'733'334, 100'100'000, 133'466'667}},
    {60000, 1001, 16'683'334, {0, 16'683'334, 33'366'667, 50'050'000, 66'733'334}},
    {60, 1, 16'666'667, {0, 16'666'667, 33'333'334, 50'000'000, 66'666'667}},
};

TEST(FrameRate, FrameDurationIsRoundedUpToTheNanosecond) {
  for (const auto& c : kRates)
    EXPECT_EQ(FrameRate(c.num, c.den).frame_duration().count(), c.period) << c.num << "/" << c.den;
  // 1001/24000 s is 41,708,333.33 ns, which goes up to 41,708,334 although the fraction is below
  // one half.
  EXPECT_EQ(FrameRate(24000, 1001).frame_duration().count(), 41'708'334);
  EXPECT_EQ(FrameRate(25, 2).frame_duration().count(), 80'000'000);
}

// Equality compares the two numbers as given, not the ratio: 120000/2002 has the value of
// 60000/1001 but is a different rate. The interlace test below relies on this.
TEST(FrameRate, KeepsItsNumbersUnreduced) {
  const FrameRate r(120000, 2002);
  EXPECT_EQ(r.num, 120000u);
  EXPECT_EQ(r.den, 2002u);
  EXPECT_NE(r, FrameRate(60000, 1001));
}

// A death test runs the statement in a child process and matches its error output, so the abort
// does not end the test run.
TEST(FrameRateDeathTest, ZeroIsAProgramError) {
  EXPECT_DEATH(FrameRate(0, 1), "assertion failed: num > 0 && den > 0");
  EXPECT_DEATH(FrameRate(25, 0), "assertion failed: num > 0 && den > 0");
}

TEST(FrameGrid, StartTimesAreExactWithoutAccumulatedRounding) {
  // The epoch is no multiple of the periods, so the expected values hold only if the offset is
  // rounded first and the epoch added afterwards.
  const MediaTime epoch = 1'234'567'890'123;
  for (const auto& c : kRates) {
    const FrameGrid grid{epoch, FrameRate(c.num, c.den)};
    for (std::uint64_t n = 0; n < 5; ++n) {
      EXPECT_EQ(grid.time_of(n), epoch + c.starts[n]) << c.num << "/" << c.den << " frame " << n;
      // duration_of(n) is the length of the first n frames, not of frame n, so it equals the start
      // offset and is 0 for n = 0.
      EXPECT_EQ(grid.duration_of(n).count(), static_cast<std::int64_t>(c.starts[n]));
    }
  }
  // A whole number of periods lands exactly on the second: 30000 frames of 30000/1001 are 1001 s.
  EXPECT_EQ((FrameGrid{0, FrameRate(30000, 1001)}.time_of(30000)), 1001 * kNs);
  // 6,000,000 frames are 100 times 60000, so 100 times 1001 s. Adding up the rounded period, 2/3
  // ns too long, would end 4 ms late.
  EXPECT_EQ((FrameGrid{7, FrameRate(60000, 1001)}.time_of(6'000'000)), 7 + 100'100 * kNs);
  EXPECT_EQ((FrameGrid{0, FrameRate(60, 1)}.time_of(3 * 1'000'000)), 50'000 * kNs);
}

TEST(FrameGridDeathTest, StartPastSixtyFourBitsIsAProgramError) {
  // Frame 0 adds nothing and still fits, while frame 1 adds 20,000,000 ns to an epoch only 10 ns
  // below the maximum.
  const FrameGrid grid{std::numeric_limits<MediaTime>::max() - 10, FrameRate(50, 1)};
  EXPECT_EQ(grid.time_of(0), std::numeric_limits<MediaTime>::max() - 10);
  EXPECT_DEATH(grid.time_of(1), "media time overflow");
}

// A frame owns the half-open span from its start to the next start. Since starts are rounded up,
// frame_at has to undo that rounding exactly, or a start time would be given to the frame before.
TEST(FrameGrid, FrameIsCurrentFromItsStartUpToTheNext) {
  const MediaTime epoch = 5'000'000'000;
  for (const auto& c : kRates) {
    const FrameGrid grid{epoch, FrameRate(c.num, c.den)};
    for (std::uint64_t k = 0; k < 2000; ++k) {
      ASSERT_EQ(grid.frame_at(grid.time_of(k)), k) << c.num << "/" << c.den;
      // One nanosecond before the next start is the last instant of frame k.
      ASSERT_EQ(grid.frame_at(grid.time_of(k + 1) - 1), k) << c.num << "/" << c.den;
    }
    // Times before the epoch clamp to frame 0 instead of wrapping round in unsigned subtraction,
    // so a result of 0 does not prove that the epoch has passed.
    EXPECT_EQ(grid.frame_at(epoch - 1), 0u);
    EXPECT_EQ(grid.frame_at(0), 0u);
  }
}

TEST(FrameGrid, FrameNowBeforeTheEpochIsZero) {
  const FrameGrid future{time::media_now() + 3600 * kNs, FrameRate(50, 1)};
  EXPECT_EQ(future.frame_now(), 0u);
  // The clock moves on between the two reads, so the bound is loose: 1000 frames at 50/1 leave 20
  // s for a slow machine.
  const FrameGrid past{time::media_now() - 1, FrameRate(50, 1)};
  EXPECT_LT(past.frame_now(), 1000u);
}

TEST(FrameGrid, AlignedEpochsSitOnTheGridFromMediaTimeZero) {
  // The time and mode are passed in, so the expected epochs can be literals. For 60/1, now is
  // 0.123456789 s into a second: frame 7 starts at 0.116666667 and frame 8 at 0.133333334, so
  // frame 7 is the epoch.
  const MediaTime now = 1'700'000'037'123'456'789;  // TAI-like
  struct Case {
    std::uint32_t num, den;
    MediaTime epoch;
  };
  const Case cases[] = {
      {50, 1, 1'700'000'037'120'000'000},
      {30000, 1001, 1'700'000'037'102'033'334},
      {60000, 1001, 1'700'000'037'118'716'667},
      {60, 1, 1'700'000'037'116'666'667},
  };
  for (const auto& c : cases) {
    const auto grid = FrameGrid::aligned_epoch_at(now, TimingMode::Aligned, c.num, c.den);
    EXPECT_EQ(grid.epoch, c.epoch) << c.num << "/" << c.den;
    EXPECT_EQ(grid.rate, FrameRate(c.num, c.den));
    // Free-run grids start where the clock is.
    EXPECT_EQ(FrameGrid::aligned_epoch_at(now, TimingMode::FreeRun, c.num, c.den).epoch, now);
  }
}

TEST(FrameGrid, AlignedEpochsAreMultiplesOfThePeriodAndNeverLaterThanNow) {
  const FrameGrid absolute5994{0, FrameRate(60000, 1001)};
  MediaTime now = 1'700'000'000'000'000'000;
  for (int i = 0; i < 1000; ++i) {
    // The growing extra step moves now to a different place within the frame period on each pass.
    now += 7'777'777'777 + static_cast<MediaTime>(i) * 1'013;
    const auto g50 = FrameGrid::aligned_epoch_at(now, TimingMode::Aligned, 50, 1);
    EXPECT_EQ(g50.epoch % 20'000'000, 0u);
    EXPECT_LE(g50.epoch, now);
    // With the check above, this pins the epoch to the latest multiple of 20 ms that is not after
    // now.
    EXPECT_GT(g50.epoch + 20'000'000, now);
    EXPECT_EQ(FrameGrid::aligned_epoch_at(now, TimingMode::Aligned, 25, 1).epoch % 40'000'000, 0u);
    // 60/1 repeats its rounding every three frames (50 ms).
    const auto in_block =
        FrameGrid::aligned_epoch_at(now, TimingMode::Aligned, 60, 1).epoch % 50'000'000;
    EXPECT_TRUE(in_block == 0 || in_block == 16'666'667 || in_block == 33'333'334) << in_block;

    // Grids made at different moments tick on the absolute grid, to within the 1 ns that
    // rounding from a later epoch can add.
    const auto g = FrameGrid::aligned_epoch_at(now, TimingMode::Aligned, 60000, 1001);
    const std::uint64_t k = absolute5994.frame_at(now);
    // The aligned epoch is the start of the frame that is current at now on a grid counted from
    // zero.
    EXPECT_EQ(g.epoch, absolute5994.time_of(k));
    EXPECT_LE(g.epoch, now);
    for (std::uint64_t n : {1ull, 2ull, 3ull, 1000ull, 123'457ull}) {
      // The unsigned difference may wrap, and the cast turns that into a small negative number. A
      // difference of 1 arises from rounding twice: with k = 1 and n = 1, 16,683,334 twice is
      // 33,366,668, against 33,366,667 for frame 2 rounded once.
      const auto diff = static_cast<std::int64_t>(g.time_of(n) - absolute5994.time_of(k + n));
      EXPECT_LE(std::abs(diff), 1) << n;
    }
  }
}

TEST(FrameGrid, AlignedEpochReadsTheClockInFreeRun) {
  const MediaTime before = time::media_now();
  const auto grid = FrameGrid::aligned_epoch(30000, 1001);
  // The bounds around the epoch hold only in this mode, because an aligned epoch could lie before
  // the first clock reading.
  EXPECT_EQ(time::timing(), TimingMode::FreeRun);
  EXPECT_GE(grid.epoch, before);
  EXPECT_LE(grid.epoch, time::media_now());
}

TEST(VideoFormat, DefaultIs1080p50) {
  const VideoFormat f;
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1080u);
  EXPECT_EQ(f.rate, FrameRate(50, 1));
  EXPECT_FALSE(f.interlaced);
  EXPECT_FALSE(f.coded_width);
  EXPECT_EQ(f.to_string(), "1080p50");
}

// For interlaced formats the stored rate counts fields. An even numerator is halved, 50/1 to 25/1,
// and an odd one doubles the denominator, 25/1 to 25/2. Equality is on unreduced numbers, so the
// form of the result matters.
TEST(VideoFormat, FrameRateHalvesTheFieldRateWhenInterlaced) {
  struct Case {
    FrameRate rate;
    bool interlaced;
    FrameRate want;
  };
  const Case cases[] = {
      {{50, 1}, true, {25, 1}},  {{60000, 1001}, true, {30000, 1001}},
      {{25, 1}, true, {25, 2}},  {{60, 1}, true, {30, 1}},
      {{50, 1}, false, {50, 1}}, {{60000, 1001}, false, {60000, 1001}},
  };
  for (const auto& c : cases) {
    VideoFormat f;
    f.rate = c.rate;
    f.interlaced = c.interlaced;
    EXPECT_EQ(f.frame_rate(), c.want) << f.to_string();
  }
}

// Size, orientation and rate must all fit. 120000/2002 is refused although its value equals the
// accepted 60000/1001, and 1080x1920 is refused although 1920x1080 is accepted.
TEST(VideoFormat, InterlaceOnlyWhereBroadcastHasIt) {
  struct Case {
    std::uint32_t w, h;
    FrameRate rate;
    bool allowed;
  };
  const Case cases[] = {
      {1920, 1080, {50, 1}, true},         {1920, 1080, {60000, 1001}, true},
      {1920, 1080, {60, 1}, true},         {1440, 1080, {50, 1}, true},
      {1024, 576, {50, 1}, true},          {720, 480, {60000, 1001}, true},
      {1280, 720, {50, 1}, false},         {1920, 1080, {25, 1}, false},
      {1920, 1080, {120000, 2002}, false}, {1920, 1080, {30000, 1001}, false},
      {576, 576, {50, 1}, false},          {1080, 1920, {50, 1}, false},
  };
  for (const auto& c : cases) {
    VideoFormat f;
    f.width = c.w;
    f.height = c.h;
    f.rate = c.rate;
    f.interlaced = true;
    // A coded width on the 576-line cases lets the comparison below show that sanitised keeps it.
    f.coded_width = c.h == 576 ? std::optional<std::uint32_t>(720) : std::nullopt;
    EXPECT_EQ(f.interlace_allowed(), c.allowed) << c.w << "x" << c.h << " " << c.rate.to_string();
    const VideoFormat s = f.sanitised();
    EXPECT_EQ(s.interlaced, c.allowed);
    VideoFormat rest = s;
    // Putting the flag back makes the two formats comparable, so a change to another compared
    // member would fail here.
    rest.interlaced = true;
    EXPECT_EQ(rest, f) << "sanitised changes only the interlace flag";

    f.interlaced = false;
    EXPECT_EQ(f.sanitised(), f) << "progressive formats stay as they are";
  }
}

// The ratio follows the picture's nominal shape, not the bare width over the coded width. For
// 854x480 that is 16/9 times 480/720, or 32/27, while 854/720 would reduce to 427/360.
TEST(VideoFormat, PixelAspectOfAnamorphicStandardDefinition) {
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint32_t> coded;
    std::pair<std::uint32_t, std::uint32_t> want;
  };
  const Case cases[] = {
      {1024, 576, 720, {64, 45}},
      {768, 576, 720, {16, 15}},
      {854, 480, 720, {32, 27}},
      {640, 480, 720, {8, 9}},
      {1920, 1080, std::nullopt, {1, 1}},
      {0, 0, 0, {1, 1}},  // a degenerate saved format must not divide by zero
  };
  for (const auto& c : cases) {
    VideoFormat f;
    f.width = c.w;
    f.height = c.h;
    f.coded_width = c.coded;
    EXPECT_EQ(f.pixel_aspect(), c.want) << c.w << "x" << c.h;
  }
}

TEST(TextForms, RatesFormatsTimecodesAndPixelLayouts) {
  // Whole rates print without decimals and others with two, so 24000/1001, about 23.976, becomes
  // 23.98 and 25/2 keeps its trailing zero.
  const std::pair<FrameRate, const char*> rates[] = {
      {{50, 1}, "50"},          {{60, 1}, "60"},          {{60000, 1001}, "59.94"},
      {{30000, 1001}, "29.97"}, {{24000, 1001}, "23.98"}, {{25, 2}, "12.50"},
  };
  for (const auto& [r, text] : rates) {
    EXPECT_EQ(r.to_string(), text);
    EXPECT_EQ(fmt::format("{}", r), text);
  }

  const auto format = [](std::uint32_t w, std::uint32_t h, FrameRate r, bool i,
                         std::optional<std::uint32_t> coded = std::nullopt) {
    VideoFormat f;
    f.width = w;
    f.height = h;
    f.rate = r;
    f.interlaced = i;
    f.coded_width = coded;
    return f.to_string();
  };
  EXPECT_EQ(format(1920, 1080, {50, 1}, false), "1080p50");
  EXPECT_EQ(format(1920, 1080, {50, 1}, true), "1080i50");
  EXPECT_EQ(format(1280, 720, {60000, 1001}, false), "720p59.94");
  // A coded width adds the display shape to the text, and the number after the i is the field
  // rate, not the frame rate.
  EXPECT_EQ(format(1024, 576, {50, 1}, true, 720), "576i50 16:9");
  EXPECT_EQ(format(640, 480, {60000, 1001}, true, 720), "480i59.94 4:3");

  EXPECT_EQ((Timecode{10, 4, 59, 12, 25, false}.to_string()), "10:04:59:12");
  // A semicolon before the frames marks drop-frame.
  EXPECT_EQ((Timecode{10, 4, 59, 28, 30, true}.to_string()), "10:04:59;28");
  EXPECT_EQ((Timecode{0, 0, 0, 0, 25, false}.to_string()), "00:00:00:00");
  EXPECT_EQ(fmt::format("{}", Timecode{1, 2, 3, 4, 60, true}), "01:02:03;04");

  const std::pair<PixelFormat, const char*> layouts[] = {
      {PixelFormat::Rgba8, "RGBA"}, {PixelFormat::Bgra8, "BGRA"}, {PixelFormat::Nv12, "NV12"},
      {PixelFormat::I420, "I420"},  {PixelFormat::Uyvy, "UYVY"},  {PixelFormat::Yuy2, "YUY2"},
  };
  for (const auto& [p, text] : layouts) {
    EXPECT_EQ(to_string(p), text);
    EXPECT_EQ(fmt::format("{}", p), text);
  }
}

// The start of real frame f of the UTC day at num/den.
std::uint64_t frame_start(std::uint64_t f, std::uint32_t num, std::uint32_t den) {
  return FrameGrid{kMidnight, FrameRate(num, den)}.time_of(f);
}

Timecode tc_of_frame(std::uint64_t f, std::uint32_t num, std::uint32_t den) {
  // The last argument is the zone offset in seconds, here zero for UTC.
  return Timecode::from_utc(frame_start(f, num, den), num, den, 0);
}

// Drop-frame skips 2 labels at 30 and 4 at 60 in each minute not divisible by ten. Ten minutes at
// 30 thus hold 18,000 - 9 * 2 = 17,982 frames, and that frame number reads 00:10:00;00. 24000/1001
// is fractional too but skips none.
TEST(Timecode, DropFrameLabels) {
  struct Case {
    std::uint32_t num, den;
    std::uint64_t frame;
    const char* text;
  };
  const Case cases[] = {
      {30000, 1001, 0, "00:00:00;00"},      {30000, 1001, 1799, "00:00:59;29"},
      {30000, 1001, 1800, "00:01:00;02"},   {30000, 1001, 17'982, "00:10:00;00"},
      {30000, 1001, 17'981, "00:09:59;29"}, {60000, 1001, 3599, "00:00:59;59"},
      {60000, 1001, 3600, "00:01:00;04"},   {60000, 1001, 35'964, "00:10:00;00"},
      {25, 1, 90'000, "01:00:00:00"},       {24000, 1001, 24 * 60, "00:01:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tc_of_frame(c.frame, c.num, c.den).to_string(), c.text) << c.num << " " << c.frame;

  // fps is the nominal whole rate used for counting labels, not the real rate.
  EXPECT_EQ(tc_of_frame(5, 30000, 1001).fps, 30u);
  EXPECT_EQ(tc_of_frame(5, 60000, 1001).fps, 60u);
  EXPECT_FALSE(tc_of_frame(5, 25, 1).drop_frame);
  EXPECT_FALSE(tc_of_frame(5, 24000, 1001).drop_frame);
  EXPECT_EQ(tc_of_frame(5, 24000, 1001).fps, 24u);
  EXPECT_FALSE(tc_of_frame(5, 60, 1).drop_frame);
}

// The label after `t`, skipping the numbers drop-frame leaves out.
Timecode next_label(Timecode t) {
  if (++t.frames == t.fps) {
    t.frames = 0;
    if (++t.seconds == 60) {
      t.seconds = 0;
      if (++t.minutes == 60) {
        t.minutes = 0;
        t.hours = (t.hours + 1) % 24;
      }
    }
  }
  // fps / 15 gives the 2 or 4 skipped numbers. After 00:00:59;29 the carry yields 00:01:00;00,
  // which this moves on to ;02.
  if (t.drop_frame && t.seconds == 0 && t.minutes % 10 != 0 && t.frames < t.fps / 15)
    t.frames = t.fps / 15;
  return t;
}

TEST(Timecode, DropFrameSweepNeitherRepeatsNorSkipsALabel) {
  for (const std::uint32_t num : {30000u, 60000u}) {
    const std::uint64_t fps = num / 1000;
    // Drop-frame labels cover 144 ten-minute blocks a day; the day's last real frames (the
    // fraction of a block left over) wrap to the first labels of the next day.
    const std::uint64_t labelled = 144 * (fps * 600 - 9 * (fps / 15));
    // At 30000/1001 there are 2,589,408 labels for about 2,589,410.6 real frames a day.
    Timecode prev = tc_of_frame(0, num, 1001);
    ASSERT_TRUE(prev.drop_frame);
    std::uint64_t dropped = 0;
    for (std::uint64_t f = 1; f < labelled; ++f) {
      const Timecode t = tc_of_frame(f, num, 1001);
      const Timecode want = next_label(prev);
      ASSERT_EQ(t, want) << num << " frame " << f << ": " << t.to_string() << " after "
                         << prev.to_string();
      // An ordinary carry such as 29 to 0 satisfies the modulo and is not counted, but 29 to 2 is.
      if (want.frames != (prev.frames + 1) % prev.fps) ++dropped;
      prev = t;
    }
    EXPECT_EQ(prev.to_string(), num == 30000 ? "23:59:59;29" : "23:59:59;59");
    EXPECT_EQ(dropped, 24u * 54u) << "one skip in every minute not divisible by ten";
    EXPECT_EQ(tc_of_frame(labelled, num, 1001).to_string(), "00:00:00;00");
  }
}

TEST(Timecode, NonDropSweepCountsEveryFrame) {
  for (const auto& [num, den] :
       {std::pair{25u, 1u}, std::pair{50u, 1u}, std::pair{24000u, 1001u}}) {
    Timecode prev = tc_of_frame(0, num, den);
    // One hour of labels, enough to cross each second and minute carry.
    for (std::uint64_t f = 1; f < 3600u * prev.fps; ++f) {
      const Timecode t = tc_of_frame(f, num, den);
      ASSERT_EQ(t, next_label(prev)) << num << "/" << den << " frame " << f;
      prev = t;
    }
  }
}

TEST(Timecode, LocalMidnightIsHourZeroWhateverTheOffsetSign) {
  for (const std::int32_t offset : {0, 3600, 19'800, 50'400, -18'000, -34'200, -43'200}) {
    // Local midnight is offset seconds before the UTC midnight.
    const i128 local_midnight = static_cast<i128>(kMidnight) - i128{offset} * kNs;
    // The offset is widened to i128 before it is multiplied, since a negative one would wrap in
    // unsigned arithmetic. One millisecond is still inside frame 0.
    const Timecode just_after = Timecode::from_utc(local_midnight + 1'000'000, 25, 1, offset);
    EXPECT_EQ(just_after.to_string(), "00:00:00:00") << offset;
    const Timecode just_before = Timecode::from_utc(local_midnight - 1, 25, 1, offset);
    EXPECT_EQ(just_before.to_string(), "23:59:59:24") << offset;
    // 40 ms lies between the starts of frame 1 and frame 2, at about 33.4 and 66.7 ms.
    const Timecode drop = Timecode::from_utc(local_midnight + 40'000'000, 30000, 1001, offset);
    EXPECT_EQ(drop.to_string(), "00:00:00;01") << offset;
  }
  // Before 1970 the time of day is still the non-negative remainder.
  EXPECT_EQ(Timecode::from_utc(-1'000'000'000, 25, 1, 0).to_string(), "23:59:59:00");
}

TEST(Timecode, TimeOfDayUsesTheLocalZone) {
  const char* old = std::getenv("TZ");
  // The text is copied because a later setenv may invalidate the pointer; after that, old serves
  // only as a flag that the variable was set.
  const std::string saved = old ? old : "";
  MediaTimeline& tl = time::timeline();
  // The midnight after the next is at least a day ahead, so shifting it by a few hours still
  // leaves it in the future.
  const i128 next_utc_midnight =
      (static_cast<i128>(qv::platform::utc_ns()) / kDayNs + 2) * static_cast<i128>(kDayNs);
  // POSIX zone strings count westward as positive, so QVT-3 is three hours ahead of UTC.
  for (const auto& [zone, offset] :
       {std::pair{"QVT-3", 3 * 3600}, std::pair{"QVT+5", -5 * 3600}, std::pair{"UTC0", 0}}) {
    setenv("TZ", zone, 1);
    tzset();
    const i128 utc = next_utc_midnight - i128{offset} * kNs + 2'000'000;
    // Inverts the timeline's mapping from its two start readings, which the next line confirms.
    const MediaTime media = static_cast<MediaTime>(utc - tl.utc_at_start() + tl.media_at_start());
    ASSERT_EQ(time::media_to_utc(media), utc);
    EXPECT_EQ(Timecode::time_of_day(media, 25, 1).to_string(), "00:00:00:00") << zone;
    // With an offset of zero the label shows UTC: local midnight at +3 h is hour 21, and at -5 h
    // it is hour 5.
    EXPECT_EQ(Timecode::from_media(media, 25, 1, 0).hours, (24 - offset / 3600) % 24) << zone;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // The C library has to read the restored variable again, or later tests in the process would
  // keep the last zone of the loop.
  tzset();
}

}  // namespace
