// The change fingerprint of a 100-input production, which the GUI takes once a second to tell
// unsaved changes, and the file text for comparison.

#include <benchmark/benchmark.h>

#include "qv/records/production.hpp"

namespace {

using namespace qv;

// Builds one fixed production in memory and times three passes over it: write(), to_json(), and
// Production::read on the text that to_json() gave. hundred_inputs feeds all three, so their times
// are for the same content, and each benchmark calls it before its timed loop. Changing what it
// fills in shifts every figure here.
records::Production hundred_inputs() {
  records::Production p;
  for (std::size_t i = 0; i < 100; ++i) {
    records::SavedInput in;
    in.spec = "rtsp://127.0.0.1/cam" + std::to_string(i);
    in.name = "Camera " + std::to_string(i + 1);
    in.uid = "uid" + std::to_string(100000000 + i);
    in.sync_delay_ms = 40.0f;
    in.category = "Cameras";
    // Inputs 0, 10 and so on to 90 get two layers, so ten composites in all. Input 90 draws on
    // inputs 91 and 92, and the modulo keeps any index within the 100.
    if (i % 10 == 0) {
      common::CompositeLayer a, b;
      a.source = common::bus_source::Input{(i + 1) % 100};
      b.source = common::bus_source::Input{(i + 2) % 100};
      b.transform.scale = 0.3f;
      in.layers = std::vector{a, b};
    }
    // Inputs 5, 25, 45, 65 and 85 get a camera with two presets. None of them is a multiple of
    // ten, so no input has both layers and PTZ.
    if (i % 20 == 5) {
      in.ptz = records::PtzConfig{};
      in.ptz->host = "127.0.0.1";
      in.ptz->presets = {{1, "Wide"}, {2, "Close"}};
    }
    p.inputs.push_back(std::move(in));
  }
  p.switcher.program = common::bus_source::Input{3};
  p.switcher.preview = common::bus_source::Input{4};
  p.multiviews = {common::Multiview{}, common::Multiview{}};
  for (int i = 0; i < 6; ++i) {
    records::SavedOutput out;
    out.name = "Out " + std::to_string(i);
    out.config.kind = records::output_kind::Srt{"srt://127.0.0.1:900" + std::to_string(i)};
    out.config.video_kbps = 8000;
    p.outputs.push_back(out);
  }
  p.control = records::ControlMap{};
  for (int i = 0; i < 16; ++i)
    p.control->bindings.push_back(
        {records::control::Note{"APC mini", 1, static_cast<std::uint8_t>(i)},
         records::action::Press{"preview " + std::to_string(i + 1)},
         records::Feedback{records::condition::Tally{std::to_string(i + 1)}, 3, 0, 5}, false, "",
         std::nullopt});
  return p;
}

void BM_Fingerprint100Inputs(benchmark::State& state) {
  const records::Production p = hundred_inputs();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = p.write();
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Fingerprint100Inputs)->Unit(benchmark::kMicrosecond);

void BM_FileText100Inputs(benchmark::State& state) {
  const records::Production p = hundred_inputs();
  for (auto _ : state) benchmark::DoNotOptimize(p.to_json());
}
BENCHMARK(BM_FileText100Inputs)->Unit(benchmark::kMicrosecond);

void BM_Read100Inputs(benchmark::State& state) {
  // The text is made once, ahead of the loop, so only the reading is timed.
  const std::string text = *hundred_inputs().to_json();
  for (auto _ : state) benchmark::DoNotOptimize(records::Production::read(text));
}
BENCHMARK(BM_Read100Inputs)->Unit(benchmark::kMicrosecond);

}  // namespace
