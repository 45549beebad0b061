// Show clocks: countdowns to air and off air, show and segment timers, the clip on programme,
// a pausable stopwatch, and the parsing and printing of clock times.
//
// Everything here is a pure function on values the caller owns; nothing keeps time itself.
// Callers pass the time of day and elapsed times in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::common {

// What the show timer follows.
enum class ShowSource { Off, OnAir, Recording };

struct SegmentDef {
  std::string name;
  std::optional<std::uint32_t> planned;  // planned length in seconds

  friend bool operator==(const SegmentDef&, const SegmentDef&) = default;
};

// A clock item's warning level; `Idle` is a clock that has not started.
enum class Level { Idle, Normal, Warn, Alert, Over };

// One clock of the clocks strip and of the multiview's clock tiles.
struct ClockItem {
  std::string label;
  std::string value;
  Level level = Level::Idle;

  friend bool operator==(const ClockItem&, const ClockItem&) = default;
};

// One segment stopwatch as measured at the moment of drawing.
struct SegmentNow {
  double elapsed = 0.0;  // seconds
  bool started = false;
};

// The clip on programme and the seconds it has left.
struct ClipNow {
  std::string name;
  double remaining = 0.0;
};

// What the caller measures at the moment of drawing.
struct ClockNow {
  std::optional<double> show;        // seconds elapsed, present while the show timer runs
  std::vector<SegmentNow> segments;  // one per segment in order; may be shorter than the list
  std::optional<ClipNow> clip;
  double now = 0.0;  // seconds of the local day
};

struct ClockSettings {
  std::optional<std::uint32_t> air;      // planned on-air time, seconds of the local day
  std::optional<std::uint32_t> off_air;  // planned off-air time, seconds of the local day
  ShowSource show = ShowSource::Off;
  bool clips = false;  // count down the clip on programme
  std::vector<SegmentDef> segments;

  // The clock items in display order: the air pair, the show timer, the clip, the segments.
  std::vector<ClockItem> countdown_text(const ClockNow& now) const;

  // A copy keeping only the first n clock items in the order of countdown_text (the air pair
  // counts as one item), for a strip with room for fewer clocks.
  ClockSettings limited(std::size_t n) const;

  // A 1-based segment number ("+" allowed) or, failing that, a segment name (trimmed, ASCII
  // case ignored); the 0-based index, or none.
  std::optional<std::size_t> segment_by_number(std::string_view text) const;

  friend bool operator==(const ClockSettings&, const ClockSettings&) = default;
};

// A pausable stopwatch; times are seconds on the caller's clock.
struct Stopwatch {
  bool running = false;
  double since = 0.0;   // start of the current run
  double banked = 0.0;  // seconds from earlier runs

  double elapsed(double now) const;

  friend bool operator==(const Stopwatch&, const Stopwatch&) = default;
};

// "m:ss" below an hour, "h:mm:ss" from an hour on; negative values show as 0:00. The seconds
// are rounded up to whole seconds when asked (countdowns), else down.
std::string clock_text(double seconds, bool round_up);

// "90", "1:30" or "1:02:03" (blanks around the parts allowed, a leading "+" on each) to
// seconds; none for anything else, including a total beyond 32 bits.
std::optional<std::uint32_t> parse_duration(std::string_view text);

namespace time {

// "19:00" or "19:00:30" to seconds of the day; none for anything else.
std::optional<std::uint32_t> parse_time_of_day(std::string_view text);

}  // namespace time

// "09:30", or "09:30:05" when the seconds are not 0; the hours are not reduced modulo 24.
std::string time_of_day_text(std::uint32_t seconds);

}  // namespace qv::common
