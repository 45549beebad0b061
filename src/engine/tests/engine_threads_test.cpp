// Several threads drive one engine while its render thread ticks. Run under ThreadSanitizer
// (scripts/tsan.sh) this shows the locking is sound: no data race, no lock-order inversion.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "engine_shared.hpp"
#include "qv/engine/gpu/bus.hpp"
#include "qv/test_support/require.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
using common::bus_source::Bars;
using common::bus_source::Input;
namespace cmd = common::command;
using testing::FakeSource;
using testing::FakeSourceOptions;

TEST(EngineThreads, EightThreadsCommandWhileTheRenderThreadRuns) {
  auto t = testing::start_engine();
  auto& e = t.engine;
  // A graphic with a short take-off delay, a stinger clip and a composite with a virtual set.
  FakeSourceOptions g;
  g.name = "Graphic";
  g.with_control = true;
  const auto graphic = *e.lineup().add_input(std::make_unique<FakeSource>(g));
  e.lineup().inputs()[0]->set_take_off_delay(5ms);
  FakeSourceOptions s;
  s.name = "Sting";
  s.with_control = true;
  s.with_clip = true;
  const auto sting = *e.lineup().add_input(std::make_unique<FakeSource>(s));
  const auto comp = e.settings().add_composite_default("Set");
  VirtualSet set;
  set.shots = {{"a", {0.4f, 0.5f, 2.0f}}, {"b", {0.6f, 0.5f, 1.5f}}};
  set.move_frames = 5;
  e.settings().set_virtual_set(comp, set);
  e.switcher().command(cmd::SuperSource{0, Input{graphic}});

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto worker = [&](int seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint64_t> mine;
    while (!stop.load()) {
      switch (rng() % 16) {
        case 0:
          e.switcher().command(cmd::SuperOnAir{0, rng() % 2 == 0, true});
          break;
        case 1:
          e.switcher().command(cmd::Preview{Input{graphic}});
          break;
        case 2:
          e.switcher().command(cmd::Auto{});
          break;
        case 3:
          e.switcher().command(cmd::SetTransition{{common::transition_kind::Stinger{sting, 2}, 4}});
          break;
        case 4:
          e.switcher().command(cmd::TBar{static_cast<float>(rng() % 100) / 100.0f});
          break;
        case 5:
          e.switcher().command(common::make_audio(common::audio_command::Gain{graphic, -3.0f}));
          break;
        case 6: {
          if (auto id = e.lineup().add_input(std::make_unique<FakeSource>())) mine.push_back(*id);
          break;
        }
        case 7:
          if (!mine.empty()) {
            e.lineup().remove_inputs(mine.back());
            mine.pop_back();
          }
          break;
        case 8:
          (void)e.settings().select_shot(comp, rng() % 2);
          break;
        case 9:
          (void)e.settings().current_camera(comp);
          break;
        case 10:
          (void)e.shared()->cameras_at(e.grid().frame_now());
          break;
        case 11: {
          common::CompositeLayer l;
          l.source = Input{graphic};
          e.settings().set_layers(comp, {l});
          e.settings().set_input_layers(graphic, {l, l});
          break;
        }
        case 12:
          (void)e.switcher().tally();
          break;
        case 13:
          (void)e.switcher().state();
          break;
        case 14:
          if (!mine.empty()) e.lineup().reorder_inputs(mine.front(), rng() % 5);
          e.lineup().rename_input(graphic, "Graphic");
          break;
        case 15:
          e.settings().set_virtual_set(comp, set);
          break;
      }
    }
  };
  for (int i = 0; i < 8; ++i) threads.emplace_back(worker, i + 1);
  std::this_thread::sleep_for(1500ms);
  stop.store(true);
  for (auto& th : threads) th.join();
  EXPECT_TRUE(e.is_running());
  EXPECT_GT(t.mixer->level_updates(), 0u);
}

// Engine handles copied to other threads; the last one to go stops the render thread.
TEST(EngineThreads, LastCopyStopsTheEngine) {
  std::shared_ptr<EngineShared> shared;
  {
    auto t = testing::start_engine();
    shared = t.engine.shared();
    std::thread other([copy = t.engine]() mutable { copy.switcher().command(cmd::Cut{}); });
    other.join();
    EXPECT_TRUE(shared->running.load());
  }
  EXPECT_FALSE(shared->running.load());
  // Nobody is left to take a request: the send says so.
  EXPECT_FALSE(shared->send(render_msg::RemoveInput{1}));
}

TEST(EngineGpu, StartsOnTheGpuWithHouseSizedBuses) {
  auto ctx = gpu::pick_adapter(std::nullopt);
  if (!ctx) QV_MISSING(Gpu) << ctx.error();
  auto t = testing::start_engine(*ctx);
  auto& e = t.engine;
  ASSERT_TRUE(e.pictures().program());
  EXPECT_EQ(e.pictures().program()->name(), "program");
  EXPECT_EQ(e.pictures().program()->width(), 64u);
  EXPECT_EQ(e.pictures().preview()->height(), 36u);
  EXPECT_TRUE(e.stats().adapter.ends_with("(Gl)"));
  ASSERT_TRUE(e.pictures().multiview_texture(0));
  EXPECT_EQ(e.pictures().multiview_texture(0)->name(), "multiview");
  common::Multiview mv;
  e.display().set_multiview({mv, mv, mv});
  ASSERT_TRUE(testing::eventually([&] { return e.pictures().multiview_texture(2).has_value(); }));
  EXPECT_EQ(e.pictures().multiview_texture(2)->name(), "multiview3");
  e.display().set_multiview({mv});
  EXPECT_FALSE(e.pictures().multiview_texture(2));  // the bus stays, the list is shorter
  // The context is the render thread's: it cannot be made current here.
  EXPECT_FALSE(ctx->make_current());
}

}  // namespace
}  // namespace qv::engine
