// A 1080p50 UYVY NDI output to input loop through the stand-in runtime: the output's picture
// record points into the mapped buffer (no copy on the sending side), the stand-in copies the
// frame once for its receiver, as a runtime must, and a receiver in this process takes it. The
// counters give frames per second and the process's CPU time per frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <vector>

#include "ndi_send.hpp"
#include "qv/ndi/runtime.hpp"

namespace {

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_OutputToInputLoop1080p50(benchmark::State& state) {
  ::setenv("NDI_RUNTIME_DIR_V6", QV_NDI_STANDIN_DIR, 1);
  ::setenv("QV_NDI_STANDIN_DIR", "", 1);
  gst_init(nullptr, nullptr);
  if (!qv::ndi::load()) return state.SkipWithError("no stand-in runtime");
  auto sender = qv::outputs::NdiSender::create("BENCH (output loop)");
  if (!sender) return state.SkipWithError(sender.error().c_str());
  auto recv = qv::ndi::RecvInstance::create("bench", std::string("BENCH (output loop)"),
                                            std::nullopt, 100, 1, true);
  if (!recv) return state.SkipWithError("no receiver");
  qv::outputs::NdiVideoCallback cb{*sender, {}, false, 1920, 1080, 50, 1, 16.0f / 9.0f, false};
  std::vector<std::uint8_t> picture(1920 * 1080 * 2, 0x80);
  std::uint64_t pts = 0;
  const double cpu0 = cpu_seconds();
  for (auto _ : state) {
    auto frame = qv::outputs::ndi_video_frame(cb, qv::outputs::ndi_timecode(pts, false, {}),
                                              picture.data(), picture.size());
    (*sender)->send_video(*frame);
    pts += 20'000'000;
    auto got = recv->capture(1000);
    if (!std::holds_alternative<qv::ndi::VideoFrame>(got))
      return state.SkipWithError("the frame did not arrive");
  }
  const double cpu = cpu_seconds() - cpu0;
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / double(state.iterations());
  // Share of one core a steady 50 frames per second would take.
  state.counters["core_share_at_50fps"] = cpu * 50.0 / double(state.iterations());
}
BENCHMARK(BM_OutputToInputLoop1080p50)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
