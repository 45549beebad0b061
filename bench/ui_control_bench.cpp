// Control surfaces on the GUI thread: one control movement through dispatch, binding and the
// command text runner with a 200-binding map; matching a stored command against both action
// catalogues; and the Control surfaces page's view of that map.
#include <benchmark/benchmark.h>

#include "panels/automation/action_catalogue.hpp"
#include "panels/automation/control_ui.hpp"
#include "support/fake_engine.hpp"

namespace {

using namespace qv;
namespace rc = records::control;

std::vector<records::Binding> big_map() {
  std::vector<records::Binding> map;
  for (std::uint8_t n = 0; n < 200; ++n) {
    records::Binding b;
    b.control = rc::Note{"Pads", std::uint8_t(1 + n / 100), std::uint8_t(n % 100)};
    b.action = records::action::Press{n == 42 ? "CUT" : "PREVIEW #1"};
    b.feedback = records::Feedback{records::condition::Program{"#1"}, 127, 0, 127};
    map.push_back(std::move(b));
  }
  return map;
}

void BM_ControlEventThroughBindings(benchmark::State& state) {
  ui::testing::AppFixture f;
  f.app.config.control.bindings = big_map();
  const records::Control pressed = rc::Note{"Pads", 1, 42};
  float v = 0.0f;
  for (auto _ : state) {
    v = v > 0.5f ? 0.0f : 1.0f;  // a press every second event
    f.app.update(ui::msg::ControlSurfaceMoved{pressed, v});
    if (f.engine->commands.size() > 1000) f.engine->commands.clear();
  }
  state.counters["bindings"] = 200;
}
BENCHMARK(BM_ControlEventThroughBindings)->Unit(benchmark::kMicrosecond);

void BM_PickForCommand(benchmark::State& state) {
  namespace ca = ui::control_actions;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ca::pick_for_command(ca::press_actions(), "REPLAY EXPORT 3 PRORES", std::nullopt));
    benchmark::DoNotOptimize(
        ca::pick_for_command(ca::analog_actions(), "PROMPT SPEED {v}", ca::Range{0.0f, -300.0f}));
  }
}
BENCHMARK(BM_PickForCommand)->Unit(benchmark::kMicrosecond);

void BM_ControlSurfacesPage(benchmark::State& state) {
  ui::testing::AppFixture f;
  f.app.config.control.bindings = big_map();
  for (auto _ : state) {
    auto view = ui::control_ui::settings_view(
        {f.app.automation, f.app.config.control.bindings, f.app.services.control_hub.get(),
         f.app.inputs, f.app.outputs},
        ui::MapScope::Workstation);
    benchmark::DoNotOptimize(view.cards.data());
  }
  state.counters["cards"] = 200;
}
BENCHMARK(BM_ControlSurfacesPage)->Unit(benchmark::kMillisecond);

}  // namespace
