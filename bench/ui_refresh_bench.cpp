// One App::refresh with 50 inputs that do not change: the work done before every GUI frame.
#include <benchmark/benchmark.h>

#include "support/fake_engine.hpp"

namespace {

void BM_RefreshFiftyInputs(benchmark::State& state) {
  qv::ui::testing::AppFixture f;
  for (int i = 0; i < 50; ++i) (void)f.engine->add_input("syn:bars");
  f.app.refresh();
  for (auto _ : state) {
    f.app.refresh();
    benchmark::DoNotOptimize(f.app.inputs.data());
  }
  state.counters["inputs"] = static_cast<double>(f.app.inputs.size());
}
BENCHMARK(BM_RefreshFiftyInputs)->Unit(benchmark::kMicrosecond);

}  // namespace
