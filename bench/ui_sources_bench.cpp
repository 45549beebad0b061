// The add-source dialog's model with 200 discovered sources and 100 inputs, regrouping the
// engine order by category with 100 inputs, and listing a sets folder of 20 virtual sets.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>

#include "panels/inputs/add_source_view.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/inputs/vset_ui.hpp"
#include "support/fake_engine.hpp"

namespace {

void fill(qv::ui::testing::AppFixture& f) {
  for (int i = 0; i < 100; ++i) {
    const auto id = *f.engine->add_input(fmt::format("syn:bars:{}", i));
    if (i % 3)
      f.app.inputs_panel.input_categories[id] =
          f.app.inputs_panel.categories.at(std::size_t(i) % f.app.inputs_panel.categories.size());
  }
  for (int i = 0; i < 200; ++i)
    f.app.inputs_panel.devices.push_back({fmt::format("Source {}", i),
                                          i % 2 ? "Source/Network/OMT" : "Video/Source",
                                          fmt::format("device:{}", i)});
  f.app.refresh();
}

void BM_AddSourceModel(benchmark::State& state) {
  qv::ui::testing::AppFixture f;
  fill(f);
  f.app.update(qv::ui::msg::AddSource{qv::ui::add_source_msg::AddSourceOpen{}});
  f.app.update(qv::ui::msg::AddSource{
      qv::ui::add_source_msg::AddSourceChoose{qv::ui::AddSourceKind::LiveNetwork}});
  for (auto _ : state) {
    auto view = qv::ui::add_source::view_model(f.app.inputs_panel, f.app.inputs);
    benchmark::DoNotOptimize(view.items.data());
  }
}
BENCHMARK(BM_AddSourceModel)->Unit(benchmark::kMicrosecond);

void BM_GroupByCategory100(benchmark::State& state) {
  qv::ui::testing::AppFixture f;
  fill(f);
  for (auto _ : state) {
    // Move one input to the front so that every round has work to do.
    f.engine->reorder_inputs(f.engine->inputs().back()->id(), 0);
    qv::ui::inputs::group_by_category(f.app.inputs_panel, f.app.panel_context());
  }
}
BENCHMARK(BM_GroupByCategory100)->Unit(benchmark::kMicrosecond);

// Read anew on every call, as each kind pick and each drawn Virtual set page does.
void BM_ListSets20(benchmark::State& state) {
  qv::test_support::TempDir dir("bench-sets");
  for (int i = 0; i < 20; ++i) {
    const auto set = dir.path() / fmt::format("set-{:02}", i);
    std::filesystem::create_directories(set);
    std::ofstream(set / "set.json") << fmt::format(
        R"({{"name":"Set {}","description":"a studio","presenter_y":0.5,"presenter_scale":0.6}})",
        19 - i);
    std::ofstream(set / "background.png") << "png";
  }
  for (auto _ : state) {
    auto sets = qv::ui::vset_ui::list_sets_in(dir.path());
    if (sets.size() != 20) state.SkipWithError("not every set listed");
    benchmark::DoNotOptimize(sets.data());
  }
}
BENCHMARK(BM_ListSets20)->Unit(benchmark::kMicrosecond);

}  // namespace
