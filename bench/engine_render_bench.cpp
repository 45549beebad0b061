// The running render loop on the engine's GPU (on llvmpipe: the machine's cores), fed like a
// production: every input has its own feeder thread (as every source has its own) handing house-
// size NV12 frames at the house rate, programme and preview from them, a multiview, and captures
// drained by consumers that keep up.
//
// Each benchmark runs the engine for a while (QV_BENCH_SECONDS, 5 s by default) and reports:
//   ticks_per_s, skipped       the loop's own rate and the frames it skipped in the window
//   tick_wall_mean_us, _p99    how long a tick took from its wake to its end (wall time)
//   cpu_per_tick_ms            the whole process's CPU time (getrusage) over the window per tick:
//                              the render thread, the rasteriser's threads, the feeders' (the
//                              sources') conversions and the consumers
//   render_cpu_per_tick_us     the render thread's own CPU time per tick
//   stage_*_us                 the loop's stage timers: mean wall time per tick of each stage
//   captures_per_s, capture_drops, load_1min (the machine's load average when the run began)
// At 50 Hz a tick has 20 ms. bench/peer_compositor.sh runs GStreamer's compositor on the same
// work for comparison.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine_feed.hpp"
#include "qv/engine/capture.hpp"
#include "qv/engine/engine.hpp"

namespace {

using namespace qv::engine;
using namespace std::chrono_literals;
namespace os = qv::common::output_source;

struct Scenario {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  int inputs = 8;
  std::vector<CaptureRequest> captures;
  std::optional<qv::common::MvLayout> layout;  // the default multiview's when none
};

void run_engine(benchmark::State& state, const Scenario& sc) {
  const std::uint32_t w = sc.width, h = sc.height;
  auto ctx = gpu::pick_adapter(std::nullopt);
  if (!ctx) return state.SkipWithError("no EGL device");
  EngineConfig config;
  config.format.width = w;
  config.format.height = h;
  auto engine = Engine::start(*ctx, config, nullptr);
  if (!engine) return state.SkipWithError(engine.error().c_str());
  if (sc.layout) {
    auto mv = qv::common::Multiview::make_default();
    mv.set_layout(*sc.layout);
    engine->display().set_multiview({mv});
  }

  auto feed = qv::bench::Feed::start(*engine, config.format, sc.inputs);
  if (!feed) return state.SkipWithError(feed.error().c_str());

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> delivered{0};
  std::vector<std::thread> consumers;
  std::vector<CaptureRx> captures;
  for (const auto& req : sc.captures) {
    auto rx = engine->pictures().add_capture(req);
    if (!rx) return state.SkipWithError(rx.error().c_str());
    captures.push_back(std::move(*rx));
  }
  for (auto& rx : captures)
    consumers.emplace_back([&stop, &delivered, &rx] {
      while (!stop.load())
        if (auto f = rx.recv_timeout(100ms)) delivered.fetch_add(1);
    });

  double load = 0.0;
  getloadavg(&load, 1);
  std::this_thread::sleep_for(2500ms);  // warm-up: shaders, fonts, first uploads
  const auto before = engine->stats();
  const auto delivered_before = delivered.load();
  const double cpu_before = qv::bench::process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(qv::bench::window());
  const double cpu = qv::bench::process_cpu_seconds() - cpu_before;
  const auto after = engine->stats();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto got = delivered.load() - delivered_before;
  stop.store(true);
  feed->reset();
  for (auto& c : consumers) c.join();

  const double ticks = static_cast<double>(after.rendered - before.rendered);
  state.counters["ticks_per_s"] = ticks / secs;
  state.counters["skipped"] = static_cast<double>(after.dropped - before.dropped);
  // The loop's own figures of its last one-second period.
  state.counters["tick_wall_mean_us"] = after.cpu.mean_us;
  state.counters["tick_wall_p99_us"] = static_cast<double>(after.cpu.p99_us);
  state.counters["cpu_per_tick_ms"] = ticks > 0 ? cpu * 1e3 / ticks : 0.0;
  state.counters["render_cpu_per_tick_us"] = after.render_cpu.mean_us;
  state.counters["stage_intake_us"] = after.stages.intake_us;
  state.counters["stage_switcher_us"] = after.stages.switcher_us;
  state.counters["stage_compose_us"] = after.stages.compose_us;
  state.counters["stage_multiview_us"] = after.stages.multiview_us;
  state.counters["stage_captures_us"] = after.stages.captures_us;
  state.counters["stage_publish_us"] = after.stages.publish_us;
  state.counters["captures_per_s"] = static_cast<double>(got) / secs;
  std::uint64_t capture_drops = 0;
  for (auto& rx : captures) capture_drops += rx.dropped();
  state.counters["capture_drops"] = static_cast<double>(capture_drops);
  state.counters["load_1min"] = load;
}

// The bench of the production: 8 NV12 inputs at 1080p50, programme, preview, a 4x4
// multiview, and three captures (the multiview as BGRA for a monitor, the programme as UYVY for
// an output card, the preview as NV12 for a recorder).
void production(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  Scenario sc;
  sc.width = w;
  sc.height = h;
  sc.layout = qv::common::MvLayout::Grid4;
  sc.captures = {{os::Multiview{0}, w, h, CaptureFormat::Bgra},
                 {os::Program{}, w, h, CaptureFormat::Uyvy},
                 {os::Preview{}, w, h, CaptureFormat::Nv12}};
  run_engine(state, sc);
}
void BM_Production1080p50(benchmark::State& state) { production(state, 1920, 1080); }
// The same production at 720p50, for a machine of two cores.
void BM_Production720p50(benchmark::State& state) { production(state, 1280, 720); }

// Arguments: fed inputs, whether two captures run (programme UYVY, multiview BGRA). The
// variants show what the inputs and the captures add to the tick.
void BM_RenderLoop(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  Scenario sc;
  sc.width = w;
  sc.height = h;
  sc.inputs = static_cast<int>(state.range(0));
  if (state.range(1) != 0)
    sc.captures = {{os::Program{}, w, h, CaptureFormat::Uyvy},
                   {os::Multiview{0}, w, h, CaptureFormat::Bgra}};
  run_engine(state, sc);
}
void BM_RenderLoop640x360(benchmark::State& state) { BM_RenderLoop(state, 640, 360); }
void BM_RenderLoop1080p50(benchmark::State& state) { BM_RenderLoop(state, 1920, 1080); }

BENCHMARK(BM_Production1080p50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Production720p50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderLoop640x360)
    ->Args({8, 1})
    ->Args({8, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenderLoop1080p50)
    ->Args({8, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
