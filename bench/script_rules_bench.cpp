// Rules::tick, called on every GUI refresh, with 100 rules: half Every, half At, none due.
#include <benchmark/benchmark.h>

#include "qv/script/rules.hpp"

namespace {

using namespace qv::script;

// Times one pass over a rule set that is built and handed over before the loop, so neither
// construction nor replace_all is measured. NoHost gives the rules a script host that answers at
// once with fixed success values, so no real command work can enter the figure.
class NoHost final : public ScriptHost {
 public:
  std::expected<std::string, std::string> run(std::string_view) override { return "OK"; }
  std::expected<qv::json::Value, std::string> state() override { return qv::json::Value{}; }
  std::expected<qv::json::Value, std::string> tally() override { return qv::json::Value{}; }
};

void BM_TickHundredRules(benchmark::State& state) {
  auto rules = Rules::start(std::make_shared<NoHost>(), std::make_shared<ScriptLog>());
  std::vector<qv::records::RuleDef> defs;
  for (int i = 0; i < 100; ++i) {
    qv::records::RuleDef d;
    d.name = "Rule " + std::to_string(i);
    // Odd i gives Every and even i gives At: rule 1 repeats on 3600, rule 2 waits for 03:17.
    if (i % 2)
      d.when = qv::records::trigger::Every{3600};
    else
      d.when = qv::records::trigger::At{"03:17"};
    d.actions = {{"CUT", 0}};
    defs.push_back(std::move(d));
  }
  rules.replace_all(std::move(defs));
  for (auto _ : state) rules.tick();
}
BENCHMARK(BM_TickHundredRules);

}  // namespace
