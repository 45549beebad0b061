// GPU cost of the engine's picture machinery at 1080p: one conversion per source layout, and one
// pack plus readback per capture layout, each waited for on a fence. On llvmpipe this is CPU time
// on the machine's cores.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/gl/convert.hpp"
#include "gpu/gl/readback.hpp"
#include "gpu/test_pattern.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/test_support/gpu.hpp"

namespace {

using namespace qv::engine::gpu;
using namespace std::chrono_literals;
using qv::common::PixelFormat;
using qv::common::SourceFrame;
using qv::test_support::named_gpu;

constexpr std::uint32_t kW = 1920, kH = 1080;

// Blocks until the GL commands issued so far have completed, or for at most 10 s. GL calls can
// return before their work is done, so a loop without this wait could time little more than
// submission.
void finish() { Fence::insert().wait(10s); }

// Fills every plane with repeatable noise from a 32-bit generator that starts at 1, wraps on
// overflow and gives its top byte: the first state is 1015568748, so the first byte is 60. The
// state runs on from one plane to the next.
SourceFrame frame_of(PixelFormat format) {
  auto image = SourceFrame::blank(kW, kH, format, 256 + (std::getenv("TF") ? 2u << 16 : 0u));
  std::uint32_t s = 1;
  for (auto& plane : image.planes)
    for (auto& b : plane) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  return SourceFrame::from_cpu(std::move(image), 0, 0);
}

void BM_Convert1080(benchmark::State& state) {
  if (!named_gpu()) return state.SkipWithError("no EGL device");
  auto format = static_cast<PixelFormat>(state.range(0));
  state.SetLabel(std::string(qv::common::to_string(format)));
  auto converter = Converter::create();
  if (!converter) return state.SkipWithError(converter.error().c_str());
  auto frame = frame_of(format);
  std::optional<InputTexture> slot;
  // Runs once untimed, from an empty slot, so that first-use work stays out of the figure; the
  // loop then reuses the slot, with ticks going on from 1.
  converter->convert(slot, frame, 0);
  finish();
  std::uint64_t tick = 1;
  for (auto _ : state) {
    converter->convert(slot, frame, tick++);
    finish();
  }
  named_gpu()->collect();
}
// The arguments 0 to 5 are cast straight to PixelFormat, so they must stay in step with its
// enumerators. Wall time is reported because the thread's CPU time would miss time spent blocked
// on the fence.
BENCHMARK(BM_Convert1080)
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The same conversion on the CPU (one thread: the source's own), into RGBA16F rows.
void BM_ConvertCpu1080(benchmark::State& state) {
  auto format = static_cast<PixelFormat>(state.range(0));
  state.SetLabel(std::string(qv::common::to_string(format)));
  auto frame = frame_of(format);
  // Rows are packed with no padding: the stride given to the conversion is the same row size used
  // here.
  std::vector<std::byte> out(half_rgba_row_bytes(kW) * kH);
  for (auto _ : state) {
    auto r = convert_on_cpu(frame, out.data(), half_rgba_row_bytes(kW));
    if (!r) return state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ConvertCpu1080)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first argument is both the CaptureFormat value and the index into names, so the two must
// keep one order; the second picks the texture that is packed.
void BM_PackReadback1080(benchmark::State& state) {
  if (!named_gpu()) return state.SkipWithError("no EGL device");
  auto format = static_cast<CaptureFormat>(state.range(0));
  const bool srgb8 = state.range(1) != 0;
  const char* names[] = {"BGRA", "UYVY", "NV12"};
  state.SetLabel(std::string(names[state.range(0)]) + (srgb8 ? " of sRGB8" : " of RGBA16F"));
  auto pipeline = PackPipeline::create();
  auto pattern = TestPattern::create(100);
  if (!pipeline || !pattern) return state.SkipWithError("shaders do not build");
  auto bars = RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "bars");
  pattern->draw(bars, 0);
  // The buses are sRGB8: their pack reads the stored bytes.
  auto bus = RenderTarget::create(TargetFormat::Srgb8, kW, kH, "bus");
  // Both rectangles are the full frame, so nothing is scaled and both source kinds carry the same
  // bars.
  glBlitNamedFramebuffer(bars.framebuffer.id(), bus.framebuffer.id(), 0, 0, kW, kH, 0, 0, kW, kH,
                         GL_COLOR_BUFFER_BIT, GL_NEAREST);
  const unsigned source = srgb8 ? bus.texture.id() : bars.texture.id();
  auto readback = Readback::create(*named_gpu(), kW, kH, format);
  if (!readback) return state.SkipWithError(readback.error().c_str());
  std::uint64_t frame = 0;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    readback->pack(*pipeline, source, frame++, 0);
    // Waiting in the same pass times the whole trip of a frame, with no overlap between frames.
    // Summing a byte from the middle of each result makes the loop read the mapped data.
    for (auto& f : readback->wait(10s)) sum += f.data()[f.data().size() / 2];
  }
  benchmark::DoNotOptimize(sum);
  named_gpu()->collect();
}
// Every capture format is run with both sources, six runs in all.
BENCHMARK(BM_PackReadback1080)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_TestPattern1080(benchmark::State& state) {
  if (!named_gpu()) return state.SkipWithError("no EGL device");
  auto pattern = TestPattern::create(100);
  if (!pattern) return state.SkipWithError(pattern.error().c_str());
  auto bars = RenderTarget::create(TargetFormat::Rgba16Float, kW, kH, "bars");
  std::uint32_t frame = 0;
  for (auto _ : state) {
    // The frame number advances with each draw, and the wait keeps draws from queueing up across
    // passes.
    pattern->draw(bars, frame++);
    finish();
  }
}
BENCHMARK(BM_TestPattern1080)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
