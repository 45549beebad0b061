// Script costs: the time from a job's start to its script's first request of the switcher (Lua
// in process, Python in a fresh child), one qv.cmd round trip from each, and what the stop check
// adds to a tight Lua loop (the same loop in a bare interpreter without the hook).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <lua.hpp>
#include <mutex>

#include "qv/platform/process.hpp"
#include "qv/script/lua.hpp"
#include "qv/script/python.hpp"

namespace {

using namespace qv::script;
using Clock = std::chrono::steady_clock;

// Runs short scripts through the Lua and Python runners against a host that answers at once, so
// the times are the runners' own cost. StampHost notes when its first command arrives, and
// start_to_first_request takes the time from just before the run to that stamp. The round-trip
// benchmarks send many commands in one run to thin out the start-up cost, and the last two put the
// same Lua loop through lua::run and through a plain interpreter.
class StampHost final : public ScriptHost {
 public:
  std::expected<std::string, std::string> run(std::string_view) override {
    std::lock_guard lock(mutex_);
    // Only the first command is stamped and nothing resets it, so a host serves for one
    // measurement.
    if (!first_) first_ = Clock::now();
    return std::string("OK");
  }
  std::expected<qv::json::Value, std::string> state() override { return qv::json::Value(); }
  std::expected<qv::json::Value, std::string> tally() override { return qv::json::Value(); }
  Clock::time_point first() {
    std::lock_guard lock(mutex_);
    // If no command ever came, the present time stands in, and the interval then covers the whole
    // run.
    return first_.value_or(Clock::now());
  }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> first_;
};

// Every context gets fresh variables, a fresh log and a stop flag that starts false. No benchmark
// here sets the flag, so scripts run to their end.
JobContext context(std::shared_ptr<ScriptHost> host) {
  return JobContext{"Bench", std::move(host), std::make_shared<ScriptVars>(),
                    std::make_shared<std::atomic<bool>>(false), std::make_shared<ScriptLog>()};
}

template <class Run>
void start_to_first_request(benchmark::State& state, Run run) {
  for (auto _ : state) {
    // A new host for each iteration, as an old one would still hold the stamp of the first run.
    auto host = std::make_shared<StampHost>();
    auto ctx = context(host);
    const auto start = Clock::now();
    auto r = run("qv.cmd('CUT')", ctx);
    if (!r) state.SkipWithError(r.error().c_str());
    // Ends at the stamp and not at the runner's return, so the script's finish and clean-up aren't
    // counted.
    state.SetIterationTime(std::chrono::duration<double>(host->first() - start).count());
  }
}

void BM_LuaStartToFirstRequest(benchmark::State& state) {
  start_to_first_request(state, [](const std::string& src, const JobContext& ctx) {
    return lua::run(src, ScriptEvent::manual(""), ctx);
  });
}
BENCHMARK(BM_LuaStartToFirstRequest)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PythonStartToFirstRequest(benchmark::State& state) {
  // Looked up once, outside the timed part.
  const auto python = qv::platform::python();
  start_to_first_request(state, [&](const std::string& src, const JobContext& ctx) {
    return python::run_with(python, src, ScriptEvent::manual(""), ctx);
  });
}
BENCHMARK(BM_PythonStartToFirstRequest)->UseManualTime()->Unit(benchmark::kMillisecond);

// Enough calls to make the start-up small per item: a 50 ms start spread over 5000 calls adds 10
// µs to each.
constexpr int kCalls = 5000;

void BM_LuaCmdRoundTrip(benchmark::State& state) {
  auto ctx = context(std::make_shared<StampHost>());
  for (auto _ : state) {
    auto r = lua::run("for i = 1, " + std::to_string(kCalls) + " do qv.cmd('CUT') end",
                      ScriptEvent::manual(""), ctx);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_LuaCmdRoundTrip)->Unit(benchmark::kMillisecond);

void BM_PythonCmdRoundTrip(benchmark::State& state) {
  const auto python = qv::platform::python();
  auto ctx = context(std::make_shared<StampHost>());
  for (auto _ : state) {
    // The newline and four spaces make the call the body of the Python loop.
    auto r = python::run_with(python,
                              "for i in range(" + std::to_string(kCalls) + "):\n    qv.cmd('CUT')",
                              ScriptEvent::manual(""), ctx);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_PythonCmdRoundTrip)->Unit(benchmark::kMillisecond);

// Both loop benchmarks must run this same text, since the gap between their times is the figure
// wanted. The sum, about 2 * 10^14, fits Lua's 64-bit integers.
constexpr const char* kTightLoop = "local n = 0 for i = 1, 20000000 do n = n + i end";

void BM_LuaTightLoopWithStopCheck(benchmark::State& state) {
  auto ctx = context(std::make_shared<StampHost>());
  for (auto _ : state) {
    auto r = lua::run(kTightLoop, ScriptEvent::manual(""), ctx);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_LuaTightLoopWithStopCheck)->Unit(benchmark::kMillisecond);

void BM_LuaTightLoopBare(benchmark::State& state) {
  for (auto _ : state) {
    // No libraries are opened, as the loop calls none. Making and closing the state are timed too,
    // but count for little beside 20 million turns.
    lua_State* L = luaL_newstate();
    if (luaL_dostring(L, kTightLoop) != LUA_OK) state.SkipWithError("the loop failed");
    lua_close(L);
  }
}
BENCHMARK(BM_LuaTightLoopBare)->Unit(benchmark::kMillisecond);

}  // namespace
