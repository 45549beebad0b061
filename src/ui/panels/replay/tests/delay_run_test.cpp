// The profanity delay run by the App over a real engine and the real programme delay: the
// inputs each cover makes, dumps on the house frame grid, retiming, a build that fails half-way,
// the production that starts it and the control API's DELAY words.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "core/app.hpp"
#include "core/control_actions.hpp"
#include "core/show.hpp"
#include "panels/replay/delay_page.hpp"
#include "panels/replay/delay_ui.hpp"
#include "panels/window/main_view.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
namespace ar = api::app_request;
using records::CoverKind;
using namespace delay_ui::change;

// Intervals are half-open and kept in order: the end frame is the first one no longer covered,
// which is why 10 to 20 and 20 to 30 join without a gap.
TEST(DelayIntervals, AddMergesWhatOverlapsOrTouchesAndDropsWhatEnded) {
  using I = delay_ui::Intervals;
  struct Case {
    I before;
    std::uint64_t start, end, now;
    I after;
  };
  // Start 21 after end 20 leaves frame 20 uncovered, so those two stay apart. 18 to 32 bridges two
  // entries and makes them one.
  const Case cases[] = {
      {{}, 10, 20, 0, {{10, 20}}},
      {{{10, 20}}, 20, 30, 0, {{10, 30}}},  // touching
      {{{10, 20}}, 15, 25, 0, {{10, 25}}},
      {{{10, 20}}, 21, 30, 0, {{10, 20}, {21, 30}}},
      {{{10, 20}, {30, 40}}, 18, 32, 0, {{10, 40}}},
      {{{40, 50}}, 10, 20, 0, {{10, 20}, {40, 50}}},
      {{{1, 5}, {10, 20}}, 30, 40, 5, {{10, 20}, {30, 40}}},  // [1, 5) ended at 5
  };
  for (const auto& c : cases) {
    auto list = c.before;
    delay_ui::add_interval(list, c.start, c.end, c.now);
    EXPECT_EQ(list, c.after) << c.start << " " << c.end;
  }
}

// Runs the App on a real engine at 50 frames a second, so 1 s is 50 frames in all the counts
// below. The frame clock keeps moving during a test, so checks on frame numbers use limits where
// the exact frame can't be known.
class DelayRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state folder is made and named in the environment before the App is built.
    fs::create_directories(dir / "state");
    ::setenv("QV_STATE_DIR", (dir / "state").c_str(), 1);
    auto e = testing::gpu_engine({320, 180, {50, 1}, false, std::nullopt});
    // A machine without EGL is reported as lacking a GPU; any other error fails the test at the
    // next line.
    if (!e && e.error().starts_with("no EGL")) QV_MISSING(Gpu) << e.error();
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    AppDeps deps = testing::app_deps(*engine_, std::make_shared<MessageQueue>(), dir.path());
    deps.services.files = show::production_files({dir / "state", [] { return 1700000000; }});
    app.emplace(App::make(std::move(deps)));
  }
  // Clearing the text and stopping the delay both need a living App, so they come before the
  // reset. SetUp may end early, hence the tests for app.
  void TearDown() override {
    // The typed DUMP text is kept by the App's address, which the next test's App may take.
    if (app) delay_ui::update(app->replay, app->carried.delay, app->panel_context(), Dumps{""});
    if (app) delay_ui::stop(app->replay, app->panel_context());
    app.reset();
  }

  // A failed add marks the test as failed but lets it go on with id 0.
  std::uint64_t add(const std::string& spec) {
    auto id = app->add_input(spec);
    EXPECT_TRUE(id) << spec << ": " << (id ? "" : id.error());
    app->refresh();
    return id.value_or(0);
  }
  // Finds the delay's inputs by spec and not by name, in the lineup's order, so the tests can
  // compare the names as results.
  std::vector<std::string> delay_names() const {
    std::vector<std::string> out;
    for (const auto& i : engine_->lineup().inputs())
      if (i->spec().starts_with("delay") || i->spec() == "mix:delay") out.push_back(i->name());
    return out;
  }
  // Takes the same route as a change from the settings page: the setting is stored and a running
  // delay follows it.
  void set(const delay_ui::Change& c) {
    delay_ui::update(app->replay, app->carried.delay, app->panel_context(), c);
  }
  std::uint64_t now() const { return engine_->grid().frame_now(); }

  test_support::TempDir dir{"ui-delay"};
  std::optional<engine::Engine> engine_;
  // Declared last, so it is destroyed before the engine and the folder it was built with.
  std::optional<App> app;
};

// Silent and audio covers switch to a clean feed and so need three inputs. A clip covers picture
// and sound itself, so there is no clean feed and two are enough.
TEST_F(DelayRun, EachCoverMakesItsInputs) {
  const auto bars = add("syn:bars");
  struct Case {
    CoverKind cover;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {CoverKind::Silent, {"Delayed PGM", "Delayed PGM · clean", "Profanity Delay"}},
      {CoverKind::Audio, {"Delayed PGM", "Delayed PGM · clean", "Profanity Delay"}},
      {CoverKind::Clip, {"Delayed PGM", "Profanity Delay"}},
  };
  // The cover input is set in each round, though the silent cover does without it. Turning the
  // delay off at the end lets the next round start from no delay inputs.
  for (const auto& c : cases) {
    set(CoverInput{bars});
    set(Cover{c.cover});
    set(On{true});
    ASSERT_NE(delay_ui::running(app->replay), nullptr) << app->status.value_or("");
    EXPECT_EQ(delay_names(), c.names) << int(c.cover);
    const auto& run = *delay_ui::running(app->replay);
    EXPECT_TRUE(run.delay.store().folder().is_absolute());
    // At rest the mix shows the delayed programme.
    EXPECT_EQ(engine_->settings().sub_mix(run.mix_input)->state.program,
              common::BusSource(common::bus_source::Input{run.delayed_input}));
    set(On{false});
    EXPECT_EQ(delay_ui::running(app->replay), nullptr);
    EXPECT_TRUE(delay_names().empty()) << "off removes every input it made";
  }
  // A clip cover plays on take and does not loop.
  set(Cover{CoverKind::Clip});
  set(On{true});
  const auto inputs = engine_->lineup().inputs();
  // The clip cover uses the operator's own input, so the play settings are checked on bars itself.
  const auto clip =
      std::find_if(inputs.begin(), inputs.end(), [&](auto& i) { return i->id() == bars; });
  ASSERT_NE(clip, inputs.end());
  EXPECT_TRUE((*clip)->play_on_take());
  EXPECT_FALSE((*clip)->looping());
}

// Turning on an audio cover with no input chosen must leave both the setting and the run off.
TEST_F(DelayRun, RefusalsLeaveItOffWithTheirText) {
  set(Cover{CoverKind::Audio});
  set(On{true});
  EXPECT_EQ(app->status, "profanity delay: choose the cover's input first");
  EXPECT_FALSE(app->carried.delay.enabled);
  EXPECT_EQ(delay_ui::running(app->replay), nullptr);
  // Cleared so the next check can't pass on the earlier text.
  app->status.reset();
  // A dump without a length means the whole delay; here there is none to dump.
  app->update(msg::DelayDump{std::nullopt});
  EXPECT_EQ(app->status, "profanity delay: not set up (Production Settings → Delay)");
}

// The missing input is found only after the Delayed PGM exists, so this checks that the build
// undoes its own work.
TEST_F(DelayRun, ABuildFailingHalfWayLeavesNoInputBehind) {
  set(CoverInput{987654});  // no such input
  set(Cover{CoverKind::Clip});
  set(On{true});
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->starts_with("profanity delay: ")) << *app->status;
  // The setting goes back to off too, so the page doesn't claim a delay that isn't running.
  EXPECT_FALSE(app->carried.delay.enabled);
  EXPECT_TRUE(delay_names().empty()) << "the Delayed PGM made before the failure is removed";
}

// The delay is 10 s, or 500 frames. What enters now goes out 500 frames later, so a dump covers
// the last frames that came in, counted back from that point.
TEST_F(DelayRun, DumpsCoverTheirFramesAndEndDumpEndsOrCancels) {
  set(Seconds{10});
  set(On{true});
  ASSERT_NE(delay_ui::running(app->replay), nullptr) << app->status.value_or("");
  auto& run = *delay_ui::running(app->replay);
  // Taken before and after the dump: its end is 500 past a frame somewhere between the two, which
  // gives the limits checked below.
  const auto before = now();
  app->update(msg::DelayDump{5.0f});
  const auto after = now();
  ASSERT_EQ(run.intervals.size(), 1u);
  const auto [start, end] = run.intervals[0];
  // 5 s at 50 fps.
  EXPECT_EQ(end - start, 250u);
  EXPECT_GE(end, before + 500);
  EXPECT_LE(end, after + 500);
  // The switch list: to the clean feed at the start, back at the end.
  const auto mix = engine_->settings().sub_mix(run.mix_input);
  ASSERT_TRUE(mix);
  ASSERT_EQ(mix->schedule.size(), 2u);
  EXPECT_EQ(mix->schedule[0], (engine::ScheduleEntry{std::int64_t(start),
                                                     common::bus_source::Input{*run.clean_feed}}));
  EXPECT_EQ(
      mix->schedule[1],
      (engine::ScheduleEntry{std::int64_t(end), common::bus_source::Input{run.delayed_input}}));
  // A full dump reaches over it and merges: from the next frame to now + 500.
  app->update(msg::DelayDump{std::nullopt});
  // The full dump starts at the next frame, well before the first one's start, and ends no earlier
  // than it did, so one interval remains.
  ASSERT_EQ(run.intervals.size(), 1u);
  // From now + 1 to now + 500 is 499 frames.
  EXPECT_EQ(run.intervals[0].first + 499, run.intervals[0].second);
  EXPECT_GE(run.intervals[0].second, end);
  // Still pending: cancelled.
  run.intervals = {{now() + 1000, now() + 1200}};
  // The interval set by hand starts 1000 frames ahead, so it hasn't reached the air and goes away
  // whole.
  app->update(msg::DelayCancel{});
  EXPECT_TRUE(run.intervals.empty());
  // On air: ends at the next frame.
  const auto n = now();
  // Starts in the past, so the cover is on air. The test on n keeps the unsigned subtraction from
  // wrapping when the grid has only just begun.
  run.intervals = {{n > 10 ? n - 10 : 0, n + 400}};
  app->update(msg::DelayCancel{});
  ASSERT_EQ(run.intervals.size(), 1u);
  EXPECT_GE(run.intervals[0].second, n + 1);
  // Compared with a fresh now(), as frames may have passed since n was read.
  EXPECT_LE(run.intervals[0].second, now() + 1);
}

// A new length retimes the running delay, while a new cover builds it again; the input ids tell
// the two apart.
TEST_F(DelayRun, ANewLengthKeepsTheInputsAndMovesPendingDumps) {
  set(Seconds{7});
  set(On{true});
  ASSERT_NE(delay_ui::running(app->replay), nullptr);
  // Copied as values, since they are compared after the run has changed.
  const auto ids = std::tuple(delay_ui::running(app->replay)->delayed_input,
                              delay_ui::running(app->replay)->clean_feed,
                              delay_ui::running(app->replay)->mix_input);
  const auto n = now();
  // Set by hand well ahead of now, so the dump is still pending when the length changes.
  delay_ui::running(app->replay)->intervals = {{n + 100, n + 200}};
  set(Seconds{10});
  ASSERT_NE(delay_ui::running(app->replay), nullptr);
  auto& run = *delay_ui::running(app->replay);
  EXPECT_EQ(std::tuple(run.delayed_input, run.clean_feed, run.mix_input), ids);
  // 10 s at 50 fps.
  EXPECT_EQ(replay::delay::frames(run.delay), 500u);
  // From 7 s to 10 s adds 150 frames, so the dump still covers the same material: n + 100 becomes
  // n + 250.
  EXPECT_EQ(run.intervals, (delay_ui::Intervals{{n + 250, n + 350}})) << "moved by 3 s at 50 fps";
  // One interval makes two switches, to the cover and back.
  EXPECT_EQ(engine_->settings().sub_mix(run.mix_input)->schedule.size(), 2u);
  // With nothing pending the list is emptied.
  run.intervals.clear();
  set(Seconds{5});
  EXPECT_TRUE(engine_->settings().sub_mix(run.mix_input)->schedule.empty());
  // A new cover rebuilds.
  const auto bars = add("syn:bars");
  set(CoverInput{bars});
  set(Cover{CoverKind::Audio});
  ASSERT_NE(delay_ui::running(app->replay), nullptr);
  // Differs from the id saved at the start, so the inputs were made anew.
  EXPECT_NE(delay_ui::running(app->replay)->delayed_input, std::get<0>(ids));
}

// The typed text and the list read from it are kept apart: the text stays as typed while the list
// holds the usable numbers.
TEST_F(DelayRun, DumpLengthsTextKeepsThePositiveNumbers) {
  const auto was = app->carried.delay.dumps;
  set(Dumps{"word, 0"});
  // Text without a positive number leaves the earlier list in place, so the operator doesn't lose
  // the buttons half-way through typing.
  EXPECT_EQ(app->carried.delay.dumps, was);
  set(Dumps{"5, 10, word, 0, -3 2.5"});
  // A space separates as well as a comma, so "-3 2.5" gives one dropped and one kept number.
  EXPECT_EQ(app->carried.delay.dumps, (std::vector<double>{5, 10, 2.5}));
  EXPECT_EQ(delay_ui::dumps_text(app->replay), "5, 10, word, 0, -3 2.5");
  set(DumpAll{false});
  EXPECT_FALSE(app->carried.delay.dump_all);
}

TEST_F(DelayRun, TheMainWindowPanelShowsWhileItRuns) {
  // No facts while the delay is off, so the main window has no panel to show.
  EXPECT_FALSE(delay_ui::panel_facts(app->replay, app->carried.delay, *app->engine));
  set(Dumps{"3 6"});
  set(On{true});
  const auto facts = delay_ui::panel_facts(app->replay, app->carried.delay, *app->engine);
  ASSERT_TRUE(facts);
  const auto panel = main_view::delay_panel(*facts);
  // No length was set in this test, so this is the default.
  EXPECT_EQ(panel.length, "7 s");
  // Two typed lengths come first, then DUMP ALL at index 2, with one more button after it.
  ASSERT_EQ(panel.buttons.size(), 4u);
  EXPECT_EQ(panel.buttons[0].label, "DUMP 3 s");
  EXPECT_EQ(panel.buttons[2].label, "DUMP ALL");
  // Running alone isn't covering; no dump has been made yet.
  EXPECT_FALSE(delay_ui::covering(app->replay, *app->engine));
}

// Saves a production with the delay on and opens it again, then clears the desk.
TEST_F(DelayRun, AnOpenedProductionStartsItsDelay) {
  const auto bars = add("syn:bars");
  // Written straight into the settings, not through set(), so nothing starts until the production
  // is applied.
  app->carried.delay.enabled = true;
  app->carried.delay.cover = CoverKind::Audio;
  app->carried.delay.cover_input = bars;
  const auto production = show::snapshot(*app);
  ASSERT_TRUE(production.delay);
  // Ids belong to one session, so the file refers to the input by its place in the list.
  EXPECT_EQ(production.delay->cover_input, 0u) << "saved as the input's position";
  show::apply(*app, production, show::Origin::Own, false);
  ASSERT_NE(delay_ui::running(app->replay), nullptr) << app->status.value_or("");
  EXPECT_EQ(delay_names().size(), 3u);
  const auto cover = delay_ui::running(app->replay)->settings.cover_input;
  ASSERT_TRUE(cover);
  // Opening may give the input a new id, so the cover is followed by that id and recognised by its
  // spec.
  EXPECT_EQ(app->find_input(*cover)->shared->spec(), "syn:bars");
  // Just the bars: the delay makes its own inputs again when it starts, and saved ones would
  // appear twice.
  EXPECT_EQ(show::snapshot(*app).inputs.size(), 1u) << "the delay's inputs are not saved";
  // Going back to the defaults must also stop the run and take its inputs away.
  show::defaults(*app);
  EXPECT_EQ(delay_ui::running(app->replay), nullptr);
  EXPECT_TRUE(delay_names().empty());
}

// The delay's mix isn't among the saved inputs, so an output that shows it needs a reference of
// its own kind to survive a save and open.
TEST_F(DelayRun, AnOutputOnTheDelayMixFollowsItIntoTheOpenedShow) {
  add("syn:bars");
  app->carried.delay.enabled = true;
  // Starts the delay from the stored settings, without a change message.
  delay_ui::apply(app->replay, app->carried.delay, app->panel_context());
  ASSERT_NE(delay_ui::running(app->replay), nullptr) << app->status.value_or("");
  const auto mix = delay_ui::running(app->replay)->mix_input;
  OutputEntry out;
  out.id = ++app->next_output_id;
  out.name = "Delayed NDI";
  out.config.kind = records::output_kind::Record{dir / "delayed.mkv"};
  // Picture and sound both point at the mix, so both have to be remapped.
  out.config.source = common::output_source::Input{mix};
  out.config.audio = common::mix_bus::Mix{mix};
  app->outputs.push_back(out);
  const auto production = show::snapshot(*app);
  ASSERT_EQ(production.outputs.size(), 1u);
  // Saved under the position reserved for the delay and not as a place in the input list.
  EXPECT_EQ(production.outputs[0].config.source,
            records::OutputSource{common::output_source::Input{records::delay_input_position}});

  show::apply(*app, production, show::Origin::Own, false);
  ASSERT_NE(delay_ui::running(app->replay), nullptr) << app->status.value_or("");
  // Read again, because opening stopped the old delay and its id no longer names an input.
  const auto again = delay_ui::running(app->replay)->mix_input;
  EXPECT_NE(again, mix) << "the delay was built anew";
  ASSERT_EQ(app->outputs.size(), 1u);
  EXPECT_EQ(app->outputs[0].config.source,
            records::OutputSource{common::output_source::Input{again}});
  EXPECT_EQ(app->outputs[0].config.audio, common::MixBus{common::mix_bus::Mix{again}});
}

// Sends the control API's actions through the App's own update.
TEST_F(DelayRun, TheControlApiDelayWords) {
  const auto bars = add("syn:bars");
  // Clears the status first and returns it afterwards, so nullopt means the action went through
  // without a message.
  auto run = [&](api::GuiAction a) {
    app->status.reset();
    app->update(msg::ControlApiAction{{}, std::move(a)});
    return app->status;
  };
  EXPECT_EQ(run(ar::DelayDump{2.0}), "profanity delay: not set up (Production Settings → Delay)");
  EXPECT_EQ(run(ar::Delay{500, true}), std::nullopt);
  ASSERT_NE(delay_ui::running(app->replay), nullptr);
  // 500 s is held to the longest delay, 120 s; the 0 below is raised to 1 s.
  EXPECT_EQ(app->carried.delay.seconds, 120u);
  EXPECT_EQ(run(ar::Delay{0, true}), std::nullopt);
  EXPECT_EQ(app->carried.delay.seconds, 1u);
  EXPECT_EQ(run(ar::Delay{std::nullopt, true}), std::nullopt);
  EXPECT_EQ(app->carried.delay.seconds, 1u) << "no seconds keeps the length";
  EXPECT_EQ(run(ar::DelayDump{std::nullopt}), std::nullopt);
  // The dump without a length made its one interval.
  EXPECT_EQ(delay_ui::running(app->replay)->intervals.size(), 1u);
  EXPECT_EQ(run(ar::DelayCancel{}), std::nullopt);
  EXPECT_EQ(run(ar::DelayCover{api::delay_cover::Clip{bars}}), std::nullopt);
  // The cover changes while the delay runs, so it is rebuilt at once and the clean feed is gone.
  EXPECT_EQ(delay_names(), (std::vector<std::string>{"Delayed PGM", "Profanity Delay"}));
  EXPECT_EQ(run(ar::DelayCover{api::delay_cover::Silent{}}), std::nullopt);
  // A later change back to a clip or audio cover finds its input still chosen.
  EXPECT_EQ(app->carried.delay.cover_input, bars) << "SILENT keeps the cover input";
  EXPECT_EQ(run(ar::Delay{std::nullopt, false}), std::nullopt);
  EXPECT_EQ(delay_ui::running(app->replay), nullptr);
}

TEST_F(DelayRun, TheSettingsPageShowsTheSettings) {
  auto v = delay_page::view(app->carried.delay, app->replay, app->inputs);
  EXPECT_FALSE(v.input_list) << "a silent cover has no input list";
  // Made from the default lengths, as nothing has been typed yet.
  EXPECT_EQ(v.dumps_field, "3, 6");
  EXPECT_EQ(v.explanation,
            "The delayed picture carries on; its sound is removed. Covers any length.");
  // Set directly, so there is no typed text and the field is formatted from the list, rounded to
  // one decimal.
  app->carried.delay.dumps = {1.26};
  EXPECT_EQ(delay_page::view(app->carried.delay, app->replay, app->inputs).dumps_field, "1.3");
  set(Dumps{"2.5 10"});
  EXPECT_EQ(delay_page::view(app->carried.delay, app->replay, app->inputs).dumps_field, "2.5 10")
      << "the typed text stays";
  const auto bars = add("syn:bars");
  set(CoverInput{bars});
  set(Cover{CoverKind::Clip});
  set(On{true});
  ASSERT_NE(delay_ui::running(app->replay), nullptr) << app->status.value_or("");
  v = delay_page::view(app->carried.delay, app->replay, app->inputs);
  ASSERT_TRUE(v.input_list);
  EXPECT_EQ(v.placeholder, "the clip…");
  // Bars is the one input made by hand; the two the running delay made are left out.
  ASSERT_EQ(v.inputs.size(), 1u) << "the delay's own inputs are never offered";
  EXPECT_EQ(v.inputs[0].second, bars);
  // A position in the offered list, not an input id.
  EXPECT_EQ(v.chosen, 0u);
  // The covers act as one choice, so exactly one is selected; the clip is third.
  EXPECT_EQ(std::count_if(v.covers.begin(), v.covers.end(), [](auto& c) { return c.selected; }), 1);
  EXPECT_TRUE(v.covers[2].selected);
}

}  // namespace
}  // namespace qv::ui
