// The stand-in VMX codec at 1080p: milliseconds to encode an NV12 picture and to decode it to
// UYVY, for both replay qualities.

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "qv/omt/testing/standin_env.hpp"
#include "qv/omt/vmx.hpp"

namespace {

using qv::records::ReplayQuality;

// Times the codec in each direction on one synthetic NV12 picture with a brightness ramp and some
// fine variation, so it is not a flat field. Both benchmarks get their codec from a shared helper
// and return early when it gives none. Encoding repeats on the same planes; decoding first makes
// one compressed frame and then unpacks it over and over.
struct Picture {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(1920 * 1080);
  // NV12 halves the colour in both directions and interleaves it: 960 pairs × 2 bytes × 540 lines.
  std::vector<std::uint8_t> uv = std::vector<std::uint8_t>(1920 * 540);
  Picture() {
    for (std::size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<std::uint8_t>(16 + (i % 1920) * 200 / 1920 + (i * 7 % 13));
    for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>(100 + i % 50);
  }
};

// A 1080p codec of the quality the argument names; none (the benchmark skipped) when it fails.
std::optional<qv::omt::vmx::Codec> codec_for(benchmark::State& state) {
  qv::omt::testing::standin_env();
  auto codec = qv::omt::vmx::Codec::create(1920, 1080, static_cast<ReplayQuality>(state.range(0)));
  if (!codec) {
    state.SkipWithError(codec.error().c_str());
    return std::nullopt;
  }
  return std::move(*codec);
}

void BM_Encode1080(benchmark::State& state) {
  auto codec = codec_for(state);
  if (!codec) return;
  Picture p;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto f = codec->encode({p.y.data(), p.y.size(), 1920}, {p.uv.data(), p.uv.size(), 1920});
    if (!f) {
      state.SkipWithError(f.error().c_str());
      break;
    }
    // Keeps the size of the last encoded frame for the counter, which counts 1000 bytes to the kB.
    bytes = f->size();
  }
  state.counters["frame_kB"] = static_cast<double>(bytes) / 1000.0;
}

void BM_Decode1080(benchmark::State& state) {
  auto codec = codec_for(state);
  if (!codec) return;
  Picture p;
  // Encoded once before the loop, so the result holds decoding time alone.
  auto f = codec->encode({p.y.data(), p.y.size(), 1920}, {p.uv.data(), p.uv.size(), 1920});
  if (!f) {
    state.SkipWithError(f.error().c_str());
    return;
  }
  const std::vector<std::uint8_t> frame(f->begin(), f->end());
  // UYVY output needs 1920 × 2 = 3840 bytes per line, which is also the stride passed to decode.
  std::vector<std::uint8_t> out(3840 * 1080);
  for (auto _ : state) {
    auto r = codec->decode(frame, out.data(), out.size(), 3840);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
}

// 0 Standard, 1 High.
BENCHMARK(BM_Encode1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
