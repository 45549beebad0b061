// The PTZ tab's model per frame with 32 inputs, half of them with a camera and eight presets,
// one camera picked.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/app.hpp"
#include "panels/ptz/ptz_ui.hpp"
#include "support/fake_cameras.hpp"
#include "support/fake_engine.hpp"

namespace {

void BM_PtzView(benchmark::State& state) {
  qv::ui::testing::AppFixture f;
  auto cams = std::make_shared<qv::ui::testing::RecordingCameras>();
  f.app.services.ptz = cams;
  std::uint64_t first = 0;
  for (int i = 0; i < 32; ++i) {
    const auto id = *f.engine->add_input(i % 4 == 3 ? "shot:x:1" : "syn:bars");
    if (!first) first = id;
    if (i % 2 == 0) {
      qv::records::PtzConfig c;
      c.host = fmt::format("10.0.0.{}", i + 1);
      for (std::uint32_t s = 1; s <= 8; ++s) c.presets.push_back({s, fmt::format("Shot {}", s)});
      cams->configs[id] = c;
    }
  }
  f.app.refresh();
  f.app.update(qv::ui::msg::Ptz{qv::ui::ptz_ui::ptz_msg::Select{first}});
  for (auto _ : state) {
    auto v = qv::ui::ptz_ui::view(qv::ui::ptz_ui::reads(f.app));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PtzView)->Unit(benchmark::kMicrosecond);

}  // namespace
