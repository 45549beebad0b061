// The render loop's pacing, statistics, input status and shutdown: the rules as tables over
// made-up times, and a headless engine ticking for real.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine_shared.hpp"
#include "qv/platform/log.hpp"
#include "render/loop_parts.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
using common::FrameGrid;
using testing::FakeSource;
using testing::FakeSourceOptions;

TEST(TimingStats, SummariesOfThePeriod) {
  TimingStats empty;
  EXPECT_EQ(empty.summary(), (TimingSummary{0.0, 0, 0}));

  TimingStats even;
  for (int i = 0; i < 50; ++i) even.record(15);
  // The bucket edge 20 is capped at the maximum.
  EXPECT_EQ(even.summary(), (TimingSummary{15.0, 15, 15}));

  TimingStats spike;
  for (int i = 0; i < 49; ++i) spike.record(100);
  spike.record(25'000);
  // ceil(0.99 x 50) = 50 reaches the last bucket: the maximum.
  EXPECT_EQ(spike.summary().p99_us, 25'000u);
  EXPECT_EQ(spike.summary().max_us, 25'000u);

  TimingStats mixed;
  for (int i = 0; i < 99; ++i) mixed.record(i < 98 ? 5 : 1234);
  mixed.record(3000);
  // 99 of 100 values reached at the bucket of 1234 (1230..1239): its upper edge.
  EXPECT_EQ(mixed.summary().p99_us, 1240u);
  mixed.reset();
  EXPECT_EQ(mixed.summary(), (TimingSummary{0.0, 0, 0}));
}

TEST(Pacing, SkipsOnlyPastTheThreshold) {
  const FrameGrid grid{1'000'000'000, {50, 1}};
  const auto behind = render::behind_limit(grid.rate, 0.5);
  EXPECT_EQ(behind, 10ms);
  const std::uint64_t n = 7;
  const auto due1 = grid.time_of(n + 1);
  struct Case {
    common::MediaTime now;
    std::uint64_t next, skipped;
  };
  const Case cases[] = {
      {due1 - 5'000'000, n + 1, 0},   // early: the next tick waits
      {due1 + 9'000'000, n + 1, 0},   // 9 ms late: run at once, no skip
      {due1 + 10'000'000, n + 1, 0},  // exactly on the limit
      {due1 + 10'000'001, n + 2, 1},  // one nanosecond past it
      {due1 + 12'000'000, n + 2, 1},  // frame n + 1 skipped
      {due1 + 45'000'000, n + 4, 3},  // n + 1 .. n + 3 skipped
  };
  for (const auto& c : cases) {
    const auto r = render::next_tick(grid, n, c.now, behind);
    EXPECT_EQ(r.n, c.next) << c.now - due1;
    EXPECT_EQ(r.skipped, c.skipped) << c.now - due1;
  }
  EXPECT_EQ(render::whole_us(-5us), 0u);
  EXPECT_EQ(render::whole_us(1999ns), 1u);
}

// The next pick is the due time of the frame the loop goes on with after the tick's foreseen
// end; the pick after it, one tick (at least the shortest) later.
TEST(Pacing, TheNextPicksFollowFromHowLongTheTickGoesOn) {
  const FrameGrid grid{1'000'000'000, {50, 1}};
  const auto behind = render::behind_limit(grid.rate, 0.5);
  const std::uint64_t n = 7;
  const auto at = [&](std::uint64_t k) { return grid.time_of(k); };
  struct Case {
    common::Duration rest, shortest_tick;
    std::uint64_t next, after;  // frame numbers of the picks
    const char* why;
  };
  const Case cases[] = {
      {12ms, 5ms, 8, 9, "keeping up: the grid's next frames"},
      {28ms, 28ms, 8, 9, "late within the limit: no frame skipped"},
      {75ms, 45ms, 11, 14, "behind: the frame after the end, and a short tick after it"},
      {-5ms, 0ms, 8, 9, "no rest: the next frame"},
  };
  for (const auto& c : cases) {
    const auto p = render::next_picks(grid, n, at(n), c.rest, c.shortest_tick, behind);
    EXPECT_EQ(p, (render::NextPicks{at(c.next), at(c.after)})) << c.why;
  }
}

// Seen from a stage's end, the tick goes on as long as the last tick went on after that stage;
// no tick at all says nothing, and a tick that ended before a stage's end rests nothing after it.
TEST(TickRests, TheLastTicksRestAfterEachStage) {
  using SC = render::StageClock;
  const auto ends = [](std::chrono::milliseconds compose, std::chrono::milliseconds captures) {
    std::array<common::Duration, SC::kStages> e{};
    e[SC::Intake] = 2ms;
    e[SC::Switcher] = 3ms;
    e[SC::Compose] = compose;
    e[SC::Multiview] = compose + 5ms;
    e[SC::Captures] = captures;
    e[SC::Publish] = captures + 1ms;
    return e;
  };
  render::TickRests rests;
  EXPECT_EQ(rests.after(SC::Compose), 0ms);
  struct Tick {
    std::chrono::milliseconds compose, captures, total;
    std::chrono::milliseconds after_compose, after_captures;
  };
  const Tick ticks[] = {
      {10ms, 300ms, 310ms, 300ms, 10ms},
      {10ms, 30ms, 40ms, 30ms, 10ms},
      {20ms, 380ms, 420ms, 400ms, 40ms},
      {9ms, 400ms, 390ms, 381ms, 0ms},
  };
  for (const auto& t : ticks) {
    rests.record(ends(t.compose, t.captures), t.total);
    EXPECT_EQ(rests.after(SC::Compose), t.after_compose) << t.total.count();
    EXPECT_EQ(rests.after(SC::Captures), t.after_captures) << t.total.count();
  }
}

// Staging stops a frame and a half a tick behind; with the loop converting, it starts again once
// the ticks, less their conversions, would keep up, and not while they alone are too long.
TEST(StagingAhead, StopsBehindAndStartsOnceTheLoopsOwnConversionsAloneKeepItThere) {
  struct Ticks {
    const char* on_after;  // the switch after each tick of the run: '+' on, '-' off
    std::uint64_t skipped;
    std::chrono::milliseconds took, converting;
  };
  const Ticks runs[] = {
      {"+++++++", 1, 25ms, 0ms},    // a frame a tick: staging goes on
      {"+++-", 2, 45ms, 0ms},       // two a tick: off once eight ticks skipped twelve
      {"----", 2, 35ms, 10ms},      // too long even without their conversions
      {"----++++", 2, 38ms, 25ms},  // only the conversions keep the loop behind
      {"+++-----", 2, 45ms, 0ms},   // staging did not help: off again
      {"----++++", 0, 18ms, 5ms},   // keeping up
      {"+", 0, 18ms, 0ms},
  };
  render::StagingAhead staging;
  EXPECT_TRUE(staging.on());
  int tick = 0;
  for (const auto& r : runs)
    for (const char* c = r.on_after; *c != '\0'; ++c, ++tick) {
      staging.after_tick(r.skipped, r.took, r.converting, 20ms);
      EXPECT_EQ(staging.on(), *c == '+') << "tick " << tick;
    }
}

// A stall stops staging while the unstaged ticks, less their conversions, stay too long (their
// draws lack the producers' bytes too): it is tried again after a wait, with the ticks before
// forgotten, and stays on while it skips fewer frames than the unstaged ticks did; each try that
// fails soon waits twice as long, and a try that holds ends the waits.
TEST(StagingAhead, IsTriedAgainAfterAWaitThatGrowsWhileTriesFail) {
  using W = render::StagingAhead;
  const auto off_then_on = [](std::uint64_t off) { return std::string(off - 1, '-') + "+"; };
  struct Ticks {
    std::string on_after;  // '+' on, '-' off after each tick
    std::uint64_t skipped;
    std::chrono::milliseconds took, converting;
  };
  const Ticks runs[] = {
      {"-", 18, 300ms, 0ms},  // the first frames, drawn by the software renderer
      {off_then_on(W::kFirstWait), 3, 57ms, 26ms},  // unstaged: too long without conversions
      {std::string(12, '+'), 2, 40ms, 0ms},         // behind, but less than unstaged
      {"+++-", 4, 45ms, 0ms},                       // no better than unstaged
      {off_then_on(2 * W::kFirstWait), 2, 57ms, 26ms},
      {"+++++-", 3, 45ms, 0ms},  // the try fails at once
      {off_then_on(4 * W::kFirstWait), 2, 57ms, 26ms},
      {std::string(40, '+'), 0, 12ms, 0ms},  // this one holds
      {"+++-", 3, 45ms, 0ms},                // behind again later: the first wait
      {off_then_on(W::kFirstWait), 2, 57ms, 26ms},
  };
  render::StagingAhead staging;
  int tick = 0;
  for (const auto& r : runs)
    for (const char c : r.on_after) {
      staging.after_tick(r.skipped, r.took, r.converting, 20ms);
      EXPECT_EQ(staging.on(), c == '+') << "tick " << tick++;
    }
  std::uint64_t off = 0;  // the wait stops growing
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 6; ++j) staging.after_tick(3, 45ms, 0ms, 20ms);
    ASSERT_FALSE(staging.on());
    for (off = 1; !staging.on(); ++off) staging.after_tick(2, 57ms, 26ms, 20ms);
  }
  EXPECT_EQ(off, W::kLongestWait + 1);
}

TEST(InputStatusRule, FromTheSourceAndTheIntake) {
  using K = SourceState::Kind;
  using S = InputStatus::Kind;
  const common::MediaTime now = 10'000'000'000;
  struct Case {
    const char* what;
    K source;
    bool audio_only, sparse;
    std::uint64_t frames;
    bool had_frame;
    common::MediaTime last_take;
    bool queue_empty;
    S want;
  };
  const Case cases[] = {
      {"connecting", K::Connecting, false, false, 0, false, 0, true, S::Waiting},
      {"running, no frame yet", K::Running, false, false, 0, false, 0, true, S::Waiting},
      {"fresh frame", K::Running, false, false, 3, true, now - 100'000'000, true, S::Live},
      {"exactly 500 ms", K::Running, false, false, 3, true, now - 500'000'000, true, S::Live},
      {"501 ms", K::Running, false, false, 3, true, now - 501'000'000, true, S::Stalled},
      {"audio only", K::Running, true, false, 0, false, 0, true, S::Live},
      {"sparse after a picture", K::Running, false, true, 1, true, 0, true, S::Live},
      {"sparse before one", K::Running, false, true, 0, false, 0, true, S::Waiting},
      {"take in the future", K::Running, false, false, 1, true, now + 9, true, S::Live},
      {"reconnecting", K::Reconnecting, false, false, 3, true, now, true, S::Reconnecting},
      {"paused", K::Paused, false, false, 3, true, now, true, S::Paused},
      {"ended, frames queued", K::Ended, false, false, 3, true, now, false, S::Live},
      {"ended, played out", K::Ended, false, false, 3, true, now, true, S::Ended},
  };
  for (const auto& c : cases) {
    render::StatusInputs in;
    in.source = {c.source, {}};
    in.audio_only = c.audio_only;
    in.sparse_frames = c.sparse;
    in.frames = c.frames;
    in.had_frame = c.had_frame;
    in.last_take = c.last_take;
    in.now = now;
    in.queue_empty = c.queue_empty;
    EXPECT_EQ(render::derive_status(in).kind, c.want) << c.what;
  }
  render::StatusInputs failed;
  failed.source = {K::Failed, "no such device"};
  EXPECT_EQ(render::derive_status(failed).to_string(), "ERROR: no such device");
}

TEST(Latency, SmoothsSmallChangesAndRestartsOnJumps) {
  auto v = render::smooth_latency(std::nullopt, 0.030);
  EXPECT_DOUBLE_EQ(v, 0.030);
  v = render::smooth_latency(v, 0.040);
  EXPECT_NEAR(v, 0.0305, 1e-12);
  EXPECT_DOUBLE_EQ(render::smooth_latency(v, 0.200), 0.200);
}

TEST(StingerWait, HoldsTheTakeUntilTheClipMovesOrTenTicksPass) {
  common::SwitcherState s;
  s.transition.kind = common::transition_kind::Stinger{5, 10};
  s.auto_running = true;
  std::uint64_t frames = 100;
  const auto frames_of = [&](std::uint64_t id) -> std::optional<std::uint64_t> {
    EXPECT_EQ(id, 5u);
    return frames;
  };
  render::StingerWait wait;
  // The clip's first new frame is taken on the fifth tick after the Auto.
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(wait.should_tick(s, frames_of)) << i;
  frames = 101;
  EXPECT_TRUE(wait.should_tick(s, frames_of));

  // A clip that never plays: eleven ticks without progress, then the warning.
  qv::log::Capture logs;
  render::StingerWait never;
  frames = 100;
  for (int i = 1; i <= 11; ++i) EXPECT_FALSE(never.should_tick(s, frames_of)) << i;
  EXPECT_TRUE(never.should_tick(s, frames_of));
  EXPECT_EQ(logs.count("stinger clip didn't start in time; running the transition anyway"), 1u);

  // While the wait holds, the clip's picture shows only once the clip delivered a new frame,
  // also after the wait ran out.
  EXPECT_FALSE(never.clip_shown(s, frames_of));
  s.position = 0.2f;
  EXPECT_TRUE(never.should_tick(s, frames_of));
  EXPECT_FALSE(never.clip_shown(s, frames_of));
  frames = 101;
  EXPECT_TRUE(never.clip_shown(s, frames_of));
  // A take without a wait shows it whenever it has a picture; a finished one clears the wait.
  render::StingerWait none;
  frames = 100;
  EXPECT_TRUE(none.clip_shown(s, frames_of));
  s.position = 0.0f;
  s.auto_running = false;
  EXPECT_TRUE(never.should_tick(s, frames_of));
  EXPECT_TRUE(never.clip_shown(s, frames_of));
  s.auto_running = true;

  // Another stinger chosen meanwhile starts at once.
  render::StingerWait changed;
  EXPECT_FALSE(changed.should_tick(s, frames_of));
  s.transition.kind = common::transition_kind::Stinger{6, 10};
  EXPECT_TRUE(changed.should_tick(s, [](std::uint64_t) { return std::optional<std::uint64_t>(); }));

  // Re-cue once, on the falling edge of a running stinger.
  render::StingerRecue recue;
  s.position = 0.3f;
  EXPECT_FALSE(recue.after(s));
  s.position = 0.0f;
  EXPECT_EQ(recue.after(s), std::optional<std::uint64_t>(6));
  EXPECT_FALSE(recue.after(s));
}

// The switcher advances by the frames of the grid, not by the ticks that rendered them: with
// every third frame rendered, a 50-frame mix still ends at the tick of its 50th frame, and a super
// fading over 10 frames is up after the ticks that span 10.
TEST(SwitcherFrames, TransitionsAndFadesCountTheSkippedFrames) {
  struct Case {
    std::uint64_t every;   // a tick every this many frames
    std::uint64_t cut_at;  // the frame of the tick that ends the mix
  };
  // Auto before the tick of frame 100, which moves it one frame: at frame f it has run f - 99.
  for (const auto& c : {Case{1, 149}, Case{3, 151}, Case{7, 149}, Case{60, 160}}) {
    common::SwitcherState s;
    s.program = common::bus_source::Black{};
    s.preview = common::bus_source::Input{1};
    s.transition.frames = 50;
    s.supers[0].fade_frames = 10;
    s.apply(common::command::SuperOnAir{0, true, true});
    s.apply(common::command::Auto{});
    std::optional<std::uint64_t> last;
    std::uint64_t n = 100, cut = 0;
    for (; n < 400; n += c.every) {
      render::advance_switcher(s, render::switcher_frames(s, last, n));
      last = n;
      if (!s.auto_running) {
        cut = n;
        break;
      }
      EXPECT_NEAR(s.position, static_cast<float>(n - 99) / 50.0f, 1e-4f) << n;
      EXPECT_NEAR(s.supers[0].mix, std::min(static_cast<float>(n - 99) / 10.0f, 1.0f), 1e-4f) << n;
    }
    EXPECT_EQ(cut, c.cut_at) << "a tick every " << c.every;
    EXPECT_EQ(s.position, 0.0f);
    EXPECT_TRUE(std::holds_alternative<common::bus_source::Input>(s.program));
  }
  // Before the first tick and on a repeated frame: one step.
  common::SwitcherState rest;
  EXPECT_EQ(render::switcher_frames(rest, std::nullopt, 5), 1u);
  EXPECT_EQ(render::switcher_frames(rest, 5, 5), 1u);
  EXPECT_EQ(render::switcher_frames(rest, 5, 9), 4u);
}

TEST(RenderLoop, InputStatusFollowsTheFramesAndEachChangeIsLoggedOnce) {
  qv::log::Capture logs;
  auto t = testing::start_engine();
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto id = *t.engine.lineup().add_input(std::move(src));
  auto input = t.engine.lineup().inputs()[0];
  const auto status = [&] { return input->info().status.kind; };
  using S = InputStatus::Kind;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status(), S::Waiting);
  testing::push_frame(*fake->frames);
  ASSERT_TRUE(testing::eventually([&] { return status() == S::Live; }));
  // No frames for more than 500 ms.
  ASSERT_TRUE(testing::eventually([&] { return status() == S::Stalled; }));
  testing::push_frame(*fake->frames);
  ASSERT_TRUE(testing::eventually([&] { return status() == S::Live; }));
  fake->set_state({SourceState::Kind::Failed, "cable pulled"});
  ASSERT_TRUE(testing::eventually([&] { return status() == S::Error; }));
  const auto line = [&](const char* s) {
    return logs.count(fmt::format("input status id={} name=Camera status={}", id, s));
  };
  EXPECT_EQ(line("LIVE"), 2u);
  EXPECT_EQ(line("STALLED"), 1u);
  EXPECT_EQ(line("ERROR: cable pulled"), 1u);
  EXPECT_GE(input->frames(), 2u);
}

TEST(RenderLoop, PublishesItsFiguresOnceASecondAndSkipsFramesWhenSlow) {
  qv::log::Capture logs;
  auto t = testing::start_engine();
  ASSERT_TRUE(testing::eventually([&] { return t.engine.stats().rendered > 0; }));
  const auto first = t.engine.stats();
  EXPECT_GT(first.fps, 0.0);
  EXPECT_GT(first.frame, 0u);
  EXPECT_GT(first.uptime, 0.0);
  EXPECT_GE(first.cpu.max_us, first.cpu.p99_us);
  EXPECT_EQ(first.format, "36p50");

  // A source whose status takes 50 ms makes every tick overrun 2.5 frame periods.
  auto src = std::make_unique<FakeSource>();
  src->set_status_delay(50ms);
  (void)t.engine.lineup().add_input(std::move(src));
  ASSERT_TRUE(testing::eventually([&] { return t.engine.stats().dropped > 0; }));
  EXPECT_GT(logs.count("render loop behind; dropping frames"), 0u);
  // A whole period of slow ticks: fewer ticks than frames.
  const auto seen = t.engine.stats().frame;
  ASSERT_TRUE(testing::eventually([&] { return t.engine.stats().frame > seen; }));
  const auto later = t.engine.stats();
  EXPECT_GE(later.late_worst_us, later.late.max_us);
  EXPECT_GT(later.frame, first.frame);
  EXPECT_LT(later.fps, 40.0);
}

TEST(RenderLoop, ShutdownLeavesASlowStoppingSourceBehindAfterThreeSeconds) {
  ::setenv("QV_TEST_SLOW_STOP", "+6", 1);
  qv::log::Capture logs;
  std::chrono::steady_clock::duration took{};
  {
    auto t = testing::start_engine();
    FakeSourceOptions slow;
    slow.name = "Slow";
    slow.slow_stop_from_env = true;
    (void)t.engine.lineup().add_input(std::make_unique<FakeSource>(slow));
    (void)t.engine.lineup().add_input(std::make_unique<FakeSource>());
    ASSERT_TRUE(testing::eventually([&] { return t.engine.stats().rendered > 2; }));
    const auto start = std::chrono::steady_clock::now();
    { auto gone = std::move(t); }
    took = std::chrono::steady_clock::now() - start;
  }
  ::unsetenv("QV_TEST_SLOW_STOP");
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(logs.count("inputs still stopping after 3 s; leaving them behind inputs=[#1 Slow]"),
            1u);
  EXPECT_TRUE(logs.contains("engine stopped rendered="));
  // The engine's pool leaves the same job behind instead of waiting for it.
  EXPECT_EQ(logs.count("workers still busy; leaving them behind jobs=[qv-stop]"), 1u);
}

}  // namespace
}  // namespace qv::engine
