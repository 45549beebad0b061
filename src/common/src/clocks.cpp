/*
 * Works out the lines of a countdown display and converts between clock text and seconds.
 * countdown_text compares the planned times with a ClockNow snapshot and makes each line with
 * countdown, overrun or counting, which pick the rounding and the level. limited cuts the settings
 * down in the same order as the lines appear. The two parsers share split_parts and differ in the
 * ranges they accept.
 */
#include "qv/common/clocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "plain_text.hpp"

namespace qv::common {
namespace {

constexpr double kDay = 86'400.0;
constexpr double kHalfDay = 43'200.0;

// A planned time of day against now on the 24-hour circle: more than twelve hours ahead counts
// as past.
double day_difference(std::uint32_t planned, double now) {
  // Planned 00:10 (600) at 23:50 (85800) gives -85200, which becomes 1200: twenty minutes ahead.
  // The reverse case gives -1200, twenty minutes past.
  double d = double(planned) - now;
  if (d > kHalfDay) return d - kDay;
  if (d < -kHalfDay) return d + kDay;
  return d;
}

// Alert is tested first and both limits are inclusive, so alert must not exceed warning: with
// limits 60 and 10, 10 is Alert and 60 is Warn. Rounding up keeps "0:01" showing until the time
// has really run out.
ClockItem countdown(std::string label, double r, double warning, double alert) {
  Level level = r <= alert ? Level::Alert : r <= warning ? Level::Warn : Level::Normal;
  return {std::move(label), clock_text(r, true), level};
}

// r is the time past the end, as a positive number. It rounds down, so the first second shows
// "+0:00".
ClockItem overrun(std::string label, double r) {
  return {std::move(label), "+" + clock_text(r, false), Level::Over};
}

ClockItem counting(std::string label, double elapsed) {
  return {std::move(label), clock_text(elapsed, false), Level::Normal};
}

// Splits at ":" into trimmed unsigned 32-bit parts; none when any part is not one.
std::optional<std::vector<std::uint64_t>> split_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  text = plain_text::trim(text);
  for (;;) {
    auto colon = text.find(':');
    // With no colon left, substr runs to the end of the text, so the last part takes the same path
    // as the others.
    auto part = plain_text::parse_unsigned(plain_text::trim(text.substr(0, colon)),
                                           std::numeric_limits<std::uint32_t>::max());
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return parts;
}

}  // namespace

// Lines come out in a fixed order: air times, show, clip, segments. limited() relies on the same
// order.
std::vector<ClockItem> ClockSettings::countdown_text(const ClockNow& now) const {
  std::vector<ClockItem> items;

  // With both times set there are three phases. For 20:00 to 21:00, 19:59 gives "ON AIR IN" 1:00,
  // 20:30 gives "OFF AIR IN" 30:00 and 21:05 gives "OFF AIR" +5:00. Without an air time the first
  // phase is skipped.
  if (off_air) {
    std::optional<double> d;
    if (air) d = day_difference(*air, now.now);
    if (d && *d > 0) {
      items.push_back(countdown("ON AIR IN", *d, 60, 10));
    } else {
      double e = day_difference(*off_air, now.now);
      items.push_back(e > 0 ? countdown("OFF AIR IN", e, 60, 10) : overrun("OFF AIR", -e));
    }
  } else if (air) {
    double d = day_difference(*air, now.now);
    items.push_back(d > 0 ? countdown("ON AIR IN", d, 60, 10) : counting("SINCE AIR", -d));
  }

  if (show != ShowSource::Off) {
    std::string label = show == ShowSource::Recording ? "RECORDING" : "SHOW";
    if (now.show)
      items.push_back(counting(std::move(label), *now.show));
    else
      items.push_back({std::move(label), "0:00", Level::Idle});
  }

  if (clips && now.clip)
    items.push_back(countdown("PGM · " + now.clip->name, now.clip->remaining, 10, 5));

  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SegmentDef& seg = segments[i];
    std::string label{plain_text::trim(seg.name)};
    if (label.empty()) label = fmt::format("SEGMENT {}", i + 1);
    // The snapshot may hold fewer segments than the settings; the rest read as a default
    // SegmentNow.
    SegmentNow m = i < now.segments.size() ? now.segments[i] : SegmentNow{};
    ClockItem item;
    if (seg.planned) {
      double p = *seg.planned;
      // Exactly on the planned length still counts as a countdown, at 0:00 and Alert; only beyond
      // it does the overrun begin.
      item = m.elapsed > p ? overrun(std::move(label), m.elapsed - p)
                           : countdown(std::move(label), p - m.elapsed, 30, 10);
    } else {
      item = counting(std::move(label), m.elapsed);
    }
    // Overrides the level chosen above, so that a short segment not yet begun does not show as a
    // warning.
    if (!m.started && m.elapsed == 0.0) item.level = Level::Idle;
    items.push_back(std::move(item));
  }
  return items;
}

// Keeps the first n lines that the settings can produce. With n = 2 and air, show, clips and three
// segments set, air and show stay and the rest go. The two air times share one line, and clips
// takes its place even when no clip is playing.
ClockSettings ClockSettings::limited(std::size_t n) const {
  ClockSettings out = *this;
  std::size_t left = n;
  // Takes one place if any is left. It is called only for parts that are switched on, so the
  // others use none.
  auto keep = [&left] {
    if (left == 0) return false;
    --left;
    return true;
  };
  if ((out.air || out.off_air) && !keep()) {
    out.air.reset();
    out.off_air.reset();
  }
  if (out.show != ShowSource::Off && !keep()) out.show = ShowSource::Off;
  if (out.clips && !keep()) out.clips = false;
  if (out.segments.size() > left) out.segments.resize(left);
  return out;
}

// Numbers count from 1 and the result from 0. A number out of range gives nothing and is not tried
// as a name. Names are compared trimmed and without ASCII case, and the first match wins.
std::optional<std::size_t> ClockSettings::segment_by_number(std::string_view text) const {
  if (plain_text::is_plus_number(text)) {
    auto n = plain_text::parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
    if (!n || *n == 0 || *n > segments.size()) return std::nullopt;
    return std::size_t(*n - 1);
  }
  auto wanted = plain_text::trim(text);
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (plain_text::ascii_iequal(plain_text::trim(segments[i].name), wanted)) return i;
  return std::nullopt;
}

// Time banked earlier plus the current run; a clock reading before since adds nothing rather than
// taking time away.
double Stopwatch::elapsed(double now) const {
  if (!running) return banked;
  return banked + std::max(0.0, now - since);
}

// 3725 gives "1:02:05"; 59.2 gives "1:00" rounded up and "0:59" rounded down.
std::string clock_text(double seconds, bool round_up) {
  // NaN and negatives read as 0; the cap keeps the conversion below defined.
  double r = round_up ? std::ceil(seconds) : std::floor(seconds);
  // Written as a negation because every comparison with NaN is false, so NaN lands here too.
  if (!(r > 0)) r = 0;
  r = std::min(r, 1e15);
  auto s = std::uint64_t(r);
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

// Only the leading part may pass 59: "90" is 90 seconds, while "90:00" and "1:30:00" are both
// 5400. Each part fits 32 bits, so the 64-bit sums cannot overflow.
std::optional<std::uint32_t> parse_duration(std::string_view text) {
  auto parts = split_parts(text);
  if (!parts) return std::nullopt;
  std::uint64_t total = 0;
  const auto& p = *parts;
  switch (p.size()) {
    case 1:
      total = p[0];
      break;
    case 2:
      if (p[1] >= 60) return std::nullopt;
      total = p[0] * 60 + p[1];
      break;
    case 3:
      if (p[1] > 59 || p[2] >= 60) return std::nullopt;
      total = p[0] * 3600 + p[1] * 60 + p[2];
      break;
    default:
      return std::nullopt;
  }
  // A length that does not fit the 32-bit result is refused rather than wrapped.
  if (total > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::uint32_t(total);
}

namespace time {

// Hours and minutes are required and seconds optional: "20:30" gives 73800, while "20" and "24:00"
// are refused.
std::optional<std::uint32_t> parse_time_of_day(std::string_view text) {
  auto parts = split_parts(text);
  if (!parts || parts->size() < 2 || parts->size() > 3) return std::nullopt;
  const auto& p = *parts;
  std::uint64_t h = p[0], m = p[1], s = p.size() == 3 ? p[2] : 0;
  if (h >= 24 || m >= 60 || s >= 60) return std::nullopt;
  return std::uint32_t(h * 3600 + m * 60 + s);
}

}  // namespace time

// Leaves out seconds of zero: 73800 gives "20:30". Hours are not wrapped, so 90000 gives "25:00".
std::string time_of_day_text(std::uint32_t seconds) {
  std::uint32_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (s == 0) return fmt::format("{:02}:{:02}", h, m);
  return fmt::format("{:02}:{:02}:{:02}", h, m, s);
}

}  // namespace qv::common
