// The CPU conversion path's cost per source frame at 1080p, by pixel format: what each source's
// own thread spends turning a frame into the house picture (cpu_convert.hpp). A production of 8
// inputs at 50 Hz converts 400 such frames a second.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gpu/cpu_convert.hpp"
#include "qv/common/frame.hpp"

namespace {

using qv::common::PixelFormat;
using qv::common::SourceFrame;

void BM_ConvertOnCpu(benchmark::State& state, PixelFormat format) {
  constexpr std::uint32_t w = 1920, h = 1080;
  auto image = SourceFrame::blank(w, h, format, 256);
  SourceFrame::fill_rect(image, {0, 0, w / 2, h / 2}, {0.8f, 0.15f, 0.15f});
  SourceFrame::fill_rect(image, {w / 2, h / 2, w / 2, h / 2}, {0.1f, 0.6f, 0.9f});
  const auto frame = SourceFrame::from_cpu(std::move(image), 0, 0);
  const std::size_t stride = qv::engine::gpu::half_rgba_row_bytes(w);
  // Page-aligned, as the mapped staging memory the producers write is.
  std::unique_ptr<std::byte, decltype(&std::free)> out(
      static_cast<std::byte*>(std::aligned_alloc(4096, stride * h)), &std::free);
  for (auto _ : state) {
    auto r = qv::engine::gpu::convert_on_cpu(frame, out.get(), stride);
    if (!r) return state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(out.get());
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_ConvertOnCpu, nv12, PixelFormat::Nv12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertOnCpu, i420, PixelFormat::I420)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertOnCpu, uyvy, PixelFormat::Uyvy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertOnCpu, bgra, PixelFormat::Bgra8)->Unit(benchmark::kMillisecond);

}  // namespace
