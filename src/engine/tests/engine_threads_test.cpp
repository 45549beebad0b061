// Several threads drive one engine while its render thread ticks. Run under ThreadSanitizer
// (scripts/tsan.sh) this shows the locking is sound: no data race, no lock-order inversion.
#include <gtest/gtest.h>

#include <random>
#include <system_error>
#include <thread>

#include "engine_shared.hpp"
#include "qv/engine/gpu/bus.hpp"
#include "qv/platform/log.hpp"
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

// Eight workers pick random commands until told to stop, mixing writes, reads and changes to the
// lineup on the same few inputs. The closing checks only show that the engine survived and kept
// ticking; races and lock inversions are for the sanitizer to report.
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
  // Moves last several frames, so the camera reads below can fall in the middle of one.
  set.move_frames = 5;
  e.settings().set_virtual_set(comp, set);
  // With the graphic in super source 0, the on-air toggles below act on the input that has the
  // take-off delay.
  e.switcher().command(cmd::SuperSource{0, Input{graphic}});

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto worker = [&](int seed) {
    // Each worker owns its generator, seeded 1 to 8. The generators share no state and each draws
    // the same sequence on every run, though the interleaving still differs.
    std::mt19937 rng(seed);
    // Ids this worker added itself. Only these are removed, so no two workers remove the same
    // input, and the graphic, the clip and the composite stay for the whole run.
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
          // Only an id that was really handed out is remembered; a failed add leaves nothing to
          // remove later.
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
          // The name does not change, so this exercises the write to the lineup without altering
          // what the other workers see.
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
  // The workers hold references to the engine and to locals of this test, so all of them must have
  // ended before the checks run and the scope closes.
  for (auto& th : threads) th.join();
  EXPECT_TRUE(e.is_running());
  EXPECT_GT(t.mixer->level_updates(), 0u);
}

// Engine handles copied to other threads; the last one to go stops the render thread.
TEST(EngineThreads, LastCopyStopsTheEngine) {
  // Holding the shared state does not count as holding an engine: it stays readable after the last
  // handle is gone and does not keep the render thread alive.
  std::shared_ptr<EngineShared> shared;
  {
    auto t = testing::start_engine();
    shared = t.engine.shared();
    // The copy lives in the thread's closure and is gone after the join. The engine must go on
    // running, because t still holds a handle.
    std::thread other([copy = t.engine]() mutable { copy.switcher().command(cmd::Cut{}); });
    other.join();
    EXPECT_TRUE(shared->running.load());
  }
  // Checked without waiting, since destroying the last handle returns only once the render thread
  // has stopped.
  EXPECT_FALSE(shared->running.load());
  // Nobody is left to take a request: the send says so.
  EXPECT_FALSE(shared->send(render_msg::RemoveInput{1}));
}

// Every job of the engine runs on its pool under its own name; the delays and retries are timers.
TEST(EngineThreads, WorkersCarryTheirNames) {
  // Declared ahead of the engine so that it also records the shutdown; it is searched after the
  // inner scope has closed.
  qv::log::Capture log;
  // Lives outside the scope because it is read after the engine has destroyed the source it
  // belongs to.
  std::shared_ptr<testing::FakeSourceProbe> kept_probe;
  {
    auto t = testing::start_engine();
    auto& e = t.engine;
    FakeSourceOptions o;
    o.name = "Clip";
    o.with_control = true;
    o.with_clip = true;
    auto src = std::make_unique<FakeSource>(o);
    // The control and the probe are shared with the source and must be copied out before it is
    // moved into the lineup.
    auto control = src->control_;
    auto replaced_probe = src->probe;
    const auto id = *e.lineup().add_input(std::move(src));
    // The two lists run in parallel: entry i of one is the word, entry i of the other the thread
    // it came from. That tells apart a restart sent by a cue and one sent for a stinger.
    const auto word_from = [&](const std::string& word, const std::string& thread) {
      const auto words = control->words();
      const auto threads = control->threads();
      for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == word && threads[i] == thread) return true;
      return false;
    };

    // Without play-on-take the clip is simply played, on a worker of a different name from the
    // cue's.
    e.lineup().play_clip(id, false, false);
    EXPECT_TRUE(testing::eventually([&] { return word_from("play", "qv-clip"); }));
    // Off air with play-on-take: rewound and held.
    e.lineup().play_clip(id, true, false);
    // The pause comes last in a cue, so once it is seen the restart must already be there and
    // needs no wait.
    EXPECT_TRUE(testing::eventually([&] { return word_from("pause", "qv-cue"); }));
    EXPECT_TRUE(word_from("restart", "qv-cue"));
    // A refused cue is retried on the timer, and succeeds once the clip takes it.
    control->refuse("restart", "not ready");
    e.lineup().cue_stinger(id);
    // Refused words are recorded as well. Waiting for one before lifting the refusal ensures that
    // the first attempt failed, so the pause below can only follow from a retry.
    EXPECT_TRUE(testing::eventually([&] { return word_from("restart", "qv-stinger"); }));
    control->allow("restart");
    EXPECT_TRUE(testing::eventually([&] { return word_from("pause", "qv-stinger"); }));

    ASSERT_TRUE(e.lineup().set_input_source(id, std::make_unique<FakeSource>(), "x"));
    // The replaced source is stopped and destroyed on a worker after the call has returned, hence
    // the wait.
    EXPECT_TRUE(testing::eventually([&] { return replaced_probe->destroyed == 1; }));
    EXPECT_EQ(replaced_probe->stop_thread(), "qv-retire");

    auto removed = std::make_unique<FakeSource>();
    auto removed_probe = removed->probe;
    const auto removed_id = *e.lineup().add_input(std::move(removed));
    e.lineup().remove_inputs(removed_id);
    EXPECT_TRUE(testing::eventually([&] { return removed_probe->destroyed == 1; }));
    EXPECT_EQ(removed_probe->stop_thread(), "qv-retire");

    auto kept = std::make_unique<FakeSource>();
    kept_probe = kept->probe;
    // The lineup owns the source after the move, so this pointer is good only while the input and
    // the engine exist.
    auto* kept_raw = kept.get();
    (void)e.lineup().add_input(std::move(kept));
    testing::push_frame(*kept_raw->frames);
    // A frame taken by the engine shows that this source is up and running when the scope ends and
    // the engine shuts down.
    ASSERT_TRUE(testing::eventually([&] { return e.lineup().inputs().back()->frames() == 1; }));
  }
  // No waiting here: destroying the engine waits for the sources to be stopped and released.
  EXPECT_EQ(kept_probe->destroyed, 1);
  EXPECT_EQ(kept_probe->stop_thread(), "qv-stop");
  EXPECT_FALSE(log.contains("worker not started"));
}

class EngineThreadsDeathTest : public ::testing::Test {
 protected:
  // In this style gtest runs the binary afresh for the child process instead of continuing from a
  // plain fork, which would be unreliable in a process that has other threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Thread creation fails with EAGAIN at the limit. Building the same exception gives the system's
// own wording, so no message text has to be fixed here.
std::string refused_text() { return std::system_error(EAGAIN, std::generic_category()).what(); }

// Runs in the death test's child process, so the refusal of threads does not reach other tests.
// The exit code names the failed step: 2 the limit could not be set, 3 the engine started all the
// same, 4 the error text differs, 0 all as expected.
[[noreturn]] void start_at_the_thread_limit() {
  if (!testing::refuse_new_threads()) std::_Exit(2);
  auto mixer = std::make_shared<testing::RecordingMixer>();
  // The mixer factory succeeds, so the error that comes back is the thread's and not one from
  // audio.
  auto e = Engine::start(
      std::nullopt, testing::small_config(),
      [mixer](const common::FrameGrid&, const AudioStartSettings&)
          -> std::expected<std::shared_ptr<AudioMixer>, std::string> { return mixer; });
  if (e) std::_Exit(3);
  if (e.error() != refused_text()) std::_Exit(4);
  std::_Exit(0);
}

TEST_F(EngineThreadsDeathTest, ARenderThreadThatCannotStartFailsTheStartWithTheSystemsText) {
  EXPECT_EXIT(start_at_the_thread_limit(), ::testing::ExitedWithCode(0), "");
}

// At the limit a worker's job is dropped, the source is released on the render thread, and the
// loop carries on.
[[noreturn]] void workers_at_the_thread_limit() {
  // This too runs in a child process and gives each step its own exit code, so a failed run tells
  // where it stopped. The log is captured before the engine starts because the shutdown messages
  // are checked at the end.
  qv::log::Capture log;
  {
    auto t = testing::start_engine();
    auto removed = std::make_unique<FakeSource>();
    auto removed_probe = removed->probe;
    auto* removed_raw = removed.get();
    auto kept = std::make_unique<FakeSource>();
    auto kept_probe = kept->probe;
    auto* kept_raw = kept.get();
    const auto id = *t.engine.lineup().add_input(std::move(removed));
    (void)t.engine.lineup().add_input(std::move(kept));
    testing::push_frame(*removed_raw->frames);
    testing::push_frame(*kept_raw->frames);
    // Holds the input itself, not its place in the list: removing the first input shifts this one
    // from index 1 to 0.
    const auto kept_input = t.engine.lineup().inputs()[1];
    // Both sources have delivered a frame before threads are refused, so the refusal meets the
    // later jobs and not the start-up.
    if (!testing::eventually([&] { return kept_input->frames() == 1; })) std::_Exit(2);
    if (!testing::eventually([&] { return t.engine.lineup().inputs()[0]->frames() == 1; }))
      std::_Exit(2);
    if (!testing::refuse_new_threads()) std::_Exit(3);

    t.engine.lineup().remove_inputs(id);
    if (!testing::eventually([&] { return removed_probe->destroyed == 1; })) std::_Exit(4);
    // Stopping the source is the dropped job's work, so the source is destroyed without ever being
    // asked to stop.
    if (removed_probe->stops != 0) std::_Exit(5);
    // The warning follows the drop.
    if (!testing::eventually([&] {
          return log.contains("worker not started; job dropped job=qv-retire error=" +
                              refused_text());
        }))
      std::_Exit(6);
    // A second frame can be counted only if the render loop is still taking frames after the
    // dropped job.
    testing::push_frame(*kept_raw->frames);
    if (!testing::eventually([&] { return kept_input->frames() == 2; })) std::_Exit(7);
    if (!t.engine.is_running()) std::_Exit(8);

    { auto gone = std::move(t); }
    // The engine is gone when the moved-to handle leaves its scope. Its stop job cannot get a
    // thread either, so the kept source is released without a stop.
    if (kept_probe->destroyed != 1 || kept_probe->stops != 0) std::_Exit(9);
    if (!log.contains("worker not started; job dropped job=qv-stop")) std::_Exit(10);
    // A job that was never started must not be reported as an input still stopping, and the
    // shutdown has to run through to its last message.
    if (log.contains("inputs still stopping")) std::_Exit(11);
    if (!log.contains("engine stopped")) std::_Exit(12);
  }
  std::_Exit(0);
}

TEST_F(EngineThreadsDeathTest, AtTheThreadLimitAWorkersJobIsDroppedAndTheLoopCarriesOn) {
  EXPECT_EXIT(workers_at_the_thread_limit(), ::testing::ExitedWithCode(0), "");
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
  // The first bus has no number in its name; later ones count from 1, so index 2 is multiview3.
  EXPECT_EQ(e.pictures().multiview_texture(0)->name(), "multiview");
  common::Multiview mv;
  e.display().set_multiview({mv, mv, mv});
  // New buses appear some time after the call returns, so the third has to be waited for.
  ASSERT_TRUE(testing::eventually([&] { return e.pictures().multiview_texture(2).has_value(); }));
  EXPECT_EQ(e.pictures().multiview_texture(2)->name(), "multiview3");
  // Shortening the list shows at once, so the check below does not wait.
  e.display().set_multiview({mv});
  EXPECT_FALSE(e.pictures().multiview_texture(2));  // the bus stays, the list is shorter
  // The context is the render thread's: it cannot be made current here.
  EXPECT_FALSE(ctx->make_current());
}

}  // namespace
}  // namespace qv::engine
