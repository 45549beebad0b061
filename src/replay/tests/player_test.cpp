// The channel player on the house grid: what each pushed frame shows and whether its sound plays,
// for live, paused, slow, fast, reverse and reel playback, judged push by push (a pass the
// player skips does not advance the channel, so the order of pushes is the timeline).

#include "qv/replay/player.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>

#include "qv/platform/log.hpp"
#include "qv/test_support/files.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

using namespace std::chrono_literals;

using rig::kH;
using rig::kW;

using rig::range;

// One player over its own record and queues.
struct PlayerRun {
  test_support::TempDir dir{"player"};
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  // No test takes frames out of this queue, so it is made large enough for a whole run; the pushes
  // are read from the log instead.
  std::shared_ptr<common::FrameQueue> frames = common::FrameQueue::create(4096);
  std::shared_ptr<common::AudioQueue> audio = common::AudioQueue::create(120s);
  std::shared_ptr<rig::FrameLog> log = std::make_shared<rig::FrameLog>();
  std::unique_ptr<ChannelSource> source;

  PlayerRun() {
    rig::use_vmx_standin();
    // Must be set before the player starts, or the log would miss the first pushes.
    frames->set_preparer(log);
    const common::FrameGrid grid{common::time::media_now(), {25, 1}};
    source = std::make_unique<ChannelSource>("Replay A", Side::A, shared, kW, kH, grid);
  }
  // Takes no lock, as channel() below takes none, so both are for use before the player starts or
  // after it has stopped.
  void add(Store s) { shared->stores.push_back(std::move(s)); }
  Channel& channel() { return shared->channels[0].channel; }

  // Starts, collects n pushes, stops.
  std::vector<rig::Pushed> play(std::size_t n) {
    EXPECT_TRUE(source->start(frames, audio));
    EXPECT_TRUE(rig::wait_until([&] { return log->size() >= n; }));
    source->stop();
    auto all = log->frames();
    // The player may push a few more frames before stop() takes effect, so the extra ones are cut.
    // If the wait times out the result is shorter than n, which is why tests check the size before
    // indexing.
    all.resize(std::min(all.size(), n));
    return all;
  }
  // The largest possible time makes every queued chunk due, so this empties the queue. Unlike
  // play() it does not cut to n, and callers check for at least n chunks.
  std::vector<common::AudioChunk> sound() { return audio->take_due(UINT64_MAX); }
};

// Compares with exact zero, so even the faintest sample counts as sound.
bool audible(const common::AudioChunk& c) {
  return std::any_of(c.samples.begin(), c.samples.end(), [](float v) { return v != 0.0f; });
}

TEST(PlayerTest, NothingRecordedGivesBlackAndSilenceAtTheHouseRate) {
  PlayerRun run;
  auto pushed = run.play(10);
  ASSERT_EQ(pushed.size(), 10u);
  auto sound = run.sound();
  ASSERT_GE(sound.size(), 10u);
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    EXPECT_EQ(pushed[i].format, common::PixelFormat::Nv12) << i;
    EXPECT_EQ(pushed[i].luma, 16) << i;
    // 1920 sample frames at 25 frames a second make 48000 a second.
    EXPECT_EQ(sound[i].frames(), 1920u) << "25 fps: 1920 sample frames a frame";
    EXPECT_FALSE(audible(sound[i])) << i;
    EXPECT_EQ(sound[i].media_time, pushed[i].time) << i;
    if (i) {
      // Numbers must rise but may leave gaps, since a skipped pass uses up its number without a
      // push.
      EXPECT_GT(pushed[i].sequence, pushed[i - 1].sequence);
    }
  }
}

struct PlayCase {
  const char* what;
  std::function<void(Channel&)> setup;
  // (input, frame) each push shows, in order, and whether its sound plays ('1') or not ('0').
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shown;
  // One character for each entry of shown, so the two must have the same length.
  const char* sound;
  bool playing_after;
  std::uint64_t decodes;  // stored frames decoded over the run; 0 when the run moves on
};

TEST(PlayerTest, PlaybackTable) {
  auto not_live = [](Channel& c, double position, double speed, bool playing) {
    c.live = false;
    c.position = position;
    c.speed = speed;
    c.playing = playing;
  };
  using V = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Both inputs hold frames 1000 to 1009. Sound needs forward play close to normal speed: 1.0005
  // is near enough and 1.002 is not. Speed 2 would go from 1008 to 1010, past the newest frame, so
  // it lands on 1009 and, having no out point, stays in play waiting for more.
  const PlayCase cases[] = {
      {"live shows the newest with sound", [](Channel&) {}, V(5, {1, 1009}), "11111", false, 1},
      {"an angle no longer recorded plays the first", [](Channel& c) { c.angle = 77; },
       V(4, {1, 1009}), "1111", false, 1},
      {"paused repeats floor(position) silently",
       [&](Channel& c) { not_live(c, 1003.7, 1.0, false); }, V(5, {1, 1003}), "00000", false, 1},
      {"in before the oldest starts at the oldest",
       [&](Channel& c) {
         not_live(c, 900, 1.0, false);
         c.in = 900;
       },
       V(3, {1, 1000}), "000", false, 1},
      {"speed 0.5 shows each frame twice",
       [&](Channel& c) { not_live(c, 1000, 0.5, true); },
       {{1, 1000}, {1, 1000}, {1, 1001}, {1, 1001}, {1, 1002}, {1, 1002}},
       "000000",
       true,
       0},
      {"speed 1.0005 still plays sound",
       [&](Channel& c) { not_live(c, 1000, 1.0005, true); },
       {{1, 1000}, {1, 1001}, {1, 1002}, {1, 1003}},
       "1111",
       true,
       0},
      {"speed 1.002 is silent",
       [&](Channel& c) { not_live(c, 1000, 1.002, true); },
       {{1, 1000}, {1, 1001}, {1, 1002}, {1, 1003}},
       "0000",
       true,
       0},
      {"-1 stops at max(oldest, in)",
       [&](Channel& c) {
         // Going backwards, the later of the oldest frame (1000) and the in point (1002) is the
         // end. The channel stops there and repeats 1002 without decoding it again, hence four
         // decodes for six pushes.
         not_live(c, 1005, -1.0, true);
         c.in = 1002;
       },
       {{1, 1005}, {1, 1004}, {1, 1003}, {1, 1002}, {1, 1002}, {1, 1002}},
       "000000",
       false,
       4},
      {"speed 2 without an out point catches up and stays on the newest",
       [&](Channel& c) { not_live(c, 1000, 2.0, true); },
       {{1, 1000}, {1, 1002}, {1, 1004}, {1, 1006}, {1, 1008}, {1, 1009}, {1, 1009}, {1, 1009}},
       "00000000",
       true,
       6},
      {"the out point loads the next reel item and plays on, then stops",
       [&](Channel& c) {
         // The out point is itself shown: 1002 plays, and the next push is already input 2 at
         // 1005, with no gap in the sound. After the item's own out point, 1006, the queue is
         // empty, so the channel stops and repeats that frame silently.
         not_live(c, 1000, 1.0, true);
         c.out = 1002;
         c.reel = true;
         c.queue.push_back({2, 5, 1005, 1006});
       },
       {{1, 1000}, {1, 1001}, {1, 1002}, {2, 1005}, {2, 1006}, {2, 1006}, {2, 1006}},
       "1111100",
       false,
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new run for each row, so counters, queues and channel state start clean.
    PlayerRun run;
    run.add(rig::vmx_store(run.dir.path(), 1, range(1000, 1009), kW, kH, 0.25f));
    // Same frame numbers as input 1 but other marks, so showing the wrong input fails even when
    // the frame number is right.
    run.add(rig::vmx_store(run.dir.path(), 2, range(1000, 1009), kW, kH, 0.5f));
    c.setup(run.channel());
    const std::size_t n = c.shown.size();
    auto pushed = run.play(n);
    ASSERT_EQ(pushed.size(), n);
    auto sound = run.sound();
    ASSERT_GE(sound.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto [input, frame] = c.shown[i];
      EXPECT_TRUE(rig::shows(pushed[i], input, frame))
          << "push " << i << " luma " << int(pushed[i].luma.value_or(0)) << " wanted input "
          << input << " frame " << frame;
      EXPECT_EQ(audible(sound[i]), c.sound[i] == '1') << "push " << i;
    }
    if (c.decodes) {
      EXPECT_EQ(run.source->counters().decoded.load(), c.decodes);
    }
    EXPECT_EQ(run.channel().playing, c.playing_after);
    // Only the reel row ends on input 2. Its channel has taken over the item's angle and event,
    // and the reel flag drops once no item is left.
    if (c.shown.back().first == 2) {
      EXPECT_EQ(run.channel().angle, 2u);
      EXPECT_EQ(run.channel().event, 5u);
      EXPECT_FALSE(run.channel().reel);
    }
  }
}

TEST(PlayerTest, LiveSoundIsTheRecordedSound) {
  PlayerRun run;
  run.add(rig::vmx_store(run.dir.path(), 1, range(1000, 1009), kW, kH, 0.25f));
  run.play(3);
  auto sound = run.sound();
  ASSERT_GE(sound.size(), 3u);
  EXPECT_EQ(sound[0].frames(), 1920u);
  // Allows an error of one 16-bit sample step.
  for (float v : sound[0].samples) EXPECT_NEAR(v, 0.25f, 1.0f / 32768);
}

TEST(PlayerTest, MissingFrameShowsTheNewestStoredBeforeIt) {
  PlayerRun run;
  run.add(rig::vmx_store(run.dir.path(), 1, {1000, 1001, 1005}, kW, kH));
  run.channel().live = false;
  // Frames 1002 to 1004 were never stored, so position 1003 falls back to 1001 and does not jump
  // ahead to 1005.
  run.channel().position = 1003;
  auto pushed = run.play(4);
  for (const auto& p : pushed) EXPECT_TRUE(rig::shows(p, 1, 1001));
}

TEST(PlayerTest, CorruptFrameKeepsTheLastGoodOneWithOneErrorLine) {
  // Made before the player, so the capture is in place when the first bad frame is met.
  log::Capture capture;
  PlayerRun run;
  auto store = rig::vmx_store(run.dir.path(), 1, {1000}, kW, kH);
  const std::vector<std::uint8_t> junk(50, 0xab);
  ASSERT_TRUE(store.append_frame(1001, junk));
  ASSERT_TRUE(store.append_frame(1002, junk));
  ASSERT_TRUE(store.append_frame(1003, rig::vmx_frame(kW, kH, rig::mark(1, 1003))));
  run.add(store);
  auto& c = run.channel();
  c.live = false;
  c.position = 1000;
  c.playing = true;
  auto pushed = run.play(6);
  // The position moves on through the bad frames 1001 and 1002 while the picture stays on 1000;
  // 1003 decodes again and is then held as the newest.
  const std::uint64_t want[] = {1000, 1000, 1000, 1003, 1003, 1003};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(rig::shows(pushed[i], 1, want[i])) << i;
  // Both bad frames are counted, though they share one error line.
  EXPECT_EQ(run.source->counters().failures.load(), 2u);
  std::size_t errors = 0;
  for (const auto& l : capture.lines())
    if (l.target == "qv_replay::player" && l.level == spdlog::level::err) ++errors;
  EXPECT_EQ(errors, 1u);
}

TEST(PlayerTest, StopAndStartGivesAFreshPlayer) {
  PlayerRun run;
  run.add(rig::vmx_store(run.dir.path(), 1, range(1000, 1003), kW, kH));
  run.play(3);
  EXPECT_EQ(run.source->counters().decoded.load(), 1u);
  EXPECT_EQ(run.source->status().kind, engine::SourceState::Kind::Paused);
  // A stopped player gives up its side, which lets the ticker move the channel again.
  EXPECT_FALSE(run.shared->attached[0].load());
  // The log still holds the first run's pushes, so 6 counts both runs together.
  run.play(6);
  // The second thread decodes the newest frame again: no last frame survives a restart.
  EXPECT_EQ(run.source->counters().decoded.load(), 2u);
  EXPECT_EQ(run.source->counters().threads.load(), 2u);
}

TEST(PlayerTest, StartWhileRunningStopsTheFirstPlayer) {
  PlayerRun run;
  ASSERT_TRUE(run.source->start(run.frames, run.audio));
  ASSERT_TRUE(rig::wait_until([&] { return run.log->size() >= 2; }));
  ASSERT_TRUE(run.source->start(run.frames, run.audio));
  ASSERT_TRUE(rig::wait_until([&] { return run.log->size() >= 6; }));
  EXPECT_EQ(rig::threads_named("replay-a"), 1u);
  // Still set after the takeover: the first player's end must not clear the mark the second one
  // relies on.
  EXPECT_TRUE(run.shared->attached[0].load());
  run.source->stop();
  EXPECT_TRUE(rig::threads_gone("replay-a"));
  // One player at a time: the pushes' numbers never go back (the new player may begin at the
  // frame the old one pushed last, a little ahead of its time), and no number comes three times.
  auto pushed = run.log->frames();
  for (std::size_t i = 1; i < pushed.size(); ++i) {
    EXPECT_GE(pushed[i].sequence, pushed[i - 1].sequence) << i;
    // As the numbers never fall, comparing with the push two places back is enough to catch the
    // same number three times in a row.
    if (i >= 2) {
      EXPECT_NE(pushed[i].sequence, pushed[i - 2].sequence) << i;
    }
  }
}

TEST(PlayerTest, DescribesItself) {
  PlayerRun run;
  EXPECT_EQ(run.source->describe(), "replay · 64×36");
  EXPECT_EQ(run.source->name(), "Replay A");
  EXPECT_EQ(run.source->kind(), common::InputKind::Replay);
  // A source that has never been started reports Connecting; Paused comes only after a stop.
  EXPECT_EQ(run.source->status().kind, engine::SourceState::Kind::Connecting);
}

}  // namespace
}  // namespace qv::replay
