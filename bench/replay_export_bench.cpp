// Clip export and profanity delay costs, run under `taskset -c 0,1` for the two-core figures:
//   BM_Export/<format>       a 10 s 1080p50 event (500 stored VMX frames with sound) written to a
//                            file; realtime_factor = 10 s ÷ the export's wall time
//   BM_RenderWhileExporting  the engine's render loop at 1080p50 with 0 or 2 exports running:
//                            tick_wall_mean_us and tick_wall_p99_us (a tick has 20 ms)
//   BM_DelayLatency/<ms>     a delay input over a store recorded on the house grid: how long
//                            after its recording each frame is pushed, less the delay's length
//                            (lag_over_length_ms mean and max), and the frames pushed in time
// QV_BENCH_SECONDS sets the render and delay windows (5 s by default).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "qv/common/queue.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/omt/testing/standin_env.hpp"
#include "qv/omt/vmx.hpp"
#include "qv/replay/delay.hpp"
#include "qv/replay/export.hpp"
#include "qv/replay/store.hpp"
#include "qv/test_support/files.hpp"

namespace {

using namespace qv;
using namespace std::chrono_literals;

// Measures what clip export costs, alone and beside the render loop, and how closely a delay input
// keeps to its length. The two export benchmarks take their clip from filled_store, which encodes
// one picture with vmx_picture and stores it under every frame number. The delay benchmark records
// its own store live, on the same frame grid the delay source plays from, and pairs push times
// with recording times afterwards. The render and delay benchmarks sleep through window() while
// other threads work, and those threads are stopped before any result is worked out.
// QV_BENCH_SECONDS is read as whole seconds, so 2 gives 2000 ms.
std::chrono::milliseconds window() {
  const char* s = std::getenv("QV_BENCH_SECONDS");
  return std::chrono::milliseconds(s ? std::atoi(s) * 1000 : 5000);
}

// Encodes a single NV12 picture: a luma ramp from left to right over neutral chroma (128). With
// luma 40 and a width of 1920 it runs from 40 to 139, as 1919 * 100 / 1920 is 99. Any failure
// gives an empty vector, which callers have to check for.
std::vector<std::uint8_t> vmx_picture(std::uint32_t w, std::uint32_t h, std::uint8_t luma) {
  (void)omt::testing::standin_env();
  auto codec = omt::vmx::Codec::create(w, h, records::ReplayQuality::High);
  if (!codec) return {};
  std::vector<std::uint8_t> p(std::size_t{w} * h * 3 / 2, 128);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    p[i] = static_cast<std::uint8_t>(luma + (i % w) * 100 / w);
  // Size of the luma plane. The chroma plane starts right after it, with the same stride and half
  // the bytes: 2,073,600 and then 1,036,800 at 1080p.
  const std::size_t y = std::size_t{w} * h;
  auto e = codec->encode({p.data(), y, w}, {p.data() + y, y / 2, w});
  if (!e) return {};
  return {e->begin(), e->end()};
}

// A 1080p50 store holding frames first..first + count − 1 with sound.
std::optional<replay::Store> filled_store(const std::filesystem::path& dir, std::uint64_t first,
                                          std::uint64_t count) {
  auto s = replay::Store::create(1, "Cam 1", dir, records::ReplayCodec::Vmx, 1920, 1080, 50, 1,
                                 count + 100);
  if (!s) return std::nullopt;
  const auto bytes = vmx_picture(1920, 1080, 40);
  if (bytes.empty()) return std::nullopt;
  // The same encoded bytes go in under each number, so filling the store costs one encode, not one
  // per frame.
  for (auto f = first; f < first + count; ++f) {
    if (!s->append_frame(f, bytes)) return std::nullopt;
    // The sound for a frame runs from its own sample position to that of the next frame, so
    // neighbouring spans meet without a gap or an overlap. Each position takes two floats.
    const auto from = replay::sample_position(f, 50, 1), to = replay::sample_position(f + 1, 50, 1);
    s->write_audio(from, std::vector<float>((to - from) * 2, 0.1f));
  }
  return *s;
}

// Polls every 5 ms, so a time measured around it can run over the export's real end by about that
// much.
void wait_done(const replay::ExportJob& job) {
  while (!job.finished()) std::this_thread::sleep_for(5ms);
}

void BM_Export(benchmark::State& state) {
  // The argument is the enum's number. DenseRange(0, 3) at the registration covers values 0 to 3,
  // so a format added beyond them needs a wider range there.
  const auto format = static_cast<replay::ExportFormat>(state.range(0));
  test_support::TempDir tmp("export-bench");
  auto store = filled_store(tmp / "store", 1000, 500);
  if (!store) return state.SkipWithError("no VMX store");
  double secs = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto path = replay::exports::unique_path(tmp.path(), "bench", replay::extension(format), {});
    if (!path) return state.SkipWithError(path.error().c_str());
    const auto start = std::chrono::steady_clock::now();
    // 1000 and 1499 are the first and last frames filled_store wrote: 500 frames, or 10 s at 50 a
    // second. The 10.0 in realtime_factor depends on this length.
    auto job = replay::ExportJob::start(++n, "bench", *path, {{*store, 1000, 1499}},
                                        {1920, 1080, 50, 1}, format);
    if (!job) return state.SkipWithError(job.error().c_str());
    wait_done(*job);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    secs += s;
    // finished() doesn't say how the job ended, so any state other than Done stops the benchmark
    // with that state's text.
    if (!std::holds_alternative<replay::export_state::Done>(job->info().state))
      return state.SkipWithError(replay::to_string(job->info().state).c_str());
    std::filesystem::remove(*path);
  }
  // An export that takes 4 s gives 10 / 4 = 2.5; above 1 is faster than real time.
  state.counters["realtime_factor"] = 10.0 * static_cast<double>(state.iterations()) / secs;
  state.SetLabel(std::string(replay::format_name(format)));
}

void BM_RenderWhileExporting(benchmark::State& state) {
  const auto exports = static_cast<int>(state.range(0));
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) return state.SkipWithError(ctx.error().c_str());
  engine::EngineConfig config;
  config.format.width = 1920;
  config.format.height = 1080;
  auto e = engine::Engine::start(*ctx, config, nullptr);
  if (!e) return state.SkipWithError(e.error().c_str());
  test_support::TempDir tmp("export-bench");
  auto store = filled_store(tmp / "store", 1000, 500);
  if (!store) return state.SkipWithError("no VMX store");
  std::atomic<bool> stop{false};
  std::vector<std::thread> exporters;
  for (int i = 0; i < exports; ++i)
    exporters.emplace_back([&, i] {
      for (std::uint64_t n = 1; !stop.load(); ++n) {
        auto path = replay::exports::unique_path(tmp.path(), fmt::format("load{}", i), "mov", {});
        if (!path) return;
        auto job = replay::ExportJob::start(n, "load", *path, {{*store, 1000, 1499}},
                                            {1920, 1080, 50, 1}, replay::ExportFormat::ProRes422);
        if (!job) return;
        while (!job->finished()) {
          // A cancelled job is still waited for until it reports finished, so the file is removed
          // only once the job is over and the join below isn't held up by a whole export.
          if (stop.load()) job->cancel();
          std::this_thread::sleep_for(5ms);
        }
        std::filesystem::remove(*path);
      }
    });
  std::this_thread::sleep_for(2500ms);  // warm-up, and the exports under way
  const auto before = e->stats();
  for (auto _ : state) std::this_thread::sleep_for(window());
  const auto after = e->stats();
  stop.store(true);
  for (auto& t : exporters) t.join();
  // Ticks are the difference over the window, while the mean and p99 are the engine's own figures
  // as they stand at its end.
  state.counters["ticks"] = static_cast<double>(after.rendered - before.rendered);
  state.counters["tick_wall_mean_us"] = after.cpu.mean_us;
  state.counters["tick_wall_p99_us"] = static_cast<double>(after.cpu.p99_us);
}

// Notes when each frame reaches the input's queue.
class PushTimes : public common::FramePreparer {
 public:
  // Frames are prepared on the source's side while the benchmark thread owns the log, hence the
  // lock. A sequence number seen twice keeps the later time.
  void prepare(common::SourceFrame& frame, const std::atomic<bool>*) override {
    std::lock_guard lock(mutex_);
    times_[frame.sequence] = common::time::media_now();
  }
  std::map<std::uint64_t, common::MediaTime> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, common::MediaTime> times_;
};

void BM_DelayLatency(benchmark::State& state) {
  const auto length_ms = static_cast<double>(state.range(0));
  (void)omt::testing::standin_env();
  test_support::TempDir tmp("delay-bench");
  // This grid gives the recorder its frame numbers and times and is also handed to the delay, so
  // both count frames alike.
  const common::FrameGrid grid{common::time::media_now(), {50, 1}};
  auto store = replay::Store::create(0, "Programme", tmp.path(), records::ReplayCodec::Vmx, 1920,
                                     1080, 50, 1, 1);
  if (!store) return state.SkipWithError(store.error().c_str());
  auto d = replay::delay::over_store(*store, grid, 1920, 1080, length_ms / 1000.0);
  const auto bytes = vmx_picture(1920, 1080, 60);
  std::mutex m;
  std::map<std::uint64_t, common::MediaTime> recorded;
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    // Starts at the next frame, not the current one, so that the first sleep ends on a frame's due
    // time.
    for (auto f = grid.frame_now() + 1; !stop.load(); ++f) {
      common::time::sleep_until(grid.time_of(f), 500us);
      (void)store->append_frame(f, bytes);
      std::lock_guard lock(m);
      // Stamped after the append returns, so the lag counts from when the frame is in the store,
      // not from when it was due.
      recorded[f] = common::time::media_now();
    }
  });
  auto frames = common::FrameQueue::create(1 << 16);
  auto log = std::make_shared<PushTimes>();
  frames->set_preparer(log);
  replay::DelaySource source(d, "Delayed PGM", replay::DelaySound::Silent);
  (void)source.start(frames, common::AudioQueue::create(600s));
  // The delay's length is added because nothing recorded here can come out before it has passed:
  // for 3000 ms and the default window the sleep is 8 s.
  for (auto _ : state)
    std::this_thread::sleep_for(window() + std::chrono::milliseconds(state.range(0)));
  // The source stops first, while the recorder is still feeding the store; the maps are compared
  // only when both are done.
  source.stop();
  stop.store(true);
  recorder.join();
  const auto length = replay::delay::frames(d);
  double sum = 0, most = 0;
  std::size_t n = 0;
  std::lock_guard lock(m);
  for (const auto& [seq, pushed] : log->times()) {
    // Sequence numbers are unsigned, so without this check the subtraction below would wrap.
    if (seq < length) continue;
    // A delayed frame shows the one recorded a delay earlier. At 200 ms and 50 frames a second the
    // length is 10 frames, so pushed frame 1010 pairs with recorded frame 1000. Frames from before
    // the recorder began have no entry and are left out.
    auto it = recorded.find(seq - length);
    if (it == recorded.end()) continue;
    // Converted to double before subtracting so that an early push gives a negative lag instead of
    // wrapping. A push 203 ms after the recording, for a 200 ms delay, counts as 3 ms.
    const double lag_ms = (static_cast<double>(pushed) - static_cast<double>(it->second)) / 1e6;
    sum += lag_ms - length_ms;
    most = std::max(most, lag_ms - length_ms);
    ++n;
  }
  state.counters["frames_compared"] = static_cast<double>(n);
  state.counters["lag_over_length_ms_mean"] = n ? sum / static_cast<double>(n) : 0.0;
  state.counters["lag_over_length_ms_max"] = most;
}

}  // namespace

// Manual time goes with the SetIterationTime call in BM_Export, which leaves out the file's naming
// and removal.
BENCHMARK(BM_Export)->DenseRange(0, 3)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
// One iteration is one whole window of sleep, so more would only repeat the window inside a single
// result.
BENCHMARK(BM_RenderWhileExporting)->Arg(0)->Arg(2)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DelayLatency)->Arg(200)->Arg(1000)->Arg(3000)->Iterations(1)->UseRealTime();
