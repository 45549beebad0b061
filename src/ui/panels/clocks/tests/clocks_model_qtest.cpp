// The production clocks over an injected monotonic clock and time of day: countdowns, the show
// clock, segment stopwatches and their commands, the Clocks page's edits, and what reaches the
// engine and the control API.
#include <gtest/gtest.h>

#include "core/api_state.hpp"
#include "core/control_actions.hpp"
#include "core/panel_context.hpp"
#include "panels/clocks/clock_strip.hpp"
#include "panels/clocks/clocks_ui.hpp"
#include "qv/common/json/codec.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace cc = api::clock_command;
namespace sa = api::segment_action;
using common::ClockItem;
using common::Level;

// Runs the production clocks on time the tests control. later() moves the monotonic clock behind
// the stopwatches and the show clock, `day` is the time of day behind the air countdowns, and
// neither moves the other. Edits arrive as settings messages or control commands; the results are
// read from the lines tick returns, from the stopwatches, or from the sets the fake engine records
// when start_stop passes lines on. The text helpers turn JSON values into compact text that can be
// searched.
std::string text(const json::Value& v) { return json::to_compact_text(v).value_or("?"); }
std::string text(const std::optional<json::Value>& v) { return v ? text(*v) : "none"; }

class Clocks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads `day` on each call, so a test can change the time of day between two ticks.
    f.app.clocks.day_seconds = [this] { return day; };
  }
  void later(double seconds) {
    f.clock += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  // Returns the error text, or nothing when the command was accepted, so EXPECT_FALSE around it
  // means success.
  std::optional<std::string> segment(std::string which, api::SegmentAction action) {
    return control_actions::run(f.app, api::app_request::Clock{cc::Segment{which, action}});
  }
  void settings(ClocksMsg m) { f.app.update(msg::Clocks{std::move(m)}); }
  auto& clocks() { return f.app.show_settings.clocks; }

  testing::AppFixture f;
  double day = 12 * 3600.0;
};

TEST_F(Clocks, AirCountdownsAcrossMidnight) {
  EXPECT_TRUE(clocks_ui::tick(f.app.clocks, clock_strip::clock_reads(f.app)).empty())
      << "no clock, no lines";
  struct Case {
    std::uint32_t air;
    double day;
    ClockItem line;
  };
  // At 18:59:00.5 there are 59.5 s left until 19:00, rounded up to 1:00. Across midnight a day is
  // added: from 23:59 to 0:05 is 300 - 86340 + 86400 = 360 s, shown as 6:00, and the same sum
  // gives the time since air in the last row.
  const Case cases[] = {
      {19 * 3600, 18 * 3600 + 59 * 60 + 0.5, {"ON AIR IN", "1:00", Level::Warn}},
      {5 * 60, 23 * 3600 + 59 * 60, {"ON AIR IN", "6:00", Level::Normal}},
      {23 * 3600 + 59 * 60, 5 * 60, {"SINCE AIR", "6:00", Level::Normal}},
  };
  for (const auto& c : cases) {
    clocks().air = c.air;
    day = c.day;
    const auto lines = clocks_ui::tick(f.app.clocks, clock_strip::clock_reads(f.app));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line) << c.day;
  }
}

TEST_F(Clocks, SegmentsByNumberOrNameAndTheirStopwatches) {
  for (int i = 0; i < 3; ++i) settings(clocks_msg::AddSegment{});
  // The spaces around the name are trimmed, as the "Intro" line below shows, and a command finds
  // it as "intro" whatever the case.
  settings(clocks_msg::RenameSegment{1, " Intro "});
  // Numbers count from 1, so "0" is out of range just as "9" is with three segments. A plus sign
  // is accepted: "+2" is the second segment.
  for (std::string bad : {"0", "9", "-2"})
    EXPECT_EQ(segment(bad, sa::Start{}),
              "no segment timer " + bad + " (Production Settings → Clocks)");
  EXPECT_FALSE(segment("+2", sa::Start{}));
  ASSERT_EQ(f.app.clocks.segment_watches.size(), 3u);
  EXPECT_TRUE(f.app.clocks.segment_watches[1].running);
  later(6 * 60);
  EXPECT_FALSE(segment("intro", sa::Start{})) << "a running stopwatch is left alone";
  EXPECT_EQ(clocks_ui::tick(f.app.clocks, clock_strip::clock_reads(f.app))[1],
            (ClockItem{"Intro", "6:00", Level::Normal}));

  // The first Toggle starts the stopwatch and the second halts it after 5 s. The 100 s that follow
  // must not count, and Stop on a halted stopwatch changes nothing.
  EXPECT_FALSE(segment("1", sa::Toggle{}));
  later(5);
  EXPECT_FALSE(segment("1", sa::Toggle{}));
  later(100);
  EXPECT_FALSE(segment("1", sa::Stop{}));
  EXPECT_DOUBLE_EQ(f.app.clocks.segment_watches[0].elapsed(clocks_ui::mono_now(f.app.now)), 5.0);
  EXPECT_FALSE(segment("3", sa::Plan{90}));
  EXPECT_EQ(clocks().segments[2].planned, 90u);
  EXPECT_FALSE(segment("1", sa::Reset{}));
  EXPECT_EQ(f.app.clocks.segment_watches[0], common::Stopwatch{});

  // Removing segment 2 of 4 moves the later stopwatches up with their times.
  settings(clocks_msg::AddSegment{});
  EXPECT_FALSE(segment("4", sa::Restart{}));
  later(2);
  // Stopwatches belong to segments by index, so both lists must lose the same entry. Otherwise
  // index 2 would hold segment 3's idle stopwatch instead of the one that has run 2 s.
  settings(clocks_msg::RemoveSegment{1});
  ASSERT_EQ(f.app.clocks.segment_watches.size(), 3u);
  EXPECT_TRUE(f.app.clocks.segment_watches[2].running);
  EXPECT_DOUBLE_EQ(f.app.clocks.segment_watches[2].elapsed(clocks_ui::mono_now(f.app.now)), 2.0);
  settings(clocks_msg::RemoveSegment{7});  // past the list: nothing
  EXPECT_EQ(clocks().segments.size(), 3u);
}

TEST_F(Clocks, ClocksPageEditsKeepWhatDoesNotRead) {
  settings(clocks_msg::AirTime{"19:00"});
  EXPECT_EQ(clocks().air, 68400u);
  settings(clocks_msg::AirTime{"25:00"});
  EXPECT_EQ(clocks().air, 68400u) << "unreadable: the stored value stays";
  EXPECT_EQ(f.app.clocks.air_time_text, "25:00") << "and the typed text shows";
  control_actions::run(f.app, api::app_request::Clock{cc::Air{25530}});
  EXPECT_FALSE(f.app.clocks.air_time_text) << "a command clears the typed text";
  settings(clocks_msg::OffAirTime{"  "});
  EXPECT_FALSE(clocks().off_air);

  // The ninth add is ignored, not an error.
  for (int i = 0; i < 9; ++i) settings(clocks_msg::AddSegment{});
  ASSERT_EQ(clocks().segments.size(), clocks_ui::kMaxSegments) << "8 at most";
  EXPECT_EQ(clocks().segments[5].name, "Segment 6");
  settings(clocks_msg::SegmentLength{0, "5:00"});
  EXPECT_EQ(clocks().segments[0].planned, 300u);
  // Unreadable text keeps the stored 300, while the empty text below clears it; the typed text is
  // kept by index in its own list.
  settings(clocks_msg::SegmentLength{0, "5:60"});
  EXPECT_EQ(clocks().segments[0].planned, 300u);
  EXPECT_EQ(f.app.clocks.segment_length_texts[0], "5:60");
  settings(clocks_msg::SegmentLength{0, ""});
  EXPECT_FALSE(clocks().segments[0].planned);
  settings(clocks_msg::SegmentLength{12, "1:00"});  // past the list: nothing
  // A settings message has no return value to carry the error, so it ends up in app.status.
  settings(clocks_msg::Command{cc::Segment{"12", sa::Start{}}});
  EXPECT_EQ(f.app.status, "no segment timer 12 (Production Settings → Clocks)");
}

TEST_F(Clocks, ShowClockFollowsOnAirAndLinesReachTheEngineOnlyWhenChanged) {
  clocks().show = common::ShowSource::OnAir;
  f.app.config.on_air = records::OnAirMode::Auto;
  f.app.on_air_manual = true;
  clocks_ui::start_stop(f.app.clocks, f.app.panel_context());
  EXPECT_FALSE(f.app.clocks.show_clock) << "Auto follows the tally, not the manual light";
  ASSERT_EQ(f.engine->clock_sets.size(), 1u);
  EXPECT_EQ(f.engine->clock_sets[0], (std::vector<ClockItem>{{"SHOW", "0:00", Level::Idle}}));
  f.app.on_air_auto = true;
  clocks_ui::start_stop(f.app.clocks, f.app.panel_context());
  later(0.4);
  clocks_ui::start_stop(f.app.clocks, f.app.panel_context());
  EXPECT_EQ(f.engine->clock_sets.size(), 2u) << "0:00 running is a new line; 0.4 s later none";
  // 0.4 + 65 = 65.4 s reads 1:05: elapsed time is rounded down, whereas the countdowns round up.
  later(65);
  clocks_ui::start_stop(f.app.clocks, f.app.panel_context());
  EXPECT_EQ(f.engine->clock_sets.back()[0].value, "1:05");
  f.app.on_air_auto = false;
  // This pass with the tally off is needed. The restart comes from seeing the change, so without
  // it the clock would run on from 1:05.
  clocks_ui::start_stop(f.app.clocks, f.app.panel_context());
  f.app.on_air_auto = true;
  clocks_ui::start_stop(f.app.clocks, f.app.panel_context());
  EXPECT_EQ(f.engine->clock_sets.back()[0].value, "0:00") << "off and on restarts at 0:00";

  const auto state = text(api_state::build(f.app).clocks);
  // The search is for literal text, so it also depends on the order in which the keys are written.
  EXPECT_NE(state.find(R"("lines":[{"label":"SHOW","level":"Normal","value":"0:00"}])"),
            std::string::npos)
      << state;
}

TEST_F(Clocks, ClipPastItsOutPointReadsZeroAlert) {
  (void)f.engine->add_input("clip.mp4");
  f.refresh_inputs();
  auto& input = *f.app.inputs[0].shared;
  auto clip = std::make_shared<engine::ClipState>();
  // Times are in nanoseconds: 30 s of clip with the out point at 20 s. The countdown runs to the
  // out point, since to the clip's end position 25 would still leave 5 s.
  clip->items = {{"clip", 30'000'000'000, engine::kUnsetTime, 20'000'000'000}};
  input.set_clip(clip);
  // The line is for the program bus, so the clip's input has to be on program.
  f.app.engine_state.program = common::bus_source::Input{input.id()};
  clocks().clips = true;
  f.engine->position = 25.0;
  auto lines = clocks_ui::tick(f.app.clocks, clock_strip::clock_reads(f.app));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (ClockItem{"PGM · " + input.name(), "0:00", Level::Alert}));
  // 20 - 12.5 = 7.5 s left, shown as 0:08.
  f.engine->position = 12.5;
  EXPECT_EQ(clocks_ui::tick(f.app.clocks, clock_strip::clock_reads(f.app))[0].value, "0:08")
      << "counts down, rounded up";
}

}  // namespace
}  // namespace qv::ui
