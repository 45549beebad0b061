// The main view's work per frame with 32 inputs: the view models alone, the Qt widgets' sync
// when nothing changed, and the frame after one more input joined the strip.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "core/window_facts.hpp"
#include "panels/window/qt/main_view_widgets.hpp"
#include "support/fake_engine.hpp"

namespace {

// The cases split the main view's cost into its two halves: plain view models computed from the
// app, and Qt widgets synced to them. The model case needs no QApplication, while the widget cases
// call qt() before they build a widget, since Qt requires the application object first. Cases
// where an input joins rebuild their widgets in every iteration with the clock paused, because a
// sync changes the widget it is given.
QApplication& qt() {
  // These are static because QApplication keeps a reference to argc and uses argv for as long as
  // it lives.
  static int argc = 1;
  static char name[] = "ui_main_view_bench";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication app(argc, argv);
  return app;
}

void BM_ViewModels32(benchmark::State& state) {
  qv::ui::testing::AppFixture f;
  for (int i = 0; i < 32; ++i) (void)f.engine->add_input("syn:bars");
  f.app.refresh();
  namespace mv = qv::ui::main_view;
  for (auto _ : state) {
    auto take = mv::take_panel(mv::take_facts(f.app));
    auto buses = mv::bus_rows(f.app.engine_state, mv::bus_inputs(f.app),
                              f.app.inputs_panel.input_categories);
    auto status = mv::status_bar(mv::status_facts(f.app));
    auto inputs = mv::strip_inputs(f.app);
    // The identity list, 0 to 31, so no input is filtered out of the strip.
    std::vector<std::size_t> shown(inputs.size());
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
    auto strip = mv::strip(inputs, shown, f.engine->tally(), std::nullopt);
    benchmark::DoNotOptimize(strip.tiles.data());
    benchmark::DoNotOptimize(take.cells.data());
  }
}
BENCHMARK(BM_ViewModels32)->Unit(benchmark::kMicrosecond);

void BM_SyncMainView32(benchmark::State& state) {
  qt();
  qv::ui::testing::AppFixture f;
  for (int i = 0; i < 32; ++i) (void)f.engine->add_input("syn:bars");
  f.app.refresh();
  qv::ui::shell::MainViewArea area([](qv::ui::Message) {});
  // The first sync, which meets an area with nothing in it yet, runs before the loop, so the timed
  // ones find the state already shown.
  area.sync(f.app);
  for (auto _ : state) area.sync(f.app);
}
BENCHMARK(BM_SyncMainView32)->Unit(benchmark::kMicrosecond);

void BM_AddOneInputTo32(benchmark::State& state) {
  qt();
  for (auto _ : state) {
    state.PauseTiming();
    qv::ui::testing::AppFixture f;
    for (int i = 0; i < 32; ++i) (void)f.engine->add_input("syn:bars");
    f.app.refresh();
    qv::ui::shell::MainViewArea area([](qv::ui::Message) {});
    area.sync(f.app);
    (void)f.engine->add_input("syn:bars");
    // The new input is added and taken into the app while the clock is still paused; the timed
    // sync then finds 33 inputs where the area last saw 32.
    f.app.refresh();
    state.ResumeTiming();
    area.sync(f.app);
  }
}
BENCHMARK(BM_AddOneInputTo32)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The bus rows alone when one input joins: every row gains a button.
void BM_BusRowsAddOneTo32(benchmark::State& state) {
  qt();
  namespace mv = qv::ui::main_view;
  std::vector<mv::BusInput> inputs;
  // Ids run from 1 to 32, which leaves 33 free for the input that joins.
  for (std::uint64_t i = 1; i <= 32; ++i) inputs.push_back({i, "syn:bars"});
  qv::common::SwitcherState st;
  for (auto _ : state) {
    state.PauseTiming();
    qv::ui::shell::BusRowsWidget rows([](qv::ui::Message) {});
    rows.sync(mv::bus_rows(st, inputs, {}));
    auto more = inputs;
    more.push_back({33, "syn:bars"});
    // The next model is computed before the clock resumes, so the cost of bus_rows stays out of
    // the widget's figure.
    const auto next = mv::bus_rows(st, more, {});
    state.ResumeTiming();
    rows.sync(next);
  }
}
BENCHMARK(BM_BusRowsAddOneTo32)->Unit(benchmark::kMicrosecond);

}  // namespace
