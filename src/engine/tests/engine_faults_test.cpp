// Faults are contained where the render loop meets them: a source that throws leaves only its own
// input in error, the programme keeps every frame number and the other inputs stay live; a stage
// of the tick that throws is logged once per run of failures and the tick goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "engine_shared.hpp"
#include "qv/engine/capture.hpp"
#include "qv/platform/log.hpp"
#include "qv/test_support/require.hpp"
#include "render/loop_parts.hpp"
#include "support/engine_fakes.hpp"

namespace qv::engine {
namespace {

using namespace std::chrono_literals;
namespace os = common::output_source;
using common::bus_source::Input;
using testing::FakeSource;
using testing::FakeSourceOptions;

enum class Where { Frame, Status, Stats };

struct FaultCase {
  const char* name;
  Where where;
  const char* call;  // as the log names it
  const char* error;
};

TEST(EngineFaults, ASourceThatThrowsOnItsTenthFrameFailsAloneAndTheProgrammeRunsOn) {
  const FaultCase cases[] = {
      {"frame planes", Where::Frame, "frame", "frame planes unreadable"},
      {"status", Where::Status, "status", "status unavailable"},
      {"statistics", Where::Stats, "stats", "statistics unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::log::Capture log;
    InputPtr faulty;  // outlives the engine: the hook below reads it
    auto throws = std::make_shared<std::atomic<int>>(0);
    auto opt = testing::start_gpu_engine();
    if (!opt) QV_MISSING(Gpu) << "no EGL device with GL 4.5";
    auto& e = opt->engine;
    auto lineup = e.lineup();

    auto faulty_seen = std::make_shared<std::atomic<const InputShared*>>(nullptr);
    FakeSourceOptions o;
    o.name = "Faulty";
    if (c.where != Where::Frame) {
      o.on_call = [faulty_seen, throws, c](std::string_view call) {
        const auto* in = faulty_seen->load();
        if (call != c.call || in == nullptr || in->frames() < 10) return;
        ++*throws;
        throw std::runtime_error(c.error);
      };
    }
    auto faulty_src = std::make_unique<FakeSource>(o);
    auto* faulty_raw = faulty_src.get();
    const auto faulty_id = *lineup.add_input(std::move(faulty_src));
    faulty = lineup.inputs()[0];
    faulty_seen->store(faulty.get());
    std::vector<FakeSource*> others;
    for (const char* name : {"A", "B"}) {
      FakeSourceOptions oo;
      oo.name = name;
      auto src = std::make_unique<FakeSource>(oo);
      others.push_back(src.get());
      ASSERT_TRUE(lineup.add_input(std::move(src)));
    }
    e.switcher().command(common::command::Program{Input{faulty_id}});
    auto rx = e.pictures().add_capture({os::Program{}, 8, 4, CaptureFormat::Bgra});
    ASSERT_TRUE(rx) << rx.error();
    const auto dropped_before = e.stats().dropped;

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      std::uint64_t k = 0;
      while (!stop.load()) {
        for (auto* src : others) testing::push_frame(*src->frames);
        // The faulty source's frames go one at a time, so its tenth is the tenth taken.
        if (k < 10 && faulty->frames() == k) {
          if (k == 9 && c.where == Where::Frame)
            testing::push_failing_frame(*faulty_raw->frames, c.error);
          else
            testing::push_frame(*faulty_raw->frames);
          ++k;
        } else if (k >= 10 && faulty->frames() >= 10) {
          // Only once the tenth is taken: a newer frame would have passed it over.
          testing::push_frame(*faulty_raw->frames);
        }
        std::this_thread::sleep_for(5ms);
      }
    });

    std::vector<std::uint64_t> numbers;
    std::size_t after_fault = 0;
    std::uint64_t frames_at_fault = 0;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (after_fault < 25 && std::chrono::steady_clock::now() < until) {
      auto f = rx->recv_timeout(100ms);
      if (!f) continue;
      numbers.push_back(f->frame());
      if (faulty->info().status.kind != InputStatus::Kind::Error) continue;
      if (after_fault++ == 0) frames_at_fault = faulty->frames();
    }
    // The others are judged while they are still fed: once the feeder stops they go stalled.
    for (const auto& in : lineup.inputs()) {
      if (in->id() == faulty_id) continue;
      const auto live_by = std::chrono::steady_clock::now() + 10s;  // a safety net only
      while (in->info().status.kind != InputStatus::Kind::Live &&
             std::chrono::steady_clock::now() < live_by)
        std::this_thread::sleep_for(10ms);
      EXPECT_EQ(in->info().status.kind, InputStatus::Kind::Live) << in->name();
    }
    stop.store(true);
    feeder.join();

    EXPECT_EQ(after_fault, 25u) << "the programme went on after the fault";
    EXPECT_EQ(faulty->info().status.to_string(), std::string("ERROR: ") + c.error);
    EXPECT_GE(frames_at_fault, 10u);
    EXPECT_EQ(faulty->frames(), frames_at_fault) << "a failed source's frames are taken no more";
    EXPECT_TRUE(log.contains(fmt::format("input source failed id={} name=Faulty call={} error={}",
                                         faulty_id, c.call, c.error)));
    if (c.where != Where::Frame) {
      EXPECT_EQ(throws->load(), 1) << "its source is called no more";
    }
    EXPECT_TRUE(e.is_running());

    // No frame number is missing but those the counters account for.
    ASSERT_FALSE(numbers.empty());
    std::uint64_t gaps = 0;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      ASSERT_GT(numbers[i], numbers[i - 1]);
      gaps += numbers[i] - numbers[i - 1] - 1;
    }
    ASSERT_TRUE(testing::eventually([&] { return e.stats().frame >= numbers.back(); }));
    EXPECT_LE(gaps, e.stats().dropped - dropped_before + rx->dropped());
  }
}

TEST(EngineFaults, ANewSourceClearsTheFault) {
  auto t = testing::start_engine();
  auto lineup = t.engine.lineup();
  auto throwing = std::make_shared<std::atomic<bool>>(true);
  FakeSourceOptions o;
  o.name = "Cam";
  o.on_call = [throwing](std::string_view call) {
    if (call == "status" && throwing->load()) throw std::runtime_error("gone");
  };
  const auto id = *lineup.add_input(std::make_unique<FakeSource>(o));
  const auto in = lineup.inputs()[0];
  ASSERT_TRUE(testing::eventually([&] { return in->info().status.to_string() == "ERROR: gone"; }));
  // The failed source still goes through the retire worker when it is replaced.
  auto fresh = std::make_unique<FakeSource>();
  auto* fresh_raw = fresh.get();
  ASSERT_TRUE(lineup.set_input_source(id, std::move(fresh), "x"));
  testing::push_frame(*fresh_raw->frames);
  EXPECT_TRUE(
      testing::eventually([&] { return in->info().status.kind == InputStatus::Kind::Live; }));
}

// An audio mixer that throws on every hand-off.
class ThrowingMixer : public testing::RecordingMixer {
 public:
  void set_follow_levels(common::LevelMap) override {
    if (failing.load()) throw std::runtime_error("mixer gone");
  }
  std::atomic<bool> failing{true};
};

TEST(EngineFaults, AStageThatThrowsIsLoggedOncePerRunAndTheTickGoesOn) {
  qv::log::Capture log;
  auto mixer = std::make_shared<ThrowingMixer>();
  auto e = Engine::start(
      std::nullopt, testing::small_config(),
      [mixer](const common::FrameGrid&, const AudioStartSettings&)
          -> std::expected<std::shared_ptr<AudioMixer>, std::string> { return mixer; });
  ASSERT_TRUE(e);
  auto src = std::make_unique<FakeSource>();
  auto* raw = src.get();
  (void)e->lineup().add_input(std::move(src));
  const auto in = e->lineup().inputs()[0];
  // Frames are still taken tick after tick while the mixer fails.
  for (std::uint64_t k = 1; k <= 5; ++k) {
    testing::push_frame(*raw->frames);
    ASSERT_TRUE(testing::eventually([&] { return in->frames() == k; }));
  }
  EXPECT_EQ(log.count("render stage failed stage=audio levels error=mixer gone"), 1u);
  mixer->failing.store(false);
  EXPECT_TRUE(
      testing::eventually([&] { return log.contains("render stage works again stage=audio"); }));
  EXPECT_TRUE(e->is_running());
}

TEST(RenderStage, CountsARunOfFailuresAndLogsItsEnds) {
  qv::log::Capture log;
  render::Stage stage("test");
  int calls = 0;
  for (int i = 0; i < 3; ++i)
    stage.run([&] {
      ++calls;
      throw 1;
    });
  EXPECT_EQ(stage.failures(), 3u);
  stage.run([&] { ++calls; });
  EXPECT_EQ(stage.failures(), 0u);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(log.count("render stage failed stage=test error=unknown exception"), 1u);
  EXPECT_EQ(log.count("render stage works again stage=test failures=3"), 1u);
}

}  // namespace
}  // namespace qv::engine
