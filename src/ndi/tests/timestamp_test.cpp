// The drift filters and the timestamp modes on synthetic series of receive and sender times.

#include "qv/ndi/timestamp.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qv/ndi/abi.hpp"
#include "support/gst_log.hpp"

namespace {

using namespace qv::ndi;
using qv::ndi::test::GstLog;

// Receive times, remote times and pts are in nanoseconds; NDI timecodes and timestamps further
// down are in units of 100 ns.
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kStart = 10'000 * kMs;  // local times well above 0

struct Filter : ::testing::Test {
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  GstLog log{"ndisrc", GST_LEVEL_TRACE};
  Observations obs;
  // Passes no element and a fixed duration of 20 ms, so the tests vary only the two times.
  std::optional<Timestamped> feed(uint64_t remote, uint64_t local) {
    return obs.process(nullptr, remote, local, 20 * kMs);
  }
};

// A frame without a remote time gives no result and leaves the base unset, so the next frame that
// has one still counts as the first and sets the base.
TEST_F(Filter, FirstFrameGivesItsLocalTimeWithResync) {
  EXPECT_FALSE(obs.process(nullptr, std::nullopt, kStart, 0));
  EXPECT_FALSE(obs.base_local);
  auto r = feed(5 * kMs, kStart);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pts, kStart);
  EXPECT_TRUE(r->resync);
  EXPECT_EQ(log.count("Initializing base time: local 10000000000, remote 5000000"), 1);
}

// The 199 frames after the base span 3.98 s of remote time, past the 2 s at which filling ends, so
// a zero skew is checked both during and after filling.
TEST_F(Filter, EqualAdvanceKeepsSkewZero) {
  feed(0, kStart);
  for (uint64_t i = 1; i < 200; ++i) {
    auto r = feed(i * 20 * kMs, kStart + i * 20 * kMs);
    ASSERT_EQ(r->pts, kStart + i * 20 * kMs);
    ASSERT_FALSE(r->resync);
    ASSERT_EQ(obs.skew, 0);
  }
  EXPECT_FALSE(obs.filling);
}

// The base frame carries no delay and each later one comes 3 ms late. The skew therefore has to
// climb from 0 towards 3 ms while the window fills, instead of jumping there.
TEST_F(Filter, ConstantExtraDelayIsLearned) {
  // 300 frames a second: the window fills at 512 entries, before 2 s of remote time.
  const uint64_t period = 3'333'333;
  const int64_t delay = 3 * kMs;
  feed(0, kStart);
  int64_t previous = 0;
  for (uint64_t i = 1; i <= Observations::kWindow; ++i) {
    feed(i * period, kStart + i * period + delay);
    if (i < Observations::kWindow) {
      ASSERT_TRUE(obs.filling) << i;
      ASSERT_GE(obs.skew, previous);
      // Strictly below the delay until the window is full; the exact value is expected only from
      // the entry that fills it.
      ASSERT_LT(obs.skew, delay);
      // At most perc/10000 of the gap per frame, perc being at most 100.
      ASSERT_LE(obs.skew - previous, (delay - previous) / 100 + 1);
      // With a skew of 0 the first step may be at most 3,000,000 / 100 + 1 = 30,001 ns, and the
      // allowance shrinks as the gap closes.
      previous = obs.skew;
    }
  }
  EXPECT_FALSE(obs.filling);
  EXPECT_EQ(obs.skew, delay);
  EXPECT_EQ(obs.window.size(), Observations::kWindow);
  // Skips frames 513 to 599. Both times advance by the same amount over the gap, so it must
  // neither reset the filter nor move the skew.
  auto r = feed(600 * period, kStart + 600 * period + delay);
  EXPECT_EQ(obs.skew, delay);
  EXPECT_EQ(r->pts, kStart + 600 * period + delay);
}

// At 60 frames a second the time limit comes first: 119 periods are about 1.983 s and 120 are
// 2,000,000,040 ns. At 300 a second, 512 entries span only about 1.707 s, so the entry limit ends
// filling. The base frame is not counted as an entry.
TEST_F(Filter, FillingEndsAfterTwoSecondsOrAFullWindow) {
  struct Case {
    uint64_t period;
    std::size_t entries;
  } cases[] = {{16'666'667, 120}, {3'333'333, 512}};
  for (const auto& c : cases) {
    Observations o;
    o.process(nullptr, 0, kStart, 0);
    std::size_t n = 0;
    while (o.filling) {
      ++n;
      o.process(nullptr, n * c.period, kStart + n * c.period, 0);
    }
    EXPECT_EQ(n, c.entries) << c.period;
    EXPECT_EQ(o.window.size(), c.entries);
  }
}

TEST_F(Filter, JumpsReset) {
  struct Case {
    const char* name;
    // remote and local advance per frame (ms) for the frames after the base
    uint64_t remote_step, local_step;
    int frames_without_reset;
    uint64_t jump_remote, jump_local;  // the frame that resets, after those
    const char* message;
  } cases[] = {
      {"remote time 1.5 s ahead", 20, 20, 10, 10 * 20 + 20 + 1500, 10 * 20 + 20,
       "too far from skew 0, resetting"},
      {"sender three times as fast", 60, 20, 25, 26 * 60, 26 * 20,
       "Too small/big slope 0.333333, resetting"},
      {"remote time below the base", 20, 20, 10, 0, 11 * 20, "Backwards remote time, resetting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Observations o;
    // A jump to remote time 0 marks the backwards case. Its base is moved up to 100 ms so that 0
    // lies below it; the other cases start at 0, which keeps their jump times absolute.
    const uint64_t base_remote = c.jump_remote == 0 ? 100 * kMs : 0;
    o.process(nullptr, base_remote, kStart, 0);
    for (int i = 1; i <= c.frames_without_reset; ++i) {
      auto r = o.process(nullptr, base_remote + i * c.remote_step * kMs,
                         kStart + i * c.local_step * kMs, 0);
      ASSERT_FALSE(r->resync) << i;
    }
    EXPECT_EQ(log.count("resetting"), 0);
    const uint64_t local = kStart + c.jump_local * kMs;
    auto r = o.process(nullptr, c.jump_remote * kMs, local, 0);
    // The frame that resets becomes the new base: it gets its own local time, and the window
    // starts over empty.
    EXPECT_EQ(r->pts, local);
    EXPECT_TRUE(r->resync);
    EXPECT_EQ(log.count(c.message), 1);
    EXPECT_TRUE(o.filling);
    EXPECT_TRUE(o.window.empty());
    EXPECT_EQ(o.base_local, local);
  }
  // One frame back, still above the base: no reset.
  Observations o;
  o.process(nullptr, 0, kStart, 0);
  o.process(nullptr, 20 * kMs, kStart + 20 * kMs, 0);
  o.process(nullptr, 40 * kMs, kStart + 40 * kMs, 0);
  log.clear();
  auto r = o.process(nullptr, 20 * kMs, kStart + 60 * kMs, 0);
  EXPECT_FALSE(r->resync);
  EXPECT_EQ(log.count("resetting"), 0);
}

// Frame 1 arrives 1 ms early, so its delta of -1,000,000 ns is the minimum as long as it stays in
// the window. It is also the oldest entry, hence the first to leave once further frames push into
// the full window; the minimum then has to be found again among the remaining zeros.
TEST_F(Filter, FullWindowRescansWhenTheMinimumLeaves) {
  // Fill with one low delay at the start, then let it slide out.
  obs.process(nullptr, 0, kStart, 0);
  uint64_t i = 1;
  obs.process(nullptr, i * 3'333'333, kStart + i * 3'333'333 - kMs, 0);
  for (++i; obs.filling; ++i) obs.process(nullptr, i * 3'333'333, kStart + i * 3'333'333, 0);
  EXPECT_EQ(obs.min.delta, -int64_t(kMs));
  for (int k = 0; k < 2; ++k, ++i) obs.process(nullptr, i * 3'333'333, kStart + i * 3'333'333, 0);
  EXPECT_EQ(obs.min.delta, 0);
}

// The fakesrc serves only as an element to pass in, one whose clock and base time a test can set.
// The inherited SetUpTestSuite has run gst_init before this member is created.
struct Modes : Filter {
  GstElement* element = gst_element_factory_make("fakesrc", nullptr);
  ~Modes() override { gst_object_unref(element); }
  Timestamped run(TimestampState& s, int kind, int64_t tc, int64_t ts, uint64_t rt, uint64_t wc) {
    return calculate_timestamp(element, s, kind, tc, ts, 20 * kMs, rt, wc);
  }
};

// The state is shared by the three kinds within a mode, yet each kind's first frame resyncs at its
// own receive time: a base set by audio must not count for video or metadata.
TEST_F(Modes, FirstFrameOfEachKindResyncs) {
  for (auto mode : {TimestampMode::Auto, TimestampMode::ReceiveTimeVsTimecode,
                    TimestampMode::ReceiveTimeVsTimestamp}) {
    TimestampState s;
    s.mode = mode;
    for (int kind : {kKindAudio, kKindVideo, kKindMetadata}) {
      auto r = run(s, kind, 1000 + kind, 2000 + kind, kStart + uint64_t(kind), 0);
      EXPECT_EQ(r.pts, kStart + uint64_t(kind));
      EXPECT_TRUE(r.resync);
    }
  }
}

TEST_F(Modes, PlainModes) {
  const uint64_t wall = 1'700'000'000 * 1'000'000'000ull;
  // 10 ms before the wall clock in 100 ns units, which is 100,000 units less.
  const int64_t older = int64_t(wall / 100) - int64_t(10 * kMs / 100);
  struct Case {
    TimestampMode mode;
    int64_t timecode, timestamp;
    uint64_t receive;
    uint64_t pts;
  } cases[] = {
      {TimestampMode::Timecode, 12345, kUndefinedTime, kStart, 1234500},
      {TimestampMode::Timestamp, 0, kUndefinedTime, kStart, kStart},
      {TimestampMode::Timestamp, 0, older, kStart, kStart - 10 * kMs},
      {TimestampMode::Timestamp, 0, older, 4 * kMs, 0},
      {TimestampMode::Timestamp, 0, older + int64_t(20 * kMs / 100), kStart, kStart + 10 * kMs},
      {TimestampMode::ReceiveTime, 555, older, kStart, kStart},
      {TimestampMode::ReceiveTimeVsTimestamp, 555, kUndefinedTime, kStart, kStart},
  };
  // Timecode mode only scales: 12345 x 100 = 1,234,500 ns. Timestamp mode shifts the receive time
  // by the sender's distance from the wall clock, so a frame stamped 10 ms ago but received at 4
  // ms would land at -6 ms and is held at 0. An undefined timestamp falls back to the receive
  // time.
  for (const auto& c : cases) {
    TimestampState s;
    s.mode = c.mode;
    auto r = run(s, kKindVideo, c.timecode, c.timestamp, c.receive, wall);
    EXPECT_EQ(r.pts, c.pts) << int(c.mode);
    EXPECT_FALSE(r.resync);
    EXPECT_EQ(r.duration, 20 * kMs);
    // These cases must leave the drift filters untouched, so none of them may have gained a base.
    for (const auto& o : s.timecode) EXPECT_FALSE(o.base_local) << int(c.mode);
    for (const auto& o : s.timestamp) EXPECT_FALSE(o.base_local) << int(c.mode);
  }
  EXPECT_EQ(log.count("Can't calculate timestamp"), 0);
}

// One clock serves as both the element's clock and the sender's, and the base time is 0, so the
// expected times need no further offset.
TEST_F(Modes, ClockedAnchorsAtTheFirstAudioOrVideoFrame) {
  GstClock* own = GST_CLOCK(
      g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr));
  gst_element_set_clock(element, own);
  gst_element_set_base_time(element, 0);
  TimestampState s;
  s.mode = TimestampMode::Clocked;
  s.clocked = ClockedState{};
  s.clocked->clock = own;

  // Metadata only: the receive time through the own clock's (identity) calibration.
  auto r = run(s, kKindMetadata, 777, kUndefinedTime, kStart, 0);
  EXPECT_EQ(r.pts, kStart);
  // Metadata must not set the anchor; that is left to the video frame below.
  EXPECT_FALSE(s.clocked->base_external);

  const int64_t tc0 = 50'000'000;  // 5 s in 100 ns units
  r = run(s, kKindVideo, tc0, kUndefinedTime, kStart + 5 * kMs, 0);
  EXPECT_TRUE(r.resync);
  EXPECT_EQ(r.pts, kStart + 5 * kMs);
  EXPECT_EQ(s.clocked->base_external, uint64_t(tc0) * 100);
  EXPECT_EQ(log.count("Initializing clock with internal"), 1);

  // Each frame 1 ms less delayed: the minimum moves every frame, one observation each.
  for (int i = 1; i <= 5; ++i) {
    // The timecode advances 20 ms a frame but the arrival only 19 ms. At frame 5 the local time is
    // 95 ms past the anchor while the pts is 100 ms past it.
    const uint64_t local = kStart + 5 * kMs + uint64_t(i) * 19 * kMs;
    r = run(s, kKindVideo, tc0 + i * 200'000, kUndefinedTime, local, 0);
    EXPECT_FALSE(r.resync);
    EXPECT_EQ(r.pts, kStart + 5 * kMs + uint64_t(i) * 20 * kMs) << "from its own timecode";
  }
  EXPECT_EQ(log.count("Adding observation internal"), 5);
  // Equal advance: the minimum stays, so the clock gets nothing more.
  for (int i = 6; i <= 8; ++i)
    run(s, kKindVideo, tc0 + i * 200'000, kUndefinedTime,
        kStart + 5 * kMs + 95 * kMs + uint64_t(i - 5) * 20 * kMs, 0);
  // Frame 6 arrives at 95 + 20 = 115 ms with a timecode 120 ms past the anchor, the same 5 ms gap
  // as frame 5, so the count stays at 5.
  EXPECT_EQ(log.count("Adding observation internal"), 5);
  EXPECT_EQ(log.count("Initializing clock with internal"), 1);
  gst_element_set_clock(element, nullptr);
  gst_object_unref(own);
}

// With no clock on the element there is no pipeline time to map timecodes onto, so each pts has to
// be the receive time itself.
TEST_F(Modes, ClockedWithoutAPipelineClockKeepsTheReceiveTime) {
  GstClock* own = GST_CLOCK(
      g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr));
  gst_element_set_clock(element, nullptr);
  TimestampState s;
  s.mode = TimestampMode::Clocked;
  s.clocked = ClockedState{};
  s.clocked->clock = own;
  for (int i = 0; i < 3; ++i) {
    const uint64_t local = kStart + uint64_t(i) * 20 * kMs;
    auto r = run(s, kKindVideo, 50'000'000 + i * 200'000, kUndefinedTime, local, 0);
    EXPECT_EQ(r.pts, local) << i;
  }
  gst_object_unref(own);
}

}  // namespace
