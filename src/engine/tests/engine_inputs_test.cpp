/*
 * Exercises the engine's input lineup end to end against fake sources and a recording mixer:
 * adding, removing, renaming, reordering and re-sourcing inputs, then shutdown and start-up
 * settings. Each engine test starts its own engine, changes it through the lineup, settings or
 * switcher, and compares what the inputs report with the calls the mixer recorded. Lineup changes
 * are checked straight after the call, while effects of the render thread and of background stops
 * are polled with a time limit. Log captures are declared before the engine, so they outlive it
 * and also see what it logs while shutting down.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine_shared.hpp"
#include "qv/platform/log.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
using common::bus_source::Black;
using common::bus_source::Input;
using testing::FakeSource;
using testing::FakeSourceOptions;
using testing::MixerCall;

// Makes an unstarted fake; the lineup starts it when it is added. Callers that need its probe or
// frame queue must take them before moving it away.
std::unique_ptr<FakeSource> source(std::string name = "Camera") {
  FakeSourceOptions o;
  o.name = std::move(name);
  return std::make_unique<FakeSource>(std::move(o));
}

// The ids in lineup order, so one comparison checks membership and order together.
std::vector<std::uint64_t> ids(const Engine& e) {
  std::vector<std::uint64_t> out;
  for (const auto& in : e.lineup().inputs()) out.push_back(in->id());
  return out;
}

// Sources and built-in inputs draw from one counter. A, B and C take 1 to 3 and the composite
// takes 4; after 2 is removed, D gets 5 and not the gap, which leaves 1, 3, 4, 5.
TEST(EngineInputs, IdsAreHandedOutInOrderAndNeverReused) {
  auto t = testing::start_engine();
  EXPECT_TRUE(t.engine.lineup().inputs().empty());
  EXPECT_EQ(*t.engine.lineup().add_input(source("A")), 1u);
  EXPECT_EQ(*t.engine.lineup().add_input(source("B")), 2u);
  EXPECT_EQ(*t.engine.lineup().add_input(source("C")), 3u);
  EXPECT_EQ(t.engine.settings().add_composite_default("Comp"), 4u);
  t.engine.lineup().remove_inputs(2);
  EXPECT_EQ(*t.engine.lineup().add_input(source("D")), 5u);
  EXPECT_EQ(ids(t.engine), (std::vector<std::uint64_t>{1, 3, 4, 5}));
  const auto first = t.engine.lineup().inputs().front();
  EXPECT_EQ(first->name(), "A");
  EXPECT_EQ(first->spec(), "");
  EXPECT_EQ(first->uid().size(), 12u);
  EXPECT_EQ(first->info().status.to_string(), "WAITING");
  EXPECT_EQ(first->sync_delay(), 20ms);  // one frame at 50/1
}

// A source must start before anything is registered for it. On failure the caller gets the
// source's own error text, and neither the lineup nor the mixer has changed.
TEST(EngineInputs, SourceThatFailsToStartRegistersNothing) {
  auto t = testing::start_engine();
  FakeSourceOptions o;
  o.start_error = "no such device";
  auto r = t.engine.lineup().add_input(std::make_unique<FakeSource>(o));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such device");
  EXPECT_TRUE(t.engine.lineup().inputs().empty());
  EXPECT_TRUE(t.mixer->calls().empty());
  EXPECT_EQ(*t.engine.lineup().add_input(source()), 1u);  // no id was used up
  // The whole call list is compared, so this also proves that the failed attempt never added a
  // strip.
  EXPECT_EQ(t.mixer->calls(), (std::vector<MixerCall>{{"add_strip", 1, "Camera", 0}}));
}

// First makes A referenced wherever another input or the switcher can name it, then removes it.
// Lists of layers lose their entries, while places that must hold some source fall back to Black.
TEST(EngineInputs, RemovingAnInputCleansEveryMapAndTheSwitcher) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  const auto a = *e.lineup().add_input(source("A"));
  const auto b = *e.lineup().add_input(source("B"));
  // Given its own canvas size, which has to disappear with the composite further down.
  const auto comp = e.settings().add_composite("Comp", std::pair{1080u, 1920u});
  const auto mix = e.settings().add_sub_mix_default("Mix", "mix");
  // Each input carries its kind: its source's, or the built-in one.
  std::vector<InputKind> kinds;
  for (const auto& in : e.lineup().inputs()) kinds.push_back(in->kind());
  EXPECT_EQ(kinds, (std::vector<InputKind>{InputKind::Synthetic, InputKind::Synthetic,
                                           InputKind::Composite, InputKind::SubMix}));

  common::CompositeLayer la;
  la.source = Input{a};
  common::CompositeLayer lb;
  lb.source = Input{b};
  // A is listed twice, around B, so a clean-up that stopped at the first match would leave two
  // layers instead of one.
  e.settings().set_layers(comp, {la, lb, la});
  common::CompositeLayer small = la;
  small.transform.scale = 0.5f;
  e.settings().set_input_layers(b, {lb, small});
  // B names A as its partner and A has an entry of its own. After the removal B's entry stays with
  // its partner cleared, while A's entry is gone.
  e.settings().set_vertical(b, Vertical{a, 0.5f});
  e.settings().set_vertical(a, Vertical{std::nullopt, 0.3f});
  e.settings().sub_mix_command(mix, common::command::Program{Input{a}});
  e.settings().sub_mix_command(mix, common::command::Preview{Input{a}});
  // Only the first entry names A. It is replaced by Black and not erased, so the entry for B keeps
  // its index and its time.
  e.settings().set_sub_mix_schedule(mix, {{10, Input{a}}, {20, Input{b}}});
  e.switcher().command(common::command::Program{Input{a}});
  e.switcher().command(common::command::Preview{Input{a}});
  // With this, A is on programme, on preview and in a super at once, and each of the three has to
  // be cleared separately.
  e.switcher().command(common::command::SuperSource{9, Input{a}});

  e.lineup().remove_inputs(a);

  EXPECT_EQ(ids(e), (std::vector<std::uint64_t>{b, comp, mix}));
  EXPECT_EQ(e.settings().layers(comp)->size(), 1u);  // both layers of A gone
  EXPECT_EQ(e.settings().layers(comp)->front().source, common::BusSource{Input{b}});
  EXPECT_EQ(e.settings().input_layers(b)->size(), 1u);
  EXPECT_EQ(e.settings().vertical(b)->partner, std::nullopt);
  EXPECT_FALSE(e.settings().vertical(a));
  const auto m = e.settings().sub_mix(mix);
  EXPECT_EQ(m->state.program, common::BusSource{Black{}});
  EXPECT_EQ(m->state.preview, common::BusSource{Black{}});
  EXPECT_EQ(m->schedule[0].second, common::BusSource{Black{}});
  EXPECT_EQ(m->schedule[1].second, common::BusSource{Input{b}});
  const auto s = e.switcher().state();
  EXPECT_EQ(s.program, common::BusSource{Black{}});
  EXPECT_EQ(s.preview, common::BusSource{Black{}});
  EXPECT_EQ(s.supers[9].source, common::BusSource{Black{}});
  EXPECT_EQ(t.mixer->calls().back(), (MixerCall{"remove_strip", a, {}, 0}));

  // A composite takes its canvas size, virtual set and camera with it.
  VirtualSet set;
  set.shots = {{"wide", {}}};
  e.settings().set_virtual_set(comp, set);
  // Checked first because the later expectation that the camera move is gone would otherwise pass
  // even if there had never been one.
  ASSERT_TRUE(e.settings().camera_move(comp));
  e.lineup().remove_inputs(comp);
  EXPECT_FALSE(e.settings().layers(comp));
  EXPECT_FALSE(e.settings().canvas_size(comp));
  EXPECT_FALSE(e.settings().virtual_set(comp));
  EXPECT_FALSE(e.settings().camera_move(comp));
  e.lineup().remove_inputs(mix);
  EXPECT_FALSE(e.settings().sub_mix(mix));
  e.lineup().remove_inputs(999);  // unknown: the clean-up still runs, nothing breaks
}

TEST(EngineInputs, RemovedSourceIsStoppedOffTheCallersThread) {
  qv::log::Capture log;
  auto t = testing::start_engine();
  auto src = source("Cam 1");
  // The probe is shared, so its counters can still be read once the source itself has been
  // destroyed.
  auto probe = src->probe;
  const auto id = *t.engine.lineup().add_input(std::move(src));
  t.engine.lineup().remove_inputs(id);
  // Removal may return before the source is gone, hence the polling. The stop count is read only
  // after the destruction has been seen, when it can no longer change.
  EXPECT_TRUE(testing::eventually([&] { return probe->destroyed == 1; }));
  EXPECT_EQ(probe->stops, 1);
  EXPECT_TRUE(testing::eventually([&] { return log.contains("input removed id=1 name=Cam 1"); }));
}

TEST(EngineInputs, RenameSetsTheNameAndTheStrip) {
  auto t = testing::start_engine();
  const auto id = *t.engine.lineup().add_input(source("A"));
  t.engine.lineup().rename_input(id, "Host");
  // An unknown id is ignored: the mixer ends with two calls, one for the added strip and one for
  // the real rename.
  t.engine.lineup().rename_input(77, "nobody");
  EXPECT_EQ(t.engine.lineup().inputs()[0]->name(), "Host");
  EXPECT_EQ(t.mixer->calls().back(), (MixerCall{"rename_strip", id, "Host", 0}));
  EXPECT_EQ(t.mixer->calls().size(), 2u);
}

// Walks through the refusals first, then one replacement that succeeds. A refused or failed
// replacement leaves the input as it was.
TEST(EngineInputs, SetInputSource) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  const auto id = *e.lineup().add_input(source("A"));
  const auto comp = e.settings().add_composite_default("Comp");
  const auto mix = e.settings().add_sub_mix_default("Mix", "mix:delay");

  auto r = e.lineup().set_input_source(42, source(), "x");
  EXPECT_EQ(r.error(), "no input #42");

  // Built-in inputs are refused before the offered source is started: it shows no start and has
  // already been destroyed when the call returns.
  for (auto [target, name] : {std::pair{comp, "Comp"}, std::pair{mix, "Mix"}}) {
    auto s = source();
    auto probe = s->probe;
    r = e.lineup().set_input_source(target, std::move(s), "x");
    EXPECT_EQ(r.error(),
              std::string(name) + " is built in the switcher: it has no source to change");
    EXPECT_EQ(probe->starts, 0);
    EXPECT_EQ(probe->destroyed, 1);  // dropped
  }

  FakeSourceOptions bad;
  bad.start_error = "can't open";
  r = e.lineup().set_input_source(id, std::make_unique<FakeSource>(bad), "x");
  EXPECT_EQ(r.error(), "can't open");
  // The spec is still the old one, so a source that can't start doesn't overwrite what the input
  // says about itself.
  EXPECT_EQ(e.lineup().inputs()[0]->spec(), "");

  FakeSourceOptions clip;
  clip.desc = "file:///clips/a.mov";
  clip.kind = InputKind::Media;
  clip.with_control = true;
  clip.with_clip = true;
  // Gives the old source a position, so that the empty source time after the replacement shows it
  // was cleared and not merely never set.
  e.lineup().inputs()[0]->set_source_time(90s);
  ASSERT_TRUE(e.lineup().set_input_source(id, std::make_unique<FakeSource>(clip), "/clips/a.mov"));
  const auto in = e.lineup().inputs()[0];
  EXPECT_EQ(in->spec(), "/clips/a.mov");
  EXPECT_EQ(in->kind(), InputKind::Media);  // the kind follows the source
  EXPECT_EQ(in->info().desc, "file:///clips/a.mov");
  EXPECT_EQ(in->info().status.kind, InputStatus::Kind::Waiting);
  EXPECT_FALSE(in->source_time());
  EXPECT_TRUE(in->has_control());
  EXPECT_TRUE(in->playlist());
  EXPECT_TRUE(in->is_file_clip());
  // The input keeps its id and its strip; the mixer is told to replace the source behind it, not
  // to remove and add a strip.
  EXPECT_EQ(t.mixer->calls().back(), (MixerCall{"replace_source", id, {}, 0}));
}

// The target is an index in the resulting order and is limited to the end: moving 2 to 999 turns
// 1, 2, 3, 4, 5 into 1, 3, 4, 5, 2. Moving 5 to 0 then gives 5, 1, 3, 4, 2.
TEST(EngineInputs, ReorderMovesTheInputAndItsStrip) {
  auto t = testing::start_engine();
  for (int i = 0; i < 5; ++i) (void)t.engine.lineup().add_input(source());
  t.engine.lineup().reorder_inputs(2, 999);
  EXPECT_EQ(ids(t.engine), (std::vector<std::uint64_t>{1, 3, 4, 5, 2}));
  t.engine.lineup().reorder_inputs(5, 0);
  EXPECT_EQ(ids(t.engine), (std::vector<std::uint64_t>{5, 1, 3, 4, 2}));
  EXPECT_EQ(t.mixer->calls().back(), (MixerCall{"take_strip", 5, {}, 0}));
  // The count is taken before the move of an unknown id, which must not reach the mixer.
  const auto n = t.mixer->calls().size();
  t.engine.lineup().reorder_inputs(99, 0);
  EXPECT_EQ(t.mixer->calls().size(), n);
}

TEST(EngineInputs, RenderThreadTakesFramesAndDerivesStatus) {
  qv::log::Capture log;
  auto t = testing::start_engine();
  auto src = source("Cam");
  // The lineup owns the source after the move. This plain pointer stays usable because the input
  // is neither removed nor given another source during the test.
  auto* raw = src.get();
  const auto id = *t.engine.lineup().add_input(std::move(src));
  const auto in = t.engine.lineup().inputs()[0];
  testing::push_frame(*raw->frames, 90s);
  EXPECT_TRUE(testing::eventually([&] { return in->frames() == 1; }));
  EXPECT_TRUE(
      testing::eventually([&] { return in->info().status.kind == InputStatus::Kind::Live; }));
  EXPECT_EQ(in->source_time(), std::optional<Duration>(90s));
  EXPECT_TRUE(testing::eventually(
      [&] { return log.contains(fmt::format("input status id={} name=Cam status=LIVE", id)); }));
  // A failure outranks the frame that has just made the input live, and its message becomes part
  // of the status text.
  raw->set_state({SourceState::Kind::Failed, "gone"});
  EXPECT_TRUE(testing::eventually([&] { return in->info().status.to_string() == "ERROR: gone"; }));
  EXPECT_GT(t.mixer->level_updates(), 0u);
}

// Uses an input on its own, without an engine, so no render thread can change the values between
// the steps.
TEST(EngineInputs, AccessorsConvertDelaysAndTimes) {
  InputShared in(1, InputKind::Stinger, "A", "stinger:x", "file:///a.mov", 20ms);
  in.set_sync_delay(1500us);
  EXPECT_EQ(in.sync_delay(), 1500us);
  // Delays are kept in whole microseconds and cut, not rounded: 1,234,567 ns is 1234.567 us and
  // reads back as 1234 us, not 1235.
  in.set_sync_delay(std::chrono::nanoseconds(1'234'567));
  EXPECT_EQ(in.sync_delay(), 1234us);
  EXPECT_FALSE(in.source_time());
  in.set_source_time(90s);
  EXPECT_EQ(in.source_time(), std::optional<Duration>(90s));
  EXPECT_FALSE(in.is_file_clip());  // no hook
  EXPECT_FALSE(in.playlist());
  EXPECT_EQ(in.send_control("play").error(), "A does not take commands");
  // From here one condition changes at a time. The control hook alone is not enough, nor is the
  // hook with a path; the answer turns true only once the kind is Media as well.
  in.set_control(std::make_shared<testing::FakeControl>());
  EXPECT_FALSE(in.is_file_clip());  // a stinger
  in.set_spec("/a.mov");
  EXPECT_FALSE(in.is_file_clip());  // still a stinger: the kind decides, not the spec
  in.set_kind(InputKind::Media);
  EXPECT_TRUE(in.is_file_clip());
  EXPECT_EQ((InputStatus{InputStatus::Kind::Stalled, {}}).to_string(), "STALLED");
}

TEST(EngineLifecycle, ShutdownStopsInputsByIdAndLeavesAStuckOneBehind) {
  qv::log::Capture log;
  // Shared with the fake, because the source left behind still needs the gate after the engine has
  // gone.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<testing::FakeSourceProbe> stuck_probe;
  {
    auto t = testing::start_engine();
    EXPECT_TRUE(t.engine.is_running());
    // Two inputs of one name: the stuck one is still named by its id.
    (void)t.engine.lineup().add_input(source("Cam"));
    FakeSourceOptions o;
    o.name = "Cam";
    o.stop_gate = gate;
    auto stuck = std::make_unique<FakeSource>(o);
    stuck_probe = stuck->probe;
    (void)t.engine.lineup().add_input(std::move(stuck));
    // Both inputs should be known to the render thread before the scope ends, since leaving the
    // scope destroys the engine and starts the shutdown under test.
    ASSERT_TRUE(testing::eventually([&] {
      return t.engine.lineup().inputs()[1]->info().status.kind == InputStatus::Kind::Waiting;
    }));
    std::this_thread::sleep_for(300ms);  // both registered with the render thread
  }
  // Only the second input is listed, so the first one of the same name did stop within the limit.
  EXPECT_TRUE(log.contains("inputs still stopping after 3 s; leaving them behind inputs=[#2 Cam]"));
  EXPECT_TRUE(log.contains("engine stopped"));
  // Lets the abandoned source finish its stop. Being left behind only ends the engine's waiting;
  // the source is still destroyed, once.
  gate->store(true);
  EXPECT_TRUE(testing::eventually([&] { return stuck_probe->destroyed == 1; }));
}

TEST(EngineLifecycle, StartFailuresAndSettings) {
  // The mixer factory receives settings worked out from the configuration: at 50 frames a second a
  // period is 20 ms, and the lead of 40 ms is two of them. Its error is returned from start
  // unchanged.
  auto r = Engine::start(
      std::nullopt, testing::small_config(),
      [](const common::FrameGrid&,
         const AudioStartSettings& s) -> std::expected<std::shared_ptr<AudioMixer>, std::string> {
        EXPECT_EQ(s.lead, 40ms);
        EXPECT_EQ(s.frame_period, 20ms);
        EXPECT_EQ(s.block_frames, 240u);
        return std::unexpected(std::string("no audio thread"));
      });
  EXPECT_EQ(r.error(), "no audio thread");

  // These stand in for the lookup of installed sinks, so the choice doesn't depend on the machine
  // running the test.
  const auto none = [](std::string_view) { return false; };
  const auto pipewire = [](std::string_view n) { return n == "pipewiresink"; };
  EXPECT_EQ(AudioConfig::choose(std::nullopt, std::string("none"), none).sink, "autoaudiosink");
  EXPECT_EQ(AudioConfig::choose(std::nullopt, std::string("none"), none).master_sink, std::nullopt);
  // With no sink named, pipewiresink is taken when the lookup finds it; the case above, where
  // nothing is found, ends at autoaudiosink.
  EXPECT_EQ(AudioConfig::choose(std::nullopt, std::nullopt, pipewire).sink, "pipewiresink");
  EXPECT_EQ(AudioConfig::choose(std::string(""), std::nullopt, pipewire).sink, "");
  // The two settings are independent: the word none for the first doesn't switch off the master
  // sink, whose name is passed on as given.
  EXPECT_EQ(AudioConfig::choose(std::string("none"), std::string("hw:2"), none).master_sink,
            std::optional<std::string>("hw:2"));
  const EngineConfig d;
  EXPECT_EQ(d.spin, 1500us);
  EXPECT_EQ(d.queue_depth, 8u);
  EXPECT_EQ(d.format.width, 1920u);
}

}  // namespace
}  // namespace qv::engine
