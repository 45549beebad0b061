// The services the App starts over a real engine: the replay manager behind REPLAY words and the
// "Replay A/B" inputs, the script runner and rules behind SCRIPT and TRIGGER, the control-surface
// hub's events and lights, and what an opened production hands each of them.
#include "core/app_services.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "core/app.hpp"
#include "core/show.hpp"
#include "panels/replay/replay_service.hpp"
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
namespace bs = common::bus_source;
using namespace std::chrono_literals;

// A MIDI surface "Pads 20:0": the test plays its input and reads what its output was sent.
struct FakePorts final : control::MidiPorts {
  struct Shared {
    std::mutex mutex;
    control::MidiCallback callback;  // guarded by mutex
    std::vector<std::vector<std::uint8_t>> sent;
    std::atomic<int> opened{0};
  };
  explicit FakePorts(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  std::vector<std::string> input_ports() override { return {"Pads 20:0"}; }
  std::vector<std::string> output_ports() override { return {"Pads 20:0"}; }
  struct In final : control::MidiInput {};
  struct Out final : control::MidiOutput {
    std::shared_ptr<Shared> shared;
    std::expected<void, std::string> send(std::span<const std::uint8_t> bytes) override {
      std::lock_guard lock(shared->mutex);
      shared->sent.emplace_back(bytes.begin(), bytes.end());
      return {};
    }
  };
  std::expected<std::unique_ptr<control::MidiInput>, std::string> open_input(
      const std::string&, const std::string&, control::MidiCallback callback) override {
    {
      std::lock_guard lock(shared->mutex);
      shared->callback = std::move(callback);
    }
    ++shared->opened;
    return std::make_unique<In>();
  }
  std::expected<std::unique_ptr<control::MidiOutput>, std::string> open_output(
      const std::string&, const std::string&) override {
    auto out = std::make_unique<Out>();
    out->shared = shared;
    ++shared->opened;
    return out;
  }
  std::shared_ptr<Shared> shared;
};

template <typename F>
bool eventually(F&& done) {
  // A generous net only: each wait ends as soon as the awaited thing has happened.
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A replay store that records what the refresh asks of it.
struct FakeReplay final : ReplayStore {
  PlayerStatus player_status(std::size_t) const override { return {}; }
  std::expected<void, std::string> set_recording(std::uint64_t input, const std::string& name,
                                                 bool on) override {
    calls.push_back(fmt::format("record {} {:?} {}", input, name, on));
    if (refuse) return std::unexpected(*refuse);
    if (on) recorded.push_back(input);
    return {};
  }
  std::vector<std::uint64_t> recorded_inputs() const override { return recorded; }
  void set_label(std::uint64_t input, const std::string& name) override {
    calls.push_back(fmt::format("label {} {}", input, name));
  }
  void request_previews(std::size_t player) override {
    calls.push_back(fmt::format("previews {}", player));
  }
  std::vector<replay::PreviewPicture> previews() const override { return pictures; }
  std::vector<std::uint64_t> recorded;
  std::vector<replay::PreviewPicture> pictures;
  void clear() override { calls.push_back("clear"); }
  void shutdown() override { calls.push_back("shutdown"); }
  std::optional<std::string> refuse;
  std::vector<std::string> calls;
};

// Cameras set up by input id; what was sent to them, in order.
struct FakeCameras final : Cameras {
  std::expected<void, std::string> execute(std::uint64_t input, const api::PtzOp& op) override {
    if (const auto* r = std::get_if<api::ptz_op::Recall>(&op))
      calls.push_back(fmt::format("recall {} {}", input, r->slot));
    return {};
  }
  std::expected<void, std::string> move_input(std::uint64_t, std::optional<float>,
                                              std::optional<float>) override {
    return {};
  }
  void set_preset_name(std::uint64_t, std::uint32_t, std::string) override {}
  std::optional<records::PtzConfig> config(std::uint64_t input) const override {
    auto it = cameras.find(input);
    return it == cameras.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<void, std::string> configure(std::uint64_t input,
                                             std::optional<records::PtzConfig> config,
                                             std::optional<api::PtzLink>) override {
    calls.push_back(fmt::format("configure {} {}", input, config.has_value()));
    if (config)
      cameras[input] = *config;
    else
      cameras.erase(input);
    return {};
  }
  std::vector<std::uint64_t> camera_inputs() const override {
    std::vector<std::uint64_t> out;
    for (const auto& [id, c] : cameras) out.push_back(id);
    return out;
  }
  std::optional<api::PtzStatus> status(std::uint64_t) const override { return std::nullopt; }
  void stop_if_moving(std::uint64_t input) override {
    calls.push_back(fmt::format("stop {}", input));
  }
  std::map<std::uint64_t, records::PtzConfig> cameras;
  std::vector<std::string> calls;
};

class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "state");
    ::setenv("QV_STATE_DIR", (dir / "state").c_str(), 1);
    auto e = testing::headless_engine();
    ASSERT_TRUE(e) << e.error();
    engine_ = *e;
  }
  void TearDown() override { app.reset(); }

  void make(std::optional<control::HubOptions> hub = std::nullopt,
            std::function<void(ui::Services&)> services = {}) {
    queue = std::make_shared<MessageQueue>();
    AppDeps deps = testing::app_deps(*engine_, queue, dir.path());
    if (services) services(deps.services);
    deps.control_hub = std::move(hub);
    deps.services.files = show::production_files({dir / "state", [] { return 1700000000; }});
    app.emplace(App::make(std::move(deps)));
    ASSERT_TRUE(app->services.replay && app->services.scripts && app->services.ptz);
  }

  // A window action as the control API hands it over; the status line after it.
  std::optional<std::string> act(api::GuiAction action) {
    app->status.reset();
    app->update(msg::ControlApiAction{{}, std::move(action)});
    return app->status;
  }

  // A line on a thread of its own, as a remote client's runs, while this thread plays the loop.
  std::string line(const std::string& text) { return testing::run_on_road(*app, *queue, text); }

  std::uint64_t add(const std::string& spec) {
    auto id = app->add_input(spec);
    EXPECT_TRUE(id) << spec << ": " << (id ? "" : id.error());
    app->refresh();
    return id.value_or(0);
  }

  // The App's own manager (the process-wide one is the first made in this process).
  replay::Replay manager() const {
    return std::dynamic_pointer_cast<ReplayService>(app->services.replay)->manager();
  }

  test_support::TempDir dir{"ui-services"};
  std::optional<engine::Engine> engine_;
  std::shared_ptr<MessageQueue> queue;
  std::optional<App> app;
};

TEST_F(Services, ReplayInputsAndWordsReachTheManager) {
  make();
  // The executor makes the player inputs from the App's manager.
  const auto b = add("replay:b");
  ASSERT_NE(b, 0u);
  ASSERT_NE(app->find_input(b), nullptr);
  EXPECT_EQ(app->find_input(b)->shared->name(), "Replay B");
  EXPECT_EQ(line("ADD replay:b"), "there is already a Replay B input");

  struct Case {
    api::ReplayAction action;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {ra::Angle{0}, "replay: angles count from 1"},
      {ra::Angle{1}, "replay: no angle 1"},
      {ra::MarkIn{}, "replay: nothing is being recorded for replay"},
      {ra::Play{}, "replay: mark in, or pick an event, first"},
      {ra::ReelPlay{}, "replay: the highlight reel is empty: add events to it first"},
      {ra::Speed{5.0}, std::nullopt},
      {ra::NextAngle{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(act(ar::Replay{c.action, api::ReplayChannel::B}), c.status) << c.action.index();
  EXPECT_EQ(manager().channel_status(replay::Side::B).speed, 2.0) << "speed is held to ±2";
  EXPECT_EQ(manager().channel_status(replay::Side::A).speed, 1.0) << "only B was asked";

  // Steps never go below frame 0 and leave live paused; a seek keeps the play state.
  EXPECT_EQ(act(ar::Replay{ra::Step{-5}, api::ReplayChannel::A}), std::nullopt);
  {
    auto c = manager().lock_side(replay::Side::A);
    EXPECT_FALSE(c->live);
    EXPECT_FALSE(c->playing);
    EXPECT_EQ(c->position, 0.0);
  }
  EXPECT_EQ(act(ar::Replay{ra::Seek{40}, api::ReplayChannel::A}), std::nullopt);
  EXPECT_EQ(manager().lock_side(replay::Side::A)->position, 40.0);
  // A finished window plays again from its in point.
  {
    auto c = manager().lock_side(replay::Side::A);
    c->in = 10;
    c->out = 30;
  }
  EXPECT_EQ(act(ar::Replay{ra::Play{}, api::ReplayChannel::A}), std::nullopt);
  EXPECT_EQ(manager().lock_side(replay::Side::A)->position, 10.0);
  EXPECT_TRUE(manager().lock_side(replay::Side::A)->playing);
  EXPECT_EQ(act(ar::Replay{ra::Live{}, api::ReplayChannel::A}), std::nullopt);
  EXPECT_TRUE(manager().channel_status(replay::Side::A).live);

  // The words of the control language travel the API's road to the same manager.
  EXPECT_EQ(line("REPLAY B SPEED 50"), "OK");
  EXPECT_EQ(manager().channel_status(replay::Side::B).speed, 0.5);
  EXPECT_EQ(line("REPLAY ANGLE 3"), "replay: no angle 3");
  // A success takes an earlier replay text off the status line, and only a replay text.
  for (const auto& [before, after] :
       {std::pair<std::string, std::optional<std::string>>{"replay: mark in first", std::nullopt},
        {"PTZ: x", "PTZ: x"}}) {
    app->status = before;
    app_services::replay(*app, ar::Replay{ra::Pause{}, api::ReplayChannel::A});
    EXPECT_EQ(app->status, after) << before;
  }
}

TEST_F(Services, ScriptAndTriggerCommandsReachTheRunnerAndTheRules) {
  make();
  const auto a = add("syn:bars");
  const auto b = add("syn:uyvy:25");
  app->command(common::command::Program{bs::Input{a}});
  app->command(common::command::Preview{bs::Input{b}});
  records::ScriptDef lua;
  lua.name = "Intro";
  lua.source = "qv.cmd('CUT')";
  records::ScriptDef py;
  py.name = "Stats";
  py.lang = records::Lang::Python;
  py.source = "print(1)";
  records::RuleDef rule;
  rule.name = "Flip";
  rule.when = records::trigger::Every{3600};
  rule.actions = {{"CUT", 0}};
  app->services.scripts->replace({lua, py}, {rule});

  struct Case {
    api::GuiAction action;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {ar::RunScript{"nothing", ""}, "Script: no script nothing"},
      {ar::RunScript{"Stats", ""},
       "Script: Stats is a Python script: Python scripts aren't allowed on this machine "
       "(Switcher Settings → Scripts)"},
      {ar::StopScript{"nobody"}, "Script: no script nobody"},
      {ar::StopScript{"intro"}, std::nullopt},
      {ar::StopScript{std::nullopt}, std::nullopt},
      {ar::FireTrigger{"nobody"}, "Trigger: no trigger nobody"},
      {ar::EnableTrigger{"nobody", true}, "Trigger: no trigger nobody"},
      {ar::EnableTrigger{"FLIP", false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(act(c.action), c.status) << c.action.index();
  EXPECT_FALSE(app->services.scripts->rules().at(0).enabled) << "TRIGGER OFF ignores case";

  // SCRIPT RUN intro starts "Intro", whose qv.cmd reaches the engine.
  EXPECT_EQ(act(ar::RunScript{"INTRO", ""}), std::nullopt);
  ASSERT_TRUE(eventually(
      [&] { return engine_->switcher().state().program == common::BusSource{bs::Input{b}}; }));
  // A disabled rule still fires by name.
  EXPECT_EQ(act(ar::FireTrigger{"flip"}), std::nullopt);
  ASSERT_TRUE(eventually(
      [&] { return engine_->switcher().state().program == common::BusSource{bs::Input{a}}; }));
}

TEST_F(Services, AnOpenedProductionHandsItsScriptsRulesAndRecordingsOver) {
  make();
  const auto a = add("syn:bars");
  const auto b = add("syn:uyvy:25");
  app->command(common::command::Program{bs::Input{a}});
  app->command(common::command::Preview{bs::Input{b}});
  auto p = show::snapshot(*app);
  records::RuleDef rule;
  rule.name = "Go";
  rule.actions = {{"CUT", 0}};
  records::ScriptDef script;
  script.name = "Idle";
  script.source = "x = 1";
  p.scripts = {script};
  p.triggers = {rule};
  records::PtzConfig camera;
  camera.host = "127.0.0.1";
  p.inputs.at(0).ptz = camera;

  // This workstation's own show: the rule on "opened" runs at once.
  show::apply(*app, p, show::Origin::Own);
  ASSERT_EQ(app->inputs.size(), 2u);
  const auto cam = app->inputs[0].shared->id();
  ASSERT_TRUE(eventually([&] {
    return engine_->switcher().state().program ==
           common::BusSource{bs::Input{app->inputs[1].shared->id()}};
  })) << "the rule on opened ran CUT";
  EXPECT_EQ(app->services.ptz->camera_inputs(), std::vector<std::uint64_t>{cam});

  // The snapshot reads the services, not a copy kept aside.
  auto again = show::snapshot(*app);
  EXPECT_EQ(again.scripts, p.scripts);
  EXPECT_EQ(again.triggers, p.triggers);
  ASSERT_TRUE(again.inputs.at(0).ptz);
  EXPECT_EQ(again.inputs.at(0).ptz->host, "127.0.0.1");

  // A new production forgets scripts and cameras; the rules fire on until another opens.
  show::defaults(*app);
  EXPECT_TRUE(app->services.scripts->scripts().empty());
  EXPECT_EQ(app->services.scripts->rules(), p.triggers);
  EXPECT_TRUE(app->services.ptz->camera_inputs().empty());
}

TEST_F(Services, SurfaceEventsArriveInOrderRunTheirBindingsAndLightTheirLeds) {
  auto ports = std::make_shared<FakePorts::Shared>();
  control::HubOptions hub;
  hub.midi = [ports] { return std::make_unique<FakePorts>(ports); };
  hub.gamepads = [] {
    return std::expected<std::unique_ptr<control::GamepadFacility>, std::string>(
        std::unexpected(std::string("no gamepads here")));
  };
  hub.scan_interval = 5ms;
  make(std::move(hub));
  const auto a = add("syn:bars");
  const auto b = add("syn:uyvy:25");
  app->command(common::command::Program{bs::Input{a}});
  app->command(common::command::Preview{bs::Input{b}});

  const records::Control cut = records::control::Note{"Pads", 1, 36};
  const records::Control light = records::control::Note{"Pads", 1, 40};
  const records::Control bar = records::control::Cc{"Pads", 1, 7};
  records::Binding press{cut, records::action::Press{"CUT"}};
  records::Binding tbar{bar, records::action::TBar{}};
  tbar.invert = true;
  records::Binding lit{light, records::action::Press{""}};
  lit.feedback = records::Feedback{records::condition::Program{"#1"}, 127, 3, 0};
  app->config.control.bindings = {press, tbar, lit};

  ASSERT_TRUE(eventually([&] { return ports->opened.load() >= 2; }));
  auto play = [&](std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(ports->mutex);
    ports->callback(bytes);
  };
  play({0x90, 36, 127});  // press
  play({0x90, 36, 127});  // held: no second press
  play({0x80, 36, 0});    // release
  play({0xB0, 7, 127});   // the fader at the top puts an inverted T-bar at rest
  // Start-up's own reads come back through the same queue, at their own time.
  std::vector<Message> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : queue->take())
      if (ui::holds_alternative<msg::ControlSurfaceMoved>(m)) got.push_back(std::move(m));
    return got.size() >= 4;
  }));
  ASSERT_EQ(got.size(), 4u);
  std::vector<float> values;
  for (const auto& m : got) {
    const auto* moved = ui::get_if<msg::ControlSurfaceMoved>(&m);
    ASSERT_NE(moved, nullptr);
    values.push_back(moved->value);
  }
  EXPECT_EQ(values, (std::vector<float>{1.0f, 1.0f, 0.0f, 1.0f}));

  for (std::size_t i = 0; i < 3; ++i) app->update(std::move(got[i]));
  EXPECT_EQ(engine_->switcher().state().program, common::BusSource{bs::Input{b}})
      << "one press, one cut";
  EXPECT_EQ(app->automation.last_moved,
            (std::pair<std::string, float>{"Pads · ch 1 · note 36", 0.0f}));
  app->update(std::move(got[3]));
  EXPECT_FALSE(app->take_panel.tbar_moving) << "a T-bar at rest moved to its rest starts nothing";
  EXPECT_EQ(engine_->switcher().state().position, 0.0f);

  // The refresh lights the LED once per change: input #1 left programme with the cut.
  app->refresh();
  app->refresh();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(ports->mutex);
    return !ports->sent.empty();
  }));
  app->command(common::command::Cut{});
  app->refresh();
  app->refresh();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(ports->mutex);
    return ports->sent.size() >= 2;
  }));
  std::lock_guard lock(ports->mutex);
  EXPECT_EQ(ports->sent, (std::vector<std::vector<std::uint8_t>>{{0x90, 40, 3}, {0x90, 40, 127}}));
}

TEST_F(Services, BindingTextRunsLineByLineAndStopsAtALineThatDoesNotParse) {
  make();
  const auto a = add("syn:bars");
  const auto b = add("syn:uyvy:25");
  struct Row {
    std::string text;
    std::uint64_t programme;
    std::optional<std::string> status;  // its start
  };
  const Row rows[] = {
      {"CUT;;  ;CUT\r\n", a, std::nullopt},              // empty pieces skipped
      {"CUT\nNOSUCHWORD; CUT", b, "Pad: NOSUCHWORD: "},  // the last line never runs
      // A window command runs here at once; its failure does not stop the text.
      {"REPLAY ANGLE 5; CUT", b, "replay: no angle 5"},
      {"PREVIEW #9; CUT", a, "Pad: PREVIEW #9: "},
  };
  for (const auto& r : rows) {
    app->command(common::command::Program{bs::Input{a}});
    app->command(common::command::Preview{bs::Input{b}});
    app->status.reset();
    app_services::run_text(*app, "Pad", r.text);
    EXPECT_EQ(engine_->switcher().state().program, common::BusSource{bs::Input{r.programme}})
        << r.text;
    if (r.status)
      EXPECT_TRUE(app->status && app->status->starts_with(*r.status))
          << r.text << " → " << app->status.value_or("");
    else
      EXPECT_EQ(app->status, std::nullopt) << r.text;
  }
}

TEST_F(Services, RecordersFollowTheInputsAndPreviewsOnlyTheReplayTab) {
  auto store = std::make_shared<FakeReplay>();
  make(std::nullopt, [&](ui::Services& s) { s.replay = store; });
  const auto a = add("syn:bars");
  engine_->lineup().rename_input(a, "Cam 1");
  store->recorded = {a, 99};
  store->calls.clear();
  app->refresh();
  // The recorder's label follows the rename; the removed input's recorder stops.
  EXPECT_EQ(store->calls,
            (std::vector<std::string>{fmt::format("label {} Cam 1", a), "record 99 \"\" false"}));

  store->recorded.clear();
  auto picture = [](std::uint64_t input, std::uint64_t frame) {
    replay::PreviewPicture p;
    p.input = input;
    p.frame = frame;
    p.width = p.height = 1;
    p.pixels = std::make_shared<const std::vector<std::uint8_t>>(4, 255);
    return p;
  };
  store->pictures = {picture(1, 5), picture(2, 7)};
  store->calls.clear();
  app->refresh();
  EXPECT_TRUE(store->calls.empty()) << "no previews asked for off the REPLAY tab";
  EXPECT_TRUE(app->replay.previews.empty());

  app->tab = Tab::Replay;
  app->replay.player = 1;
  auto images = [&] {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& [key, p] : app->replay.previews) out.emplace_back(key, p.image);
    return out;
  };
  struct Step {
    std::vector<replay::PreviewPicture> pictures;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> images;  // key, image identity
  };
  const Step steps[] = {
      {{picture(1, 5), picture(2, 7)}, {{1, 1}, {2, 2}}},
      {{picture(1, 5), picture(2, 7)}, {{1, 1}, {2, 2}}},  // same stamps: nothing new
      {{picture(1, 6), picture(2, 7)}, {{1, 3}, {2, 2}}},  // a new stamp: a new image
      {{picture(2, 7)}, {{2, 2}}},                         // an angle gone: its image too
  };
  for (const auto& step : steps) {
    store->pictures = step.pictures;
    store->calls.clear();
    app->refresh();
    EXPECT_EQ(store->calls, std::vector<std::string>{"previews 1"});
    EXPECT_EQ(images(), step.images);
  }
}

TEST_F(Services, OpenedRecordingsStartAndARefusedOneNamesItsInput) {
  auto store = std::make_shared<FakeReplay>();
  make(std::nullopt, [&](ui::Services& s) { s.replay = store; });
  const auto a = add("syn:bars");
  add("syn:uyvy:25");
  store->recorded = {a};
  auto p = show::snapshot(*app);
  ASSERT_EQ(p.inputs.size(), 2u);
  EXPECT_EQ(p.inputs[0].replay, std::optional<bool>(true)) << "read from the store";
  EXPECT_EQ(p.inputs[1].replay, std::nullopt);
  p.inputs[0].name = "Wide";
  p.inputs[1].name = "Tight";
  p.inputs[1].replay = true;

  for (const auto& refuse : {std::optional<std::string>{}, std::optional<std::string>("no GPU")}) {
    store->refuse = refuse;
    store->recorded.clear();
    store->calls.clear();
    show::apply(*app, p, show::Origin::Own);
    ASSERT_EQ(app->inputs.size(), 2u);
    const auto wide = app->inputs[0].shared->id(), tight = app->inputs[1].shared->id();
    // The reset empties the store before the production's recordings start, under their names.
    EXPECT_EQ(store->calls,
              (std::vector<std::string>{"clear", fmt::format("record {} \"Wide\" true", wide),
                                        fmt::format("record {} \"Tight\" true", tight)}));
    if (refuse)
      EXPECT_EQ(app->status,
                "production opened, but these inputs failed: Wide (replay recording: no GPU), "
                "Tight (replay recording: no GPU)");
    else
      EXPECT_EQ(app->status, std::nullopt);
  }
  app->shutdown(std::nullopt);
  EXPECT_EQ(store->calls.back(), "shutdown");
}

TEST_F(Services, CamerasFollowThePreviewAndGoWithTheirInputs) {
  auto cameras = std::make_shared<FakeCameras>();
  make(std::nullopt, [&](ui::Services& s) { s.ptz = cameras; });
  const auto one = add("syn:bars");
  const auto two = add("syn:uyvy:25");
  engine_->lineup().rename_input(one, "Left");
  engine_->lineup().rename_input(two, "Right");
  app->refresh();
  const auto wide = add("shot:Left:1");
  const auto close = add("shot:Left:2");
  const auto other = add("shot:Right:3");
  cameras->cameras = {{one, {}}, {two, {}}, {999, {}}};
  app->command(common::command::Program{bs::Input{two}});
  app->refresh();
  // The camera of an input that is gone is released.
  EXPECT_EQ(cameras->calls, std::vector<std::string>{"configure 999 false"});

  const auto shot_name = app->find_input(other)->shared->name();
  struct Row {
    std::uint64_t preview;
    std::vector<std::string> calls;
    std::optional<std::string> status;
  };
  const Row rows[] = {
      {wide, {fmt::format("recall {} 1", one)}, std::nullopt},
      // Another shot of the same camera: no stop on the way.
      {close, {fmt::format("recall {} 2", one)}, std::nullopt},
      {close, {}, std::nullopt},  // no change, nothing sent
      // The other camera is on air: the old one stops, the new one stays where it is.
      {other,
       {fmt::format("stop {}", one)},
       fmt::format("PTZ: Right is on air, so it isn't moving to {}", shot_name)},
      {one, {fmt::format("stop {}", two)}, std::nullopt},
  };
  for (const auto& r : rows) {
    cameras->calls.clear();
    app->status.reset();
    app->command(common::command::Preview{bs::Input{r.preview}});
    app->refresh();
    EXPECT_EQ(cameras->calls, r.calls) << r.preview;
    EXPECT_EQ(app->status, r.status) << r.preview;
  }
}

}  // namespace
}  // namespace qv::ui
