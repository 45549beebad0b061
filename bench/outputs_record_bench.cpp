// A recording of the running engine's programme: 8 NV12 inputs fed at the house rate, programme
// and preview from them, and an x264 Matroska recording of the programme through the output's
// own pipeline, with the real mixer's sound. The second argument adds the window's monitor (the
// multiview drained as BGRA).
//
// The recording holds when the loop skipped no tick and the output dropped no frame:
//   ticks_per_s, skipped       the loop's rate and the ticks it skipped in the window
//   recorded_per_s             frames the output took a second
//   record_dropped             frames it lost (its capture's drops and its queue's)
//   held                       1 when both skipped and record_dropped are 0
//   cpu_per_tick_ms            the whole process's CPU time per tick, the encoder's included
// QV_BENCH_SECONDS sets the window (5 s by default). Pin it with taskset for a smaller machine.

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine_feed.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/outputs/engine_host.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qv;

void record_program(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) return state.SkipWithError("no EGL device");
  engine::EngineConfig config;
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format.width = w;
  config.format.height = h;
  auto engine = engine::Engine::start(*ctx, config, audio::starter());
  if (!engine) return state.SkipWithError(engine.error().c_str());
  auto feed = bench::Feed::start(*engine, config.format, 8);
  if (!feed) return state.SkipWithError(feed.error().c_str());

  std::atomic<bool> stop{false};
  std::thread monitor;
  std::optional<engine::CaptureRx> mv;
  if (state.range(0) != 0) {
    auto rx = engine->pictures().add_capture(
        {common::output_source::Multiview{0}, w, h, engine::CaptureFormat::Bgra});
    if (!rx) return state.SkipWithError(rx.error().c_str());
    mv = std::move(*rx);
    monitor = std::thread([&] {
      while (!stop.load()) mv->recv_timeout(100ms);
    });
  }

  outputs::EngineHost host(*engine);
  const auto path = std::filesystem::temp_directory_path() /
                    ("qv-record-bench-" + std::to_string(getpid()) + ".mkv");
  auto parsed = outputs::output_config::parse(path.string(), common::output_source::Program{});
  if (!parsed) return state.SkipWithError(parsed.error().c_str());
  auto out = outputs::Output::start(host, *parsed);
  if (!out) return state.SkipWithError(out.error().c_str());

  std::this_thread::sleep_for(2500ms);  // warm-up: shaders, the encoder's first frames
  const auto before = engine->stats();
  const auto taken_before = out->counters();
  const double cpu_before = bench::process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(bench::window());
  const double cpu = bench::process_cpu_seconds() - cpu_before;
  const auto after = engine->stats();
  const auto taken = out->counters();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop.store(true);
  if (monitor.joinable()) monitor.join();
  out->stop();
  feed->reset();
  std::filesystem::remove(path);

  const double ticks = static_cast<double>(after.rendered - before.rendered);
  const auto skipped = after.dropped - before.dropped;
  const auto dropped = taken.dropped - taken_before.dropped;
  state.counters["ticks_per_s"] = ticks / secs;
  state.counters["skipped"] = static_cast<double>(skipped);
  state.counters["recorded_per_s"] = static_cast<double>(taken.frames - taken_before.frames) / secs;
  state.counters["record_dropped"] = static_cast<double>(dropped);
  state.counters["held"] = skipped == 0 && dropped == 0 ? 1 : 0;
  state.counters["cpu_per_tick_ms"] = ticks > 0 ? cpu * 1e3 / ticks : 0.0;
  state.counters["tick_wall_p99_us"] = static_cast<double>(after.cpu.p99_us);
}

void BM_RecordProgram1080p50(benchmark::State& state) { record_program(state, 1920, 1080); }
// The same at 720p50, for a machine of two cores.
void BM_RecordProgram720p50(benchmark::State& state) { record_program(state, 1280, 720); }

BENCHMARK(BM_RecordProgram1080p50)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RecordProgram720p50)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
