// Parse time of one command line against a production of 100 inputs. Input references are
// resolved by a linear walk, so the lines that name the last inputs show the worst case.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qv/api/text.hpp"

namespace {

using namespace qv::api;

// Input i gets the number 1000 + i, the id "ID" followed by 100000 + i, and the name "Camera i"; i
// = 100 gives 1100, "ID100100" and "Camera 100". The lines in the benchmarks below spell out these
// ids and names, so change both together.
ParseContext hundred_inputs() {
  ParseContext ctx;
  for (int i = 1; i <= 100; ++i)
    ctx.inputs.push_back(InputEntry{static_cast<std::uint64_t>(1000 + i),
                                    "ID" + std::to_string(100000 + i),
                                    "Camera " + std::to_string(i),
                                    "v4l2:/dev/video0",
                                    {}});
  ctx.bus_names = {"Aux 1", "Aux 2", "Stream"};
  return ctx;
}

// Builds the context once, outside the timed loop. One iteration parses the whole list, so the
// time per iteration grows with its length and only items/s compares between benchmarks. Results
// are not checked: a line that stops parsing is still timed, as a refusal.
void parse_lines(benchmark::State& state, std::vector<std::string> lines) {
  const ParseContext ctx = hundred_inputs();
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto r = text::parse_command(line, ctx);
      benchmark::DoNotOptimize(r);
      ++parsed;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));  // items/s = lines per second
}

void BM_ParseSimple(benchmark::State& state) {
  parse_lines(state, {"CUT", "AUTO", "FTB", "TBAR 0.50", "SUPER 1 TOGGLE", "ONAIR toggle"});
}
// The second line is quoted and in lower case, unlike the stored "Camera 99".
void BM_ParseInputByName(benchmark::State& state) {
  parse_lines(state, {"PREVIEW Camera 100", "PROGRAM \"camera 99\"", "GAIN Camera 98 -6"});
}
void BM_ParseInputById(benchmark::State& state) {
  parse_lines(state, {"PREVIEW ID100100", "MUTE ID100099 toggle", "KEY ID100098 green 0.2"});
}
void BM_ParseInputByNumber(benchmark::State& state) {
  parse_lines(state, {"PREVIEW #100", "PROGRAM 99", "PTZ #97 MOVE 0.6 0"});
}
void BM_ParseMixed(benchmark::State& state) {
  parse_lines(state,
              {"REPLAY A LAST 10", "EQ #50 2 1000 3 1.5 peak", "SEND #10 Stream on",
               "OUTPUT program ~/Videos/recording.mkv", "CLOCK Segment 1 PLAN 5:00",
               "LIST #5 SELECT 2 IN 1.5 OUT 10", "COMPOSITE #3 LAYER 1 PIP tr", "LIGHT on air on"});
}
// "Camera 101" is one past the last name that hundred_inputs makes, so no input matches it.
void BM_ParseErrors(benchmark::State& state) {
  parse_lines(state, {"JUMP", "PREVIEW Camera 101", "SUPER 11 ON", "TBAR high"});
}

BENCHMARK(BM_ParseSimple);
BENCHMARK(BM_ParseInputByName);
BENCHMARK(BM_ParseInputById);
BENCHMARK(BM_ParseInputByNumber);
BENCHMARK(BM_ParseMixed);
BENCHMARK(BM_ParseErrors);

}  // namespace
