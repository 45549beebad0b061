// One App::refresh with nothing changed: the work done before every GUI frame. The second case
// has every step active: 50 inputs of which 4 are pages (two prompters, an HTML template, an
// OGraf graphic), a replay store, and 40 surface bindings with lights.
#include <benchmark/benchmark.h>

#include <fstream>

#include "support/fake_engine.hpp"

namespace {

using namespace qv;

void BM_RefreshFiftyInputs(benchmark::State& state) {
  ui::testing::AppFixture f;
  for (int i = 0; i < 50; ++i) (void)f.engine->add_input("syn:bars");
  f.app.refresh();
  for (auto _ : state) {
    f.app.refresh();
    benchmark::DoNotOptimize(f.app.inputs.data());
  }
  state.counters["inputs"] = static_cast<double>(f.app.inputs.size());
}
BENCHMARK(BM_RefreshFiftyInputs)->Unit(benchmark::kMicrosecond);

// Counts the feedback messages and sends nothing on, so the benchmark can report how many a
// refresh causes.
struct QuietHub final : ui::ControlHub {
  std::size_t sent = 0;
  void send_feedback(const records::Control&, std::uint8_t) override { ++sent; }
};

// Gives the same answers on every call, so replay never looks changed between two refreshes.
struct StillReplay final : ui::ReplayStore {
  ui::PlayerStatus player_status(std::size_t) const override { return {}; }
  std::vector<std::uint64_t> recorded_inputs() const override { return {1, 2, 3, 4}; }
};

void BM_RefreshEveryStep(benchmark::State& state) {
  ui::testing::AppFixture f;
  const auto page = f.dir.path() / "t.html";
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the input that names it is added.
  std::ofstream(page) << R"(<meta name="qv-title" content="Lower"><h1 data-qv-field="a">x</h1>)";
  const auto graphic = f.dir.path() / "g";
  // Needed first: opening a file for writing does not create its directory.
  std::filesystem::create_directories(graphic);
  std::ofstream(graphic / "g.ograf.json")
      << R"({"main":"x.js","schema":{"properties":{"t":{"type":"string"}}}})";
  std::ofstream(graphic / "x.js") << "export default class {}";
  // Holds the hooks for the whole run.
  std::vector<std::shared_ptr<ui::testing::RecordingHook>> hooks;
  hooks.push_back(f.engine->add_hooked("prompter:a", "prompter"));
  hooks.push_back(f.engine->add_hooked("prompter:b", "prompter"));
  hooks.push_back(f.engine->add_hooked("html:" + page.string(), "HTML page"));
  hooks.push_back(f.engine->add_hooked("ograf:" + graphic.string(), "OGraf"));
  // With the four pages above this makes 50 inputs.
  for (int i = 0; i < 46; ++i) (void)f.engine->add_input("syn:bars");
  auto hub = std::make_shared<QuietHub>();
  f.app.services.control_hub = hub;
  f.app.services.replay = std::make_shared<StillReplay>();
  f.app.show_settings.prompter.script = "# One\nfirst\n# Two\nsecond\n";
  namespace cond = records::condition;
  for (std::uint8_t i = 0; i < 40; ++i) {
    records::Binding b;
    b.control = records::control::Note{"pad", 1, i};
    // Odd i follows the tally of #2, #4, #6 or #8, and even i a super from 1, 3, 5, 7 or 9. For
    // example, i = 13 gives #6 and i = 14 gives super 5.
    b.feedback =
        records::Feedback{i % 2 ? records::Condition{cond::Tally{fmt::format("#{}", i % 8 + 1)}}
                                : records::Condition{cond::Super{i % 10u + 1}},
                          127, 0, 64};
    f.app.config.control.bindings.push_back(std::move(b));
  }
  f.app.refresh();
  for (auto _ : state) {
    f.app.refresh();
    benchmark::DoNotOptimize(f.app.inputs.data());
  }
  state.counters["inputs"] = static_cast<double>(f.app.inputs.size());
  // kAvgIterations divides the total by the number of iterations. The count starts with the
  // refresh before the loop.
  state.counters["lights_per_refresh"] =
      benchmark::Counter(static_cast<double>(hub->sent), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshEveryStep)->Unit(benchmark::kMicrosecond);

}  // namespace
