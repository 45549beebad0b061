// The control API service on a headless engine: the state document of 32 inputs (aim: under
// 2 ms), CUT through the whole road, and the state push bodies compared for 10 subscribers, as
// the transports do on every 40 ms tick.
#include <benchmark/benchmark.h>

#include "qv/api/reports.hpp"
#include "support/api_fixture.hpp"

namespace {

using namespace qv::api;

std::unique_ptr<test::Rig> rig_with_inputs(int n) {
  auto rig = test::make_rig();
  for (int i = 0; i < n; ++i) rig->add_camera("Camera " + std::to_string(i + 1));
  return rig;
}

void BM_State32Inputs(benchmark::State& state) {
  auto rig = rig_with_inputs(32);
  for (auto _ : state) {
    auto doc = rig->api->state();
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_State32Inputs)->Unit(benchmark::kMicrosecond);

void BM_RunLineCut(benchmark::State& state) {
  auto rig = rig_with_inputs(8);
  for (auto _ : state) {
    auto r = rig->api->run_line("CUT", test::admin);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunLineCut)->Unit(benchmark::kMicrosecond);

// One state document reduced once, compared with what each of 10 subscribers last got.
void BM_StatePushTick10Subscribers(benchmark::State& state) {
  auto rig = rig_with_inputs(32);
  std::vector<qv::json::Value> last(10);
  for (auto _ : state) {
    auto doc = rig->api->state();
    auto body = state_for_push(*doc);
    int sent = 0;
    for (auto& l : last)
      if (!(l == body)) {
        l = body;
        ++sent;
      }
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_StatePushTick10Subscribers)->Unit(benchmark::kMicrosecond);

}  // namespace
