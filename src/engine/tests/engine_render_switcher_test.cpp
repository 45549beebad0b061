// The switcher in the running loop: clips started and cued as they go on and off air, the stinger
// waiting for its clip and re-cued after it ran, sub-mix schedules, and the composition wiring
// seen through captures.
#include <gtest/gtest.h>

#include <thread>

#include "engine_shared.hpp"
#include "qv/engine/capture.hpp"
#include "qv/test_support/require.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
using common::bus_source::Black;
using common::bus_source::Input;
namespace cmd = common::command;
namespace os = common::output_source;
using testing::FakeSource;
using testing::FakeSourceOptions;

FakeSourceOptions clip_options(const char* name) {
  FakeSourceOptions o;
  o.name = name;
  o.with_control = true;
  o.with_clip = true;
  return o;
}

bool has_word(const testing::FakeControl& c, const std::string& w, std::size_t times = 1) {
  const auto words = c.words();
  return static_cast<std::size_t>(std::count(words.begin(), words.end(), w)) >= times;
}

TEST(RenderSwitcher, PlayOnTakeClipsStartOnAirAndAreCuedWhenTheyLeave) {
  auto t = testing::start_engine();
  auto src = std::make_unique<FakeSource>(clip_options("Clip"));
  auto control = src->control_;
  control->frame_after_reposition(20ms);
  const auto id = *t.engine.lineup().add_input(std::move(src));
  auto other = std::make_unique<FakeSource>(clip_options("Other"));
  auto other_control = other->control_;
  const auto plain = *t.engine.lineup().add_input(std::move(other));
  t.engine.lineup().inputs()[0]->set_play_on_take(true);

  t.engine.switcher().command(cmd::Program{Input{id}});
  ASSERT_TRUE(testing::eventually([&] { return has_word(*control, "start"); }));
  t.engine.switcher().command(cmd::Program{Black{}});
  // Re-cued: rewound, and paused once its new frame has shown.
  ASSERT_TRUE(testing::eventually([&] { return has_word(*control, "pause"); }));
  EXPECT_TRUE(has_word(*control, "restart"));
  // A clip without play-on-take gets neither.
  t.engine.switcher().command(cmd::Program{Input{plain}});
  std::this_thread::sleep_for(200ms);
  t.engine.switcher().command(cmd::Program{Black{}});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(other_control->words().empty());
}

TEST(RenderSwitcher, AStingerWaitsForItsClipRunsAndIsCuedAgainOnce) {
  auto t = testing::start_engine();
  auto src = std::make_unique<FakeSource>(clip_options("Sting"));
  auto control = src->control_;
  auto* fake = src.get();
  const auto sting = *t.engine.lineup().add_input(std::move(src));
  t.engine.switcher().command(cmd::SetTransition{{common::transition_kind::Stinger{sting, 2}, 4}});
  ASSERT_TRUE(testing::eventually([&] { return has_word(*control, "pause"); }));
  control->clear();
  t.engine.switcher().command(cmd::Auto{});
  EXPECT_TRUE(has_word(*control, "start"));
  // The take waits at its start until the clip's first new frame is taken.
  std::this_thread::sleep_for(60ms);
  testing::push_frame(*fake->frames);
  ASSERT_TRUE(testing::eventually([&] { return !t.engine.switcher().state().auto_running; }));
  // After it finished, one cue: restart then pause, and no "start" from the on-air rule.
  ASSERT_TRUE(testing::eventually([&] { return has_word(*control, "pause"); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(control->words(), (std::vector<std::string>{"start", "restart", "pause"}));
}

// A stinger whose clip never started runs after the wait, but the clip's old picture is not drawn
// over it: only a frame the clip delivers after the take shows.
TEST(RenderSwitcher, AStingerClipIsDrawnOnlyOnceItDeliversAFrameAfterTheTake) {
  auto opt = testing::start_gpu_engine();
  if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
  auto& e = opt->engine;
  auto src = std::make_unique<FakeSource>(clip_options("Sting"));
  auto control = src->control_;
  auto* fake = src.get();
  const auto sting = *e.lineup().add_input(std::move(src));
  const auto input = e.lineup().inputs()[0];
  // An old, white picture of the clip from before the take.
  testing::push_frame(*fake->frames);
  ASSERT_TRUE(testing::eventually([&] { return input->frames() == 1; }));
  e.switcher().command(cmd::Program{Black{}});
  e.switcher().command(cmd::Preview{Black{}});
  e.switcher().command(cmd::SetTransition{{common::transition_kind::Stinger{sting, 150}, 200}});
  ASSERT_TRUE(testing::eventually([&] { return has_word(*control, "pause"); }));
  auto rx = e.pictures().add_capture({os::Program{}, 8, 4, CaptureFormat::Bgra});
  ASSERT_TRUE(rx) << rx.error();
  const auto next = [&] {
    for (int i = 0; i < 100; ++i)
      if (auto f = rx->recv_timeout(100ms)) return std::move(*f);
    ADD_FAILURE() << "no frame within 10 s";
    std::abort();
  };
  // Pixels (BGRA) that are pure black, and pixels that show the clip's white.
  const auto count = [](const CaptureFrame& f, std::uint8_t v) {
    const auto d = f.data();
    int n = 0;
    for (std::size_t i = 0; i + 3 < d.size(); i += 4)
      n += d[i] == v && d[i + 1] == v && d[i + 2] == v && d[i + 3] == 255;
    return n;
  };

  e.switcher().command(cmd::Auto{});
  // The wait runs out (the clip never delivers); the transition moves without the clip.
  ASSERT_TRUE(testing::eventually([&] { return e.switcher().state().position > 0.02f; }));
  (void)rx->try_recv();
  for (int i = 0; i < 5; ++i) {
    const auto f = next();
    EXPECT_EQ(count(f, 0), 8 * 4) << "frame " << f.frame() << " shows the clip's old picture";
  }
  // Its first new frame is drawn.
  testing::push_frame(*fake->frames);
  bool white = false;
  for (int i = 0; i < 50 && !white; ++i) {
    const auto f = next();
    white = count(f, 255) > 0;
  }
  EXPECT_TRUE(white);
  EXPECT_GT(e.switcher().state().position, 0.0f) << "still within the transition";
}

TEST(RenderSwitcher, ASubMixScheduleCutsItsProgrammeWhenDue) {
  auto t = testing::start_engine();
  const auto cam = *t.engine.lineup().add_input(std::make_unique<FakeSource>());
  const auto mix = t.engine.settings().add_sub_mix_default("Mix", "mix");
  ASSERT_TRUE(t.engine.settings().sub_mix(mix));
  const auto now = static_cast<std::int64_t>(t.engine.grid().frame_now());
  t.engine.settings().set_sub_mix_schedule(mix, {{now + 10, Input{cam}}, {now + 100000, Black{}}});
  ASSERT_TRUE(testing::eventually([&] {
    return t.engine.settings().sub_mix(mix)->state.program == common::BusSource(Input{cam});
  }));
  EXPECT_EQ(t.engine.settings().sub_mix(mix)->schedule.size(), 1u);
}

TEST(RenderSwitcher, ASubMixSoundsThroughItsSourcesAndLatenciesReachTheMixer) {
  auto t = testing::start_engine();
  auto src = std::make_unique<FakeSource>();
  auto* fake = src.get();
  const auto cam = *t.engine.lineup().add_input(std::move(src));
  const auto mix = t.engine.settings().add_sub_mix_default("Mix", "mix");
  t.engine.settings().sub_mix_command(mix, cmd::Program{Input{cam}});
  t.engine.switcher().command(cmd::Program{Black{}});
  t.engine.switcher().command(cmd::Preview{Input{mix}});
  t.engine.switcher().command(cmd::TBar{0.5f});
  testing::push_frame(*fake->frames);
  ASSERT_TRUE(testing::eventually([&] {
    const auto levels = t.mixer->last_levels();
    return levels.contains(cam) && !t.mixer->last_latencies().empty();
  }));
  const auto levels = t.mixer->last_levels();
  // The sub-mix is half audible, so its programme input is too; the sub-mix itself never sounds.
  EXPECT_FLOAT_EQ(levels.at(cam), 0.5f);
  EXPECT_FALSE(levels.contains(mix));
  const auto sets = t.mixer->last_level_sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].first, mix);
  EXPECT_FLOAT_EQ(sets[0].second.at(cam), 1.0f);
  const auto latencies = t.mixer->last_latencies();
  ASSERT_TRUE(latencies.contains(cam));
  EXPECT_GE(latencies.at(cam), Duration(0));
  EXPECT_LT(latencies.at(cam), 1s);
}

}  // namespace
}  // namespace qv::engine
