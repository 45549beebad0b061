// The window's requests over a headless engine and the App's own replay manager: replay events,
// the highlight reel and exports, virtual-set shots from command text, and output, bus and
// record lines on the control API's road.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/show.hpp"
#include "panels/automation/action_catalogue.hpp"
#include "panels/automation/commands.hpp"
#include "panels/replay/replay_service.hpp"
#include "qv/control/bindings.hpp"
#include "qv/replay/replay.hpp"
#include "qv/test_support/files.hpp"
#include "support/api_road.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
namespace ar = api::app_request;
namespace ra = api::replay_action;

// Each test gets its own temporary directory, headless engine, message queue and App. A test acts
// either through replay(), which hands one replay action straight to App::update, or through
// line(), which sends a command text over the control API's road. It then checks the outcome in
// the replay manager, the engine's settings or the App's own fields.
class ControlRequestsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state directory is created and named in QV_STATE_DIR before the engine and the App are
    // built, so code that reads the variable while they start finds this test's directory.
    fs::create_directories(dir / "state");
    ::setenv("QV_STATE_DIR", (dir / "state").c_str(), 1);
    auto e = testing::headless_engine();
    // A fatal failure here makes googletest skip the test body, so no test runs on an engine that
    // was not made and the dereference below is reached only with a value.
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
    queue = std::make_shared<MessageQueue>();
    AppDeps deps = testing::app_deps(*engine_, queue, dir.path());
    // The file service gets a callable that returns one fixed number, so whatever is derived from
    // it is the same on each run.
    deps.services.files = show::production_files({dir / "state", [] { return 1700000000; }});
    app.emplace(App::make(std::move(deps)));
    ASSERT_TRUE(app->api && app->services.replay);
  }
  void TearDown() override { app.reset(); }

  replay::Replay manager() const {
    // The App's replay service must be a ReplayService, because the cast's result is used
    // unchecked. The manager comes back by value but still acts on the App's replay state: a mark
    // set through one call's result is seen by the next action.
    return std::dynamic_pointer_cast<ReplayService>(app->services.replay)->manager();
  }
  // The status line after a REPLAY action on channel A.
  std::optional<std::string> replay(api::ReplayAction action) {
    // Clearing the status first makes nullopt mean that this action reported nothing, rather than
    // leaving the text of an earlier action to be mistaken for its answer.
    app->status.reset();
    app->update(msg::ControlApiAction{{}, ar::Replay{std::move(action), api::ReplayChannel::A}});
    return app->status;
  }
  std::string line(const std::string& text) { return testing::run_on_road(*app, *queue, text); }
  std::uint64_t add(const std::string& spec) {
    // A failed add is recorded without ending the test, since a function that returns a value
    // can't use ASSERT; the caller then gets 0 as the id.
    auto id = app->add_input(spec);
    EXPECT_TRUE(id) << spec;
    app->refresh();
    return id.value_or(0);
  }

  // Members are destroyed in reverse order, so the App goes before the queue and the engine it was
  // built on, and the directory goes last.
  test_support::TempDir dir{"ui-control-live"};
  std::optional<engine::Engine> engine_;
  std::shared_ptr<MessageQueue> queue;
  std::optional<App> app;
};

TEST_F(ControlRequestsLive, MarkOutUsesUpTheMarkInAndMakesAnEvent) {
  {
    // The block ends the handle on side A before any action runs. Stopped at frame 40, the channel
    // supplies 40 as the out point for the MARK OUTs below.
    auto c = manager().lock_side(replay::Side::A);
    c->live = false;
    c->frame = 40;
  }
  EXPECT_EQ(replay(ra::MarkOut{}), "replay: mark in first");
  // In and out both fall on frame 40, which leaves no range, so no event is made; the mark is used
  // up all the same and has to be set again.
  manager().set_mark_in(40);
  EXPECT_EQ(replay(ra::MarkOut{}), "replay: the out point must be after the in point");
  EXPECT_EQ(manager().mark_in(), std::nullopt) << "gone even though no event was made";
  manager().set_mark_in(10);
  EXPECT_EQ(replay(ra::MarkOut{}), std::nullopt);
  ASSERT_EQ(manager().events().size(), 1u);
  EXPECT_EQ(manager().events()[0].in, 10u);
  EXPECT_EQ(manager().events()[0].out, 40u);
  EXPECT_EQ(replay(ra::MarkOut{}), "replay: mark in first");
  // LAST needs material being recorded, and this App has no replay recording, so it is refused
  // whatever its length.
  EXPECT_EQ(replay(ra::Last{10}), "replay: nothing is being recorded for replay");
}

TEST_F(ControlRequestsLive, TheReelKeepsEachEventOnceInItsOrder) {
  const auto m = manager();
  std::vector<std::uint64_t> ids;
  // The three events cover frames 0 to 5, 10 to 15 and 20 to 25; the in, out and position checks
  // further down rest on these numbers.
  for (std::uint64_t k = 0; k < 3; ++k)
    ids.push_back(m.add_event(replay::Side::A, k * 10, k * 10 + 5).id);
  const auto [a, b, c] = std::tuple{ids[0], ids[1], ids[2]};
  struct Row {
    api::ReplayAction action;
    std::vector<std::uint64_t> reel;
    std::optional<std::string> status;
  };
  // The rows run in order on one manager, so each reel builds on the row before. Moves stop at the
  // ends: c moved by -10 goes to the front of {a, b, c}. An unknown id is reported by ReelAdd but
  // passed over by ReelMove. Delete takes the event out of the reel as well, while ReelRemove
  // leaves the event itself alone.
  const std::vector<Row> rows = {
      {ra::ReelAdd{a}, {a}, std::nullopt},
      {ra::ReelAdd{b}, {a, b}, std::nullopt},
      {ra::ReelAdd{a}, {a, b}, std::nullopt},
      {ra::ReelAdd{99}, {a, b}, "replay: no event 99"},
      {ra::ReelAdd{c}, {a, b, c}, std::nullopt},
      {ra::ReelMove{c, -10}, {c, a, b}, std::nullopt},
      {ra::ReelMove{c, 10}, {a, b, c}, std::nullopt},
      {ra::ReelMove{a, 1}, {b, a, c}, std::nullopt},
      {ra::ReelMove{99, 1}, {b, a, c}, std::nullopt},
      {ra::Delete{a}, {b, c}, std::nullopt},
      {ra::ReelRemove{c}, {b}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.action.index());
    EXPECT_EQ(replay(r.action), r.status);
    EXPECT_EQ(m.reel(), r.reel);
  }
  EXPECT_EQ(m.events().size(), 2u) << "DELETE removed the event itself";

  // The reel plays from its first event with the others queued; CUE loads one event stopped.
  ASSERT_EQ(replay(ra::ReelAdd{c}), std::nullopt);
  // The reel is now {b, c}, so b loads at its in point, frame 10, and c waits in the queue.
  EXPECT_EQ(replay(ra::ReelPlay{}), std::nullopt);
  {
    auto ch = m.lock_side(replay::Side::A);
    EXPECT_TRUE(ch->reel && ch->playing && !ch->live);
    EXPECT_EQ(ch->event, b);
    EXPECT_EQ(ch->in, 10u);
    EXPECT_EQ(ch->position, 10.0);
    ASSERT_EQ(ch->queue.size(), 1u);
    EXPECT_EQ(ch->queue.front().event, c);
  }
  // Cueing ends the reel's playback: the reel flag drops and the queue is emptied, so c would not
  // be followed by leftovers. Its out point is 2 * 10 + 5 = 25.
  EXPECT_EQ(replay(ra::Cue{c}), std::nullopt);
  {
    auto ch = m.lock_side(replay::Side::A);
    EXPECT_FALSE(ch->reel || ch->playing);
    EXPECT_TRUE(ch->queue.empty());
    EXPECT_EQ(ch->event, c);
    EXPECT_EQ(ch->out, std::optional<std::uint64_t>(25));
  }
  EXPECT_EQ(replay(ra::Play{b}), std::nullopt);
  EXPECT_TRUE(m.lock_side(replay::Side::A)->playing);
  EXPECT_EQ(replay(ra::Play{a}), fmt::format("replay: no event {}", a));
  EXPECT_EQ(replay(ra::ReelClear{}), std::nullopt);
  EXPECT_EQ(replay(ra::ReelPlay{}), "replay: the highlight reel is empty: add events to it first");

  // Nothing recorded: an export says so; cancelling and clearing unknown jobs is quiet.
  const auto exported = replay(ra::Export{api::export_target::Event{b}, api::ExportFormat::H264});
  EXPECT_TRUE(exported && exported->starts_with("replay: ")) << exported.value_or("OK");
  EXPECT_EQ(replay(ra::ExportCancel{42}), std::nullopt);
  EXPECT_EQ(replay(ra::ExportClear{}), std::nullopt);
}

// SHOT from command text: a number past the last shot is looked up as a name.
TEST_F(ControlRequestsLive, TheStateReadsTheReplayEventsReelAndExportFolder) {
  auto m = manager();
  const auto a = m.add_event(replay::Side::A, 10, 19);
  const auto b = m.add_event(replay::Side::A, 30, 34);
  // No event has id 77. The reel is stored and reported as given, so a reader of the state must be
  // ready for ids that match no event.
  m.set_reel({b.id, 77, a.id});
  m.set_export_dir(dir / "exports");
  auto doc = app->api->state();
  ASSERT_TRUE(doc) << doc.error();
  const auto& r = doc->native().at("replay");
  ASSERT_EQ(r.at("events").size(), 2u);
  EXPECT_EQ(r.at("events")[0].at("id"), a.id);
  EXPECT_EQ(r.at("events")[0].at("name"), a.name);
  EXPECT_EQ(r.at("events")[0].at("in"), 10u);
  EXPECT_EQ(r.at("events")[0].at("out"), 19u);
  // Both end frames count: 30 to 34 is 5 frames, and 5 / 25 gives 0.2 seconds.
  EXPECT_DOUBLE_EQ(r.at("events")[1].at("seconds").get<double>(), 0.2) << "5 frames at 25/1";
  EXPECT_EQ(r.at("reel"), (nlohmann::json{b.id, 77, a.id})) << "ids as the reel holds them";
  EXPECT_EQ(r.at("export_folder"), (dir / "exports").string());
  EXPECT_TRUE(r.at("exports").empty());

  // Nothing is recorded, so an export is refused before any job is made.
  const auto refused = replay(ra::Export{api::export_target::Event{b.id}, api::ExportFormat::H264});
  EXPECT_TRUE(refused && refused->starts_with("replay: ")) << refused.value_or("OK");
  EXPECT_TRUE(app->api->state()->native().at("replay").at("exports").empty());
}

TEST_F(ControlRequestsLive, ShotsFromCommandTextFallBackToTheirNames) {
  const auto id = engine_->settings().add_composite("Set", std::nullopt);
  app->refresh();
  engine::VirtualSet set;
  // The third shot is named "9", a number larger than the count of shots, so that the number and
  // name lookups can be told apart.
  set.shots = {{"Wide", {}}, {"Close", {0.2f, 0.1f, 2.0f}}, {"9", {0.5f, 0.5f, 1.5f}}};
  engine_->settings().set_virtual_set(id, set);
  const auto n = std::to_string(id);
  struct Row {
    std::string shot;
    std::optional<std::string> status;
    std::optional<std::size_t> current;
  };
  // Shot numbers start at 1 while current starts at 0, so "2" selects index 1. "close" matches
  // without regard to case, "+1" wraps from the last shot to index 0, "7" matches no number or
  // name and leaves the selection, and "9" is past the end but found by name.
  for (const Row& r :
       {Row{"2", std::nullopt, 1}, Row{"close", std::nullopt, 1}, Row{"+1", std::nullopt, 0},
        Row{"7", "no shot 7", 0}, Row{"9", std::nullopt, 2}}) {
    SCOPED_TRACE(r.shot);
    app->status.reset();
    commands::run_text(app->panel_context(), "Shots", "SHOT " + n + " " + r.shot);
    EXPECT_EQ(app->status, r.status);
    ASSERT_TRUE(engine_->settings().virtual_set(id));
    EXPECT_EQ(engine_->settings().virtual_set(id)->current, r.current);
  }
  const auto bars = add("syn:uyvy:25");
  commands::run_text(app->panel_context(), "Shots", "SHOT " + std::to_string(bars) + " 1");
  EXPECT_EQ(app->status, "not a virtual set");
}

// On the control API's road: an unknown output, a bus removal, and FADE answered OK.
TEST_F(ControlRequestsLive, OutputAndBusLinesAnswerOverTheRoad) {
  // The ids 10 to 12 differ from the list positions, which shows that OUTPUT lines go by id: 3 is
  // refused although there are three outputs, and 12 reaches the last one.
  for (std::uint64_t k = 0; k < 3; ++k) {
    OutputEntry e;
    e.id = 10 + k;
    e.config.audio = common::mix_bus::Aux{k};
    app->outputs.push_back(std::move(e));
  }
  app->status = "earlier";
  EXPECT_EQ(line("OUTPUT ROUTE 3 PVW"), "no output 3");
  app->status = "earlier";
  // Bus numbers start at 1, so this removes Aux{1}. The output that used it falls back to the
  // master, Aux{2} moves down to Aux{1}, and Aux{0} stays.
  EXPECT_EQ(line("BUS 2 REMOVE"), "OK");
  EXPECT_EQ(app->status, "earlier") << "a success leaves the status line as it was";
  EXPECT_EQ(app->outputs[0].config.audio, (common::MixBus{common::mix_bus::Aux{0}}));
  EXPECT_EQ(app->outputs[1].config.audio, (common::MixBus{common::mix_bus::Master{}}));
  EXPECT_EQ(app->outputs[2].config.audio, (common::MixBus{common::mix_bus::Aux{1}}));
  EXPECT_EQ(line("OUTPUT AUTO 12 on"), "OK");
  EXPECT_TRUE(app->outputs[2].auto_start);
}

// NEW from the control API asks nothing, so unsaved changes are written aside before they go.
TEST_F(ControlRequestsLive, NewKeepsUnsavedChangesAside) {
  const auto kept = dir / "state" / "discarded.tzlproj";
  EXPECT_EQ(line("NEW"), "OK");
  EXPECT_FALSE(fs::exists(kept)) << "nothing unsaved, nothing kept";
  // Adding an input makes the production differ from its saved state, which is what makes the
  // second NEW write the file.
  add("syn:bars");
  EXPECT_EQ(line("NEW"), "OK");
  ASSERT_TRUE(fs::exists(kept));
  const auto text = test_support::read_file(kept);
  EXPECT_NE(text.find("syn:bars"), std::string::npos) << text;
  app->refresh();
  EXPECT_TRUE(app->inputs.empty()) << "the new production replaced it";
}

}  // namespace
}  // namespace qv::ui

namespace qv::ui {
namespace {

// The replay-speed fader's percent is a percent: a fader at 1.5 % plays at 0.015×, not 1.5×,
// and at 100 % at 1×, from the catalogue's line through the hub's mapping and the control road.
TEST_F(ControlRequestsLive, TheReplaySpeedFadersPercentIsAPercent) {
  records::Binding fader;
  fader.action = records::action::Value{"", 0.0f, 1.0f};
  // Picking the catalogue action fills the binding's line and range for channel B, so the test
  // covers the real catalogue entry and not a line written by hand.
  control_actions::apply_pick(fader, records::Pick{"v_replay_speed", {{"ch", "B"}}}, true);
  struct Case {
    float position;
    double speed;
  };
  for (const Case& c : {Case{0.015f, 0.015}, Case{0.02f, 0.02}, Case{0.5f, 0.5}, Case{1.0f, 1.0}}) {
    const auto command = control::command_for(fader.action, c.position);
    ASSERT_TRUE(command);
    SCOPED_TRACE(*command);
    EXPECT_EQ(line(*command), "OK");
    // The float nearest 0.015 is about 3.4e-10 away from the double, which 1e-9 lets through,
    // while a percent taken as a factor would give 1.5 and fail by far.
    EXPECT_NEAR(manager().lock_side(replay::Side::B)->speed, c.speed, 1e-9);
  }
}

}  // namespace
}  // namespace qv::ui
