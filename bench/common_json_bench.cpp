// Reading and writing a saved document of about 2 MB (1100 switcher states): straight from text,
// through a parsed tree, and both writers.

#include <benchmark/benchmark.h>

#include "qv/test_support/json_records.hpp"

namespace {

using namespace qv;
using namespace qv::json_test;

// Each field is derived from the index, so the text is the same on every run while neighbouring
// states differ. State 550, for example, gets position 0.5 and a wipe flag of true, and state 551
// gets false. Position stays below 1, because the last index is 1099.
std::vector<SwitcherState> document() {
  std::vector<SwitcherState> states(1100);
  for (std::size_t i = 0; i < states.size(); ++i) {
    SwitcherState& s = states[i];
    s.program = bus::Input{i};
    s.transition = Transition{kind::Wipe{WipePattern::Circle, 0.694f, i % 2 == 0}, 25};
    s.position = static_cast<float>(i) / 1100.0f;
    // The supers vary by slot: the first gets 1.0 and true, the second 0.5 and false, the third
    // about 0.333 and false.
    for (std::size_t k = 0; k < s.supers.size(); ++k)
      s.supers[k] = Super{bus::Input{k}, 1.0f / static_cast<float>(k + 1), k % 3 == 0, 25};
  }
  return states;
}

// The text is built on the first call and kept for the life of the program. The read benchmarks
// call this before their timed loops, so writing the text is never part of what they measure.
const std::string& pretty_text() {
  static const std::string text = *json::to_pretty_text(document());
  return text;
}

void BM_FromText(benchmark::State& state) {
  const std::string& text = pretty_text();
  for (auto _ : state) {
    auto r = json::from_text<std::vector<SwitcherState>>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FromText)->Unit(benchmark::kMillisecond);

void BM_ValueFromText(benchmark::State& state) {
  const std::string& text = pretty_text();
  for (auto _ : state) {
    auto v = json::value_from_text(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValueFromText)->Unit(benchmark::kMillisecond);

void BM_FromValue(benchmark::State& state) {
  const std::string& text = pretty_text();
  // Parsing happens once, ahead of the loop, so only the conversion from tree to states is timed.
  auto v = json::value_from_text(text);
  for (auto _ : state) {
    auto r = json::from_value<std::vector<SwitcherState>>(*v);
    benchmark::DoNotOptimize(r);
  }
  // No text is read in this loop. The rate uses the size of the text the tree came from, which
  // puts it on the same scale as the two benchmarks that parse.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FromValue)->Unit(benchmark::kMillisecond);

void BM_ToPrettyText(benchmark::State& state) {
  auto doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t = json::to_pretty_text(doc);
    // The document does not change between iterations, so the last size holds for each of them and
    // can be multiplied by the iteration count below.
    bytes = t->size();
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToPrettyText)->Unit(benchmark::kMillisecond);

void BM_ToCompactText(benchmark::State& state) {
  auto doc = document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t = json::to_compact_text(doc);
    bytes = t->size();
    benchmark::DoNotOptimize(t);
  }
  // This rate counts compact bytes and the pretty writer's counts pretty bytes, so compare the two
  // by time per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ToCompactText)->Unit(benchmark::kMillisecond);

}  // namespace
