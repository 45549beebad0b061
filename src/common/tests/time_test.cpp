/*
 * Checks a media clock at three levels: a timeline fed by hand-moved clocks, the discipline that
 * steers it and logs, and the process-wide functions on the real clock. The first two levels share
 * a pattern: build a timeline from fake readings, advance the fakes, shift UTC or TAI to create an
 * error, then step and compare error, slew and media value. An error is target minus media time,
 * so a positive one speeds the clock up. The process-wide mode is fixed once, and a mere read
 * fixes it at FreeRun, so the tests that choose a mode run in child processes and report through
 * exit codes. Parsing of the test step, media arithmetic, sleeping and id generation are checked
 * alongside.
 */
#include "qv/common/time.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "qv/platform/clock.hpp"
#include "qv/platform/log.hpp"

namespace {

using namespace qv::common;
using namespace std::chrono_literals;

// Nanoseconds in a second, kept signed so that products with negative offsets stay negative until
// they are deliberately cast to an unsigned clock reading.
constexpr std::int64_t kNs = 1'000'000'000;
constexpr MediaTime kMax = std::numeric_limits<MediaTime>::max();

// Platform clocks the test moves by hand: the monotonic reading, UTC and TAI advance together
// unless a test shifts one of them.
struct FakeClocks {
  // The instant and the counter both start at 1000 s, so the same moment has the same nanosecond
  // value in either and results can be compared directly.
  Instant now = Instant(1'000 * 1s);
  std::uint64_t mono = 1'000ull * kNs;
  std::uint64_t utc = 1'700'000'000ull * kNs;
  std::int64_t tai_minus_utc = 0;

  void advance(Duration d) {
    now += d;
    mono += static_cast<std::uint64_t>(d.count());
    utc += static_cast<std::uint64_t>(d.count());
  }

  // The closures hold a pointer to this object, so it must stay in place and outlive whatever
  // reads through them; in return, a later change to a field shows at the next reading. TAI is
  // computed in unsigned arithmetic, where a negative tai_minus_utc wraps round to the right lower
  // value.
  Clocks clocks() {
    return Clocks{[this] { return now; }, [this] { return mono; }, [this] { return utc; },
                  [this] { return utc + tai_minus_utc; }};
  }
};

class TimelineTest : public ::testing::Test {
 protected:
  FakeClocks fake;
};

TEST_F(TimelineTest, FreeRunFollowsTheMonotonicCounter) {
  MediaTimeline tl(TimingMode::FreeRun, fake.clocks());
  EXPECT_EQ(tl.media_at_start(), fake.mono);
  EXPECT_EQ(tl.media_at(fake.now), fake.mono);
  EXPECT_EQ(tl.media_at(fake.now + 1234ns), fake.mono + 1234);
  EXPECT_EQ(tl.media_from_mono(fake.mono + 5 * kNs), fake.mono + 5 * kNs);
  EXPECT_EQ(tl.media_to_utc(tl.media_at_start()), static_cast<i128>(fake.utc));
  // With tai_minus_utc at 0 the timeline has no offset to learn from, so it falls back to 37 s and
  // reports false for "from the kernel".
  EXPECT_EQ(tl.media_to_tai(tl.media_at_start()), static_cast<i128>(fake.utc) + 37 * i128{kNs});
  EXPECT_EQ(tl.tai_offset(), std::pair(std::int64_t{37}, false));
  // Before the counter's zero the media time is 0, not a wrapped huge number.
  EXPECT_EQ(tl.media_at(fake.now - 2000s), 0u);
  EXPECT_EQ(tl.media_from_mono(0), 0u);
}

TEST_F(TimelineTest, AlignedIsTaiFromUtcAndTheOffset) {
  struct Case {
    std::int64_t tai_minus_utc;
    std::int64_t offset;
    bool from_kernel;
  };
  // The offset is TAI minus UTC rounded to whole seconds, and a result that is not positive gives
  // the fallback of 37. So 36.5 s rounds to 37 and counts as the kernel's, while 0.4 s rounds to 0
  // and gives 37 marked as not from the kernel.
  const Case cases[] = {
      {0, 37, false},  // the kernel has no offset: CLOCK_TAI = UTC
      {37 * kNs, 37, true},
      {37 * kNs + 400'000'000, 37, true},
      {36 * kNs + 500'000'000, 37, true},  // halves away from zero
      {40 * kNs - 1, 40, true},
      {400'000'000, 37, false},
      {-3 * kNs, 37, false},
  };
  for (const auto& c : cases) {
    fake.tai_minus_utc = c.tai_minus_utc;
    MediaTimeline tl(TimingMode::Aligned, fake.clocks());
    EXPECT_EQ(tl.tai_offset(), std::pair(c.offset, c.from_kernel)) << c.tai_minus_utc;
    // In aligned mode the media time is itself TAI: it starts at UTC plus the offset, media_to_tai
    // returns it unchanged, and media_to_utc takes the offset off again.
    const MediaTime m = tl.media_at_start();
    EXPECT_EQ(m, fake.utc + static_cast<std::uint64_t>(c.offset * kNs));
    EXPECT_EQ(tl.media_to_tai(m), static_cast<i128>(m));
    EXPECT_EQ(tl.media_to_utc(m), static_cast<i128>(m) - i128{c.offset} * kNs);
  }
}

TEST_F(TimelineTest, ReverseReadsMatchTheForwardLine) {
  MediaTimeline tl(TimingMode::Aligned, fake.clocks());
  fake.advance(250ms);
  fake.utc += 5'000'000;  // slew at the limit so the line has a rate other than 1
  ASSERT_EQ(tl.discipline_step(fake.clocks(), {}).slew_ppb, 200'000);
  for (const Duration d :
       {Duration(0), Duration(1), Duration(999'999), Duration(3s), Duration(600s), Duration(-2s)}) {
    // Both directions round to whole nanoseconds once the rate is not 1, so a round trip may miss
    // by up to 2 ns. The forward reads from an instant and from the counter must agree exactly,
    // because the two fakes started equal and moved together.
    const Instant t = fake.now + d;
    const MediaTime m = tl.media_at(t);
    EXPECT_LE(std::chrono::abs(tl.instant_for(m) - t), 2ns) << d.count();
    const auto mono = static_cast<std::int64_t>(fake.mono) + d.count();
    EXPECT_LE(std::abs(static_cast<std::int64_t>(tl.instant_at(m)) - mono), 2) << d.count();
    EXPECT_EQ(tl.media_from_mono(static_cast<std::uint64_t>(mono)), m) << d.count();
  }
  // At 200'000 ppb one second of real time yields 200'000 ns extra, that is 1'000'200'000 ns of
  // media time.
  EXPECT_EQ(tl.media_at(fake.now + 1s) - tl.media_at(fake.now),
            static_cast<MediaTime>(kNs + 200'000));
}

TEST_F(TimelineTest, ReadingsFromOutsideSaturateInsteadOfAborting) {
  MediaTimeline aligned(TimingMode::Aligned, fake.clocks());
  // A source's "no time" stamp (all ones) lies far past what 64 bits of TAI can hold.
  EXPECT_EQ(aligned.media_from_mono(kMax), kMax);
  // Media time 0 lies about 1.7e18 ns before the start, but the counter stands at only 1e12, so
  // the true answer would be negative and is held at 0.
  EXPECT_EQ(aligned.instant_at(0), 0u);
  // The distance from the start to kMax is about 1.67e19 ns, more than a signed 64-bit nanosecond
  // count can hold, so the result falls back to the base instant.
  EXPECT_EQ(aligned.instant_for(kMax), aligned.base());
  MediaTimeline free(TimingMode::FreeRun, fake.clocks());
  EXPECT_EQ(free.media_from_mono(0), 0u);
  EXPECT_EQ(free.instant_at(kMax), kMax);
}

struct SlewCase {
  std::int64_t error_ns;
  std::int64_t slew_ppb;
};

TEST_F(TimelineTest, DisciplineSlewHasADeadBandAGainOfATenthAndALimit) {
  // Below 2'000 ns the slew is 0; from there it is a tenth of the error in ppb, cut towards zero,
  // and held within 200'000 either way. So 2'009 gives 200, -123'456 gives -12'345, and 5'000'000
  // would give 500'000 but stops at the limit.
  const SlewCase cases[] = {
      {0, 0},
      {1'500, 0},
      {1'999, 0},
      {-1'999, 0},
      {2'000, 200},
      {-2'000, -200},
      {2'009, 200},
      {50'000, 5'000},
      {-123'456, -12'345},
      {1'000'000, 100'000},
      {2'000'000, 200'000},
      {5'000'000, 200'000},
      {-5'000'000, -200'000},
      {1'000'000'000, 200'000},
  };
  for (const auto& c : cases) {
    // Fresh clocks and a fresh timeline for each case: a slew left over from the case before would
    // change the error that the next step measures.
    FakeClocks f;
    MediaTimeline tl(TimingMode::Aligned, f.clocks());
    f.advance(250ms);
    f.utc += static_cast<std::uint64_t>(c.error_ns);  // wraps like the clock would for negatives
    const auto step = tl.discipline_step(f.clocks(), {});
    EXPECT_EQ(step.error_ns, c.error_ns);
    EXPECT_EQ(step.slew_ppb, c.slew_ppb) << c.error_ns;
  }
}

TEST_F(TimelineTest, ReanchoringKeepsTheValueAndChangesOnlyTheRate) {
  MediaTimeline tl(TimingMode::Aligned, fake.clocks());
  // The errors build on what the previous slew left over. The first step sees 5'000'000 and slews
  // at the limit, which works off 50'000 in 250 ms; the second shift of -5'000'000 then leaves an
  // error of -50'000 and a slew of -5'000.
  const std::int64_t errors[] = {5'000'000, -5'000'000, 30'000, 0, -7'000'000};
  for (const std::int64_t e : errors) {
    fake.advance(250ms);
    fake.utc += static_cast<std::uint64_t>(e);
    // Read after the clocks have moved but before the step, so the same instant is evaluated on
    // the old line and on the new one; equality means the re-anchor changed the slope without a
    // jump.
    const MediaTime before = tl.media_at(fake.now);
    const auto step = tl.discipline_step(fake.clocks(), {});
    EXPECT_EQ(tl.media_at(fake.now), before) << "re-anchor stepped the clock, error " << e;
    const auto per_second = static_cast<std::int64_t>(tl.media_at(fake.now + 1s) - before);
    EXPECT_EQ(per_second, kNs + step.slew_ppb);
  }
}

TEST(TestClockStep, ParsesSecondsColonMilliseconds) {
  struct Case {
    const char* text;
    double after;
    std::int64_t step_ns;
  };
  // The first number is seconds, the second milliseconds with fractions, so 0.05 becomes 50'000
  // ns. A step of nan is accepted as present but amounts to 0.
  const Case good[] = {
      {"2:0.05", 2, 50'000},       {"30:500", 30, 500'000'000}, {"10:-250", 10, -250'000'000},
      {"+1.5:+2", 1.5, 2'000'000}, {"0:1e3", 0, 1'000'000'000}, {"5:nan", 5, 0},
  };
  for (const auto& c : good) {
    const auto s = TestClockStep::parse(c.text);
    EXPECT_TRUE(s.present) << c.text;
    EXPECT_EQ(s.after_secs, c.after) << c.text;
    EXPECT_EQ(static_cast<std::int64_t>(s.step_ns), c.step_ns) << c.text;
  }
  // Huge steps saturate instead of wrapping.
  EXPECT_GT(TestClockStep::parse("1:1e40").step_ns, i128{1} << 120);
  EXPECT_LT(TestClockStep::parse("1:-1e40").step_ns, -(i128{1} << 120));

  // The whole text must be two plain decimal numbers around one colon: spaces, a second colon, a
  // doubled sign, a decimal comma and hexadecimal are refused, and refusal shows as present being
  // false.
  for (const char* bad : {"", "10", "abc:5", "5:", ":5", "5:abc", " 5:1", "5:1 ", "5:1:2", "+-1:2",
                          "1,5:2", "0x10:2"})
    EXPECT_FALSE(TestClockStep::parse(bad).present) << '"' << bad << '"';
}

TEST(TestClockStep, ReadsTheEnvironmentAndIgnoresBadValues) {
  setenv("QV_TEST_CLOCK_STEP", "2:0.05", 1);
  EXPECT_TRUE(TestClockStep::from_environment().present);
  setenv("QV_TEST_CLOCK_STEP", "two:0.05", 1);
  EXPECT_FALSE(TestClockStep::from_environment().present);
  unsetenv("QV_TEST_CLOCK_STEP");
  EXPECT_FALSE(TestClockStep::from_environment().present);
}

class DisciplineTest : public ::testing::Test {
 protected:
  // The capture member is constructed before SetUp runs. The filter is put back to its default
  // here because the tests count both warn and info lines, which a stricter filter would drop.
  void SetUp() override { qv::log::set_filter(qv::log::default_filter()); }

  // Steps every 250 ms until `done` or the limit; returns the statuses.
  template <class Done>
  std::vector<MediaTimelineStatus> run(Discipline& d, int limit, Done done) {
    std::vector<MediaTimelineStatus> out;
    // The clocks move before the step, so the status at index i belongs to (i + 1) * 250 ms: index
    // 7 is 2 s, index 39 is 10 s. The status that satisfies `done` is kept as the last element.
    for (int i = 0; i < limit; ++i) {
      fake.advance(250ms);
      out.push_back(d.step());
      if (done(out.back())) break;
    }
    return out;
  }

  FakeClocks fake;
  qv::log::Capture capture;
};

constexpr const char* kOff = "media timeline off the system's TAI: slewing back";
constexpr const char* kOn = "media timeline on the system's TAI";

TEST_F(DisciplineTest, InsideTheDeadBandNothingIsLogged) {
  MediaTimeline tl(TimingMode::Aligned, fake.clocks());
  Discipline d(tl, fake.clocks(), {});
  fake.advance(250ms);
  fake.utc += 1'500;
  const auto s = d.step();
  EXPECT_EQ(s, (MediaTimelineStatus{true, 1'500, 0}));
  // With a slew of 0 the 1'500 ns error neither grows nor shrinks, so ten more seconds of steps
  // stay inside the dead band.
  run(d, 40, [](auto&) { return false; });
  EXPECT_EQ(capture.lines().size(), 0u);
}

TEST_F(DisciplineTest, AFiveMillisecondErrorWarnsEveryThirtySecondsThenSettles) {
  MediaTimeline tl(TimingMode::Aligned, fake.clocks());
  Discipline d(tl, fake.clocks(), {});
  fake.utc += 5'000'000;
  // Two phases follow: 60 steps at the limit bring 5 ms down to 2 ms, then each step removes about
  // a fortieth of the remainder, which takes some 273 more to get under 2 µs. The limit of 4000
  // steps leaves ample room.
  const auto statuses = run(d, 4000, [](const MediaTimelineStatus& s) { return s.slew_ppb == 0; });
  ASSERT_EQ(statuses.front().slew_ppb, 200'000);
  ASSERT_EQ(statuses.back().slew_ppb, 0) << "never converged";
  EXPECT_LT(std::abs(statuses.back().error_ns), 2'000);
  const std::size_t slewing = statuses.size() - 1;  // steps off TAI, 4 a second
  // Errors above 2 ms are worked off at the 200 ppm limit, 50 µs a step.
  for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(statuses[i].slew_ppb, 200'000) << i;

  // One warning on leaving TAI and another after every 120 further steps, which is 30 s at four
  // steps a second. With about 333 slewing steps that makes 1 + 332 / 120 = 3.
  EXPECT_EQ(capture.count(kOff), 1 + (slewing - 1) / 120);
  EXPECT_TRUE(capture.contains("error_ms=5 slew_ppm=200"));
  EXPECT_EQ(capture.count(kOn), 1u);
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.target, "qv_common::time");
    EXPECT_EQ(line.level, line.text.find(kOff) != std::string::npos ? spdlog::level::warn
                                                                    : spdlog::level::info);
  }
  const auto lines_before = capture.lines().size();
  // 200 steps are 50 s, longer than the 30 s between warnings, so a repeat that was still running
  // would show up in the line count.
  run(d, 200, [](auto&) { return false; });
  EXPECT_EQ(capture.lines().size(), lines_before) << "logged while on TAI";
}

TEST_F(DisciplineTest, TestClockStepOfFiftyMicrosecondsSlewsAtFivePpm) {
  MediaTimeline tl(TimingMode::Aligned, fake.clocks());
  Discipline d(tl, fake.clocks(), TestClockStep::parse("2:0.05"));
  const auto statuses = run(d, 400, [](auto&) { return false; });
  // Steps at 0.25 .. 1.75 s are before the step is due.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(statuses[i].slew_ppb, 0) << i;
  // Index 7 is exactly 2 s, so a step counts as due at its own time and not one round later. The
  // 50'000 ns error gives a tenth of that in ppb, 5'000, which the log shows as 5 ppm.
  EXPECT_EQ(statuses[7].error_ns, 50'000);
  EXPECT_EQ(statuses[7].slew_ppb, 5'000);
  EXPECT_TRUE(capture.contains("slew_ppm=5"));
  // The error shrinks by a fortieth each step: back inside 2 µs after about 32 s.
  std::size_t on = 0;
  while (on < statuses.size() && !(on > 7 && statuses[on].slew_ppb == 0)) ++on;
  ASSERT_LT(on, statuses.size());
  const double seconds_after_step = (on - 7) * 0.25;
  EXPECT_GT(seconds_after_step, 28);
  EXPECT_LT(seconds_after_step, 36);
  // Warned when it left, once more 30 s on, and told when back.
  EXPECT_EQ(capture.count(kOff), 2u);
  EXPECT_EQ(capture.count(kOn), 1u);
}

TEST_F(DisciplineTest, NegativeTestStepRunsTheClockSlowUntilCaughtUp) {
  MediaTimeline tl(TimingMode::Aligned, fake.clocks());
  Discipline d(tl, fake.clocks(), TestClockStep::parse("10:-250"));
  const auto statuses = run(d, 200, [](auto&) { return false; });
  EXPECT_EQ(statuses[38].slew_ppb, 0);  // 9.75 s
  EXPECT_EQ(statuses[39].error_ns, -250'000'000);
  // At 50 µs a step, 250 ms needs 5000 steps to work off, so the slew stays at the negative limit
  // for the whole run. The clock still moves forward, just 200 µs less in each second.
  for (std::size_t i = 39; i < statuses.size(); ++i) EXPECT_EQ(statuses[i].slew_ppb, -200'000);
  const MediaTime a = tl.media_at(fake.now);
  EXPECT_EQ(tl.media_at(fake.now + 1s) - a, static_cast<MediaTime>(kNs - 200'000));
}

TEST_F(DisciplineTest, OffsetFromThePlatformIsLearntAndKept) {
  MediaTimeline tl(TimingMode::Aligned, fake.clocks());
  Discipline d(tl, fake.clocks(), {});
  EXPECT_EQ(tl.tai_offset(), std::pair(std::int64_t{37}, false));
  fake.tai_minus_utc = 37 * kNs;
  // No time has passed since the start, and the kernel's 37 equals the fallback, so this step
  // changes just the origin of the offset and leaves no error behind.
  d.step();
  EXPECT_EQ(tl.tai_offset(), std::pair(std::int64_t{37}, true));
  fake.tai_minus_utc = 0;  // the daemon went away: the offset stays the kernel's
  d.step();
  EXPECT_EQ(tl.tai_offset(), std::pair(std::int64_t{37}, true));
  fake.tai_minus_utc = 38 * kNs;  // a leap second: the target moves 1 s, slewed, not stepped
  fake.advance(250ms);
  const MediaTime before = tl.media_at(fake.now);
  const auto s = d.step();
  EXPECT_EQ(tl.tai_offset(), std::pair(std::int64_t{38}, true));
  // Nothing was off before the leap second, so the error is exactly the change of offset from 37
  // to 38 s.
  EXPECT_EQ(s.error_ns, kNs);
  EXPECT_EQ(s.slew_ppb, 200'000);
  EXPECT_EQ(tl.media_at(fake.now), before);
}

TEST(MediaTimeline, MediaNowNeverRunsBackwardsAcrossReanchors) {
  // Real time for the readers, a target that swings ±5 ms so every re-anchor flips the slew
  // between the limits.
  std::atomic<std::int64_t> swing{0};
  Clocks clocks = Clocks::system();
  // Only the UTC reading is swung. The 5 ms are far too small to change the offset, which is
  // rounded to whole seconds, so they reach the discipline purely as an error. The closure refers
  // to `swing`, which must therefore outlive the timeline.
  clocks.utc_ns = [&] {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(qv::platform::utc_ns()) +
                                      swing.load());
  };
  MediaTimeline tl(TimingMode::Aligned, clocks);
  std::atomic<bool> stop{false};
  std::atomic<MediaTime> latest{0};
  std::atomic<int> backwards{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      MediaTime own = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // `latest` must be loaded before the clock is read: a value found there was already
        // returned by some reader, so the read that follows may not be lower. `own` checks the
        // same within one thread.
        const MediaTime seen = latest.load();
        const MediaTime m = tl.media_now();
        if (m < seen || m < own) backwards.fetch_add(1);
        own = m;
        // Raises `latest` to the maximum seen. A failed exchange reloads `cur`, and the loop ends
        // as soon as another reader has stored something at least as large.
        MediaTime cur = latest.load();
        while (cur < m && !latest.compare_exchange_weak(cur, m)) {
        }
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  // Judged by counts: on a loaded machine the spinning readers can starve the stepping thread.
  int steps = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;  // a safety net only
  // Runs until there are more than 50 re-anchors and more than 1000 reads. If the deadline ends
  // the loop first, the count checks after the join fail instead of the test hanging.
  while ((steps <= 50 || reads.load() <= 1000) && std::chrono::steady_clock::now() < deadline) {
    swing.store(steps % 2 == 0 ? 5'000'000 : -5'000'000);
    tl.discipline_step(clocks, {});
    ++steps;
    std::this_thread::sleep_for(50us);
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(steps, 50);
  EXPECT_GT(reads.load(), 1000);
  EXPECT_EQ(backwards.load(), 0);
}

TEST(MediaArithmetic, AddIsCheckedSubAndSinceSaturate) {
  // Three ways to treat a result outside 64 bits: add ends the process, checked_add returns an
  // error, and saturating_add and sub stop at 0 or kMax. Durations are signed, so a negative one
  // can underflow an addition or overflow a subtraction.
  EXPECT_EQ(time::add(5, 10ns), 15u);
  EXPECT_EQ(time::add(kMax - 1, 1ns), kMax);
  EXPECT_EQ(time::add(10, -3ns), 7u);
  EXPECT_EQ(time::checked_add(kMax, 1ns).error(), "media time overflow");
  EXPECT_EQ(time::checked_add(0, -1ns).error(), "media time overflow");
  EXPECT_EQ(*time::checked_add(1, 1s), 1'000'000'001u);
  EXPECT_EQ(time::saturating_add(kMax - 5, 1s), kMax);
  EXPECT_EQ(time::saturating_add(5, -1s), 0u);
  EXPECT_EQ(time::sub(5, 1s), 0u);
  EXPECT_EQ(time::sub(10, 3ns), 7u);
  EXPECT_EQ(time::sub(kMax, -1ns), kMax);
  EXPECT_EQ(time::since(time::media_now() + 3600 * static_cast<MediaTime>(kNs)), 0ns);
  // The argument is read before `since` takes its own reading, so at least the full second has
  // passed.
  EXPECT_GE(time::since(time::media_now() - static_cast<MediaTime>(kNs)), 1s);
  EXPECT_GT(time::since(0), 0ns);
}

TEST(MediaArithmeticDeathTest, AddLeavingSixtyFourBitsIsAProgramError) {
  // The statement runs in a child process, and the text is matched against what the child writes
  // to stderr.
  EXPECT_DEATH(time::add(kMax, 1ns), "media time overflow");
  EXPECT_DEATH(time::add(3, -4ns), "media time overflow");
}

TEST(Sleeping, SleepsUntilTheDeadlineAndNotBefore) {
  const Instant t0 = std::chrono::steady_clock::now();
  const Instant deadline = t0 + 5ms;
  const Instant back = time::spin_until(deadline, 1ms);
  EXPECT_GE(back, deadline);
  EXPECT_LE(std::chrono::steady_clock::now(), back + 10s);
  // A past deadline returns at once; a zero or negative margin only sleeps.
  EXPECT_GE(time::spin_until(t0, 1ms), t0);
  EXPECT_GE(time::spin_until(std::chrono::steady_clock::now() + 2ms, Duration(-1)), deadline);

  const MediaTime target = time::media_now() + 3'000'000;
  // Takes a media time but returns an instant, so the result is checked on both scales: against
  // the target converted by the timeline, and by reading the media clock again.
  const Instant woke = time::sleep_until(target, 500us);
  EXPECT_GE(woke, time::timeline().instant_for(target));
  EXPECT_GE(time::media_now(), target);
}

TEST(FreeRunClock, MatchesTheMonotonicCounterAndWallClockAtStart) {
  MediaTimeline& tl = time::timeline();
  ASSERT_EQ(tl.mode(), TimingMode::FreeRun);
  // base and mono_at_start are two reads of the same clock: their gap is the reading skew.
  const std::int64_t skew =
      static_cast<std::int64_t>(tl.mono_at_start()) -
      std::chrono::duration_cast<Duration>(tl.base().time_since_epoch()).count();
  EXPECT_GE(skew, 0);
  const std::uint64_t m1 = qv::platform::monotonic_ns();
  const MediaTime now = time::media_now();
  const std::uint64_t m2 = qv::platform::monotonic_ns();
  // The media clock adds the time since base to the start value, so it runs ahead of the counter
  // by the skew. If base is 100 and mono_at_start 103, an instant of 500 reads as 503. The two
  // counter reads around it bracket that value.
  EXPECT_GE(now, m1 + static_cast<std::uint64_t>(skew));
  EXPECT_LE(now, m2 + static_cast<std::uint64_t>(skew));
  EXPECT_EQ(time::media_to_utc(tl.media_at_start()), static_cast<i128>(tl.utc_at_start()));
  EXPECT_EQ(time::timeline_status(), MediaTimelineStatus{});
}

// Mode tests run in a fresh process each: the mode is fixed once per process.
class TimingModeDeathTest : public ::testing::Test {
 protected:
  // The "threadsafe" style re-executes the test binary for the child instead of continuing from a
  // plain fork, so the mode is still unset there even if earlier tests have read the clock.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Looks through the threads of this process in Linux's /proc. A thread that ends between the
// listing and the open merely fails to yield a line and is skipped. False is also the answer when
// the directory cannot be opened. The kernel keeps 15 characters of a name, so longer ones cannot
// match.
bool has_thread_named(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  closedir(dir);
  return found;
}

[[noreturn]] void read_then_set_timing() {
  (void)time::media_now();
  const auto late = time::set_timing(TimingMode::Aligned);
  // A refused set_timing carries the mode already in force as its error, while asking again for
  // that same mode succeeds. Each exit code names the check that failed.
  if (late || late.error() != TimingMode::FreeRun) std::exit(1);
  if (!time::set_timing(TimingMode::FreeRun)) std::exit(2);
  if (time::timing() != TimingMode::FreeRun) std::exit(3);
  time::start_discipline();
  // Gives a thread time to appear and publish a status; in FreeRun neither may happen.
  std::this_thread::sleep_for(600ms);
  if (time::timeline_status().valid || has_thread_named("qv-time")) std::exit(4);
  std::exit(0);
}

[[noreturn]] void run_aligned() {
  if (!time::set_timing(TimingMode::Aligned)) std::exit(1);
  if (!time::set_timing(TimingMode::Aligned)) std::exit(2);
  const auto other = time::set_timing(TimingMode::FreeRun);
  if (other || other.error() != TimingMode::Aligned) std::exit(3);
  const auto [offset, from_kernel] = time::tai_offset();
  // The offset depends on the machine, so the value is pinned to 37 only when it did not come from
  // the kernel.
  if (offset <= 0 || (!from_kernel && offset != 37)) std::exit(4);
  const MediaTime m = time::media_now();
  if (time::media_to_tai(m) != static_cast<i128>(m)) std::exit(5);
  if (time::media_to_utc(m) != static_cast<i128>(m) - i128{offset} * kNs) std::exit(6);
  // The UTC derived from the media time and the system's own are read at different moments, so
  // they are compared within a second and not for equality.
  const i128 off_utc = time::media_to_utc(m) - static_cast<i128>(qv::platform::utc_ns());
  if (off_utc > i128{kNs} || off_utc < -i128{kNs}) std::exit(7);
  time::start_discipline();
  time::start_discipline();  // once per process
  // Polls for up to 10 s until the first status is published, and goes on as soon as it is.
  for (int i = 0; i < 200 && !time::timeline_status().valid; ++i) std::this_thread::sleep_for(50ms);
  if (!time::timeline_status().valid) std::exit(8);
  if (!has_thread_named("qv-time")) std::exit(9);
  // Stopping joins the thread; the clock keeps its last discipline.
  time::stop_discipline();
  if (has_thread_named("qv-time")) std::exit(10);
  if (!time::timeline_status().valid) std::exit(11);
  std::exit(0);
}

TEST_F(TimingModeDeathTest, AReadBeforeSetTimingFixesFreeRun) {
  EXPECT_EXIT(read_then_set_timing(), ::testing::ExitedWithCode(0), "");
}

TEST_F(TimingModeDeathTest, AlignedRunsOnTaiAndIsDisciplined) {
  EXPECT_EXIT(run_aligned(), ::testing::ExitedWithCode(0), "");
}

TEST(NewId, TwelveCharactersFromTheAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::set<std::string> ids;
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_id();
    ASSERT_EQ(id.size(), 12u);
    for (char c : id) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << id;
      seen.insert(c);
    }
    ids.insert(id);
  }
  // There are 62 to the power of 12 possible ids, about 3.2e21, so with even draws a repeat among
  // 2000 is practically impossible.
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_EQ(seen.size(), alphabet.size()) << "every character turns up in 24 000 draws";
}

}  // namespace
