// The routing matrix with 64 strips and 20 buses (half of them mix-minuses): the dialog's model
// as each frame builds it, and one mix-minus cell press carried out (the whole list rewritten).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "panels/audio/audio_buses.hpp"
#include "support/fake_engine.hpp"

namespace {

using namespace qv::ui;

// Matrix sets up the 64 strips and 20 buses once, outside the timed loops, and both cases read the
// state it leaves in its fixture. The view case builds the model again from unchanged state. The
// press case sends a message through update and flips its value on every pass.
struct Matrix {
  Matrix() {
    for (int i = 0; i < 64; ++i) ids.push_back(*f.engine->add_input(fmt::format("syn:bars:{}", i)));
    f.app.refresh();
    f.app.mixer.emplace();
    for (std::size_t b = 0; b < 20; ++b) {
      qv::common::BusDef bus;
      bus.name = fmt::format("Bus {}", b + 1);
      // Odd b makes a mix-minus, so ten of the 20 buses are of that kind. The last one, b = 19,
      // reads ids[20], well inside the 64 ids.
      if (b % 2) bus.kind = qv::common::bus_kind::MixMinus{{ids[b]}, {ids[b + 1]}};
      f.app.mixer->buses.push_back(bus);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto& s = f.app.mixer->strips.emplace_back();
      s.id = ids[i];
      s.name = fmt::format("Input {}", i + 1);
      s.settings.master = i % 3 != 0;
      // Sends wrap round the buses: strips 0, 20, 40 and 60 all feed bus 0.
      s.settings.sends[i % 20] = 1.0f;
    }
    f.app.update(msg::OpenModal{Modal::Routing, 0});
  }
  testing::AppFixture f;
  std::vector<std::uint64_t> ids;
};

void BM_RoutingMatrix64x20(benchmark::State& state) {
  Matrix m;
  for (auto _ : state) {
    auto v =
        audio_buses::view({m.f.app.audio, m.f.app.mixer, m.f.app.inputs, m.f.app.engine.get()});
    benchmark::DoNotOptimize(v.rows.data());
  }
}
BENCHMARK(BM_RoutingMatrix64x20)->Unit(benchmark::kMicrosecond);

void BM_MixMinusPress64x20(benchmark::State& state) {
  Matrix m;
  bool in = false;
  for (auto _ : state) {
    audio_buses::update(m.f.app.panel_context(), buses_msg::MixMinus{m.ids[7], 19, in});
    in = !in;
    // The fake engine records its commands, so clearing them keeps the list from growing with the
    // iteration count.
    m.f.engine->commands.clear();
  }
}
BENCHMARK(BM_MixMinusPress64x20)->Unit(benchmark::kMicrosecond);

}  // namespace
