// The mixer's handle, commands and mixing loop, paced on a simulated clock.
#include "qv/audio/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv/platform/log.hpp"
#include "qv/test_support/audio.hpp"
#include "shared.hpp"
#include "support/step_clock.hpp"
#include "support/units.hpp"

namespace {

using namespace std::chrono_literals;
using qv::audio::AudioBlock;
using qv::audio::AudioConfig;
using qv::audio::AudioEngine;
using qv::audio::AudioTapRx;
using qv::audio::StripSettings;
using qv::audio::testing::StepClock;
using qv::common::AudioChunk;
using qv::common::AudioCommand;
using qv::common::AudioQueue;
using qv::common::BusDef;
using qv::common::FrameGrid;
using qv::common::MediaTime;
using qv::test_support::constant_chunk;
using qv::test_support::sine_chunk;
namespace ac = qv::common::audio_command;
namespace mb = qv::common::mix_bus;

using qv::audio::testing::kMs;
// Ten seconds above zero, so that times shortly before the epoch, such as t - 40 ms in mix_until,
// do not wrap below zero.
constexpr MediaTime kEpoch = 10'000 * kMs;
using qv::audio::testing::kPi;

AudioConfig quiet_config() {
  AudioConfig c;  // no sinks
  return c;
}

// An engine on a lockstep clock starting at the epoch; block k has time epoch + 5 ms·k.
struct Mixing : ::testing::Test {
  // Declared before engine: members are initialised in this order, and start() already hands out
  // the clock.
  StepClock clock{kEpoch};
  AudioEngine engine = start();

  AudioEngine start(AudioConfig config = quiet_config()) {
    FrameGrid grid;
    grid.epoch = kEpoch;
    auto e = AudioEngine::start(grid, config, clock.clock());
    EXPECT_TRUE(e.has_value());
    return *e;
  }
  // The clock is released first, so that the mixing thread is not left asleep on simulated time
  // that the test no longer advances.
  void TearDown() override {
    clock.release();
    engine.stop();
  }

  // The test keeps the queue and pushes chunks into it, and the strip reads from the same one. It
  // is created with 2 s; the tests that queue all their sound up front push 1.5 s at most.
  std::shared_ptr<AudioQueue> add(std::uint64_t id, const std::string& name = "in") {
    auto q = AudioQueue::create(2s);
    engine.add_strip(id, name, q);
    return q;
  }
  // Mixes every block whose time is at or before t (woken 40 ms before it).
  void mix_until(MediaTime t) { clock.run_until(t - 40 * kMs); }
  // Takes a fresh view on each call, so it shows the settings as the commands before it left them.
  // A missing strip fails the test and yields default settings, so the caller can go on.
  StripSettings settings_of(std::uint64_t id) {
    for (const auto& s : engine.settings_view().strips) {
      if (s.id == id) return s.settings;
    }
    ADD_FAILURE() << "no strip " << id;
    return {};
  }
};

// Empties the tap, so a later call returns only blocks mixed since this one, and back() is the
// newest. Callers that use back() must have mixed at least one block in between.
std::vector<AudioBlock> drain(AudioTapRx& rx) {
  std::vector<AudioBlock> out;
  while (auto b = rx.try_recv()) out.push_back(std::move(*b));
  return out;
}

TEST_F(Mixing, NewEngineAndStripDefaults) {
  add(1, "");
  const auto v = engine.settings_view();
  ASSERT_EQ(v.buses.size(), 2u);
  EXPECT_EQ(v.buses[0], (BusDef{"Aux 1", qv::common::bus_kind::Sends{}, 0, false}));
  EXPECT_EQ(v.buses[1].name, "Aux 2");
  EXPECT_EQ(v.monitor, qv::common::MixBus(mb::Master{}));
  EXPECT_EQ(v.master_db, 0);
  EXPECT_EQ(v.master_dsp, qv::common::Dsp{});
  ASSERT_EQ(v.strips.size(), 1u);
  EXPECT_EQ(v.strips[0].name, "");
  const auto& s = v.strips[0].settings;
  EXPECT_TRUE(s.follow_video);
  EXPECT_TRUE(s.master);
  EXPECT_FALSE(s.mic);
  EXPECT_EQ(s.sends, (std::array<float, 20>{}));
  EXPECT_FALSE(s.dsp.is_active());
  EXPECT_EQ(s.dsp.eq[0].kind, qv::common::BandKind::LowShelf);
  EXPECT_TRUE(engine.is_running());
}

struct ClampCase {
  AudioCommand command;
  float StripSettings::*field;
  float expected;
};

TEST_F(Mixing, CommandsClampTheirValues) {
  add(7);
  const std::vector<ClampCase> cases{
      {ac::Gain{7, 20}, &StripSettings::gain_db, 12},
      {ac::Gain{7, -120}, &StripSettings::gain_db, -96},
      {ac::Pan{7, 2}, &StripSettings::pan, 1},
      {ac::Pan{7, -3}, &StripSettings::pan, -1},
      {ac::Delay{7, -1000}, &StripSettings::delay_ms, -500},
      {ac::Delay{7, 5000}, &StripSettings::delay_ms, 2000},
  };
  for (const auto& c : cases) {
    engine.apply(c.command);
    EXPECT_EQ(settings_of(7).*c.field, c.expected) << qv::common::debug_text(c.command);
  }
  // Sends are held to 0..1: 1.5 becomes 1 and -0.2 becomes 0. Master, bus and monitor gains share
  // the strip gain's upper limit of 12 dB.
  engine.apply(ac::Send{7, 0, 1.5f});
  engine.apply(ac::Send{7, 1, -0.2f});
  engine.apply(ac::Send{7, 5, 0.4f});   // stored although only two buses exist
  engine.apply(ac::Send{7, 20, 0.9f});  // past the end: nothing
  const auto s = settings_of(7);
  EXPECT_EQ(s.sends[0], 1);
  EXPECT_EQ(s.sends[1], 0);
  EXPECT_EQ(s.sends[5], 0.4f);
  engine.apply(ac::MasterGain{50});
  engine.apply(ac::AuxGain{1, -200});
  engine.apply(ac::AuxGain{2, 3});  // no bus 2
  engine.apply(ac::Monitor{mb::Aux{1}, 30, true});
  const auto v = engine.settings_view();
  EXPECT_EQ(v.master_db, 12);
  EXPECT_EQ(v.buses[1].gain_db, -96);
  EXPECT_EQ(v.buses.size(), 2u);
  EXPECT_EQ(v.monitor_db, 12);
  EXPECT_TRUE(v.monitor_mute);
  // Ids without a strip change nothing.
  engine.apply(ac::Gain{99, 3});
  EXPECT_EQ(engine.settings_view().strips.size(), 1u);
}

TEST_F(Mixing, NonFiniteValuesAreRefused) {
  qv::log::Capture logs;
  add(1);
  engine.apply(ac::Gain{1, -6});
  // Six commands from here on carry a value that is not finite. Each is refused as a whole and
  // logged once, and what was set before stays, here the -6 dB; band 1 stays off although its on
  // flag was valid.
  engine.apply(ac::Gain{1, NAN});
  engine.apply(ac::Pan{1, INFINITY});
  engine.apply(ac::MasterGain{-INFINITY});
  qv::common::Dsp bad;
  bad.eq[1].on = true;
  bad.eq[1].gain_db = NAN;
  engine.apply(ac::Dsp{1, bad});
  engine.apply(ac::MasterDsp{bad});
  engine.apply(ac::Buses{{BusDef{"x", qv::common::bus_kind::Sends{}, NAN, false}}});
  const auto v = engine.settings_view();
  EXPECT_EQ(v.strips[0].settings.gain_db, -6);
  EXPECT_EQ(v.strips[0].settings.pan, 0);
  EXPECT_FALSE(v.strips[0].settings.dsp.eq[1].on);
  EXPECT_EQ(v.master_db, 0);
  EXPECT_FALSE(v.master_dsp.eq[1].on);
  EXPECT_EQ(v.buses.size(), 2u);
  EXPECT_EQ(logs.count("audio command refused"), 6u);

  // Nothing non-finite reaches the master, from settings or hand-overs.
  auto q = AudioQueue::create(2s);
  engine.replace_source(1, q);
  // These hand-overs are not commands and come after the log count; what matters is that a NaN
  // level does not reach the samples of either bus.
  engine.set_follow_levels({{1, NAN}});
  engine.set_sub_mix_levels({{50, {{1, NAN}}}});
  auto master = engine.subscribe_keyed(mb::Master{});
  auto mix = engine.subscribe_keyed(mb::Mix{50});
  for (int k = 0; k < 20; ++k)
    q->push(sine_chunk(kEpoch + MediaTime(k) * 10 * kMs, 480, 1000, 0.5));
  mix_until(kEpoch + 300 * kMs);
  for (auto* rx : {&master, &mix}) {
    for (const auto& b : drain(*rx)) {
      for (float x : *b.samples) ASSERT_TRUE(std::isfinite(x));
    }
  }
}

TEST_F(Mixing, BusListEditsAndRemoval) {
  add(1);
  std::vector<BusDef> many(25, BusDef{"b", qv::common::bus_kind::Sends{}});
  engine.apply(ac::Buses{many});
  // 25 buses are cut to 20, the number of send slots in a strip.
  EXPECT_EQ(engine.settings_view().buses.size(), 20u);

  engine.apply(ac::Buses{{BusDef{"A", {}}, BusDef{"B", {}}, BusDef{"C", {}}}});
  engine.apply(ac::Monitor{mb::Aux{2}, 0, false});
  engine.apply(ac::Send{1, 0, 0.1f});
  engine.apply(ac::Send{1, 1, 0.2f});
  engine.apply(ac::Send{1, 2, 0.3f});
  engine.apply(ac::Send{1, 19, 0.9f});
  auto on_b = engine.subscribe_keyed(mb::Aux{1});
  auto on_c = engine.subscribe_keyed(mb::Aux{2});
  // Removing B moves everything behind it one place down: C becomes bus 1, the monitor follows it
  // from 2 to 1, the send of 0.3 moves to slot 1 and that of 0.9 from slot 19 to 18, and slot 19
  // becomes 0.
  engine.apply(ac::RemoveBus{1});
  engine.apply(ac::RemoveBus{7});  // no such bus
  const auto v = engine.settings_view();
  ASSERT_EQ(v.buses.size(), 2u);
  EXPECT_EQ(v.buses[0].name, "A");
  EXPECT_EQ(v.buses[1].name, "C");
  EXPECT_EQ(v.monitor, qv::common::MixBus(mb::Aux{1}));
  const auto& sends = v.strips[0].settings.sends;
  EXPECT_EQ(sends[0], 0.1f);
  EXPECT_EQ(sends[1], 0.3f);
  EXPECT_EQ(sends[18], 0.9f);
  EXPECT_EQ(sends[19], 0.0f);

  // The tap on the removed bus is silent; the one on C follows it to position 1.
  auto q = AudioQueue::create(2s);
  engine.replace_source(1, q);
  engine.apply(ac::FollowVideo{1, false});
  engine.apply(ac::Send{1, 0, 0});  // only C (now 1) carries the strip
  for (int k = 0; k < 30; ++k)
    q->push(constant_chunk(kEpoch + MediaTime(k) * 10 * kMs, 480, 0.5f, 0.5f));
  mix_until(kEpoch + 250 * kMs);
  const auto b = drain(on_b), c = drain(on_c);
  ASSERT_FALSE(b.empty());
  // The tap of the removed bus still gets a block whenever the other one does, filled with zeros,
  // so its reader keeps time.
  ASSERT_EQ(b.size(), c.size());
  EXPECT_EQ(*b.back().samples, std::vector<float>(480, 0.0f));
  // C's send stands at 0.3, yet the tap shows 0.5: the send lets the strip in at full level
  // instead of scaling it.
  EXPECT_FLOAT_EQ((*c.back().samples)[0], 0.5f);

  // Bus 1 is the one being monitored; with it gone the monitor falls back to the master.
  engine.apply(ac::RemoveBus{1});
  EXPECT_EQ(engine.settings_view().monitor, qv::common::MixBus(mb::Master{}));
}

TEST_F(Mixing, StripListOrderNamesAndSources) {
  add(1, "one");
  add(2, "two");
  add(3, "three");
  // Position 10 is past the end and means last: 1, 2, 3 becomes 2, 3, 1. Taking strip 3 to
  // position 0 then gives 3, 2, 1.
  engine.move_strip(1, 10);
  engine.take_strip(3, 0);
  engine.rename_strip(2, "deux");
  engine.apply(ac::Gain{2, -3});
  // A new source leaves the strip's place, name and gain alone; the same call with id 42, which
  // has no strip, does nothing.
  engine.replace_source(2, AudioQueue::create(2s));
  engine.replace_source(42, AudioQueue::create(2s));
  auto v = engine.settings_view();
  ASSERT_EQ(v.strips.size(), 3u);
  EXPECT_EQ(v.strips[0].id, 3u);
  EXPECT_EQ(v.strips[1].id, 2u);
  EXPECT_EQ(v.strips[1].name, "deux");
  EXPECT_EQ(v.strips[1].settings.gain_db, -3);
  EXPECT_EQ(v.strips[2].id, 1u);
  engine.remove_strip(2);
  v = engine.settings_view();
  ASSERT_EQ(v.strips.size(), 2u);
  EXPECT_EQ(v.strips[0].id, 3u);
  EXPECT_EQ(v.strips[1].id, 1u);
}

// First frame of the tap's blocks whose left sample passes the threshold, as a media time.
std::optional<MediaTime> onset(const std::vector<AudioBlock>& blocks, float threshold, bool stamp) {
  for (const auto& b : blocks) {
    for (std::size_t i = 0; i < b.samples->size() / 2; ++i) {
      if (std::fabs((*b.samples)[2 * i]) > threshold) {
        // At 48,000 frames a second, frame 48 lies 1 ms after the start of its block. stamp picks
        // the block's stamp instead of its time, which is 40 ms less in the test below.
        return (stamp ? b.stamp : b.time) + i * 1'000'000'000ull / 48'000;
      }
    }
  }
  return std::nullopt;
}

TEST_F(Mixing, SoundPlaysAtItsDelayAndTapsStampIt) {
  auto q = add(1);
  engine.apply(ac::FollowVideo{1, false});
  engine.set_video_delays({{1, std::chrono::milliseconds(20)}});
  auto master = engine.subscribe_keyed(mb::Master{});
  auto input = engine.subscribe(1);
  auto input2 = engine.subscribe(1);
  const MediaTime c = kEpoch + 500 * kMs;
  q->push(constant_chunk(c - 10 * kMs, 480, 0, 0));
  q->push(constant_chunk(c, 480, 0.5f, 0.5f));
  mix_until(kEpoch + 800 * kMs);
  const auto m = drain(master), in = drain(input), in2 = drain(input2);
  ASSERT_FALSE(m.empty());
  // The 60 ms are 40 ms of latency and 20 ms of video delay. The stamp leaves out the latency, so
  // it reads c + 20 ms.
  EXPECT_EQ(onset(m, 0.1f, false), c + 60 * kMs);
  EXPECT_EQ(onset(m, 0.1f, true), c + 20 * kMs);
  EXPECT_EQ(onset(in, 0.1f, false), c + 60 * kMs);
  // Two taps on one input share the same blocks; block times are 5 ms apart.
  ASSERT_EQ(in.size(), in2.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Compares the pointers, not the sound: both taps must hold the same buffer.
    EXPECT_EQ(in[i].samples, in2[i].samples);
    EXPECT_EQ(in[i].stamp, in[i].time - 40 * kMs);
    if (i) {
      EXPECT_EQ(in[i].time - in[i - 1].time, 5 * kMs);
    }
  }
  EXPECT_EQ((m.front().time - kEpoch) % (5 * kMs), 0u);
}

TEST_F(Mixing, DelayChangesGlideOrJump) {
  auto q = add(1);
  engine.apply(ac::FollowVideo{1, false});
  auto input = engine.subscribe(1);
  // A ramp of frame numbers, so each block shows which frames it read.
  for (int k = 0; k < 150; ++k) {
    // Frame n has the value n / 100,000 in both channels, so the last one, 71,999, stays below 1
    // and a sample times 1e5 gives back its frame number.
    AudioChunk ch;
    ch.media_time = kEpoch + MediaTime(k) * 10 * kMs;
    for (int i = 0; i < 480; ++i) ch.samples.insert(ch.samples.end(), 2, float(480 * k + i) / 1e5f);
    q->push(std::move(ch));
  }
  mix_until(kEpoch + 400 * kMs);
  drain(input);
  // The extra 1 ms puts the reader 48 frames ahead of its target. It slows down instead of jumping
  // back: the step is 1 - 0.5 · 0.001 = 0.9995, and one block makes up only 0.12 frames.
  engine.apply(ac::Delay{1, 1});
  mix_until(kEpoch + 410 * kMs);
  auto blocks = drain(input);
  ASSERT_FALSE(blocks.empty());
  const auto& glide = *blocks.back().samples;
  EXPECT_NEAR((glide[2 * 239] - glide[0]) * 1e5f, 239 * 0.9995, 0.05);  // d = 1 ms: step 0.9995
  // 3 ms less delay: the read position jumps ahead (frames behind it are already released).
  engine.apply(ac::Delay{1, -2});
  mix_until(kEpoch + 415 * kMs);
  blocks = drain(input);
  ASSERT_EQ(blocks.size(), 1u);
  const auto& jump = *blocks.back().samples;
  EXPECT_NEAR((jump[2 * 239] - jump[0]) * 1e5f, 239, 0.05);
  // Read at the block time less the latency, plus the 2 ms (no video delay here).
  EXPECT_NEAR(jump[0] * 1e5f, (415 - 40 + 2) * 48, 1.0);
}

struct PanCase {
  float pan, left, right;
};

TEST_F(Mixing, PanMuteAndFloor) {
  auto q = add(1);
  engine.apply(ac::FollowVideo{1, false});
  auto master = engine.subscribe_keyed(mb::Master{});
  auto input = engine.subscribe(1);
  for (int k = 0; k < 150; ++k)
    q->push(constant_chunk(kEpoch + MediaTime(k) * 10 * kMs, 480, 0.5f, 0.5f));
  MediaTime t = kEpoch + 200 * kMs;
  // Pan only lowers the far side: at 0.5 the left channel gets half its level, 0.25, and the right
  // keeps its 0.5. Each setting runs for 100 ms, and only the last block is checked.
  for (const auto& c : {PanCase{-1, 0.5f, 0}, PanCase{0, 0.5f, 0.5f}, PanCase{0.5f, 0.25f, 0.5f}}) {
    engine.apply(ac::Pan{1, c.pan});
    t += 100 * kMs;
    mix_until(t);
    const auto b = drain(master);
    EXPECT_FLOAT_EQ((*b.back().samples)[0], c.left) << c.pan;
    EXPECT_FLOAT_EQ((*b.back().samples)[1], c.right) << c.pan;
  }
  drain(input);
  for (const auto& cmd : {AudioCommand(ac::Mute{1, true}), AudioCommand(ac::Gain{1, -96})}) {
    // Mute and gain are put back before each command, so the silence that follows can come only
    // from the command under test. -96 dB counts as silence, so the comparison is with exact
    // zeros.
    engine.apply(ac::Mute{1, false});
    engine.apply(ac::Gain{1, 0});
    engine.apply(cmd);
    t += 100 * kMs;
    mix_until(t);
    EXPECT_EQ(*drain(master).back().samples, std::vector<float>(480, 0.0f));
    EXPECT_FLOAT_EQ((*drain(input).back().samples)[0], 0.5f);  // input taps are pre-fader
  }
  mix_until(t + 40 * kMs);
  const auto v = engine.snapshot();
  ASSERT_EQ(v.strips.size(), 1u);
  EXPECT_NEAR(v.strips[0].input_meter.peak_db[0], 20 * std::log10(0.5), 0.01);
  EXPECT_LT(v.strips[0].meter.peak_db[0], v.strips[0].input_meter.peak_db[0] - 3);
  EXPECT_TRUE(v.strips[0].has_audio);
  const auto snap = engine.frame_snapshot();
  ASSERT_TRUE(snap.inputs.contains(1));
  EXPECT_NEAR(snap.inputs.at(1).first, -6.02, 0.01);
  // settings_view leaves the meters at their defaults even while sound runs; levels have to be
  // read from snapshot or frame_snapshot.
  EXPECT_EQ(engine.settings_view().strips[0].input_meter, qv::audio::Meter{});
}

TEST_F(Mixing, FollowVideoFallsOverFourBlocks) {
  auto q = add(1);
  engine.set_follow_levels({{1, 1.0f}});
  auto master = engine.subscribe_keyed(mb::Master{});
  for (int k = 0; k < 100; ++k)
    q->push(constant_chunk(kEpoch + MediaTime(k) * 10 * kMs, 480, 0.8f, 0.8f));
  mix_until(kEpoch + 500 * kMs);
  drain(master);
  engine.set_follow_levels({{1, 0.0f}});
  // Follow moves by a quarter of full level per 5 ms block, so a fall from 1 to 0 takes 20 ms. 30
  // ms give six blocks, enough to see the level stay at 0.
  mix_until(kEpoch + 530 * kMs);
  const auto b = drain(master);
  ASSERT_GE(b.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // The block ends at the follow level: 0.75, 0.5, 0.25, 0, 0.
    EXPECT_NEAR((*b[i].samples)[478], 0.8 * std::max(0.0, 0.75 - 0.25 * i), 1e-6) << i;
  }
  // Follow off (or the production switch off): full level.
  engine.apply(ac::FollowVideo{1, false});
  mix_until(kEpoch + 600 * kMs);
  EXPECT_FLOAT_EQ((*drain(master).back().samples)[0], 0.8f);
  engine.apply(ac::FollowVideo{1, true});
  // The strip follows again at level 0, so the full sound here comes from the engine-wide switch
  // alone.
  engine.set_follow_enabled(false);
  mix_until(kEpoch + 650 * kMs);
  EXPECT_FLOAT_EQ((*drain(master).back().samples)[0], 0.8f);
}

TEST_F(Mixing, SendsMixMinusAndSubMixes) {
  auto qa = add(1);
  auto qb = add(2);
  auto qc = add(3);
  // The second bus leaves out strip 1 and adds strip 3, which is taken off the master below; strip
  // 2 comes in because it is on the master.
  engine.apply(ac::Buses{{BusDef{"sends", qv::common::bus_kind::Sends{}},
                          BusDef{"minus A", qv::common::bus_kind::MixMinus{{1}, {3}}}}});
  engine.apply(ac::ToMaster{3, false});
  engine.apply(ac::Send{1, 0, 0.3f});
  for (std::uint64_t id : {1, 2, 3}) engine.apply(ac::FollowVideo{id, false});
  engine.set_sub_mix_levels({{70, {{2, 0.5f}}}});
  auto sends = engine.subscribe_keyed(mb::Aux{0});
  auto minus = engine.subscribe_keyed(mb::Aux{1});
  auto master = engine.subscribe_keyed(mb::Master{});
  auto sub = engine.subscribe_keyed(mb::Mix{70});
  auto nosub = engine.subscribe_keyed(mb::Mix{71});
  auto aux5 = engine.subscribe_keyed(mb::Aux{5});
  for (int k = 0; k < 60; ++k) {
    const MediaTime t = kEpoch + MediaTime(k) * 10 * kMs;
    // Each level fills its own decimal place, so a sum tells which strips are in it: 0.023 on the
    // second bus is B and C without A.
    qa->push(constant_chunk(t, 480, 0.1f, 0.1f));
    qb->push(constant_chunk(t, 480, 0.02f, 0.02f));
    qc->push(constant_chunk(t, 480, 0.003f, 0.003f));
  }
  mix_until(kEpoch + 400 * kMs);
  auto last = [](AudioTapRx& rx) { return (*drain(rx).back().samples)[0]; };
  EXPECT_FLOAT_EQ(last(sends), 0.1f);            // at unity, not at the send level
  EXPECT_FLOAT_EQ(last(minus), 0.02f + 0.003f);  // B on master, C included, A excluded
  EXPECT_FLOAT_EQ(last(master), 0.1f + 0.02f);
  // Half of B's 0.02, from its level of 0.5 in sub-mix 70. Sub-mix 71 has no levels and bus 5 does
  // not exist yet, and their taps carry silence.
  EXPECT_FLOAT_EQ(last(sub), 0.01f);
  EXPECT_EQ(last(nosub), 0.0f);
  EXPECT_EQ(last(aux5), 0.0f);
  // Growing the list to six buses gives the Aux 5 tap bus 5's sound.
  std::vector<BusDef> six(6, BusDef{"s", qv::common::bus_kind::Sends{}});
  engine.apply(ac::Buses{six});
  engine.apply(ac::Send{2, 5, 1});
  mix_until(kEpoch + 420 * kMs);
  EXPECT_FLOAT_EQ(last(aux5), 0.02f);
}

TEST_F(Mixing, TapsHoldFourHundredBlocksAndCountDrops) {
  auto slow = engine.subscribe_keyed(mb::Master{});
  auto gone = std::make_optional(engine.subscribe_keyed(mb::Master{}));
  auto other = engine.subscribe_keyed(mb::Master{});
  mix_until(kEpoch + 100 * kMs);
  gone.reset();  // removed at the next block; the others keep receiving
  const auto first = drain(other);
  ASSERT_FALSE(first.empty());
  // 3 s without reading: 600 blocks, of which 400 wait, the oldest first.
  const MediaTime from = kEpoch + 3'100 * kMs;
  mix_until(from);
  EXPECT_EQ(slow.waiting(), 400u);
  // Some 620 blocks were mixed and 400 fit, so about 220 are lost; asking for 150 keeps the test
  // free of the exact number at the start.
  EXPECT_GT(slow.dropped(), 150u);
  const auto b = slow.try_recv();
  ASSERT_TRUE(b.has_value());
  // A full tap turns new blocks away and keeps the old ones, so the first to come out is still
  // from the first 200 ms.
  EXPECT_LT(b->time, kEpoch + 200 * kMs);
  EXPECT_FALSE(slow.closed());
  EXPECT_EQ(other.waiting(), 400u);
  // Both taps were offered the same blocks and hold 400 each, so the one drained early has lost
  // fewer by exactly the blocks drained.
  EXPECT_EQ(other.dropped() + first.size(), slow.dropped());
  std::lock_guard lock(engine.shared()->bus_taps_mutex);
  EXPECT_EQ(engine.shared()->bus_taps.size(), 2u);  // the dropped receiver's tap is gone
}

TEST_F(Mixing, LateThreadSkipsBlocksWithOneWarning) {
  qv::log::Capture logs;
  auto master = engine.subscribe_keyed(mb::Master{});
  mix_until(kEpoch + 200 * kMs);
  const auto before = drain(master);
  ASSERT_FALSE(before.empty());
  const MediaTime next = before.back().time + 5 * kMs;
  // The thread's sleep for the next block ends 100 ms after that block's time: it is mixed,
  // and the block after it, whose wake time lies 135 ms back, is 27 blocks behind.
  clock.jump(next + 100 * kMs);
  mix_until(next + 300 * kMs);
  const auto after = drain(master);
  ASSERT_GE(after.size(), 2u);
  // The second count uses the shorter text, so it would also find a warning with another skip
  // value; there must be just the one.
  EXPECT_EQ(logs.count("audio engine behind; skipping blocks skip=27"), 1u);
  EXPECT_EQ(logs.count("audio engine behind"), 1u);
  EXPECT_EQ(after[0].time, next);
  EXPECT_EQ(after[1].time, next + 5 * kMs + 27 * 5 * kMs);  // 40 ms ahead of the clock
}

TEST_F(Mixing, PublishedGainReductionIsTheWindowsLargest) {
  auto q = add(1);
  engine.apply(ac::FollowVideo{1, false});
  qv::common::Dsp d;
  d.limiter.on = true;
  d.limiter.ceiling_db = -12;
  engine.apply(ac::Dsp{1, d});
  for (int k = 0; k < 100; ++k)
    q->push(constant_chunk(kEpoch + MediaTime(k) * 10 * kMs, 480, 0.5f, 0.5f));
  mix_until(kEpoch + 600 * kMs);
  const auto v = engine.snapshot();
  ASSERT_EQ(v.strips.size(), 1u);
  // 0.5 is -6.02 dB, so a ceiling of -12 dB takes off 5.98 dB. The strip is alone on the master,
  // so its meter and the master's both show the ceiling.
  EXPECT_NEAR(v.strips[0].gr_db, 12 - 6.02, 0.1);
  EXPECT_NEAR(v.strips[0].meter.peak_db[0], -12, 0.05);
  EXPECT_NEAR(v.master_meter.peak_db[0], -12, 0.05);
}

TEST_F(Mixing, MinuteOfADriftingSourceAtFortyFourPointOne) {
  // A source whose clock runs 100 ppm fast, delivering 1024-frame chunks of 44.1 kHz sound
  // (resampled to 48 kHz: 1114 or 1115 frames). The master carries it continuously.
  auto q = add(1);
  engine.apply(ac::FollowVideo{1, false});
  auto master = engine.subscribe_keyed(mb::Master{});
  // 100 ppm make 48,004.8 frames a second. Over the minute the chunk times fall 6 ms behind the
  // frame count at 48 kHz, and the input has to follow that drift.
  const double rate = 48000 * 1.0001, f = 441;
  std::uint64_t produced = 0, chunk = 0;
  float p1 = 0, p2 = 0;
  double worst = 0;
  std::uint64_t seen = 0;
  // The second difference of a sine of amplitude 0.5 is at most 0.5 · (2πf / 48000)². With 0.5 %
  // for the fastest playback, 5 % of slack and 2e-5 more, the limit is about 0.0018. A lost or
  // repeated frame at a zero crossing would give about 0.029.
  const double limit = 0.5 * std::pow(2 * kPi * f * 1.005 / 48000, 2) * 1.05 + 2e-5;
  for (MediaTime t = kEpoch; t < kEpoch + 60'000 * kMs; t += 5 * kMs) {
    while (kEpoch + MediaTime(double(produced) / rate * 1e9) <= t + 100 * kMs) {
      // The end is worked out from the total, so rounding does not add up: the first chunk ends at
      // 1114 and the second at 2229, which makes 1115 frames.
      const std::uint64_t end = (chunk + 1) * 1024 * 48000 / 44100;
      q->push(sine_chunk(kEpoch + MediaTime(double(produced) / rate * 1e9), end - produced, f, 0.5,
                         produced));
      produced = end;
      ++chunk;
    }
    mix_until(t);
    for (const auto& b : drain(master)) {
      if (b.time < kEpoch + 200 * kMs) continue;
      for (std::size_t i = 0; i < b.samples->size() / 2; ++i) {
        const float x = (*b.samples)[2 * i];
        // p1 and p2 live outside the loops, so joins between blocks are checked like the rest; the
        // first two samples have no two before them and are skipped.
        if (seen++ >= 2) worst = std::max(worst, double(std::fabs(x - 2 * p1 + p2)));
        p2 = p1;
        p1 = x;
      }
    }
  }
  EXPECT_GT(seen, 11'000u * 240);
  EXPECT_LT(worst, limit);
  EXPECT_EQ(master.dropped(), 0u);
}

TEST_F(Mixing, AStripWhoseStageThrowsLeavesTheMixAloneAndTheLoopGoesOn) {
  qv::log::Capture logs;
  auto qa = add(1, "Camera A");
  auto qb = add(2, "Faulty B");
  for (std::uint64_t id : {1, 2}) engine.apply(ac::FollowVideo{id, false});
  // B's stage throws as its 10th block begins.
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    auto& sh = *engine.shared();
    std::lock_guard lock(sh.probe_mutex);
    sh.strip_probe = std::make_shared<const qv::audio::StripProbe>([calls](std::uint64_t id) {
      // The && stops before the count for other strips, so calls counts B's blocks alone. The
      // mixing thread uses the probe, which is why it is set under its mutex.
      if (id == 2 && ++*calls == 10) throw std::runtime_error("stage broke");
    });
  }
  auto master = engine.subscribe_keyed(mb::Master{});
  auto input_a = engine.subscribe(1);
  for (int k = 0; k < 100; ++k) {
    const MediaTime t = kEpoch + MediaTime(k) * 10 * kMs;
    qa->push(constant_chunk(t, 480, 0.1f, 0.1f));
    qb->push(constant_chunk(t, 480, 0.02f, 0.02f));
  }
  mix_until(kEpoch + 400 * kMs);
  const auto blocks = drain(master);
  ASSERT_GT(blocks.size(), 40u);
  // The mix keeps every block: no gap in the block times.
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i].time - blocks[i - 1].time, 5 * kMs) << i;
  }
  // B is in the mix for its blocks 5 to 9 (after its fade-in), then out; A stays throughout.
  std::size_t with_b = 0, without_b = 0;
  for (std::size_t i = 4; i < blocks.size(); ++i) {
    // Sample 478 is the left channel of the block's last frame, where a fade within the block has
    // reached its end, so the fifth block already gives the full 0.1 + 0.02.
    const float x = (*blocks[i].samples)[478];
    if (i < 9) {
      EXPECT_FLOAT_EQ(x, 0.12f) << i;
      ++with_b;
    } else {
      EXPECT_FLOAT_EQ(x, 0.1f) << i;
      ++without_b;
    }
  }
  EXPECT_EQ(with_b, 5u);
  EXPECT_GT(without_b, 30u);
  EXPECT_EQ(drain(input_a).size(), blocks.size());
  EXPECT_EQ(calls->load(), 10);  // the failed strip's stages are not run again
  EXPECT_EQ(logs.count("audio strip failed"), 1u);
  EXPECT_TRUE(logs.contains("name=Faulty B error=stage broke"));
  EXPECT_TRUE(engine.is_running());
  mix_until(kEpoch + 450 * kMs);
  auto view = engine.snapshot();
  ASSERT_EQ(view.strips.size(), 2u);
  EXPECT_EQ(view.strips[0].error, "");
  EXPECT_EQ(view.strips[1].error, "stage broke");

  // A new source for the input gives the strip another try.
  auto qb2 = AudioQueue::create(2s);
  engine.replace_source(2, qb2);
  // Starts at 450 ms, where mixing has got to. The count is already at 10, so the probe does not
  // throw again.
  for (int k = 45; k < 100; ++k) {
    qb2->push(constant_chunk(kEpoch + MediaTime(k) * 10 * kMs, 480, 0.02f, 0.02f));
  }
  mix_until(kEpoch + 600 * kMs);
  EXPECT_FLOAT_EQ((*drain(master).back().samples)[478], 0.12f);
  mix_until(kEpoch + 650 * kMs);
  EXPECT_EQ(engine.snapshot().strips[1].error, "");
  EXPECT_TRUE(logs.contains("audio strip back in the mix input=2 name=Faulty B"));
}

TEST_F(Mixing, BadSinksAreLoggedAndMixingCarriesOn) {
  qv::log::Capture logs;
  // This test needs its own start settings, so the fixture's engine is stopped first. TearDown
  // releases and stops it once more, so both calls have to stand being repeated.
  clock.release();
  engine.stop();
  AudioConfig c;
  c.monitor_sink = "no_such_element_here";
  StepClock second(kEpoch);
  FrameGrid grid;
  grid.epoch = kEpoch;
  auto e = AudioEngine::start(grid, c, second.clock());
  // A sink that cannot be opened does not make start fail; the engine logs it and mixes for its
  // taps.
  ASSERT_TRUE(e);
  auto master = e->subscribe_keyed(mb::Master{});
  second.run_until(kEpoch + 100 * kMs);
  // Two changes before the next block: only the second is opened.
  e->set_master_sink("first_sink_never_opened");
  // The clock stands still between the two run_until calls, so both changes arrive before a block
  // is mixed, and the second replaces the first unopened.
  e->set_master_sink("wavenc ! ! broken");
  second.run_until(kEpoch + 200 * kMs);
  EXPECT_FALSE(logs.contains("first_sink_never_opened"));
  EXPECT_TRUE(logs.contains("sound output unavailable (no_such_element_here): "));
  EXPECT_TRUE(logs.contains("sound output unavailable (wavenc ! ! broken): "));
  EXPECT_GT(drain(master).size(), 30u);
  EXPECT_TRUE(e->is_running());
  second.release();
  e->stop();
  EXPECT_FALSE(e->is_running());
}

}  // namespace
