// The running render loop on the engine's GPU (on llvmpipe: the machine's cores): 8 inputs fed
// at the house rate with house-size NV12 frames, programme and preview from them, the default
// multiview, and two captures (programme as UYVY, multiview as BGRA) drained by consumers that
// keep up. Each benchmark runs the engine for a few seconds and reports what the loop itself
// measured: tick CPU time (mean and p99, us), ticks per second, frames skipped, and the capture
// frames delivered per second. At 50 Hz a tick has 20 ms.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "qv/common/frame.hpp"
#include "qv/engine/capture.hpp"
#include "qv/engine/engine.hpp"

namespace {

using namespace qv::engine;
using namespace std::chrono_literals;
namespace os = qv::common::output_source;

// A source that only hands its queue to the feeder.
class BenchSource : public InputSource {
 public:
  explicit BenchSource(std::shared_ptr<std::shared_ptr<qv::common::FrameQueue>> out)
      : out_(std::move(out)) {}
  std::string name() const override { return "Bench"; }
  std::string describe() const override { return "bench"; }
  InputKind kind() const override { return InputKind::Synthetic; }
  std::expected<void, std::string> start(std::shared_ptr<qv::common::FrameQueue> frames,
                                         std::shared_ptr<qv::common::AudioQueue>) override {
    *out_ = std::move(frames);
    return {};
  }
  void stop() override {}
  SourceState status() const override { return {SourceState::Kind::Running, {}}; }

 private:
  std::shared_ptr<std::shared_ptr<qv::common::FrameQueue>> out_;
};

void run_engine(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  const auto n_inputs = static_cast<int>(state.range(0));
  const bool with_captures = state.range(1) != 0;
  auto ctx = gpu::pick_adapter(std::nullopt);
  if (!ctx) return state.SkipWithError("no EGL device");
  EngineConfig config;
  config.format.width = w;
  config.format.height = h;
  auto engine = Engine::start(*ctx, config, nullptr);
  if (!engine) return state.SkipWithError(engine.error().c_str());

  // One shared NV12 picture (no copy per frame): the conversion, not the feeder, is measured.
  auto image = qv::common::SourceFrame::blank(w, h, qv::common::PixelFormat::Nv12, 256);
  qv::common::SourceFrame::fill_rect(image, {0, 0, w / 2, h / 2}, {0.8f, 0.15f, 0.15f});
  const auto frame = qv::common::SourceFrame::from_cpu(std::move(image), 0, 0);
  std::vector<std::shared_ptr<std::shared_ptr<qv::common::FrameQueue>>> queues;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < n_inputs; ++i) {
    queues.push_back(std::make_shared<std::shared_ptr<qv::common::FrameQueue>>());
    auto id = engine->lineup().add_input(std::make_unique<BenchSource>(queues.back()));
    if (!id) return state.SkipWithError(id.error().c_str());
    ids.push_back(*id);
  }
  if (ids.size() >= 2) {
    engine->switcher().command(qv::common::command::Program{qv::common::bus_source::Input{ids[0]}});
    engine->switcher().command(qv::common::command::Preview{qv::common::bus_source::Input{ids[1]}});
  }

  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    const auto period = config.format.rate.frame_duration();
    std::uint64_t seq = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      const auto now = qv::common::time::media_now();
      for (auto& q : queues) {
        auto f = frame;  // shares the planes
        f.media_time = now;
        f.sequence = seq;
        (*q)->push(std::move(f));
      }
      ++seq;
      next += period;
      std::this_thread::sleep_until(next);
    }
  });

  std::atomic<std::uint64_t> delivered{0};
  std::vector<std::thread> consumers;
  std::vector<CaptureRx> captures;
  for (auto req : with_captures ? std::vector<CaptureRequest>{CaptureRequest{os::Program{}, w, h,
                                                                             CaptureFormat::Uyvy},
                                                              CaptureRequest{os::Multiview{0}, w, h,
                                                                             CaptureFormat::Bgra}}
                                : std::vector<CaptureRequest>{}) {
    auto rx = engine->pictures().add_capture(req);
    if (!rx) return state.SkipWithError(rx.error().c_str());
    captures.push_back(std::move(*rx));
  }
  for (auto& rx : captures)
    consumers.emplace_back([&stop, &delivered, &rx] {
      while (!stop.load())
        if (auto f = rx.recv_timeout(100ms)) delivered.fetch_add(1);
    });

  std::this_thread::sleep_for(2500ms);  // warm-up: shaders, fonts, first uploads
  const auto before = engine->stats();
  const auto delivered_before = delivered.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(5s);
  const auto after = engine->stats();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto got = delivered.load() - delivered_before;
  stop.store(true);
  feeder.join();
  for (auto& c : consumers) c.join();

  state.counters["tick_cpu_mean_us"] = after.cpu.mean_us;
  state.counters["tick_cpu_p99_us"] = static_cast<double>(after.cpu.p99_us);
  state.counters["ticks_per_s"] = after.fps;
  state.counters["skipped"] = static_cast<double>(after.dropped - before.dropped);
  state.counters["captures_per_s"] = static_cast<double>(got) / secs;
  std::uint64_t capture_drops = 0;
  for (auto& rx : captures) capture_drops += rx.dropped();
  state.counters["capture_drops"] = static_cast<double>(capture_drops);
}

void BM_RenderLoop640x360(benchmark::State& state) { run_engine(state, 640, 360); }
void BM_RenderLoop1080p50(benchmark::State& state) { run_engine(state, 1920, 1080); }

// Arguments: fed inputs, whether the two captures run. The variants show what the inputs and
// the captures add to the tick.
BENCHMARK(BM_RenderLoop640x360)
    ->Args({8, 1})
    ->Args({8, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenderLoop1080p50)
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
