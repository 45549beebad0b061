// calculate_timestamp per frame in the filtering modes, and the drift filter's worst case: the
// minimum leaving a full window on every frame, which costs a pass over 512 entries.
#include <benchmark/benchmark.h>

#include "qv/ndi/abi.hpp"
#include "qv/ndi/timestamp.hpp"

namespace {

using namespace qv::ndi;

void BM_CalculateTimestamp(benchmark::State& state) {
  gst_init(nullptr, nullptr);
  GstElement* element = gst_element_factory_make("fakesrc", nullptr);
  TimestampState s;
  s.mode = TimestampMode(state.range(0));
  const uint64_t period = 20'000'000;
  uint64_t i = 0;
  for (auto _ : state) {
    ++i;
    // A little jitter so the minimum moves now and then.
    const uint64_t local = 1'000'000'000 + i * period + (i * 7919 % 13) * 10'000;
    auto r = calculate_timestamp(element, s, kKindVideo, int64_t(i * period / 100),
                                 int64_t(i * period / 100), period, local, local);
    benchmark::DoNotOptimize(r);
  }
  gst_object_unref(element);
}
BENCHMARK(BM_CalculateTimestamp)->Arg(0)->Arg(1)->Arg(2)->Arg(5);

void BM_WindowRescan(benchmark::State& state) {
  // Delays that rise frame by frame (a sawtooth, to stay near the skew): once the window is
  // full, the oldest entry holds the minimum, so nearly every frame rescans the window.
  Observations o;
  const uint64_t period = 3'333'333;
  o.process(nullptr, 0, 1'000'000'000, 0);
  uint64_t i = 0;
  auto delay = [](uint64_t n) { return int64_t(n % 4096) * 100; };
  for (; o.filling; ++i) o.process(nullptr, i * period, 1'000'000'000 + i * period + delay(i), 0);
  for (auto _ : state) {
    ++i;
    auto r = o.process(nullptr, i * period, 1'000'000'000 + i * period + delay(i), 0);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WindowRescan);

}  // namespace
