// The unsaved test's work every second (a snapshot of 100 inputs and its comparison text), and
// opening a 50-input production, on a headless engine.
#include <benchmark/benchmark.h>

#include "core/app.hpp"
#include "core/show.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/test_support/files.hpp"

namespace {

using namespace qv;

// Rig joins a real engine, started without a graphics adapter or sound at 320 x 180, to a full app
// whose files live in a temporary directory. Both cases act on the app through the functions in
// ui::show, one reading its state into text and the other applying a production to it.
struct Rig {
  Rig() {
    auto config = engine::EngineConfig{};
    config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
    config.format = {320, 180, {25, 1}, false, std::nullopt};
    engine = *engine::Engine::start(std::nullopt, config, audio::starter());
    ui::AppDeps deps;
    deps.engine = ui::engine_port(*engine);
    deps.sender = std::make_shared<ui::MessageQueue>();
    deps.config_dir = dir.path();
    deps.syscheck = {};
    deps.services.files = ui::show::production_files({dir / "state", {}});
    app.emplace(ui::App::make(std::move(deps)));
  }
  // Members are destroyed in reverse order: the app goes first, then the engine it uses, and the
  // directory last, so keep this order.
  test_support::TempDir dir{"bench-production"};
  std::optional<engine::Engine> engine;
  std::optional<ui::App> app;
};

void BM_SnapshotAndComparisonText100(benchmark::State& state) {
  Rig rig;
  // Every tenth input is a composite, which makes 10 of the 100.
  for (int i = 0; i < 100; ++i) (void)rig.app->add_input(i % 10 == 0 ? "composite" : "syn:bars");
  for (auto _ : state) {
    auto text = ui::show::snapshot(*rig.app).write();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnapshotAndComparisonText100)->Unit(benchmark::kMillisecond);

void BM_Apply50(benchmark::State& state) {
  Rig rig;
  records::Production p;
  p.settings.format = {320, 180, {25, 1}, false, std::nullopt};
  for (int i = 0; i < 50; ++i) {
    records::SavedInput si;
    si.spec = i % 10 == 0 ? "composite" : "syn:bars";
    si.name = "Input " + std::to_string(i);
    p.inputs.push_back(si);
  }
  // The first pass applies to a new app; later ones to the app as the previous pass left it.
  for (auto _ : state) ui::show::apply(*rig.app, p, ui::show::Origin::Own);
}
BENCHMARK(BM_Apply50)->Unit(benchmark::kMillisecond);

}  // namespace
