// The real mixer behind the engine's mixer interface, started the way Engine::start starts it.
#include "qv/audio/engine_mixer.hpp"

#include <gtest/gtest.h>

#include "support/step_clock.hpp"
#include "support/units.hpp"

namespace {

using namespace std::chrono_literals;
using qv::common::AudioChunk;
using qv::common::AudioQueue;
using qv::common::MediaTime;
namespace ac = qv::common::audio_command;
namespace mb = qv::common::mix_bus;

using qv::audio::testing::kMs;
constexpr MediaTime kMixerEpoch = 20'000 * kMs;

TEST(EngineMixer, PerFrameHandOversReachTheMixer) {
  qv::audio::testing::StepClock clock(kMixerEpoch);
  qv::common::FrameGrid grid;
  grid.epoch = kMixerEpoch;
  qv::engine::AudioStartSettings settings{"", std::nullopt, 40ms, 20ms, 240};
  auto started = qv::audio::starter(clock.clock())(grid, settings);
  ASSERT_TRUE(started.has_value());
  std::shared_ptr<qv::engine::AudioMixer> mixer = *started;
  const auto& real = static_cast<qv::audio::EngineMixer&>(*mixer).mixer();

  auto qa = AudioQueue::create(2s), qb = AudioQueue::create(2s);
  mixer->add_strip(1, "A", qa);
  mixer->add_strip(2, "B", qb);
  mixer->take_strip(2, 0);
  mixer->rename_strip(1, "Camera A");
  mixer->apply(ac::Gain{1, -6});
  // Taps through the engine's interface, as outputs open them.
  auto master = mixer->subscribe_keyed(mb::Master{});
  auto sub = mixer->subscribe_keyed(mb::Mix{9});
  auto own = mixer->subscribe(2);
  // A follows video at full level, with 30 ms of video latency; B is off air; sub-mix 9 has B.
  mixer->set_follow_levels({{1, 1.0f}, {2, 0.0f}});
  mixer->set_input_map({{1, 30ms}});
  mixer->clear_level_sets({{9, {{2, 1.0f}}}});
  const MediaTime c = kMixerEpoch + 400 * kMs;
  qa->push(AudioChunk{std::vector<float>(960, 0.5f), c});
  qb->push(AudioChunk{std::vector<float>(960, 0.25f), c});
  clock.run_until(kMixerEpoch + 600 * kMs);

  std::optional<MediaTime> a_onset;
  while (auto b = master.try_recv()) {
    for (std::size_t i = 0; i < b->samples->size() / 2 && !a_onset; ++i) {
      if ((*b->samples)[2 * i] > 0.1f) a_onset = b->time + i * 1'000'000'000ull / 48'000;
    }
  }
  ASSERT_TRUE(a_onset.has_value());  // B never reaches the master
  EXPECT_EQ(*a_onset, c + 40 * kMs + 30 * kMs);
  bool b_in_sub = false;
  while (auto b = sub.try_recv()) b_in_sub = b_in_sub || (*b->samples)[0] == 0.25f;
  EXPECT_TRUE(b_in_sub);
  // B's own tap carries B although B is off air.
  bool b_own = false;
  while (auto b = own.try_recv()) b_own = b_own || (*b->samples)[0] == 0.25f;
  EXPECT_TRUE(b_own);

  const auto view = real.settings_view();
  ASSERT_EQ(view.strips.size(), 2u);
  EXPECT_EQ(view.strips[0].id, 2u);
  EXPECT_EQ(view.strips[1].name, "Camera A");
  EXPECT_EQ(view.strips[1].settings.gain_db, -6);
  clock.run_until(kMixerEpoch + 700 * kMs);
  const auto meters = mixer->frame_snapshot();
  ASSERT_TRUE(meters.inputs.contains(1));
  // The input peak (before the fader: 0.5 is -6 dB) falls 24 dB/s once the chunk has passed.
  EXPECT_LT(meters.inputs.at(1).first, -6.0);
  EXPECT_GT(meters.inputs.at(1).first, -14.0);
  EXPECT_TRUE(meters.inputs.contains(2));
  mixer->remove_strip(2);
  EXPECT_EQ(real.settings_view().strips.size(), 1u);
  clock.release();
  real.stop();
}

}  // namespace
