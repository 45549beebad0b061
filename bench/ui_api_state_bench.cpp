// The control API's state object as each refresh builds it, and the comparison that keeps an
// unchanged one from being handed over again.
#include <benchmark/benchmark.h>

#include "core/api_state.hpp"
#include "support/fake_engine.hpp"

namespace {

using namespace qv;

// 20 outputs, 20 scripts, 20 rules and 10 lights over 20 inputs.
void fill(ui::App& app) {
  for (int i = 0; i < 20; ++i) {
    ui::OutputEntry o;
    // Ids start at 1 and match the number in the name: i = 0 gives id 1, "Output 1".
    o.id = static_cast<std::uint64_t>(i + 1);
    o.name = "Output " + std::to_string(i + 1);
    o.config.kind = records::output_kind::Rtmp{"rtmp://live.example/app/key-" + std::to_string(i)};
    app.outputs.push_back(std::move(o));
    records::ScriptDef s;
    s.name = "Script " + std::to_string(i + 1);
    s.triggers = {records::trigger::OnAir{true}};
    app.carried.scripts.push_back(std::move(s));
    records::RuleDef r;
    r.name = "Rule " + std::to_string(i + 1);
    // The targets cycle through "#1" to "#5", so four rules share each one; i = 7 gives 7 % 5 + 1,
    // "#3".
    r.when = records::trigger::Program{"#" + std::to_string(i % 5 + 1)};
    r.actions = {{"cut", 0}};
    app.carried.triggers.push_back(std::move(r));
  }
  for (int i = 0; i < 10; ++i)
    app.show_settings.lights.push_back(
        {"Light " + std::to_string(i), records::LightColour::Red, records::LightSource::Manual});
  app.show_settings.clocks.segments = {{"Open", 60}, {"News", 600}, {"Close", std::nullopt}};
}

// The inputs are added and refreshed into the app before fill, and all of it happens once, so only
// the building of the state object is timed.
void BM_BuildPerTick(benchmark::State& state) {
  ui::testing::AppFixture f;
  for (int i = 0; i < 20; ++i) (void)f.engine->add_input("syn:bars");
  f.app.refresh();
  fill(f.app);
  for (auto _ : state) {
    auto s = ui::api_state::build(f.app);
    benchmark::DoNotOptimize(s.outputs.data());
  }
}
BENCHMARK(BM_BuildPerTick)->Unit(benchmark::kMicrosecond);

// Times the comparison at its fullest: two equal states offer no early difference to stop at, so
// the records have to be compared to the end.
void BM_CompareEqualRecords(benchmark::State& state) {
  ui::testing::AppFixture f;
  for (int i = 0; i < 20; ++i) (void)f.engine->add_input("syn:bars");
  f.app.refresh();
  fill(f.app);
  auto a = ui::api_state::build(f.app);
  // A copy is equal by value but a separate object, so the strings and lists in it have their own
  // storage to compare.
  auto b = a;
  for (auto _ : state) {
    bool same = a == b;
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_CompareEqualRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
