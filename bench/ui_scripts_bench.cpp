// The SCRIPTS dialog's view of 50 scripts and a log of 80 lines, as every frame builds it from
// the script runner while the dialog is open.
#include <benchmark/benchmark.h>

#include "panels/automation/script_service.hpp"
#include "panels/automation/scripts_ui.hpp"
#include "qv/script/runner.hpp"
#include "support/fake_engine.hpp"

namespace {

using namespace qv;

// Lets the script and rule runners start without a switcher behind them: run answers "OK" whatever
// the command, and both queries succeed with a default value, so no call takes the error path.
class NoHost final : public script::ScriptHost {
 public:
  std::expected<std::string, std::string> run(std::string_view) override { return "OK"; }
  std::expected<json::Value, std::string> state() override { return json::Value{}; }
  std::expected<json::Value, std::string> tally() override { return json::Value{}; }
};

// Builds the dialog's view repeatedly from a runner filled once before the loop, so that storing
// scripts and appending log lines stay out of the timing.
void BM_ScriptsView(benchmark::State& state) {
  ui::testing::AppFixture f;
  auto host = std::make_shared<NoHost>();
  auto scripts = script::Scripts::start(host);
  // Rules write to the log that the scripts own, so both services feed one list.
  auto rules = script::Rules::start(host, scripts.shared_log());
  f.app.services.scripts = std::make_shared<ui::ScriptService>(scripts, rules);
  for (int i = 0; i < 50; ++i) {
    records::ScriptDef d;
    d.name = "Script " + std::to_string(i + 1);
    d.source = std::string(ui::scripts_ui::kLuaExample);
    d.triggers = {records::trigger::Every{30}, records::trigger::SuperOn{2}};
    scripts.put(d.name, d);
  }
  // The lines carry the name of a script stored above (i = 6); i % 9 == 0 sets the flag on nine of
  // them, 0 to 72.
  for (int i = 0; i < 80; ++i)
    scripts.shared_log()->append("Script 7", "line " + std::to_string(i), i % 9 == 0);
  // Selects the script that the log lines belong to, before the loop reads v.side->log.
  f.app.update(ui::msg::Scripts{ui::scripts_msg::Select{"Script 7"}});
  std::size_t rows = 0;
  for (auto _ : state) {
    auto v =
        ui::scripts_ui::view(f.app.automation.scripts, ui::rules_ui::scripts_of(f.app.services),
                             f.app.inputs, f.app.config.allow_python);
    rows += v.rows.size() + v.side->log.size();
    benchmark::DoNotOptimize(v);
  }
  // Fixed labels that repeat the workload sizes set above; change them together with the two fill
  // loops.
  state.counters["scripts"] = 50;
  state.counters["log_lines"] = 80;
  benchmark::DoNotOptimize(rows);
}
BENCHMARK(BM_ScriptsView)->Unit(benchmark::kMicrosecond);

}  // namespace
