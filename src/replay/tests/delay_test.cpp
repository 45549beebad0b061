// The profanity delay over a store that the test records into as the house grid goes (frame f
// carries the mark of f and sound 0.5): what each pushed frame shows for its sequence number,
// black until the recording reaches back far enough, length changes, the three sound modes,
// restarts, stopping, the dump ranges; and one real start on a GPU engine.

#include "qv/replay/delay.hpp"

#include <gtest/gtest.h>

#include <map>

#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/platform/log.hpp"
#include "qv/replay/replay.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/rig.hpp"

namespace qv::replay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using rig::kH;
using rig::kW;
// Survives the store's 16-bit samples exactly (0.5 is stored as 16384 of 32768), which lets
// SoundModes compare levels with EXPECT_EQ.
constexpr float kLevel = 0.5f;

// Appends frame f (and its sound) once the grid is within a few frames of f, as the programme
// recorder would.
class Feeder {
 public:
  // The thread starts last, once next_ and first_ are set. From then on only the thread touches
  // next_ and frames_, and first_ no longer changes, so first() needs no lock.
  Feeder(Store store, common::FrameGrid grid) : store_(std::move(store)), grid_(grid) {
    next_ = grid_.frame_now();
    first_ = next_;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        while (next_ <= grid_.frame_now() + 3) append(next_++);
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  // Joins before the members go, since the thread uses the store, the grid and frames_ through
  // this.
  ~Feeder() {
    stop_.store(true);
    thread_.join();
  }
  std::uint64_t first() const { return first_; }

 private:
  void append(std::uint64_t f) {
    const auto m = rig::mark(1, f);
    // Encoded pictures are kept by mark, a single byte, so at most 256 are ever made and later
    // frames with the same mark reuse them.
    auto& bytes = frames_[m];
    if (bytes.empty()) bytes = rig::vmx_frame(kW, kH, m);
    (void)store_.append_frame(f, bytes);
    // Taking the end from the start of frame f + 1 makes neighbouring blocks meet without a gap.
    // At 25/1 each block is 1920 sample frames, or 3840 floats.
    const auto from = sample_position(f, 25, 1), to = sample_position(f + 1, 25, 1);
    store_.write_audio(from, std::vector<float>((to - from) * 2, kLevel));
  }
  Store store_;
  common::FrameGrid grid_;
  std::uint64_t next_ = 0, first_ = 0;
  std::map<std::uint8_t, std::vector<std::uint8_t>> frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Members are built in this order: delay needs both tmp and grid. They go in reverse, so the delay
// is dropped while its temporary folder still exists.
struct Booth {
  test_support::TempDir tmp{"delay"};
  common::FrameGrid grid{common::time::media_now(), {25, 1}};
  delay::Delay delay;

  explicit Booth(double seconds)
      : delay((rig::use_vmx_standin(),
               delay::over_store(*Store::create(0, "Programme", tmp / "delay", ReplayCodec::Vmx, kW,
                                                kH, 25, 1, 1),
                                 grid, kW, kH, seconds))) {}
};

// One delay input's pushes.
struct Input {
  std::shared_ptr<common::FrameQueue> frames = common::FrameQueue::create(4096);
  std::shared_ptr<common::AudioQueue> audio = common::AudioQueue::create(120s);
  std::shared_ptr<rig::FrameLog> log = std::make_shared<rig::FrameLog>();
  DelaySource source;

  // The log is attached as the queue's preparer, which is how the tests see each pushed frame
  // without taking any from the queue.
  Input(const delay::Delay& d, DelaySound sound, delay::TapSubscriber tap = {})
      : source(d, "Delayed PGM", sound, std::move(tap)) {
    frames->set_preparer(log);
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void start() { ASSERT_TRUE(source.start(frames, audio)); }
  // Returns the whole log from the first push, possibly more than n entries. After a timeout the
  // test is marked failed but goes on with what was logged.
  std::vector<rig::Pushed> until(std::size_t n) {
    EXPECT_TRUE(rig::wait_until([&] { return log->size() >= n; }));
    return log->frames();
  }
  // With the highest possible time as the limit, nothing queued counts as not yet due.
  std::vector<common::AudioChunk> sound() { return audio->take_due(UINT64_MAX); }
};

// 16 is black in limited-range video. Only the brightness is compared, so a picture whose mark is
// 16 passes as well.
bool black(const rig::Pushed& p) { return p.luma == 16; }

TEST(DelayTest, LengthCapacityAndDescriptionFollowTheSeconds) {
  struct Case {
    common::FrameRate rate;
    double seconds;
    std::uint64_t frames, capacity;
    const char* describe;
  };
  // Each capacity is the length plus ten seconds of frames: 350 + 500 at 50/1, and 420 + 599 at
  // 60000/1001, where 7 s is 419.58 frames and 10 s is 599.4. A negative length counts as zero and
  // keeps just the ten seconds.
  const Case cases[] = {
      {{50, 1}, 7.0, 350, 850, "profanity delay · 7.0 s"},
      {{50, 1}, 10.0, 500, 1000, "profanity delay · 10.0 s"},
      {{60000, 1001}, 7.0, 420, 1019, "profanity delay · 7.0 s"},
      {{25, 1}, 2.5, 63, 313, "profanity delay · 2.5 s"},  // 62.5 rounds away from zero
      {{25, 1}, -3.0, 0, 250, "profanity delay · 0.0 s"},
  };
  for (const auto& c : cases) {
    test_support::TempDir tmp("delay");
    auto store = Store::create(0, "Programme", tmp.path(), ReplayCodec::Vmx, kW, kH, c.rate.num,
                               c.rate.den, 1);
    ASSERT_TRUE(store);
    // Made with 1.0 second, which no case uses, so the values checked below must come from
    // set_seconds.
    auto d = delay::over_store(*store, {common::time::media_now(), c.rate}, kW, kH, 1.0);
    delay::set_seconds(d, c.seconds);
    EXPECT_EQ(delay::frames(d), c.frames) << c.seconds;
    EXPECT_EQ(store->capacity(), c.capacity) << c.seconds;
    EXPECT_EQ(DelaySource(d, "Delayed PGM", DelaySound::Silent).describe(), c.describe);
  }
}

TEST(DelayTest, FillRisesWithTheRecordingUntilItHoldsTheLength) {
  Booth booth(0.4);  // 10 frames
  const auto& store = booth.delay.store();
  EXPECT_EQ(delay::fill(booth.delay), 0.0);
  const auto frame = rig::vmx_frame(kW, kH, 100);
  // No Feeder runs here, so the test alone decides what is recorded. Frame numbers start at 501 to
  // show that the fill follows the amount recorded, not the number: after 4 frames it is 0.4, and
  // from the 10th on it stays at 1.
  for (std::uint64_t k = 1; k <= 14; ++k) {
    ASSERT_TRUE(store.append_frame(500 + k, frame));
    EXPECT_DOUBLE_EQ(delay::fill(booth.delay), std::min(1.0, k / 10.0)) << k;
  }
}

TEST(DelayTest, InputsShowTheProgrammeLengthFramesLateAfterBlackWhileItBuilds) {
  Booth booth(0.4);
  Input a(booth.delay, DelaySound::Delayed), b(booth.delay, DelaySound::Delayed);
  a.start();
  b.start();
  // Recording starts after the inputs, so their first frames find nothing 10 frames back.
  Feeder feeder(booth.delay.store(), booth.grid);
  const auto pushed = a.until(40);
  const auto other = b.until(40);
  a.source.stop();
  b.source.stop();
  std::size_t blacks = 0, shown = 0;
  for (const auto& p : pushed) {
    // If recording began at frame 100, sequence 109 looks for frame 99 and is black, while 110
    // shows frame 100.
    if (p.sequence < feeder.first() + 10) {
      EXPECT_TRUE(black(p)) << "frame " << p.sequence << " is before the recording reaches back";
      ++blacks;
    } else {
      EXPECT_TRUE(rig::shows(p, 1, p.sequence - 10)) << "frame " << p.sequence;
      ++shown;
    }
  }
  // Both branches above must have been taken, or the loop would have proved only half of the rule.
  EXPECT_GT(blacks, 0u);
  EXPECT_GT(shown, 20u);
  // A second input on the same delay shows the same frames, decoding them itself.
  std::map<std::uint64_t, std::optional<std::uint8_t>> by_seq;
  // The two inputs start at slightly different moments, so their pushes are matched by sequence
  // number and not by place in the log.
  for (const auto& p : pushed) by_seq[p.sequence] = p.luma;
  std::size_t compared = 0;
  for (const auto& p : other)
    if (auto it = by_seq.find(p.sequence); it != by_seq.end()) {
      EXPECT_EQ(p.luma, it->second) << p.sequence;
      ++compared;
    }
  EXPECT_GT(compared, 20u);
  EXPECT_GT(a.source.counters().decoded.load(), 0u);
  EXPECT_GT(b.source.counters().decoded.load(), 0u);
}

TEST(DelayTest, ChangingTheLengthStepsBackAndAheadAtTheNextFrame) {
  Booth booth(0.4);
  Feeder feeder(booth.delay.store(), booth.grid);
  Input in(booth.delay, DelaySound::Delayed);
  // Let the recording reach back the longer length first.
  ASSERT_TRUE(rig::wait_until([&] { return booth.delay.store().frame_count() > 30; }));
  in.start();
  in.until(10);
  delay::set_seconds(booth.delay, 0.8);  // 20 frames: airs 10 frames again
  // Read after the change, so a push made in between may already be counted. That is why the
  // checks below look two entries further on.
  const auto longer_from = in.log->size();
  in.until(longer_from + 15);
  delay::set_seconds(booth.delay, 0.4);  // skips 10 frames
  const auto shorter_from = in.log->size();
  const auto pushed = in.until(shorter_from + 15);
  in.source.stop();
  // Each push is either `length` frames late by the old length or the new one, with one change.
  auto lag_of = [](const rig::Pushed& p) -> int {
    if (rig::shows(p, 1, p.sequence - 10)) return 10;
    if (rig::shows(p, 1, p.sequence - 20)) return 20;
    return -1;
  };
  std::vector<int> lags;
  for (const auto& p : pushed) {
    const int lag = lag_of(p);
    ASSERT_NE(lag, -1) << "frame " << p.sequence;
    // Runs of the same lag collapse into one entry, so a single flicker between the lengths would
    // make the list longer than the three expected.
    if (lags.empty() || lags.back() != lag) lags.push_back(lag);
  }
  EXPECT_EQ(lags, (std::vector<int>{10, 20, 10}));
  // until(10) had returned before the first change, so these ten pushes must all have the old
  // length.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(lag_of(pushed[i]), 10);
  EXPECT_EQ(lag_of(pushed[longer_from + 2]), 20) << "within a frame of the change";
  EXPECT_EQ(lag_of(pushed[shorter_from + 2]), 10);
}

TEST(DelayTest, SoundModes) {
  Booth booth(0.4);
  Feeder feeder(booth.delay.store(), booth.grid);
  ASSERT_TRUE(rig::wait_until([&] { return booth.delay.store().frame_count() > 12; }));
  // Gives the loudest sample of a chunk, so 0 means that the whole chunk is silent.
  auto level = [](const common::AudioChunk& c) {
    float most = 0;
    for (auto v : c.samples) most = std::max(most, std::abs(v));
    return most;
  };
  {
    Input in(booth.delay, DelaySound::Delayed);
    in.start();
    in.until(15);
    in.source.stop();
    const auto pushed = in.log->frames();
    std::map<common::MediaTime, bool> dark;
    // A frame the store has no picture 10 frames back for (a mark can be 16 too).
    for (const auto& p : pushed) dark[p.time] = !rig::shows(p, 1, p.sequence - 10);
    std::size_t heard = 0;
    for (const auto& c : in.sound()) {
      ASSERT_TRUE(dark.count(c.media_time)) << "sound at a frame's time";
      // 1920 sample frames are one frame's worth at 48 kHz and 25 frames a second.
      EXPECT_EQ(c.frames(), 1920u);
      EXPECT_EQ(level(c), dark[c.media_time] ? 0.0f : kLevel);
      heard += level(c) > 0;
    }
    // Guards against a run in which every picture was dark and silence alone satisfied the checks
    // above.
    EXPECT_GT(heard, 5u);
  }
  {
    Input in(booth.delay, DelaySound::Silent);
    in.start();
    in.until(10);
    // Stopped before counting, since another push between the two counts would make them differ.
    in.source.stop();
    const auto sound = in.sound();
    EXPECT_EQ(sound.size(), in.log->size()) << "one block of silence per frame";
    for (const auto& c : sound) {
      EXPECT_EQ(c.frames(), 1920u);
      EXPECT_EQ(level(c), 0.0f);
    }
  }
  {
    // Declared before the input, so both outlive the source that calls subscribe. Each
    // subscription adds a sender, and send uses the newest, which after the restart belongs to the
    // new tap.
    std::mutex m;
    std::vector<common::AudioTapTx> senders;
    auto subscribe = [&] {
      auto [tx, rx] = common::make_tap();
      std::lock_guard lock(m);
      senders.push_back(std::move(tx));
      return std::move(rx);
    };
    Input in(booth.delay, DelaySound::Tap, subscribe);
    EXPECT_EQ(in.source.counters().taps.load(), 1u) << "subscribed when made";
    in.start();
    in.until(5);
    EXPECT_TRUE(in.sound().empty()) << "an empty tap pushes nothing";
    auto send = [&](common::MediaTime t) {
      std::lock_guard lock(m);
      // 960 floats are 480 stereo sample frames, or 10 ms at 48 kHz, which is why the second block
      // is stamped 10 ms after the first.
      auto block = common::AudioBlock{std::make_shared<std::vector<float>>(960, 0.25f), t, t};
      EXPECT_EQ(senders.back().try_send(block), common::SendResult::Delivered);
    };
    send(1'000'000'000);
    send(1'010'000'000);
    ASSERT_TRUE(rig::wait_until([&] { return in.audio->queued_frames() >= 960; }));
    // Restarted, the source has a tap of its own again.
    in.source.stop();
    in.start();
    EXPECT_EQ(in.source.counters().taps.load(), 2u);
    send(2'000'000'000);
    // The queue has not been emptied since the first two blocks, so the third brings it to 3 * 480
    // = 1440.
    ASSERT_TRUE(rig::wait_until([&] { return in.audio->queued_frames() >= 1440; }));
    in.source.stop();
    const auto sound = in.sound();
    ASSERT_EQ(sound.size(), 3u);
    // Tap sound comes out 100 ms after its own time stamp, not the 400 ms by which this booth
    // delays the pictures.
    const common::MediaTime want[] = {1'100'000'000, 1'110'000'000, 2'100'000'000};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(sound[i].media_time, want[i]) << "100 ms late";
      EXPECT_EQ(sound[i].frames(), 480u);
      EXPECT_EQ(level(sound[i]), 0.25f);
    }
  }
}

TEST(DelayTest, ASecondStartJoinsTheRunningThread) {
  Booth booth(0.4);
  Input in(booth.delay, DelaySound::Silent);
  in.start();
  in.until(2);
  in.start();
  // Counts from the present log size, so the two further pushes must come after the second start.
  in.until(in.log->size() + 2);
  // Two threads were started in all, yet only one named delay is alive, so the second start did
  // not leave the first one running.
  EXPECT_EQ(in.source.counters().threads.load(), 2u);
  EXPECT_EQ(rig::threads_named("delay"), 1u);
  in.source.stop();
  EXPECT_TRUE(rig::threads_gone("delay"));
  EXPECT_EQ(in.source.status().kind, engine::SourceState::Kind::Running);
  EXPECT_EQ(in.source.kind(), engine::InputKind::Delay);
}

TEST(DelayTest, StoppingTwiceAndDroppingTheLastHandleStopOnce) {
  for (bool explicit_stop : {true, false}) {
    // Lives outside the inner scope, so it also records a message logged while the booth's handles
    // are destroyed.
    log::Capture capture;
    fs::path folder;
    {
      Booth booth(1.0);
      folder = booth.delay.store().folder();
      ASSERT_TRUE(fs::is_directory(folder));
      auto copy = booth.delay;
      // In the first round one handle stops the delay and the other stops it again; in the second
      // round leaving the scope drops both handles. Either way the message must appear exactly
      // once.
      if (explicit_stop) {
        delay::stop(copy);
        EXPECT_FALSE(fs::exists(folder));
        delay::stop(booth.delay);
      }
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(capture.count("profanity delay: stopped"), 1u) << explicit_stop;
  }
}

TEST(DelayTest, DumpRangesMergeAndBecomeSwitchPoints) {
  using R = delay::Ranges;
  struct Case {
    const char* what;
    R before;
    std::uint64_t a, b, c;
    R after;
  };
  // a and b bound the new range, and ranges that have ended by c are dropped. In the first case
  // {10, 40} and {120, 130} ended by 150, {190, 260} overlaps 100 to 200 and stretches it to 260,
  // and {300, 310} stays apart.
  const Case cases[] = {
      {"drops ended ranges, merges overlaps",
       {{10, 40}, {120, 130}, {190, 260}, {300, 310}},
       100,
       200,
       150,
       {{100, 260}, {300, 310}}},
      {"touching ranges stay apart", {{201, 250}}, 100, 200, 0, {{100, 200}, {201, 250}}},
      {"one range bridges two", {{50, 60}, {70, 80}, {90, 95}}, 55, 75, 0, {{50, 80}, {90, 95}}},
      {"inserted in order",
       {{10, 20}, {300, 310}},
       100,
       120,
       0,
       {{10, 20}, {100, 120}, {300, 310}}},
      {"an end at c is gone", {{10, 150}}, 200, 210, 150, {{200, 210}}},
      {"swallowed whole", {{110, 120}, {130, 140}}, 100, 200, 0, {{100, 200}}},
  };
  for (const auto& c : cases) {
    auto ranges = c.before;
    delay::add_dump(ranges, c.a, c.b, c.c);
    EXPECT_EQ(ranges, c.after) << c.what;
  }
  const R ranges{{100, 260}, {300, 310}};
  using P = std::vector<std::pair<std::uint64_t, std::string>>;
  // A range gives the cover at its start and the programme at its end, but only for points after
  // the given frame: from 150 the start at 100 is past, and from 310 even the end at 310 is left
  // out.
  EXPECT_EQ(delay::switch_points(ranges, 50, std::string("cover"), std::string("pgm")),
            (P{{100, "cover"}, {260, "pgm"}, {300, "cover"}, {310, "pgm"}}));
  EXPECT_EQ(delay::switch_points(ranges, 150, std::string("cover"), std::string("pgm")),
            (P{{260, "pgm"}, {300, "cover"}, {310, "pgm"}}))
      << "inside a range: only its end";
  EXPECT_EQ(delay::switch_points(ranges, 310, std::string("cover"), std::string("pgm")), P{});
}

TEST(DelayTest, StartRecordsTheProgrammeIntoTheDelayFolder) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << "no EGL device with GL 4.5: " << ctx.error();
  rig::use_vmx_standin();
  // Must exist before the delay starts, or the recording message counted below would be missed.
  log::Capture capture;
  test_support::TempDir tmp("delay");
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = {160, 90, {50, 1}, false, std::nullopt};
  auto e = engine::Engine::start(*ctx, config, audio::starter());
  ASSERT_TRUE(e) << e.error();
  records::ReplaySettings settings;
  settings.dir = tmp / "replay";
  auto replay = Replay::create(*e, settings);
  auto d = delay::start(*e, replay.delay_dir(), 7.0);
  ASSERT_TRUE(d) << d.error();
  // 7 seconds at 50 frames a second are 350 frames, and the capacity adds 500 more.
  EXPECT_EQ(delay::frames(*d), 350u);
  EXPECT_EQ(d->store().capacity(), 850u);
  EXPECT_EQ(d->store().name(), "Programme");
  EXPECT_EQ(d->store().folder(), replay.session_dir() / "delay" / "in0");
  EXPECT_EQ(capture.count("profanity delay: recording programme"), 1u);
  // With a few frames recorded out of 350, the fill must lie strictly between 0 and 1.
  ASSERT_TRUE(rig::wait_until([&] { return d->store().frame_count() >= 5; }));
  const auto f = delay::fill(*d);
  EXPECT_GT(f, 0.0);
  EXPECT_LT(f, 1.0);
  Input in(*d, DelaySound::Delayed);
  in.start();
  for (const auto& p : in.until(5)) EXPECT_TRUE(black(p)) << "7 s have not been recorded yet";
  in.source.stop();
  delay::stop(*d);
  EXPECT_FALSE(fs::exists(replay.session_dir() / "delay" / "in0"));
  EXPECT_EQ(capture.count("profanity delay: stopped"), 1u);
}

}  // namespace
}  // namespace qv::replay
