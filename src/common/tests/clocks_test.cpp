/*
 * Fixes the behaviour of the clock helpers with tables of inputs and expected results: formatting
 * and parsing of times, the stopwatch, the items built from a ClockSettings and a ClockNow, the
 * limit on their number, and the lookup of segments. Times of day are passed as seconds since
 * midnight, mostly written with hms. Each table runs in a loop of non-fatal checks that print the
 * input, so one wrong row does not hide the others. The tests share no state and can run in any
 * order.
 */
#include "qv/common/clocks.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qv::common::ClockItem;
using qv::common::ClockNow;
using qv::common::ClockSettings;
using qv::common::Level;
using qv::common::SegmentDef;
using qv::common::SegmentNow;
using qv::common::ShowSource;

// Does no range check, which lets a test build a time past midnight such as hms(25, 1) = 90060.
constexpr std::uint32_t hms(std::uint32_t h, std::uint32_t m, std::uint32_t s = 0) {
  return h * 3600 + m * 60 + s;
}

TEST(ClockText, RoundsAndFormatsAtTheBoundaries) {
  struct Case {
    double seconds;
    bool up;
    const char* want;
  };
  // Rounding to whole seconds comes before the split into fields, so 3599.5 rounded up carries all
  // the way to 1:00:00 rather than showing 59:60. The flag picks the direction: 59.2 is 1:00
  // upwards and 0:59 downwards. Negative times stop at 0:00, and hours appear only from 3600 on.
  const Case cases[] = {
      {59.2, true, "1:00"},         {59.2, false, "0:59"},      {0.0, true, "0:00"},
      {0.0, false, "0:00"},         {-5.0, false, "0:00"},      {-0.4, true, "0:00"},
      {0.01, true, "0:01"},         {0.99, false, "0:00"},      {65.0, false, "1:05"},
      {599.0, false, "9:59"},       {3599.0, false, "59:59"},   {3599.5, true, "1:00:00"},
      {3600.0, false, "1:00:00"},   {7322.0, false, "2:02:02"}, {3725.0, false, "1:02:05"},
      {90000.0, false, "25:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::common::clock_text(c.seconds, c.up), c.want) << c.seconds << " up=" << c.up;
}

TEST(ClockText, NonFiniteValuesDoNotMisbehave) {
  EXPECT_EQ(qv::common::clock_text(std::nan(""), true), "0:00");
  EXPECT_EQ(qv::common::clock_text(-INFINITY, false), "0:00");
  // Positive infinity only has to yield some text; which text is left open.
  EXPECT_FALSE(qv::common::clock_text(INFINITY, false).empty());
}

TEST(ParseDuration, AcceptsSecondsMinutesAndHours) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // The first part has no limit of its own, but later parts must be below 60, so 100:59 is fine
  // and 1:60 is not. Blanks around a part and a leading plus are accepted, while a missing part is
  // refused. The last row is the largest total that fits: 1193046 * 3600 + 28 * 60 + 15 =
  // 4294967295.
  const Case cases[] = {
      {"90", 90},
      {"1:30", 90},
      {"1:02:03", 3723},
      {" 2 : 05 ", 125},
      {"+5:+07", 307},
      {"0", 0},
      {"4294967295", 4294967295u},  // one part may be any size
      {"100:59", 6059},
      {"0:59:59", 3599},
      {"1:60", std::nullopt},
      {"1:60:00", std::nullopt},
      {"1:59:60", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {":30", std::nullopt},
      {"1:", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"1 30", std::nullopt},
      {"4294967296", std::nullopt},
      // Totals past 32 bits are refused rather than wrapped.
      {"4294967295:00", std::nullopt},
      {"1193047:00:00", std::nullopt},
      {"1193046:28:15", 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::common::parse_duration(c.text), c.want) << c.text;
}

TEST(ParseTimeOfDay, AcceptsTwoOrThreeParts) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // Stricter than a duration: hours stop at 23, and a single number is refused because it could
  // not be told from a count of seconds or minutes.
  const Case cases[] = {
      {"23:59:59", 86399},
      {"19:00", hms(19, 0)},
      {" 09 : 30 : 05 ", hms(9, 30, 5)},
      {"0:00", 0},
      {"+7:+05", hms(7, 5)},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12:00:60", std::nullopt},
      {"19", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"19:", std::nullopt},
      {"ab:cd", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::common::time::parse_time_of_day(c.text), c.want) << c.text;
}

TEST(TimeOfDayText, ShowsSecondsOnlyWhenThereAreSome) {
  EXPECT_EQ(qv::common::time_of_day_text(hms(9, 30)), "09:30");
  // Hours are padded to two digits here, unlike the durations from clock_text.
  EXPECT_EQ(qv::common::time_of_day_text(hms(9, 30, 5)), "09:30:05");
  EXPECT_EQ(qv::common::time_of_day_text(0), "00:00");
  EXPECT_EQ(qv::common::time_of_day_text(hms(25, 1)), "25:01");  // not reduced modulo 24
}

TEST(Stopwatch, BanksEarlierRunsAndNeverGoesBack) {
  qv::common::Stopwatch w{.running = false, .since = 0, .banked = 12.5};
  // While stopped, the time passed in is ignored and only the banked 12.5 counts.
  EXPECT_DOUBLE_EQ(w.elapsed(1000), 12.5);
  w.running = true;
  w.since = 100;
  // 12.5 banked plus 103 - 100 from the current run.
  EXPECT_DOUBLE_EQ(w.elapsed(103), 15.5);
  EXPECT_DOUBLE_EQ(w.elapsed(99), 12.5);  // a clock that went back adds nothing
}

ClockItem item(const char* label, const char* value, Level level) { return {label, value, level}; }

TEST(Countdowns, AirTimesAreTakenOnTheDayCircle) {
  struct Case {
    std::optional<std::uint32_t> air, off_air;
    double now;
    ClockItem want;
  };
  // At 0:01 an air time of 23:59 is 23 h 58 min ahead but only 2 min behind, so it reads as past.
  // Time left is rounded up and time gone is rounded down: 0.2 s before air still shows 0:01, and
  // 61.7 s after it shows 1:01. The level is Warn at 60 s left and Alert at 10 s; passing the air
  // time returns it to Normal, while passing the off-air time gives Over.
  const Case cases[] = {
      // Twelve hours or more back counts as past, and the other way round.
      {hms(23, 59), std::nullopt, hms(0, 1), item("SINCE AIR", "2:00", Level::Normal)},
      {hms(0, 1), std::nullopt, hms(23, 59), item("ON AIR IN", "2:00", Level::Normal)},
      {hms(19, 0), std::nullopt, hms(19, 0), item("SINCE AIR", "0:00", Level::Normal)},
      {hms(19, 0), std::nullopt, hms(19, 0) - 60.0, item("ON AIR IN", "1:00", Level::Warn)},
      {hms(19, 0), std::nullopt, hms(19, 0) - 10.0, item("ON AIR IN", "0:10", Level::Alert)},
      {hms(19, 0), std::nullopt, hms(19, 0) - 60.4, item("ON AIR IN", "1:01", Level::Normal)},
      {hms(19, 0), std::nullopt, hms(19, 0) - 0.2, item("ON AIR IN", "0:01", Level::Alert)},
      {hms(19, 0), std::nullopt, hms(19, 0) + 61.7, item("SINCE AIR", "1:01", Level::Normal)},
      // With an off-air time: to air first, then to off air, then the overrun.
      {hms(19, 0), hms(19, 30), hms(18, 0), item("ON AIR IN", "1:00:00", Level::Normal)},
      {hms(19, 0), hms(19, 30), hms(19, 10), item("OFF AIR IN", "20:00", Level::Normal)},
      {hms(19, 0), hms(19, 30), hms(19, 29, 30), item("OFF AIR IN", "0:30", Level::Warn)},
      {hms(19, 0), hms(19, 30), hms(19, 30), item("OFF AIR", "+0:00", Level::Over)},
      {hms(19, 0), hms(19, 30), hms(19, 32, 5), item("OFF AIR", "+2:05", Level::Over)},
      {std::nullopt, hms(0, 0, 30), hms(23, 59, 50), item("OFF AIR IN", "0:40", Level::Warn)},
      {std::nullopt, hms(19, 30), hms(19, 30) + 9.5, item("OFF AIR", "+0:09", Level::Over)},
  };
  for (const auto& c : cases) {
    ClockSettings s{.air = c.air, .off_air = c.off_air};
    auto items = s.countdown_text(ClockNow{.now = c.now});
    // Air and off-air share one item even when both are set. The check is fatal because items[0]
    // is read next.
    ASSERT_EQ(items.size(), 1u) << c.now;
    EXPECT_EQ(items[0], c.want) << "now " << c.now << ": " << items[0].label << " "
                                << items[0].value;
  }
}

TEST(Countdowns, NothingWhenNothingIsSetUp) {
  // A time is supplied, so the empty result comes from the settings alone.
  EXPECT_TRUE(ClockSettings{}.countdown_text(ClockNow{.now = 1000}).empty());
}

TEST(Countdowns, ShowTimerFollowsItsSource) {
  ClockSettings s{.show = ShowSource::Recording};
  // Without a measured show time the item still appears, as Idle, so the row keeps its place.
  EXPECT_EQ(s.countdown_text({}), (std::vector{item("RECORDING", "0:00", Level::Idle)}));
  s.show = ShowSource::OnAir;
  EXPECT_EQ(s.countdown_text(ClockNow{.show = 3661.9}),
            (std::vector{item("SHOW", "1:01:01", Level::Normal)}));
  // A measured 0.0 counts as running and gives Normal, unlike the missing value above.
  EXPECT_EQ(s.countdown_text(ClockNow{.show = 0.0}),
            (std::vector{item("SHOW", "0:00", Level::Normal)}));
}

TEST(Countdowns, ClipOnProgrammeWarnsAtTenAndAlertsAtFive) {
  ClockSettings s{.clips = true};
  EXPECT_TRUE(s.countdown_text({}).empty());  // no clip on programme
  struct Case {
    double remaining;
    ClockItem want;
  };
  // Time left is rounded up, so 10.5 shows 0:11 and is still Normal. Both limits are inclusive,
  // and a clip past its end stays at 0:00 with Alert instead of counting an overrun.
  const Case cases[] = {
      {10.5, item("PGM · Opener", "0:11", Level::Normal)},
      {10.0, item("PGM · Opener", "0:10", Level::Warn)},
      {5.0, item("PGM · Opener", "0:05", Level::Alert)},
      {-1.0, item("PGM · Opener", "0:00", Level::Alert)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.countdown_text(ClockNow{.clip = qv::common::ClipNow{"Opener", c.remaining}}),
              std::vector{c.want})
        << c.remaining;
  // The setting decides: a clip on programme is ignored when clips are off.
  s.clips = false;
  EXPECT_TRUE(s.countdown_text(ClockNow{.clip = qv::common::ClipNow{"Opener", 3}}).empty());
}

TEST(Countdowns, SegmentsCountDownTheirPlanThenOverrun) {
  // Names are trimmed for display, and a blank one is replaced by its position counted from 1. A
  // segment without a plan counts up instead of down.
  ClockSettings s{.segments = {{"  News ", 300},
                               {"Sport", 300},
                               {" ", std::nullopt},
                               {"Weather", 60},
                               {"Close", std::nullopt}}};
  // Measurements match segments by position, and there is one fewer than there are segments. News
  // has run 310 s of 300 and shows +0:10; Sport has 300 - 285.5 = 14.5 s left, rounded up to 0:15.
  ClockNow now{.segments = {{310, true}, {285.5, true}, {61.9, false}, {0, false}}};
  auto items = s.countdown_text(now);
  std::vector<ClockItem> want{
      item("News", "+0:10", Level::Over),       item("Sport", "0:15", Level::Warn),
      item("SEGMENT 3", "1:01", Level::Normal),  // stopped but with time on it
      item("Weather", "1:00", Level::Idle),      // never started
      item("Close", "0:00", Level::Idle),        // no entry measured at all
  };
  EXPECT_EQ(items, want);

  // Here the limits are tested: 10 s left is already Alert, and a segment counts as over only once
  // it has passed its plan. The running flag tells a segment just started at 0 from one never
  // started.
  now.segments = {{290, true}, {300, true}, {0, true}};
  items = s.countdown_text(now);
  EXPECT_EQ(items[0], item("News", "0:10", Level::Alert));
  EXPECT_EQ(items[1], item("Sport", "0:00", Level::Alert));       // at the plan: not yet over
  EXPECT_EQ(items[2], item("SEGMENT 3", "0:00", Level::Normal));  // started at 0
}

TEST(Countdowns, OrderIsAirShowClipSegments) {
  ClockSettings s{.air = hms(20, 0),
                  .show = ShowSource::OnAir,
                  .clips = true,
                  .segments = {{"A", std::nullopt}}};
  // No show time is given, yet SHOW keeps its place in the order.
  auto items = s.countdown_text(ClockNow{.clip = qv::common::ClipNow{"VT", 30}, .now = hms(19, 0)});
  std::vector<std::string> labels;
  for (const auto& i : items) labels.push_back(i.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"ON AIR IN", "SHOW", "PGM · VT", "A"}));
}

TEST(ClockSettingsLimited, KeepsTheFirstItemsInDisplayOrder) {
  ClockSettings full{.air = hms(19, 0),
                     .off_air = hms(20, 0),
                     .show = ShowSource::OnAir,
                     .clips = true,
                     .segments = {{"A", 1}, {"B", 2}, {"C", 3}}};
  struct Case {
    std::size_t n;
    bool air, show, clips;
    std::size_t segments;
  };
  // The air and off-air times count as one item, so a limit of 1 keeps both. A limit of 5 leaves 5
  // - 3 = 2 places for segments after air, show and clips.
  const Case cases[] = {
      {0, false, false, false, 0}, {1, true, false, false, 0}, {2, true, true, false, 0},
      {3, true, true, true, 0},    {5, true, true, true, 2},   {99, true, true, true, 3},
  };
  for (const auto& c : cases) {
    auto l = full.limited(c.n);
    EXPECT_EQ(l.air.has_value(), c.air) << c.n;
    EXPECT_EQ(l.off_air.has_value(), c.air) << c.n;
    EXPECT_EQ(l.show != ShowSource::Off, c.show) << c.n;
    EXPECT_EQ(l.clips, c.clips) << c.n;
    EXPECT_EQ(l.segments.size(), c.segments) << c.n;
  }
  // A limit above the number of items must change nothing at all.
  EXPECT_EQ(full.limited(99), full);

  // Clocks that are not set up take no room.
  ClockSettings sparse{.segments = {{"A", 1}, {"B", 2}, {"C", 3}}};
  // An off-air time alone still takes the air place, leaving one of the two places for a segment.
  sparse.off_air = hms(20, 0);
  auto l = sparse.limited(2);
  EXPECT_TRUE(l.off_air.has_value());
  ASSERT_EQ(l.segments.size(), 1u);
  EXPECT_EQ(l.segments[0].name, "A");
}

TEST(SegmentByNumber, NumbersFirstThenNames) {
  ClockSettings s{.segments = {{" News ", 1}, {"Sport", 2}, {"3", 3}, {"", std::nullopt}}};
  struct Case {
    const char* text;
    std::optional<std::size_t> want;
  };
  // Numbers count from 1 while the result is an index from 0, so "4" finds the last segment
  // although its name is empty. A number too large to hold is refused rather than wrapped. Names
  // are compared without case and with outer blanks removed on both sides.
  const Case cases[] = {
      {"1", 0},
      {"+2", 1},
      {"4", 3},
      {"0", std::nullopt},
      {"5", std::nullopt},  // a number never falls back to names
      {"99999999999999999999999", std::nullopt},
      {"news", 0},
      {"  SPORT ", 1},
      {"Sport ", 1},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"Weather", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(s.segment_by_number(c.text), c.want) << c.text;
  // An untrimmed number is not a number: it is matched as a name, and "3" is one.
  EXPECT_EQ(s.segment_by_number(" 3"), 2u);
  // The second segment is not found this way, since none is named "2".
  EXPECT_EQ(s.segment_by_number(" 2"), std::nullopt);
  // An empty text matches the segment with an empty name.
  EXPECT_EQ(s.segment_by_number(""), 3u);
}

}  // namespace
