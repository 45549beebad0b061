#pragma once
// The process-wide media clock. Every timestamp in the system is media time: unsigned 64-bit
// nanoseconds on one timeline, fixed for the run in one of two modes:
//   FreeRun  media time follows the monotonic counter (the media framework's clock scale);
//   Aligned  media time is TAI nanoseconds since 1970, from the system clock plus TAI - UTC,
//            disciplined four times a second by the qv-time thread, which slews the rate and
//            never steps the value.
// In both modes media time never jumps and never runs backwards, across threads included.
//
// Any thread may read the clock; reads never fail and never allocate. The mode is decided by
// whichever comes first: time::set_timing or the first read (which makes a FreeRun timeline).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

namespace qv::common {

using i128 = __int128;
using u128 = unsigned __int128;

// Nanoseconds on the media timeline.
using MediaTime = std::uint64_t;
using Duration = std::chrono::nanoseconds;
// An instant of the system's monotonic clock (CLOCK_MONOTONIC, as platform::monotonic_ns).
using Instant = std::chrono::steady_clock::time_point;

namespace detail {
// A broken invariant of the program (not of its input): prints the message and aborts.
[[noreturn]] void fail(std::string_view message);
}  // namespace detail

enum class TimingMode : std::uint8_t { FreeRun = 0, Aligned = 1 };

// "free-run", "aligned".
std::string_view to_string(TimingMode mode);

// The outcome of the last discipline step; all zero (not valid) until the first one.
struct MediaTimelineStatus {
  bool valid = false;
  std::int64_t error_ns = 0;  // target minus timeline
  std::int64_t slew_ppb = 0;  // the slew that step chose
  friend bool operator==(const MediaTimelineStatus&, const MediaTimelineStatus&) = default;
};

// A deliberate shift of the discipline target, for exercising the slewing without touching the
// system clock: QV_TEST_CLOCK_STEP="30:500" moves the target +500 ms from 30 s after start.
struct TestClockStep {
  bool present = false;
  double after_secs = 0;
  i128 step_ns = 0;

  // "<seconds>:<milliseconds>"; anything unparsable leaves present clear.
  static TestClockStep parse(std::string_view text);
  static TestClockStep from_environment();
};

// The platform clocks the timeline is made from and disciplined against. Tests pass their own.
struct Clocks {
  std::function<Instant()> now;
  std::function<std::uint64_t()> monotonic_ns;
  std::function<std::uint64_t()> utc_ns;
  std::function<std::uint64_t()> tai_ns;

  static Clocks system();
};

// One media timeline. The process has one (time::timeline()); tests make their own.
class MediaTimeline {
 public:
  // Makes the timeline now from the clocks: the anchor is UTC + TAI-UTC in Aligned mode, the
  // monotonic counter in FreeRun.
  MediaTimeline(TimingMode mode, const Clocks& clocks);
  MediaTimeline(const MediaTimeline&) = delete;
  MediaTimeline& operator=(const MediaTimeline&) = delete;

  // Media time now, from the system's monotonic clock (read under the line's lock, so reads
  // through the lock are ordered with re-anchors).
  MediaTime media_now() const;
  // Media time of a monotonic instant; 0 below the bottom, saturating at the top.
  MediaTime media_at(Instant t) const;
  // The monotonic instant at which a media time falls (base when not representable).
  Instant instant_for(MediaTime media) const;
  // The monotonic counter's reading (ns) at which a media time falls, saturating at both ends.
  std::uint64_t instant_at(MediaTime media) const;
  // Media time of a monotonic counter reading (e.g. a buffer's clock time), saturating at both
  // ends: readings from outside the program never abort it.
  MediaTime media_from_mono(std::uint64_t mono_ns) const;

  // UTC and TAI nanoseconds since 1970 of a media time.
  i128 media_to_utc(MediaTime media) const;
  i128 media_to_tai(MediaTime media) const;

  struct Step {
    std::int64_t error_ns;  // target minus timeline, clamped to 64 bits
    std::int64_t slew_ppb;
    Instant at;  // the re-anchor instant
  };
  // One discipline step: reads the clocks, aims at UTC + TAI-UTC (+ the test step once due),
  // and re-anchors at the current value with a new slew (0 inside ±2 µs, else error / 10,
  // within ±200 ppm). The value at the re-anchor instant does not change.
  Step discipline_step(const Clocks& clocks, const TestClockStep& test_step);

  // Reads TAI - UTC from the clocks; a whole number of seconds above 0 replaces the offset and
  // marks it as the kernel's (never cleared).
  void relearn_offset(const Clocks& clocks);

  TimingMode mode() const { return mode_; }
  Instant base() const { return base_; }
  std::uint64_t mono_at_start() const { return mono_at_start_; }
  MediaTime media_at_start() const { return media_at_start_; }
  std::uint64_t utc_at_start() const { return utc_at_start_; }
  // (TAI - UTC in seconds, whether the platform gave it).
  std::pair<std::int64_t, bool> tai_offset() const;

 private:
  MediaTime value_at(i128 since_base_ns) const;  // takes the shared lock

  const TimingMode mode_;
  Instant base_;
  std::uint64_t mono_at_start_ = 0;
  MediaTime media_at_start_ = 0;
  std::uint64_t utc_at_start_ = 0;
  std::atomic<std::int64_t> tai_utc_{37};
  std::atomic<bool> tai_utc_from_kernel_{false};

  mutable std::shared_mutex line_mutex_;
  i128 anchor_mono_ = 0;       // guarded by line_mutex_: ns since base
  i128 anchor_media_ = 0;      // guarded by line_mutex_
  std::int64_t slew_ppb_ = 0;  // guarded by line_mutex_
};

// The qv-time thread's state between steps: takes discipline steps and logs the on/off-TAI
// transitions under qv_common::time. Used from one thread at a time (qv-time, or a test).
class Discipline {
 public:
  Discipline(MediaTimeline& timeline, Clocks clocks, TestClockStep test_step);
  // Re-learns the offset, takes one discipline step and logs; returns the status to publish.
  MediaTimelineStatus step();

 private:
  MediaTimeline& timeline_;
  Clocks clocks_;
  TestClockStep test_step_;
  bool off_tai_ = false;
  std::optional<Instant> last_log_;
};

// A 12-character identifier from [A-Za-z0-9], from the system's secure random source.
std::string new_id();

namespace time {

// The process-wide timeline, made in FreeRun if nothing has made it yet.
MediaTimeline& timeline();

// The media time now. Every hot path calls it: no allocation, one uncontended shared lock.
MediaTime media_now();

i128 media_to_utc(MediaTime media);
i128 media_to_tai(MediaTime media);

// media + d; leaving the unsigned 64-bit range is a program error ("media time overflow").
// Use it for the program's own arithmetic, not for times that come from outside.
MediaTime add(MediaTime media, Duration d);
// media + d, failing with "media time overflow" instead of aborting.
std::expected<MediaTime, std::string> checked_add(MediaTime media, Duration d);
// media + d clamped to 0 .. the largest media time: for times from outside (source stamps).
MediaTime saturating_add(MediaTime media, Duration d);
// media - d, 0 at the bottom.
MediaTime sub(MediaTime media, Duration d);
// From that media time to now; 0 when it lies in the future.
Duration since(MediaTime media);

// Sleeps until the media time falls, spinning for the last `spin_margin`; returns the monotonic
// instant at which it returned.
Instant sleep_until(MediaTime media, Duration spin_margin);
// Sleeps the OS while more than the margin is left, then spins with a pause hint.
Instant spin_until(Instant deadline, Duration spin_margin);

// Fixes the mode. Succeeds when this call made the timeline in that mode or it already runs in
// it; otherwise fails with the mode in force. Call before anything reads the clock.
std::expected<void, TimingMode> set_timing(TimingMode mode);
TimingMode timing();
// In Aligned mode starts the qv-time thread (once per process); in FreeRun does nothing. A thread
// the system refuses leaves the clock undisciplined at its last rate.
void start_discipline();
// Stops the qv-time thread and joins it; final (it does not start again). Also done at exit.
void stop_discipline();
// (TAI - UTC in seconds, whether the platform gave it).
std::pair<std::int64_t, bool> tai_offset();
MediaTimelineStatus timeline_status();

}  // namespace time
}  // namespace qv::common
