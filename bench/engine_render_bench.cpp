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
//   frames_staged, converted_in_tick  input frames converted by their producers ahead of the
//                              ticks, and by the loop within its ticks
//   full_per_tick              input frames converted at their own size a tick (not reduced)
// and for the show: rest_ticks, rest_skipped, transition_ticks, transition_skipped (ticks the
// programme delivered, and frames it skipped, at rest and while a transition ran) and
// buses_on_cpu and multiviews_on_cpu (programme and preview pictures, and multiview pictures, the
// CPU drew).
// At 50 Hz a tick has 20 ms. bench/peer_compositor.sh runs GStreamer's compositor on the same
// work for comparison.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <optional>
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
  bool show = false;                           // worked as a show (show_driver)
};

namespace cmd = qv::common::command;
namespace tk = qv::common::transition_kind;
namespace bs = qv::common::bus_source;

// A house-size RGBA graphics frame: a lower third at 80 % alpha with a stripe of full alpha,
// transparent above it.
qv::common::SourceFrame lower_third(std::uint32_t w, std::uint32_t h) {
  qv::common::SourceFrame f;
  f.width = w;
  f.height = h;
  f.format = qv::common::PixelFormat::Rgba8;
  f.strides = {4 * w, 0, 0};
  std::vector<std::uint8_t> px(std::size_t{4} * w * h, 0);
  for (std::uint32_t y = h * 7 / 10; y < h * 9 / 10; ++y)
    for (std::uint32_t x = w / 10; x < w * 7 / 10; ++x) {
      auto* p = &px[(std::size_t{y} * w + x) * 4];
      const bool stripe = y < h * 7 / 10 + h / 60;
      p[0] = stripe ? 230 : 20;
      p[1] = stripe ? 180 : 40;
      p[2] = stripe ? 20 : 120;
      p[3] = stripe ? 255 : 204;
    }
  f.pixels = std::make_shared<const qv::common::OwnedPlanes>(
      std::array<std::vector<std::uint8_t>, 3>{std::move(px), {}, {}});
  return f;
}

// The show: a keyed lower third (a graphics input with alpha) on super 1, a picture-in-picture
// of input 3 on super 2, and a 1 s mix every 2 s between the first two inputs; the fourth take
// is a wipe and the seventh a stinger (input 4 as the clip).
void show_driver(Engine& engine, const std::vector<std::uint64_t>& ids, std::uint64_t graphics,
                 std::atomic<bool>& stop) {
  auto sw = engine.switcher();
  sw.command(cmd::SuperSource{0, bs::Input{graphics}});
  sw.command(cmd::SuperOnAir{0, true, false});
  sw.command(cmd::SuperSource{1, bs::Input{ids[2]}});
  sw.command(cmd::SuperTransform{1, {0.8f, 0.22f, 0.3f, {0.0f, 0.0f, 0.0f, 0.0f}}});
  sw.command(cmd::SuperOnAir{1, true, false});
  for (int take = 0; !stop.load(); ++take) {
    qv::common::TransitionKind kind = tk::Mix{};
    if (take % 8 == 3) kind = tk::Wipe{qv::common::WipePattern::Diagonal, 0.1f, false};
    if (take % 8 == 6) kind = tk::Stinger{ids[3], 25};
    sw.command(cmd::SetTransition{{kind, 50}});
    sw.command(cmd::Auto{});
    for (int i = 0; i < 200 && !stop.load(); ++i) std::this_thread::sleep_for(10ms);
  }
}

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

  // The show's graphics input and its feeder, the driver, and a watch of the programme's frames:
  // the frames skipped while a transition runs and at rest.
  std::vector<std::thread> show_threads;
  std::atomic<std::uint64_t> rest_ticks{0}, rest_skipped{0}, mix_ticks{0}, mix_skipped{0};
  std::optional<CaptureRx> watch;
  if (sc.show) {
    auto queue = std::make_shared<std::shared_ptr<qv::common::FrameQueue>>();
    auto graphics = engine->lineup().add_input(std::make_unique<qv::bench::FedSource>(queue));
    if (!graphics) return state.SkipWithError(graphics.error().c_str());
    std::vector<std::uint64_t> ids;
    for (const auto& in : engine->lineup().inputs())
      if (in->id() != *graphics) ids.push_back(in->id());
    show_threads.emplace_back([&stop, queue, w, h, period = config.format.rate.frame_duration()] {
      const auto frame = lower_third(w, h);
      auto next = std::chrono::steady_clock::now();
      for (std::uint64_t seq = 0; !stop.load(); ++seq) {
        auto f = frame;
        f.media_time = qv::common::time::media_now();
        f.sequence = seq;
        (*queue)->push(std::move(f));
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
    show_threads.emplace_back([&, ids, g = *graphics] { show_driver(*engine, ids, g, stop); });
    auto rx = engine->pictures().add_capture({os::Program{}, 64, 36, CaptureFormat::Bgra});
    if (!rx) return state.SkipWithError(rx.error().c_str());
    watch.emplace(std::move(*rx));
    show_threads.emplace_back([&] {
      std::uint64_t last = 0;
      while (!stop.load()) {
        auto f = watch->recv_timeout(100ms);
        if (!f) continue;
        const bool mixing = engine->switcher().state().position > 0.0f;
        const auto skipped = last != 0 && f->frame() > last + 1 ? f->frame() - last - 1 : 0;
        last = f->frame();
        (mixing ? mix_ticks : rest_ticks).fetch_add(1);
        (mixing ? mix_skipped : rest_skipped).fetch_add(skipped);
      }
    });
  }

  double load = 0.0;
  getloadavg(&load, 1);
  std::this_thread::sleep_for(2500ms);  // warm-up: shaders, fonts, first uploads
  // The loop publishes its figures once a second: the window runs from one publication to
  // another, so that its ticks, its time and the CPU time measured cover the same span.
  const auto published = [&engine] {
    const auto last = engine->stats().rendered;
    for (;;) {
      auto s = engine->stats();
      if (s.rendered != last) return s;
      std::this_thread::sleep_for(1ms);
    }
  };
  const auto before = published();
  const auto delivered_before = delivered.load();
  const std::array<std::uint64_t, 4> show_before{rest_ticks.load(), rest_skipped.load(),
                                                 mix_ticks.load(), mix_skipped.load()};
  const double cpu_before = qv::bench::process_cpu_seconds();
  const auto threads_before = qv::bench::thread_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(qv::bench::window() - 500ms);
  const auto after = published();
  const double cpu = qv::bench::process_cpu_seconds() - cpu_before;
  auto threads = qv::bench::thread_cpu_seconds();
  const double ticks = static_cast<double>(after.rendered - before.rendered);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto got = delivered.load() - delivered_before;
  const std::array<std::uint64_t, 4> show_after{rest_ticks.load(), rest_skipped.load(),
                                                mix_ticks.load(), mix_skipped.load()};
  stop.store(true);
  for (auto& t : show_threads) t.join();
  feed->reset();
  for (auto& c : consumers) c.join();
  if (sc.show) {
    state.counters["rest_ticks"] = static_cast<double>(show_after[0] - show_before[0]);
    state.counters["rest_skipped"] = static_cast<double>(show_after[1] - show_before[1]);
    state.counters["transition_ticks"] = static_cast<double>(show_after[2] - show_before[2]);
    state.counters["transition_skipped"] = static_cast<double>(show_after[3] - show_before[3]);
    state.counters["buses_on_cpu"] = static_cast<double>(after.buses_on_cpu - before.buses_on_cpu);
    state.counters["multiviews_on_cpu"] =
        static_cast<double>(after.multiviews_on_cpu - before.multiviews_on_cpu);
  }

  state.counters["ticks_per_s"] = ticks / secs;
  state.counters["skipped"] = static_cast<double>(after.dropped - before.dropped);
  // The loop's own figures of its last one-second period.
  state.counters["tick_wall_mean_us"] = after.cpu.mean_us;
  state.counters["tick_wall_p99_us"] = static_cast<double>(after.cpu.p99_us);
  state.counters["cpu_per_tick_ms"] = ticks > 0 ? cpu * 1e3 / ticks : 0.0;
  state.counters["render_cpu_per_tick_us"] = after.render_cpu.mean_us;
  // Where the CPU went, a tick: the loop's thread, its helpers (conversions, uploads, the CPU's
  // draws and packs), the software rasteriser's threads, and the rest (the bench's own threads:
  // the sources' feeders, whose producers stage their frames, and the consumers).
  double rest = cpu;
  for (const char* name : {"qv-render", "qv-gl", "llvmpipe"}) {
    const auto was = threads_before.find(name);
    const double used = threads[name] - (was != threads_before.end() ? was->second : 0.0);
    rest -= used;
    state.counters[std::string("cpu_ms_") + name] = ticks > 0 ? used * 1e3 / ticks : 0.0;
  }
  state.counters["cpu_ms_rest"] = ticks > 0 ? rest * 1e3 / ticks : 0.0;
  state.counters["stage_intake_us"] = after.stages.intake_us;
  state.counters["stage_switcher_us"] = after.stages.switcher_us;
  state.counters["stage_compose_us"] = after.stages.compose_us;
  state.counters["stage_multiview_us"] = after.stages.multiview_us;
  state.counters["stage_captures_us"] = after.stages.captures_us;
  state.counters["stage_publish_us"] = after.stages.publish_us;
  state.counters["frames_staged"] = static_cast<double>(after.frames_staged - before.frames_staged);
  state.counters["converted_in_tick"] =
      static_cast<double>(after.frames_converted_in_tick - before.frames_converted_in_tick);
  state.counters["full_per_tick"] =
      ticks > 0 ? static_cast<double>(after.frames_converted_full - before.frames_converted_full) /
                      static_cast<double>(ticks)
                : 0.0;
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
// The same production worked as a show (show_driver).
void show(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  Scenario sc;
  sc.width = w;
  sc.height = h;
  sc.layout = qv::common::MvLayout::Grid4;
  sc.captures = {{os::Multiview{0}, w, h, CaptureFormat::Bgra},
                 {os::Program{}, w, h, CaptureFormat::Uyvy},
                 {os::Preview{}, w, h, CaptureFormat::Nv12}};
  sc.show = true;
  run_engine(state, sc);
}
void BM_Show1080p50(benchmark::State& state) { show(state, 1920, 1080); }
void BM_Show720p50(benchmark::State& state) { show(state, 1280, 720); }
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
BENCHMARK(BM_Show1080p50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Show720p50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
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
