// media_now is on every hot path: render ticks, 5 ms audio blocks and every hand-off. It must stay
// cheap when many threads read it at once (one shared lock, no allocation).
#include <benchmark/benchmark.h>

#include "qv/common/time.hpp"

namespace {

void BM_media_now(benchmark::State& state) {
  (void)qv::common::time::media_now();  // make the timeline outside the timed loop
  for (auto _ : state) benchmark::DoNotOptimize(qv::common::time::media_now());
}
BENCHMARK(BM_media_now)->Threads(1)->Threads(8)->UseRealTime();

void BM_media_from_mono(benchmark::State& state) {
  const auto& tl = qv::common::time::timeline();
  std::uint64_t m = tl.mono_at_start();
  for (auto _ : state) benchmark::DoNotOptimize(tl.media_from_mono(m += 1000));
}
BENCHMARK(BM_media_from_mono)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
