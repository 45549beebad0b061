// The CPU conversion path's cost per source frame at 1080p, by pixel format: what each source's
// own thread spends turning a frame into the house picture (cpu_convert.hpp). A production of 8
// inputs at 50 Hz converts 400 such frames a second.
//
// BM_StageNv12: a producer's staging of a 1080p NV12 frame, with and without the reduced copy.
//
// BM_ScaleToHouse: a 1080p NV12 camera scaled to a 720p house on its producer's thread.
//
// BM_PackOnCpu: the CPU's pack of a 1080p capture from a read-back picture (cpu_pack.hpp), by
// source and layout, as one thread; the render loop spreads a pack over its helper threads.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/cpu/staging.hpp"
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

// A producer staging a camera's 1080p NV12 frame (InputStage::prepare), with the reduced copy
// the loop asks of a full picture also shown in a multiview cell made as it stages: argument 0
// for none, else the copy's factor.
void BM_StageNv12(benchmark::State& state) {
  constexpr std::uint32_t w = 1920, h = 1080;
  auto image = SourceFrame::blank(w, h, PixelFormat::Nv12, 256);
  SourceFrame::fill_rect(image, {0, 0, w / 2, h / 2}, {0.8f, 0.15f, 0.15f});
  const auto frame = SourceFrame::from_cpu(std::move(image), 0, 0);
  qv::engine::gpu::InputStage stage;
  stage.set_copy(static_cast<unsigned>(state.range(0)));
  const auto ring = stage.ring_for(w, h);
  for (auto _ : state) {
    auto f = frame;
    stage.prepare(f, nullptr);
    if (!f.prepared) return state.SkipWithError("not staged");
    benchmark::DoNotOptimize(f.prepared.get());
  }
}
BENCHMARK(BM_StageNv12)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ScaleToHouse(benchmark::State& state) {
  auto image = SourceFrame::blank(1920, 1080, PixelFormat::Nv12, 256);
  SourceFrame::fill_rect(image, {0, 0, 960, 540}, {0.8f, 0.15f, 0.15f});
  const auto frame = SourceFrame::from_cpu(std::move(image), 0, 0);
  for (auto _ : state) {
    auto scaled = qv::engine::gpu::scale_to_house(frame, 1280, 720);
    if (!scaled) return state.SkipWithError("not scaled");
    benchmark::DoNotOptimize(scaled->pixels);
  }
}
BENCHMARK(BM_ScaleToHouse)->Unit(benchmark::kMillisecond);

// A graphics input's frame: the show's lower third (engine_render_bench), RGBA clear but for a
// band at 80 % alpha with a stripe of full alpha.
void BM_ConvertLowerThird(benchmark::State& state) {
  constexpr std::uint32_t w = 1920, h = 1080;
  SourceFrame frame;
  frame.width = w;
  frame.height = h;
  frame.format = PixelFormat::Rgba8;
  frame.strides = {4 * w, 0, 0};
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
  frame.pixels = std::make_shared<const qv::common::OwnedPlanes>(
      std::array<std::vector<std::uint8_t>, 3>{std::move(px), {}, {}});
  const std::size_t stride = qv::engine::gpu::half_rgba_row_bytes(w);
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
BENCHMARK(BM_ConvertLowerThird)->Unit(benchmark::kMillisecond);

void BM_PackOnCpu(benchmark::State& state, qv::engine::gpu::PackSource source,
                  qv::engine::gpu::CaptureFormat format) {
  namespace gpu = qv::engine::gpu;
  constexpr std::uint32_t w = 1920, h = 1080;
  const std::size_t stride = w * gpu::pack_source_texel(source);
  std::vector<std::byte> picture(stride * h);
  // A gradient of in-range values in either kind of texel.
  for (std::size_t i = 0; i < picture.size(); i += 2) {
    const auto v = static_cast<std::uint16_t>(
        source == gpu::PackSource::Halves ? (i / 2 * 7) % 0x3C00 : (i * 13) % 65536);
    std::memcpy(&picture[i], &v, 2);
  }
  std::vector<std::uint8_t> out(*gpu::packed_size(w, h, format));
  for (auto _ : state) {
    gpu::pack_rows_on_cpu(source, picture.data(), stride, w, h, 0, h, format, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

using qv::engine::gpu::CaptureFormat;
using qv::engine::gpu::PackSource;
BENCHMARK_CAPTURE(BM_PackOnCpu, halves_bgra, PackSource::Halves, CaptureFormat::Bgra)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackOnCpu, halves_uyvy, PackSource::Halves, CaptureFormat::Uyvy)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackOnCpu, halves_nv12, PackSource::Halves, CaptureFormat::Nv12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackOnCpu, encoded_bgra, PackSource::Encoded, CaptureFormat::Bgra)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackOnCpu, encoded_uyvy, PackSource::Encoded, CaptureFormat::Uyvy)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackOnCpu, encoded_nv12, PackSource::Encoded, CaptureFormat::Nv12)
    ->Unit(benchmark::kMillisecond);

}  // namespace
