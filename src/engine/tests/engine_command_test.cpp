/*
 * Sends switcher commands to a started engine and checks the resulting state, the words that reach
 * a fake control, the mixer's commands, the log and the tally. State is read in two ways:
 * raw_state gives what the engine holds, while the switcher's snapshot shows a super off air as
 * soon as its take-off is asked for, even if a delay still keeps it on. Delayed take-offs and
 * repeated stinger cues finish on a worker, and transitions and fades on render ticks, so those
 * tests poll or sleep. Words sent within the command itself are compared straight after it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine_shared.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/platform/log.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
using common::bus_source::Bars;
using common::bus_source::Black;
using common::bus_source::Input;
namespace cmd = common::command;
using testing::FakeSource;
using testing::FakeSourceOptions;

// The engine's own switcher state, without the snapshot's take-off rule.
common::SwitcherState raw_state(const Engine& e) { return e.shared()->state.get(); }

// A state that the render thread does not move: no running transitions or fades are left
// between commands in these tables.
struct CommandCase {
  const char* name;
  std::vector<common::Command> commands;
  // Gets the engine's snapshot after the last command of the row.
  std::function<void(const common::SwitcherState&)> check;
};

// Runs each row twice, once through a new engine and once through apply on a default state, and
// compares the two. Position and the fade-to-black fields are not part of that comparison, so only
// the row's own check covers them.
TEST(EngineCommand, EveryPlainCommandChangesTheStateAsApplyDoes) {
  common::Transform moved;
  moved.x = 0.25f;
  common::ChromaKey green;
  green.color = {0, 1, 0};
  const std::vector<CommandCase> cases = {
      {"Preview",
       {cmd::Preview{Input{3}}},
       [](auto& s) { EXPECT_EQ(s.preview, common::BusSource{Input{3}}); }},
      {"Program",
       {cmd::Program{Black{}}},
       [](auto& s) { EXPECT_EQ(s.program, common::BusSource{Black{}}); }},
      {"Cut",
       {cmd::Preview{Input{3}}, cmd::Cut{}},
       [](auto& s) {
         // Bars was set by no command in this row: the cut brought it over from programme as input
         // 3 went the other way.
         EXPECT_EQ(s.program, common::BusSource{Input{3}});
         EXPECT_EQ(s.preview, common::BusSource{Bars{}});
       }},
      {"TBar", {cmd::TBar{0.25f}}, [](auto& s) { EXPECT_FLOAT_EQ(s.position, 0.25f); }},
      {"TBar NaN ignored",
       {cmd::TBar{0.25f}, cmd::TBar{std::nanf("")}},
       [](auto& s) { EXPECT_FLOAT_EQ(s.position, 0.25f); }},
      {"SetTransition",
       {cmd::SetTransition{{common::transition_kind::Dip{}, 12}}},
       [](auto& s) {
         EXPECT_EQ(s.transition.frames, 12u);
         EXPECT_TRUE(std::holds_alternative<common::transition_kind::Dip>(s.transition.kind));
       }},
      {"SuperSource",
       {cmd::SuperSource{2, Bars{}}},
       [](auto& s) { EXPECT_EQ(s.supers[2].source, common::BusSource{Bars{}}); }},
      {"SuperTransform",
       {cmd::SuperTransform{1, moved}},
       [&](auto& s) { EXPECT_EQ(s.supers[1].transform, moved); }},
      {"SuperOpacity",
       {cmd::SuperOpacity{4, 0.5f}},
       [](auto& s) { EXPECT_FLOAT_EQ(s.supers[4].opacity, 0.5f); }},
      {"SuperOnAir at once",
       {cmd::SuperOnAir{0, true, false}},
       [](auto& s) {
         EXPECT_TRUE(s.supers[0].on_air);
         // Without a fade the mix jumps to its end value. With one, the render ticks would move it
         // and the row would depend on timing.
         EXPECT_FLOAT_EQ(s.supers[0].mix, 1.0f);
       }},
      {"SuperFade",
       {cmd::SuperFade{5, 7}},
       [](auto& s) { EXPECT_EQ(s.supers[5].fade_frames, 7u); }},
      {"SuperChroma",
       {cmd::SuperChroma{6, green}},
       [&](auto& s) { EXPECT_EQ(s.supers[6].chroma, std::optional(green)); }},
      {"AllSupers skips Black",
       {cmd::SuperSource{1, Bars{}}, cmd::AllSupers{true, false}},
       [](auto& s) {
         // Super 1 is the only one given a source; the others still hold Black and must stay off
         // air.
         for (std::size_t i = 0; i < s.supers.size(); ++i) EXPECT_EQ(s.supers[i].on_air, i == 1);
       }},
      {"SuperEnabled",
       {cmd::SuperEnabled{8, false}},
       [](auto& s) { EXPECT_FALSE(s.supers[8].enabled); }},
      {"FtbFrames", {cmd::FtbFrames{50}}, [](auto& s) { EXPECT_EQ(s.ftb_frames, 50u); }},
      {"index 10 ignored",
       {cmd::SuperOpacity{10, 0.1f}, cmd::SuperOnAir{10, true, false}},
       [](auto& s) { EXPECT_EQ(s, common::SwitcherState{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = testing::start_engine();
    common::SwitcherState expected;
    for (const auto& command : c.commands) {
      t.engine.switcher().command(command);
      expected.apply(command);
    }
    const auto s = t.engine.switcher().state();
    c.check(s);
    EXPECT_EQ(s.program, expected.program);
    EXPECT_EQ(s.preview, expected.preview);
    EXPECT_EQ(s.supers, expected.supers);
    EXPECT_EQ(s.transition, expected.transition);
  }
}

// The commands only start the transition and the fade. Render ticks carry them to the end, so
// their results are polled, with short lengths of 3 and 2 frames.
TEST(EngineCommand, AutoAndFadeToBlackRunOnTheRenderTicks) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  const auto id = *e.lineup().add_input(std::make_unique<FakeSource>());
  e.switcher().command(cmd::SetTransition{{common::transition_kind::Mix{}, 3}});
  e.switcher().command(cmd::Preview{Input{id}});
  e.switcher().command(cmd::Auto{});
  EXPECT_TRUE(testing::eventually(
      [&] { return e.switcher().state().program == common::BusSource{Input{id}}; }));
  EXPECT_TRUE(testing::eventually([&] { return !e.switcher().state().auto_running; }));
  EXPECT_EQ(e.switcher().tally().first, (std::vector<std::uint64_t>{id}));
  e.switcher().command(cmd::FtbFrames{2});
  e.switcher().command(cmd::FadeToBlack{});
  // ftb_on is the goal and flips within the command; ftb is the level, which the ticks bring to
  // 1.0.
  EXPECT_TRUE(e.switcher().state().ftb_on);
  EXPECT_TRUE(testing::eventually([&] { return e.switcher().state().ftb == 1.0f; }));
  EXPECT_TRUE(e.switcher().tally().first.empty());  // fully black: nothing is on air
  e.switcher().command(cmd::FadeToBlack{});
  EXPECT_FALSE(e.switcher().state().ftb_on);
}

TEST(EngineCommand, AudioCommandsGoToTheMixerUnchanged) {
  auto t = testing::start_engine();
  namespace ac = common::audio_command;
  const std::vector<common::AudioCommand> sent = {
      ac::Gain{3, -6.0f},
      ac::Monitor{common::mix_bus::Aux{1}, -3.0f, true},
      ac::Buses{{common::BusDef{"Aux 1", common::bus_kind::MixMinus{{2}, {}}, 0.0f, false}}},
      ac::MasterDsp{},
  };
  const auto before = t.engine.switcher().state();
  for (const auto& c : sent) t.engine.switcher().command(common::make_audio(c));
  EXPECT_EQ(t.mixer->commands(), sent);
  // The raw state can be compared with the earlier snapshot because no take-off is pending here,
  // which is where the two differ.
  EXPECT_EQ(raw_state(t.engine).supers, before.supers);
  // Whole numbers print without a fraction: -6.0f becomes -6.
  EXPECT_EQ(common::debug_text(sent[0]), "Gain { input: 3, db: -6 }");
  EXPECT_EQ(common::debug_text(sent[1]), "Monitor { bus: Aux(1), db: -3, mute: true }");
}

TEST(EngineCommand, CommandsAreLoggedWithTheirDebugText) {
  qv::log::Capture log;
  auto f = qv::log::default_filter();
  // The command line is logged at debug level, so this target has to be let through before the
  // command is sent.
  f.targets.emplace_back("qv_engine::engine", spdlog::level::debug);
  qv::log::set_filter(f);
  auto t = testing::start_engine();
  t.engine.switcher().command(cmd::SuperOnAir{3, false, true});
  // The filter is not tied to this test, so it is put back for those that follow.
  qv::log::set_filter(qv::log::default_filter());
  EXPECT_TRUE(log.contains("command cmd=SuperOnAir { index: 3, on: false, fade: true }"));
}

// A graphics input with a take-off delay, on super 3 and on air.
struct GraphicSuper {
  testing::TestEngine t = testing::start_engine();
  std::shared_ptr<testing::FakeControl> control;
  std::uint64_t id = 0;

  explicit GraphicSuper(Duration delay) {
    FakeSourceOptions o;
    o.name = "Lower third";
    o.with_control = true;
    auto src = std::make_unique<FakeSource>(o);
    control = src->control_;
    id = *t.engine.lineup().add_input(std::move(src));
    t.engine.lineup().inputs()[0]->set_take_off_delay(delay);
    t.engine.switcher().command(cmd::SuperSource{3, Input{id}});
    t.engine.switcher().command(cmd::SuperOnAir{3, true, false});
    // Drops any words caused by the set-up, so each test sees only those of its own commands.
    control->clear();
  }
};

// A take-off with a delay has two steps: "stop" goes to the graphic at once, and the super itself
// leaves the raw state when the delay has passed.
TEST(EngineSupers, TakeOffWaitsForTheGraphicButShowsOffAirAtOnce) {
  GraphicSuper g(500ms);
  auto& e = g.t.engine;
  const auto start = std::chrono::steady_clock::now();
  e.switcher().command(cmd::SuperOnAir{3, false, true});
  EXPECT_EQ(g.control->words(), (std::vector<std::string>{"stop"}));
  EXPECT_FALSE(e.switcher().state().supers[3].on_air);  // the operator's intent, at once
  // Polls the raw state, since the snapshot has said off air from the start and would end the wait
  // at once.
  ASSERT_TRUE(testing::eventually([&] { return !raw_state(e).supers[3].on_air; }));
  const auto took = std::chrono::steady_clock::now() - start;
  // The clock started before the command, so 500 ms less 50 ms of slack is the least time allowed.
  // The upper bound is wide, for slow machines.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(e.switcher().state().supers[3].on_air);
  // The worker applied the fade: the super fades rather than vanishing.
  EXPECT_EQ(raw_state(e).supers[3].fade_frames, 25u);
}

// A new take must cancel the pending take-off. The first worker wakes after 300 ms, finds that the
// super was taken again and has to leave it on air.
TEST(EngineSupers, ALateWorkerNeverTakesOffANewerTake) {
  GraphicSuper g(300ms);
  auto& e = g.t.engine;
  e.switcher().command(cmd::SuperOnAir{3, false, true});
  e.switcher().command(cmd::SuperOnAir{3, true, true});
  EXPECT_EQ(g.control->words(), (std::vector<std::string>{"stop", "play"}));
  std::this_thread::sleep_for(600ms);  // well past the first worker's wake-up
  EXPECT_TRUE(raw_state(e).supers[3].on_air);
  EXPECT_TRUE(e.switcher().state().supers[3].on_air);

  // Off, on, off again: only the last take-off's worker acts.
  e.switcher().command(cmd::SuperOnAir{3, false, false});
  e.switcher().command(cmd::SuperOnAir{3, true, false});
  e.switcher().command(cmd::SuperOnAir{3, false, false});
  EXPECT_TRUE(testing::eventually([&] { return !raw_state(e).supers[3].on_air; }));
  // All the take-offs above are settled or overtaken by now. Staying on air for 600 ms, twice the
  // delay, shows that no worker from them still acts.
  e.switcher().command(cmd::SuperOnAir{3, true, false});
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(raw_state(e).supers[3].on_air);
}

// With a delay of 10 s the worker can't be what takes the super off during the test, so the change
// must come from the second command.
TEST(EngineSupers, SecondTakeOffInARowAppliesAtOnce) {
  GraphicSuper g(10s);
  auto& e = g.t.engine;
  e.switcher().command(cmd::SuperOnAir{3, false, false});
  EXPECT_TRUE(raw_state(e).supers[3].on_air);
  e.switcher().command(cmd::SuperOnAir{3, false, false});
  EXPECT_FALSE(raw_state(e).supers[3].on_air);
  // The second take-off does not send "stop" again.
  EXPECT_EQ(g.control->words(), (std::vector<std::string>{"stop"}));
  // No take-off stays on record once it has been applied by hand, though the 10 s are not over.
  EXPECT_FALSE(e.shared()->super_out.get()[3].pending);
}

TEST(EngineSupers, PlayIsSentOnlyToOnAirGraphics) {
  GraphicSuper g(500ms);
  auto& e = g.t.engine;
  e.switcher().command(cmd::SuperSource{3, Input{g.id}});  // on air: play
  EXPECT_EQ(g.control->words(), (std::vector<std::string>{"play"}));
  g.control->clear();
  e.switcher().command(cmd::SuperSource{4, Input{g.id}});  // off air: nothing
  e.switcher().command(cmd::AllSupers{false, true});       // through apply alone
  EXPECT_TRUE(g.control->words().empty());
  // Off in the raw state with no wait and no "stop", despite the 500 ms delay: AllSupers does not
  // go through the delayed take-off.
  EXPECT_FALSE(raw_state(e).supers[3].on_air);
  // An input without a take-off delay is just applied.
  e.lineup().inputs()[0]->set_take_off_delay(0ms);
  // This input never gets a delay, so its take-off shows in the raw state as soon as the command
  // returns.
  const auto id2 = *e.lineup().add_input(std::make_unique<FakeSource>());
  e.switcher().command(cmd::SuperSource{5, Input{id2}});
  e.switcher().command(cmd::SuperOnAir{5, true, false});
  e.switcher().command(cmd::SuperOnAir{5, false, false});
  EXPECT_FALSE(raw_state(e).supers[5].on_air);
}

// A stinger clip input that accepts every word.
struct StingerRig {
  testing::TestEngine t = testing::start_engine();
  std::shared_ptr<testing::FakeControl> control;
  std::uint64_t id = 0;

  StingerRig() {
    FakeSourceOptions o;
    o.name = "Sting";
    o.with_control = true;
    o.with_clip = true;
    auto src = std::make_unique<FakeSource>(o);
    control = src->control_;
    id = *t.engine.lineup().add_input(std::move(src));
  }
  // Gives an equal command on every call, which lets a test set the same stinger twice.
  common::Command set() const {
    return cmd::SetTransition{{common::transition_kind::Stinger{id, 5}, 10}};
  }
};

TEST(EngineStinger, SettingAStingerCuesItOnceAndAutoStartsIt) {
  StingerRig r;
  auto& e = r.t.engine;
  e.switcher().command(r.set());
  // A clip that accepts its words is cued within the command, so no wait is needed.
  EXPECT_EQ(r.control->words(), (std::vector<std::string>{"restart", "pause"}));
  e.switcher().command(r.set());  // same stinger: no new cue
  EXPECT_EQ(r.control->words().size(), 2u);
  r.control->clear();
  e.switcher().command(cmd::Preview{Bars{}});
  e.switcher().command(cmd::Auto{});
  EXPECT_EQ(r.control->words(), (std::vector<std::string>{"start"}));
  // Has to arrive while the 10-frame transition is still running; it must not start the clip a
  // second time.
  e.switcher().command(cmd::Auto{});  // running: nothing more
  EXPECT_EQ(r.control->words().size(), 1u);
}

// When the first restart is refused, a worker keeps trying until the control accepts it. Its
// success is seen through a debug line, hence the wider filter.
TEST(EngineStinger, AClipNotReadyIsCuedByTheWorker) {
  qv::log::Capture log;
  auto f = qv::log::default_filter();
  f.targets.emplace_back("qv_engine::engine", spdlog::level::debug);
  qv::log::set_filter(f);
  StingerRig r;
  r.control->refuse("restart", "not loaded yet");
  r.t.engine.switcher().command(r.set());
  // Leaves time for the worker to meet the refusal before the restart is allowed.
  std::this_thread::sleep_for(300ms);
  r.control->allow("restart");
  EXPECT_TRUE(testing::eventually([&] { return log.contains("stinger cued id="); }));
  qv::log::set_filter(qv::log::default_filter());
  const auto words = r.control->words();
  // At least a refused restart, an accepted one and the pause; the number of retries depends on
  // timing.
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words.back(), "pause");
}

TEST(EngineStinger, ARefusedStartIsLogged) {
  qv::log::Capture log;
  StingerRig r;
  r.t.engine.switcher().command(r.set());
  // Refused only after the cue has gone through, so the start sent by Auto is the one word that
  // fails.
  r.control->refuse("start", "clip ended");
  r.t.engine.switcher().command(cmd::Auto{});
  EXPECT_TRUE(log.contains(fmt::format("stinger: clip ended id={}", r.id)));
}

TEST(EngineSnapshot, TallyTakesInputsInsideCompositesOneLevelDeep) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  // These get ids 1 to 7, so the composites below become 8 and 9.
  for (int i = 0; i < 7; ++i) (void)e.lineup().add_input(std::make_unique<FakeSource>());
  const auto inner = e.settings().add_composite_default("Inner");  // 8
  const auto outer = e.settings().add_composite_default("Outer");  // 9
  common::CompositeLayer l4, l7, lin;
  l4.source = Input{4};
  l7.source = Input{7};
  lin.source = Input{inner};
  e.settings().set_layers(inner, {l4, l7});
  common::CompositeLayer l2;
  l2.source = Input{2};
  e.settings().set_layers(outer, {lin, l2});
  e.switcher().command(cmd::Program{Input{inner}});
  e.switcher().command(cmd::Preview{Input{outer}});
  // Each list has the bus's own source first, then its layers in order. Programme shows 8 and
  // gives 8, 4, 7; preview shows 9 and gives 9, 8, 2, as the layers of 8 lie one level too deep.
  const auto [program, preview] = e.switcher().tally();
  EXPECT_EQ(program, (std::vector<std::uint64_t>{inner, 4, 7}));
  EXPECT_EQ(preview, (std::vector<std::uint64_t>{outer, inner, 2}));  // not 4 and 7
}

// A restored state must not resume a transition halfway: position and auto_running are reset, and
// all else is kept as given.
TEST(EngineSnapshot, SetStateRestoresAWholeStateAtRest) {
  StingerRig r;
  auto& e = r.t.engine;
  common::SwitcherState s;
  s.program = Input{r.id};
  s.preview = Bars{};
  s.position = 0.6f;
  s.auto_running = true;
  s.transition = {common::transition_kind::Stinger{r.id, 3}, 20};
  s.supers[2].on_air = true;
  s.supers[2].mix = 1.0f;
  e.switcher().set_state(s);
  auto got = e.switcher().state();
  EXPECT_EQ(got.position, 0.0f);
  EXPECT_FALSE(got.auto_running);
  // Puts the two reset fields back, so that one comparison covers the rest of the state.
  got.position = s.position;
  got.auto_running = s.auto_running;
  EXPECT_EQ(got, s);
  // A stinger that arrives with a restored state is cued just as one set by command.
  EXPECT_EQ(r.control->words(), (std::vector<std::string>{"restart", "pause"}));
}

}  // namespace
}  // namespace qv::engine
