/*
 * Drives a switcher state by its two ways of changing, apply for a command and tick for one frame
 * of time, and compares the result with literal values. Tests mostly start from two_cameras or a
 * default state, and write fields directly when a command would cap or refuse the value. Commands
 * that start a transition or fade leave its level alone until the next tick. Follow levels, tally
 * lists, the stinger cut and super visibility are then read from the resulting state. The last
 * group checks free helpers that look one level deep into composites described by a LayerMap.
 */
#include "qv/common/switcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using namespace qv::common;
namespace cmd = qv::common::command;
namespace tk = qv::common::transition_kind;

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

BusSource in(std::uint64_t id) { return bus_source::Input{id}; }
const BusSource black = bus_source::Black{};
const BusSource bars = bus_source::Bars{};

// Input 1 on programme, input 2 on preview, at rest.
SwitcherState two_cameras(Transition t = {}) {
  // Fields not set here keep their defaults, so the supers are black with mix 0 and fade to black
  // is off. A test built on this state therefore sees no contribution beyond the two buses unless
  // it adds one.
  SwitcherState s;
  s.program = in(1);
  s.preview = in(2);
  s.transition = t;
  return s;
}

// Ticks until the auto transition stops; 0 when it is still running after `limit` ticks.
std::uint64_t ticks_to_finish(SwitcherState& s, std::uint64_t limit) {
  // The tick comes before the check and counting starts at 1, so the tick that ends the run is
  // included and 0 stays free to mean that the limit was reached.
  for (std::uint64_t n = 1; n <= limit; ++n) {
    s.tick();
    if (!s.auto_running) {
      return n;
    }
  }
  return 0;
}

// Other tests lean on these values without setting them: the super fade test counts 25 ticks, and
// the AllSupers test expects untouched slots to be skipped because their source is black.
TEST(SwitcherDefaults, NewStateIsBarsOverBlackWithTenEmptySupers) {
  const SwitcherState s;
  EXPECT_EQ(s.program, bars);
  EXPECT_EQ(s.preview, black);
  EXPECT_EQ(s.transition, (Transition{tk::Mix{}, 25}));
  EXPECT_EQ(s.position, 0.0f);
  EXPECT_FALSE(s.auto_running);
  EXPECT_FALSE(s.ftb_on);
  EXPECT_EQ(s.ftb, 0.0f);
  EXPECT_EQ(s.ftb_frames, 25u);
  ASSERT_EQ(s.supers.size(), 10u);
  for (const Key& k : s.supers) {
    EXPECT_EQ(k.source, black);
    EXPECT_EQ(k.transform, (Transform{0.5f, 0.5f, 1.0f, {0, 0, 0, 0}}));
    EXPECT_EQ(k.opacity, 1.0f);
    EXPECT_FALSE(k.on_air);
    EXPECT_EQ(k.mix, 0.0f);
    EXPECT_EQ(k.fade_frames, 25u);
    EXPECT_FALSE(k.chroma);
    EXPECT_TRUE(k.enabled);
  }
}

TEST(BusSourceEquality, InputsCompareByIdAndVariantsByKind) {
  EXPECT_EQ(in(7), in(7));
  EXPECT_NE(in(7), in(8));
  // Id 0 is an ordinary input and not another way to say black.
  EXPECT_NE(in(0), black);
  EXPECT_NE(bars, black);
  EXPECT_EQ(input_id(in(9)), std::optional<std::uint64_t>(9));
  // Bars and black carry no id, so callers must handle an empty optional before they use the
  // result as an input.
  EXPECT_FALSE(input_id(bars));
}

// ---------------------------------------------------------------------------------------------
// Transition arithmetic

struct TickCase {
  std::string name;
  TransitionKind kind;
  std::uint32_t frames;
  bool from_tbar;            // started by a T-bar push (stinger only) instead of Auto
  std::uint64_t want_ticks;  // 0 = swaps at once on the command
};

// A run of N frames swaps the buses on tick N, but a stinger needs N + 1. A length of 0 makes Auto
// cut at once for either kind, while a T-bar push on a stinger of length 0 runs it as 1 frame and
// so takes 2 ticks.
TEST(SwitcherTick, AutoTransitionSwapsOnTheExpectedTick) {
  // The fields are the clip's input id and its cut frame. A cut at frame 0 does not swap the buses
  // early: the loop below still requires input 1 on programme until the last tick.
  const tk::Stinger st{99, 0};
  const TickCase cases[] = {
      {"mix 1", tk::Mix{}, 1, false, 1},
      {"mix 2", tk::Mix{}, 2, false, 2},
      {"mix 3", tk::Mix{}, 3, false, 3},
      {"mix 25", tk::Mix{}, 25, false, 25},
      {"mix 50", tk::Mix{}, 50, false, 50},
      {"dip 25", tk::Dip{{1, 1, 1}}, 25, false, 25},
      {"wipe 50", tk::Wipe{WipePattern::Circle, 0.1f, true}, 50, false, 50},
      {"merge 3", tk::Merge{}, 3, false, 3},
      {"stinger 1", st, 1, false, 2},
      {"stinger 2", st, 2, false, 3},
      {"stinger 3", st, 3, false, 4},
      {"stinger 25", st, 25, false, 26},
      {"stinger 50", st, 50, false, 51},
      {"stinger 25 from t-bar", st, 25, true, 26},
      {"stinger 0 from t-bar", st, 0, true, 2},
      {"stinger 0 auto cuts", st, 0, false, 0},
      {"mix 0 auto cuts", tk::Mix{}, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitcherState s = two_cameras(Transition{c.kind, c.frames});
    // The 0.2 push only starts the stinger and is not taken as its position, which is why the 25
    // frame case takes 26 ticks from either start.
    s.apply(c.from_tbar ? Command{cmd::TBar{0.2f}} : Command{cmd::Auto{}});
    if (c.want_ticks == 0) {
      EXPECT_EQ(s.program, in(2));
      EXPECT_EQ(s.preview, in(1));
      EXPECT_FALSE(s.auto_running);
      EXPECT_EQ(s.position, 0.0f);
      continue;
    }
    // An assertion that ends the test is needed here, as the tick counts below mean nothing when
    // no run has started.
    ASSERT_TRUE(s.auto_running);
    float last = s.position;
    // Stops one tick short of the expected end. For "mix 25" these are 24 ticks, each of which
    // must raise the position and leave input 1 on programme; the 25th, after the loop, must swap
    // the buses and return the position to 0. For "mix 1" the loop body is skipped.
    for (std::uint64_t n = 1; n < c.want_ticks; ++n) {
      s.tick();
      ASSERT_TRUE(s.auto_running) << "stopped early on tick " << n;
      EXPECT_GT(s.position, last) << "tick " << n;
      EXPECT_EQ(s.program, in(1)) << "swapped early on tick " << n;
      last = s.position;
    }
    s.tick();
    EXPECT_FALSE(s.auto_running);
    EXPECT_EQ(s.position, 0.0f);
    EXPECT_EQ(s.program, in(2));
    EXPECT_EQ(s.preview, in(1));
  }
}

TEST(SwitcherTick, AutoContinuesFromTheTBarPosition) {
  SwitcherState s = two_cameras(Transition{tk::Mix{}, 10});
  s.apply(cmd::TBar{0.5f});
  s.apply(cmd::Auto{});
  EXPECT_TRUE(s.auto_running);
  EXPECT_EQ(s.position, 0.5f);
  // Half of a 10 frame mix is left, so five steps of 0.1 finish it. A run that went back to 0
  // would need 10.
  EXPECT_EQ(ticks_to_finish(s, 100), 5u);
  EXPECT_EQ(s.program, in(2));
}

TEST(SwitcherTick, AutoWhileRunningKeepsTheCurrentPosition) {
  SwitcherState s = two_cameras(Transition{tk::Mix{}, 4});
  s.apply(cmd::Auto{});
  s.tick();
  s.tick();
  const float mid = s.position;
  s.apply(cmd::Auto{});
  EXPECT_EQ(s.position, mid);
  // Two of four frames were done before the second Auto, so two remain. A count of 4 would mean
  // that Auto had restarted the run.
  EXPECT_EQ(ticks_to_finish(s, 100), 2u);
}

TEST(SwitcherTick, LargeCountsEndNearTheirLength) {
  // Summing 1/N in 32-bit floats drifts a little over long runs; the run must still end, and
  // close to its length.
  for (std::uint32_t frames : {100'000u, 1'000'000u}) {
    SCOPED_TRACE(frames);
    SwitcherState s = two_cameras(Transition{tk::Mix{}, frames});
    s.apply(cmd::Auto{});
    const auto n = ticks_to_finish(s, 2ull * frames);
    ASSERT_NE(n, 0u);
    // Allows the run to end up to 2% early and at most one tick late: for 100,000 frames that is
    // 98,000 to 100,001 ticks. The limit of twice the length above makes a run that never ends
    // show up as 0.
    EXPECT_GE(n, frames - frames / 50);
    EXPECT_LE(n, frames + 1);
    EXPECT_EQ(s.program, in(2));
  }
}

// All three commands that store a length cap it at max_transition_frames, and 1000, which is below
// the cap, passes through unchanged.
TEST(SwitcherTick, LengthsAreCappedSoTheStepNeverVanishes) {
  SwitcherState s;
  s.apply(cmd::SetTransition{Transition{tk::Mix{}, u32_max}});
  EXPECT_EQ(s.transition.frames, max_transition_frames);
  s.apply(cmd::SuperFade{3, u32_max});
  EXPECT_EQ(s.supers[3].fade_frames, max_transition_frames);
  s.apply(cmd::FtbFrames{u32_max});
  EXPECT_EQ(s.ftb_frames, max_transition_frames);
  s.apply(cmd::SetTransition{Transition{tk::Mix{}, 1000}});
  EXPECT_EQ(s.transition.frames, 1000u);
}

TEST(SwitcherTick, EveryTickMovesEvenTheLongestTransitionAndFades) {
  // States read from files may carry any count; near 1 a step below half a float spacing
  // would round away and the transition would never end.
  struct Case {
    TransitionKind kind;
    std::uint32_t frames;
  };
  const Case cases[] = {{tk::Mix{}, max_transition_frames},
                        {tk::Mix{}, u32_max},
                        {tk::Stinger{9, 5}, max_transition_frames},
                        {tk::Stinger{9, 5}, u32_max}};
  // Floats from 0.5 up to 1 lie 2^-24 apart, and the capped step of 1/2^24 is one whole spacing,
  // so it still moves the value. An uncapped step of about 1/2^32 would be lost in rounding at
  // each of these starts.
  const float starts[] = {0.5f, 0.75f, 0.999f, 0.9999f};
  for (const auto& c : cases) {
    for (float start : starts) {
      SCOPED_TRACE(::testing::Message() << c.frames << " frames from " << start);
      SwitcherState s = two_cameras(Transition{c.kind, c.frames});
      // Written straight into the fields because SetTransition, SuperFade and FtbFrames would cap
      // the length first. This way tick itself has to cope with a count above the cap.
      s.position = start;
      s.auto_running = true;
      s.supers[0].fade_frames = c.frames;
      s.supers[0].mix = start;
      // Slot 0 is on air and must rise, while slot 1 and fade to black are off and must fall, so
      // one tick covers both directions.
      s.supers[0].on_air = true;
      s.supers[1].fade_frames = c.frames;
      s.supers[1].mix = start;
      s.ftb_frames = c.frames;
      s.ftb = start;
      s.tick();
      EXPECT_GT(s.position, start);
      EXPECT_GT(s.supers[0].mix, start);
      EXPECT_LT(s.supers[1].mix, start);
      EXPECT_LT(s.ftb, start);
    }
  }
  // From near the end the longest transition runs out in about (1 - start) × N ticks.
  SwitcherState s = two_cameras(Transition{tk::Mix{}, u32_max});
  s.position = 0.9999f;
  s.auto_running = true;
  const auto n = ticks_to_finish(s, 10'000);
  // (1 - 0.9999) × 2^24 is about 1678 ticks, which lies between the two bounds. Without the cap in
  // tick, u32_max frames would need far more than the 10,000 allowed.
  EXPECT_GT(n, 1000u);
  EXPECT_LT(n, 2000u);
  s.ftb_frames = u32_max;
  s.ftb_on = true;
  s.ftb = 0.9999f;
  for (int i = 0; i < 10'000 && s.ftb < 1.0f; ++i) {
    s.tick();
  }
  // The fade has to land on exactly 1, not just near it, because the tally treats 0.99 as still
  // visible.
  EXPECT_EQ(s.ftb, 1.0f);
}

TEST(SwitcherTick, StingerPassesItsCutFrameAfterTheCutTick) {
  SwitcherState s = two_cameras(Transition{tk::Stinger{50, 25}, 50});
  EXPECT_FALSE(s.stinger_past_cut());
  s.apply(cmd::Auto{});
  EXPECT_FALSE(s.stinger_past_cut());  // position 0 until the first tick
  for (int n = 1; n <= 50; ++n) {
    s.tick();
    // A 50 frame stinger runs over 51 steps, so after tick n the position is n/51 and the clip
    // shows frame index n - 1. Index 25 is reached at n = 26, one tick later than the cut number
    // suggests.
    EXPECT_EQ(s.stinger_past_cut(), n >= 26) << "tick " << n;
  }
  s.tick();  // 51st: done
  EXPECT_FALSE(s.auto_running);
  // The finished run has put the position back to 0, and at rest there is no cut to be past, even
  // though the buses have just swapped.
  EXPECT_FALSE(s.stinger_past_cut());
}

TEST(SwitcherTick, StingerCutCases) {
  struct Case {
    std::uint32_t frames;
    std::uint32_t cut;
    float position;
    bool want;
  };
  // The shown index is position × (frames + 1), rounded, less 1 and not below 0; the cut has
  // passed once that index reaches the cut frame. For 50 frames at 2/51 the product is 2 and the
  // index 1, so a cut at 1 has passed and a cut at 2 would not have.
  const Case cases[] = {
      {50, 0, 1.0f / 51.0f, true},  // frame 1 shows frame index 0
      {50, 0, 0.004f, true},        // rounds to frame 0, which counts as index 0
      {50, 1, 1.0f / 51.0f, false},
      {50, 1, 2.0f / 51.0f, true},
      {50, 50, 0.99f, false},            // 50.49 rounds to 50: index 49
      {50, 50, 1.0f, true},              // 51: index 50
      {50, 100, 0.99f, false},           // a cut beyond the clip never passes
      {0, 0, 0.5f, true},                // 0 frames runs as 1, plus the stinger's one
      {u32_max, 1'000'000, 0.5f, true},  // runs as the cap: 0.5 x 2^24
      {u32_max, 9'000'000, 0.5f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frames << "/" << c.cut << " at " << c.position);
    SwitcherState s = two_cameras(Transition{tk::Stinger{5, c.cut}, c.frames});
    s.position = c.position;
    s.auto_running = true;
    EXPECT_EQ(s.stinger_past_cut(), c.want);
  }
  // Only a stinger in progress reports it.
  SwitcherState s = two_cameras(Transition{tk::Mix{}, 50});
  s.position = 0.9f;
  EXPECT_FALSE(s.stinger_past_cut());
  // With cut 0 the index test alone would hold at position 0, so a position above 0 is a condition
  // of its own.
  s.transition.kind = tk::Stinger{5, 0};
  s.position = 0.0f;
  EXPECT_FALSE(s.stinger_past_cut());
}

// ---------------------------------------------------------------------------------------------
// Fade to black and super fades

TEST(SwitcherFade, FadeToBlackTogglesAndTrailsByOneStepPerTick) {
  SwitcherState s;
  s.apply(cmd::FtbFrames{4});
  s.apply(cmd::FadeToBlack{});
  EXPECT_TRUE(s.ftb_on);
  // The command only flips the target flag. The level itself starts to move on the next tick.
  EXPECT_EQ(s.ftb, 0.0f);
  const float up[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
  // With 4 frames each tick adds 1/4. The list has a fifth entry to check that the level stays at
  // 1 once it gets there, and the list for the way down does the same at 0.
  for (float want : up) {
    s.tick();
    EXPECT_FLOAT_EQ(s.ftb, want);
  }
  s.apply(cmd::FadeToBlack{});
  EXPECT_FALSE(s.ftb_on);
  const float down[] = {0.75f, 0.5f, 0.25f, 0.0f, 0.0f};
  for (float want : down) {
    s.tick();
    EXPECT_NEAR(s.ftb, want, 1e-6f);
  }
  EXPECT_EQ(s.ftb, 0.0f);
}

TEST(SwitcherFade, ZeroLengthsStoreOne) {
  SwitcherState s;
  s.apply(cmd::FtbFrames{0});
  EXPECT_EQ(s.ftb_frames, 1u);
  s.apply(cmd::SuperFade{2, 0});
  EXPECT_EQ(s.supers[2].fade_frames, 1u);
  s.apply(cmd::FadeToBlack{});
  s.tick();
  // A stored length of 1 makes the whole fade a single step, so one tick is enough to reach full
  // black.
  EXPECT_EQ(s.ftb, 1.0f);
}

TEST(SwitcherFade, SuperFadesInOverItsFadeFrames) {
  SwitcherState s;
  s.apply(cmd::SuperSource{0, in(5)});
  // The fields are the slot, on or off, and whether to fade. With the fade asked for, on_air
  // changes at once but mix stays at 0 until tick moves it.
  s.apply(cmd::SuperOnAir{0, true, true});
  EXPECT_TRUE(s.supers[0].on_air);
  EXPECT_EQ(s.supers[0].mix, 0.0f);
  for (int n = 1; n < 25; ++n) {
    s.tick();
    EXPECT_LT(s.supers[0].mix, 1.0f) << "tick " << n;
  }
  s.tick();
  // 1/25 has no exact float value, yet the 25th tick must give exactly 1, neither a tick later nor
  // a little below.
  EXPECT_EQ(s.supers[0].mix, 1.0f);
  s.apply(cmd::SuperOnAir{0, false, true});
  s.tick();
  // Going off air fades by the same step, so one tick takes mix from 1 to 24/25 = 0.96.
  EXPECT_NEAR(s.supers[0].mix, 24.0f / 25.0f, 1e-5f);
}

TEST(SwitcherFade, DisabledSlotsStillFadeOut) {
  SwitcherState s;
  // Set by hand, since the SuperEnabled command drops mix to 0 at once and would leave nothing to
  // fade. Two frames give a step of 0.5, so one tick empties the slot.
  s.supers[4].mix = 0.5f;
  s.supers[4].enabled = false;
  s.supers[4].fade_frames = 2;
  s.tick();
  EXPECT_EQ(s.supers[4].mix, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// T-bar

TEST(SwitcherTBar, MovesNonStingerTransitionsByHand) {
  struct Case {
    std::string name;
    bool running;
    float start;
    float value;
    float want_position;
    bool want_swapped;
  };
  // Reaching 1 completes the transition: the buses swap and the position goes back to 0 for the
  // next throw. Values outside 0 to 1 are clamped first, so 1.7 acts as 1. There is no snapping
  // near the end, as 0.9999 is held as it is.
  const Case cases[] = {
      {"full throw swaps", false, 0.3f, 1.0f, 0.0f, true},
      {"beyond 1 clamps and swaps", false, 0.0f, 1.7f, 0.0f, true},
      {"negative holds 0", false, 0.0f, -0.3f, 0.0f, false},
      {"back to 0", false, 0.6f, 0.0f, 0.0f, false},
      {"stops a running auto", true, 0.2f, 0.4f, 0.4f, false},
      {"just below 1 holds", false, 0.0f, 0.9999f, 0.9999f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitcherState s = two_cameras(Transition{tk::Wipe{}, 25});
    s.auto_running = c.running;
    s.position = c.start;
    s.apply(cmd::TBar{c.value});
    // Holds in every case, since moving the bar takes over from a running auto and leaves the
    // position where the hand put it.
    EXPECT_FALSE(s.auto_running);
    EXPECT_EQ(s.position, c.want_position);
    EXPECT_EQ(s.program, c.want_swapped ? in(2) : in(1));
    EXPECT_EQ(s.preview, c.want_swapped ? in(1) : in(2));
  }
}

TEST(SwitcherTBar, OnlyStartsAStinger) {
  SwitcherState s = two_cameras(Transition{tk::Stinger{9, 10}, 25});
  s.apply(cmd::TBar{0.0f});
  EXPECT_FALSE(s.auto_running);
  s.apply(cmd::TBar{0.2f});
  EXPECT_TRUE(s.auto_running);
  // The push is a trigger, not a position: 0.2 starts the run but playback begins at 0.
  EXPECT_EQ(s.position, 0.0f);
  s.tick();
  // Taken one tick into the run, so the position is above 0. The whole state is compared below,
  // which shows that 1.0 does not swap the buses and 0.0 does not rewind the clip.
  const SwitcherState running = s;
  for (float v : {0.0f, 0.5f, 1.0f, -1.0f}) {
    s.apply(cmd::TBar{v});
    EXPECT_EQ(s, running) << v;
  }
  // A stinger held part-way (a stopped run) is not restarted by the T-bar either.
  s.auto_running = false;
  // The position is still above 0 here, and that alone keeps the push from counting as a fresh
  // start.
  const SwitcherState held = s;
  s.apply(cmd::TBar{0.7f});
  EXPECT_EQ(s, held);
}

// ---------------------------------------------------------------------------------------------
// Commands

struct CommandCase {
  std::string name;
  // May be empty, in which case run_command_cases leaves the common starting state as it is.
  std::function<void(SwitcherState&)> setup;
  Command command;
  std::function<void(SwitcherState&)> expect;  // applied to the state before: must give after
};

void run_command_cases(const std::vector<CommandCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitcherState s = two_cameras();
    // Gives the cases one slot of each sort: 1 has an input, 2 has bars, 3 has an input but is
    // disabled, and the others stay black and enabled.
    s.supers[1].source = in(11);
    s.supers[2].source = bars;
    s.supers[3].source = in(13);
    s.supers[3].enabled = false;
    if (c.setup) {
      c.setup(s);
    }
    // Copied after setup and before apply. The case edits only the fields that the command is
    // meant to change, so comparing whole states also catches a command that touches something
    // else.
    SwitcherState want = s;
    c.expect(want);
    s.apply(c.command);
    EXPECT_EQ(s, want);
  }
}

TEST(SwitcherCommand, BusAndTransitionCommands) {
  const auto running = [](SwitcherState& s) {
    s.position = 0.4f;
    s.auto_running = true;
  };
  // Set in the middle of a run, this must replace the transition and leave the position at 0.4,
  // with no rescaling to the new 40 frames.
  const Transition dip{tk::Dip{{0.1f, 0.2f, 0.3f}}, 40};
  // Program changes its bus without ending a run, whereas Cut swaps the buses and also clears the
  // position and the running flag.
  run_command_cases({
      {"preview", nullptr, cmd::Preview{bars}, [](SwitcherState& s) { s.preview = bars; }},
      {"program leaves a running transition", running, cmd::Program{in(7)},
       [](SwitcherState& s) { s.program = in(7); }},
      {"cut swaps and stops", running, cmd::Cut{},
       [](SwitcherState& s) {
         s.program = in(2);
         s.preview = in(1);
         s.position = 0.0f;
         s.auto_running = false;
       }},
      {"auto starts", nullptr, cmd::Auto{}, [](SwitcherState& s) { s.auto_running = true; }},
      {"set transition keeps the run", running, cmd::SetTransition{dip},
       [&](SwitcherState& s) { s.transition = dip; }},
      {"fade to black toggles", nullptr, cmd::FadeToBlack{},
       [](SwitcherState& s) { s.ftb_on = true; }},
      {"ftb frames", nullptr, cmd::FtbFrames{50}, [](SwitcherState& s) { s.ftb_frames = 50; }},
      {"audio changes nothing", running, cmd::Audio{}, [](SwitcherState&) {}},
  });
}

TEST(SwitcherCommand, SuperCommands) {
  const Transform placed{0.8f, 0.2f, 0.3f, {0.1f, 0.0f, 0.2f, 0.0f}};
  const ChromaKey green{{0.0f, 1.0f, 0.0f}, 0.4f, 0.1f, 0.2f, KeyMode::Chroma};
  // Puts the slot fully on without a command, so that the off air and disable cases start with a
  // mix that has to fall.
  const auto slot1_on = [](SwitcherState& s) {
    s.supers[1].on_air = true;
    s.supers[1].mix = 1.0f;
  };
  // Without a fade, going on or off air sets on_air and mix together; with one, only on_air
  // changes. A disabled slot refuses to go on but can still be taken off, and disabling a slot
  // takes it off at once whatever its fade length.
  run_command_cases({
      {"source", nullptr, cmd::SuperSource{0, in(4)},
       [](SwitcherState& s) { s.supers[0].source = in(4); }},
      {"transform", nullptr, cmd::SuperTransform{9, placed},
       [&](SwitcherState& s) { s.supers[9].transform = placed; }},
      {"opacity", nullptr, cmd::SuperOpacity{1, 0.25f},
       [](SwitcherState& s) { s.supers[1].opacity = 0.25f; }},
      {"opacity clamps high", nullptr, cmd::SuperOpacity{1, 3.0f},
       [](SwitcherState& s) { s.supers[1].opacity = 1.0f; }},
      {"opacity clamps low", nullptr, cmd::SuperOpacity{1, -1.0f},
       [](SwitcherState& s) { s.supers[1].opacity = 0.0f; }},
      {"on air at once", nullptr, cmd::SuperOnAir{1, true, false},
       [](SwitcherState& s) {
         s.supers[1].on_air = true;
         s.supers[1].mix = 1.0f;
       }},
      {"on air with a fade leaves mix to tick", nullptr, cmd::SuperOnAir{1, true, true},
       [](SwitcherState& s) { s.supers[1].on_air = true; }},
      {"off air at once", slot1_on, cmd::SuperOnAir{1, false, false},
       [](SwitcherState& s) {
         s.supers[1].on_air = false;
         s.supers[1].mix = 0.0f;
       }},
      {"disabled slot cannot go on", nullptr, cmd::SuperOnAir{3, true, false},
       [](SwitcherState&) {}},
      {"disabled slot can go off", [](SwitcherState& s) { s.supers[3].on_air = true; },
       cmd::SuperOnAir{3, false, true}, [](SwitcherState& s) { s.supers[3].on_air = false; }},
      {"fade frames", nullptr, cmd::SuperFade{5, 12},
       [](SwitcherState& s) { s.supers[5].fade_frames = 12; }},
      {"chroma on", nullptr, cmd::SuperChroma{2, green},
       [&](SwitcherState& s) { s.supers[2].chroma = green; }},
      {"chroma off", [&](SwitcherState& s) { s.supers[2].chroma = green; },
       cmd::SuperChroma{2, std::nullopt}, [](SwitcherState& s) { s.supers[2].chroma.reset(); }},
      {"disable takes off at once", slot1_on, cmd::SuperEnabled{1, false},
       [](SwitcherState& s) {
         s.supers[1].enabled = false;
         s.supers[1].on_air = false;
         s.supers[1].mix = 0.0f;
       }},
      {"enable", nullptr, cmd::SuperEnabled{3, true},
       [](SwitcherState& s) { s.supers[3].enabled = true; }},
  });
}

TEST(SwitcherCommand, ZeroLengthFadeJumpsEvenWhenAskedToFade) {
  SwitcherState s;
  s.supers[6].source = in(3);
  s.supers[6].fade_frames = 0;  // only a saved state can hold 0
  s.apply(cmd::SuperOnAir{6, true, true});
  // No tick has run: with nothing to fade over, the command itself sets mix to its end value.
  // AllSupers follows the same rule on the way off.
  EXPECT_EQ(s.supers[6].mix, 1.0f);
  s.apply(cmd::AllSupers{false, true});
  EXPECT_EQ(s.supers[6].mix, 0.0f);
}

TEST(SwitcherCommand, IndexesAboveNineChangeNothing) {
  // Index 10 is the first past the ten slots. The largest 64-bit value is tried too, because a
  // check that added 1 to the index would wrap round to 0 and accept it.
  const Command commands[] = {
      cmd::SuperSource{10, in(1)},
      cmd::SuperTransform{10, Transform{0.1f, 0.1f, 2.0f, {}}},
      cmd::SuperOpacity{10, 0.5f},
      cmd::SuperOnAir{10, true, false},
      cmd::SuperFade{10, 3},
      cmd::SuperChroma{10, ChromaKey{}},
      cmd::SuperEnabled{10, false},
      cmd::SuperOnAir{std::numeric_limits<std::uint64_t>::max(), true, false},
  };
  for (const auto& c : commands) {
    SwitcherState s = two_cameras();
    const SwitcherState before = s;
    s.apply(c);
    EXPECT_EQ(s, before) << "variant " << c.index();
  }
}

TEST(SwitcherCommand, AllSupersOnSkipsDisabledAndBlackSlots) {
  SwitcherState s;
  s.supers[0].source = in(1);
  s.supers[1].source = bars;
  s.supers[2].source = in(2);
  s.supers[2].enabled = false;
  s.supers[5].source = in(5);
  s.supers[5].fade_frames = 10;
  s.apply(cmd::AllSupers{true, true});
  for (std::size_t i = 0; i < super_count; ++i) {
    // Slots 0, 1 and 5 are enabled and have a source, and bars count as one. Slot 2 is left out as
    // disabled and the others as black.
    const bool want = i == 0 || i == 1 || i == 5;
    EXPECT_EQ(s.supers[i].on_air, want) << i;
    EXPECT_EQ(s.supers[i].mix, 0.0f) << i;  // fading
  }
  s.apply(cmd::AllSupers{true, false});
  // Slot 5 was already on air but still at mix 0, so a second call without a fade has to finish
  // the job and not skip slots that are on.
  EXPECT_EQ(s.supers[5].mix, 1.0f);
  EXPECT_EQ(s.supers[2].mix, 0.0f);
  EXPECT_EQ(s.supers[3].mix, 0.0f);

  // Off reaches every slot, also disabled or black ones that were on.
  s.supers[3].on_air = true;
  s.supers[2].on_air = true;
  s.apply(cmd::AllSupers{false, false});
  for (std::size_t i = 0; i < super_count; ++i) {
    EXPECT_FALSE(s.supers[i].on_air) << i;
    EXPECT_EQ(s.supers[i].mix, 0.0f) << i;
  }
}

TEST(SwitcherCommand, NonFiniteValuesAreRefused) {
  const auto placed_with = [](int field, float v) {
    // The field numbers run x, y, scale, then the four crop values, so 0 to 6 puts the given value
    // in one place and leaves the other six finite.
    Transform t{0.3f, 0.3f, 0.5f, {0.1f, 0.1f, 0.1f, 0.1f}};
    float* fields[] = {&t.x, &t.y, &t.scale, &t.crop[0], &t.crop[1], &t.crop[2], &t.crop[3]};
    *fields[field] = v;
    return t;
  };
  std::vector<Command> commands;
  for (float bad : {nan_f, inf_f, -inf_f}) {
    commands.emplace_back(cmd::TBar{bad});
    commands.emplace_back(cmd::SuperOpacity{0, bad});
    for (int field = 0; field < 7; ++field) {
      commands.emplace_back(cmd::SuperTransform{0, placed_with(field, bad)});
    }
  }
  for (const auto& transition : {Transition{tk::Mix{}, 25}, Transition{tk::Stinger{9, 3}, 25}}) {
    for (const auto& c : commands) {
      SwitcherState s = two_cameras(transition);
      // Nonzero starting values reveal a bad number that was replaced or clamped: infinity clamped
      // to 1 would alter the opacity of 0.6. One bad field must also refuse the whole transform,
      // including its six good values.
      s.position = 0.3f;
      s.supers[0].opacity = 0.6f;
      const SwitcherState before = s;
      s.apply(c);
      EXPECT_EQ(s, before) << "variant " << c.index();
    }
  }
  // From rest an infinite push must not start a stinger or throw a mix either.
  SwitcherState s = two_cameras(Transition{tk::Stinger{9, 3}, 25});
  s.apply(cmd::TBar{inf_f});
  EXPECT_FALSE(s.auto_running);
  s = two_cameras();
  s.apply(cmd::TBar{inf_f});
  EXPECT_EQ(s.program, in(1));
  // Finite values still go through.
  s.apply(cmd::SuperTransform{0, placed_with(6, 0.2f)});
  EXPECT_EQ(s.supers[0].transform.crop[3], 0.2f);
}

// ---------------------------------------------------------------------------------------------
// Follow levels

TEST(SwitcherLevels, BusesAndSupersContribute) {
  struct Case {
    std::string name;
    std::function<void(SwitcherState&)> setup;
    bool with_ftb;
    LevelMap want;
  };
  // An input takes the largest level that any of its uses gives it, not the sum. The preview input
  // has no entry at rest, while a super's input has one even at mix 0. Bars and black have no id
  // and so no entry.
  const std::vector<Case> cases = {
      {"at rest: programme only", nullptr, false, {{1, 1.0f}}},
      {"mix part-way",
       [](SwitcherState& s) { s.position = 0.25f; },
       false,
       {{1, 0.75f}, {2, 0.25f}}},
      {"same input on both buses takes the larger",
       [](SwitcherState& s) {
         s.preview = in(1);
         s.position = 0.25f;
       },
       false,
       {{1, 0.75f}}},
      {"stinger before its cut: programme and clip",
       [](SwitcherState& s) {
         // 0.2 × 21 is 4.2, so frame 4 with index 3, short of the cut at 10. Until the cut,
         // programme stays at full level with no crossfade, and the preview input is absent.
         s.transition = Transition{tk::Stinger{9, 10}, 20};
         s.position = 0.2f;  // frame 4
       },
       false,
       {{1, 1.0f}, {9, 1.0f}}},
      {"stinger past its cut: preview and clip",
       [](SwitcherState& s) {
         // 0.8 × 21 is 16.8, so frame 17 with index 16, past the cut. Now the preview input has
         // the full level and the programme input has dropped out, although the buses have not
         // swapped yet.
         s.transition = Transition{tk::Stinger{9, 10}, 20};
         s.position = 0.8f;  // frame 17
       },
       false,
       {{2, 1.0f}, {9, 1.0f}}},
      {"bars on programme gives nothing", [](SwitcherState& s) { s.program = bars; }, false, {}},
      {"super at mix 0 still has an entry",
       [](SwitcherState& s) { s.supers[4].source = in(7); },
       false,
       {{1, 1.0f}, {7, 0.0f}}},
      {"super scaled by mix and opacity",
       [](SwitcherState& s) {
         // Mix and opacity multiply: 0.5 × 0.5 gives 0.25.
         s.supers[4].source = in(7);
         s.supers[4].mix = 0.5f;
         s.supers[4].opacity = 0.5f;
       },
       false,
       {{1, 1.0f}, {7, 0.25f}}},
      {"super on the programme input does not lower it",
       [](SwitcherState& s) {
         s.supers[0].source = in(1);
         s.supers[0].mix = 0.3f;
       },
       false,
       {{1, 1.0f}}},
      {"half faded to black, with the flag",
       [](SwitcherState& s) {
         s.ftb = 0.5f;
         s.supers[0].source = in(3);
         s.supers[0].mix = 1.0f;
       },
       true,
       {{1, 0.5f}, {3, 0.5f}}},
      {"half faded to black, without the flag",
       [](SwitcherState& s) { s.ftb = 0.5f; },
       false,
       {{1, 1.0f}}},
      {"fully black with the flag: every input 0",
       [](SwitcherState& s) {
         // Full black scales levels to 0 but keeps the entries, so a follower still gets a value
         // for each input in use.
         s.ftb = 1.0f;
         s.position = 0.5f;
         s.supers[0].source = in(3);
         s.supers[0].mix = 1.0f;
       },
       true,
       {{1, 0.0f}, {2, 0.0f}, {3, 0.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitcherState s = two_cameras();
    if (c.setup) {
      c.setup(s);
    }
    // Comparing whole maps tells an entry of 0 from a missing entry, a difference that several
    // cases depend on.
    EXPECT_EQ(s.input_levels(c.with_ftb), c.want);
  }
  SwitcherState s = two_cameras();
  s.ftb = 0.25f;
  // With ftb above 0 the two settings of the flag give different levels, so this would fail if the
  // short form left the flag off.
  EXPECT_EQ(s.input_levels_ftb(), s.input_levels(true));
}

// ---------------------------------------------------------------------------------------------
// Tally

TEST(SwitcherTally, ProgrammeAndPreviewLists) {
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    std::string name;
    std::function<void(SwitcherState&)> setup;
    Ids program;
    Ids preview;
  };
  // The programme list holds the programme input, the preview input once the position is above 0,
  // the stinger clip, then visible supers in slot order. The preview list holds the preview input
  // and the same supers, but not the clip.
  const std::vector<Case> cases = {
      {"at rest", nullptr, {1}, {2}},
      {"mid transition both buses are live",
       [](SwitcherState& s) { s.position = 0.1f; },
       {1, 2},
       {2}},
      {"stinger adds its clip",
       [](SwitcherState& s) {
         // Input 2 is already listed although the cut has not come: 0.1 × 11 rounds to frame 1,
         // index 0, before the cut at 3. The tally goes by a transition being in progress, unlike
         // the follow levels.
         s.transition = Transition{tk::Stinger{9, 3}, 10};
         s.position = 0.1f;
       },
       {1, 2, 9},
       {2}},
      {"stinger at rest is not live",
       [](SwitcherState& s) {
         s.transition = Transition{tk::Stinger{9, 3}, 10};
       },
       {1},
       {2}},
      {"visible supers on both lists, no duplicates, slot order",
       [](SwitcherState& s) {
         // Slots are filled out of order to show that the lists follow slot numbers. Slot 3
         // repeats input 1, which programme already has, so only the preview list gains it.
         s.supers[5].source = in(8);
         s.supers[5].mix = 0.1f;
         s.supers[2].source = in(7);
         s.supers[2].mix = 1.0f;
         s.supers[3].source = in(1);
         s.supers[3].mix = 1.0f;
         s.supers[4].source = in(6);  // mix 0: not live
         s.supers[6].source = bars;
         s.supers[6].mix = 1.0f;
       },
       {1, 7, 8},
       {2, 7, 1, 8}},
      {"fully black: programme list empty",
       [](SwitcherState& s) {
         // Full black empties the programme list alone; preview still shows its own input and the
         // visible super.
         s.ftb = 1.0f;
         s.supers[0].source = in(4);
         s.supers[0].mix = 1.0f;
       },
       {},
       {2, 4}},
      {"almost black still counts", [](SwitcherState& s) { s.ftb = 0.99f; }, {1}, {2}},
      {"non-input buses",
       [](SwitcherState& s) {
         s.program = bars;
         s.preview = black;
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitcherState s = two_cameras();
    if (c.setup) {
      c.setup(s);
    }
    const auto [pgm, pvw] = s.on_air_inputs();
    EXPECT_EQ(pgm, c.program);
    EXPECT_EQ(pvw, c.preview);
  }
}

TEST(SwitcherTally, AnySuperVisible) {
  SwitcherState s;
  EXPECT_FALSE(s.any_super_visible());
  s.supers[7].mix = 1.0f;  // black source
  EXPECT_FALSE(s.any_super_visible());
  s.supers[8].source = in(2);  // mix 0
  EXPECT_FALSE(s.any_super_visible());
  s.supers[7].source = bars;
  EXPECT_TRUE(s.any_super_visible());
  // Back to black, so that slot 8 alone has to make the next result true. No slot here has on_air
  // set: visibility depends on the source and mix.
  s.supers[7].source = black;
  s.supers[8].mix = 0.01f;
  EXPECT_TRUE(s.any_super_visible());
}

// ---------------------------------------------------------------------------------------------
// Composite helpers

CompositeLayer layer(BusSource src, float opacity = 1.0f, Transform t = {}) {
  return CompositeLayer{src, t, opacity, std::nullopt};
}

// 100 = composite of inputs 1 (half opacity), 2 and black; 200 = composite holding 100 and 3.
LayerMap two_composites() {
  // A composite is itself addressed as an input, by its key in the map. The opacity of 2 is out of
  // range on purpose, as apply_levels clamps it and level_of passes it on unchanged.
  return {
      {100, {layer(in(1), 0.5f), layer(in(2), 2.0f), layer(black)}},
      {200, {layer(in(100)), layer(in(3), 1.0f, Transform{0.2f, 0.2f, 0.4f, {}})}},
  };
}

TEST(SwitcherComposites, ApplyLevelsRaisesLayersOneLevelDeep) {
  const LayerMap layers = two_composites();
  struct Case {
    std::string name;
    LevelMap in;
    LevelMap want;
  };
  // Each layer gets the composite's level times its clamped opacity, and an existing higher level
  // wins. With 100 at 0.8, input 1 gets 0.8 × 0.5 = 0.4 and input 2 gets 0.8 × 1. Black layers add
  // nothing, and the layers of a composite inside another are not followed.
  const std::vector<Case> cases = {
      {"plain inputs untouched", {{1, 0.3f}, {5, 1.0f}}, {{1, 0.3f}, {5, 1.0f}}},
      {"layers scaled by clamped opacity", {{100, 0.8f}}, {{100, 0.8f}, {1, 0.4f}, {2, 0.8f}}},
      {"never lowers", {{100, 0.8f}, {1, 0.9f}}, {{100, 0.8f}, {1, 0.9f}, {2, 0.8f}}},
      {"one level deep", {{200, 1.0f}}, {{200, 1.0f}, {100, 1.0f}, {3, 1.0f}}},
      {"composite at 0 makes entries of 0", {{100, 0.0f}}, {{100, 0.0f}, {1, 0.0f}, {2, 0.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(switcher::apply_levels(c.in, layers), c.want);
  }
  // A NaN opacity never wins.
  const LayerMap odd = {{100, {layer(in(1), nan_f)}}};
  EXPECT_EQ(switcher::apply_levels({{100, 1.0f}, {1, 0.2f}}, odd),
            (LevelMap{{100, 1.0f}, {1, 0.2f}}));
}

TEST(SwitcherComposites, IdSetDiffExtendsBothListsOneLevelDeep) {
  const LayerMap layers = two_composites();
  using Ids = std::vector<std::uint64_t>;
  // Nothing is subtracted, whatever the name suggests: each list keeps its order and gains the
  // missing layer inputs at its end. In the second list composite 100 brings 1 and 2, and only 2
  // is new.
  const auto [pgm, pvw] = switcher::id_set_diff({Ids{200, 2}, Ids{100, 1, 7}}, layers);
  EXPECT_EQ(pgm, (Ids{200, 2, 100, 3}));  // 100's own layers are not added
  EXPECT_EQ(pvw, (Ids{100, 1, 7, 2}));
  const auto [e1, e2] = switcher::id_set_diff({}, layers);
  EXPECT_TRUE(e1.empty());
  EXPECT_TRUE(e2.empty());
}

TEST(SwitcherComposites, LevelOf) {
  const LayerMap layers = two_composites();
  EXPECT_TRUE(switcher::level_of(black, layers).empty());
  EXPECT_EQ(switcher::level_of(bars, layers), (std::vector<MorphLayer>{{bars, Transform{}, 1.0f}}));
  EXPECT_EQ(switcher::level_of(in(5), layers),
            (std::vector<MorphLayer>{{in(5), Transform{}, 1.0f}}));
  EXPECT_EQ(switcher::level_of(in(100), layers),
            (std::vector<MorphLayer>{{in(1), Transform{}, 0.5f}, {in(2), Transform{}, 2.0f}}));
  // The layer showing composite 100 is dropped, neither expanded nor kept as an input, so only
  // input 3 is left.
  EXPECT_EQ(switcher::level_of(in(200), layers),
            (std::vector<MorphLayer>{{in(3), Transform{0.2f, 0.2f, 0.4f, {}}, 1.0f}}));
  const LayerMap nested = {{100, {layer(in(1))}}, {300, {layer(in(100))}}};
  // An empty result therefore does not always mean black; a composite made only of other
  // composites gives one too.
  EXPECT_TRUE(switcher::level_of(in(300), nested).empty());
}

TEST(SwitcherComposites, PairById) {
  using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
  const auto m = [](BusSource s) { return MorphLayer{s, Transform{}, 1.0f}; };
  // Each pair is an index into the first list and then one into the second, ordered by the second
  // list. Bars match as 2 and 0, input 1 as 0 and 1; inputs 2 and 9 have no partner and are left
  // out.
  EXPECT_EQ(switcher::pair_by_id({m(in(1)), m(in(2)), m(bars)}, {m(bars), m(in(1)), m(in(9))}),
            (Pairs{{2, 0}, {0, 1}}));
  // Repeated sources pair in order, each at most once.
  EXPECT_EQ(switcher::pair_by_id({m(in(1)), m(in(1))}, {m(in(1)), m(in(1)), m(in(1))}),
            (Pairs{{0, 0}, {1, 1}}));
  EXPECT_TRUE(switcher::pair_by_id({}, {m(in(1))}).empty());
}

}  // namespace
