// The REPLAY tab's model for one frame: 8 recordings, 200 events, a reel of 50 and 6 exports,
// built from a snapshot as the view does on every frame.
#include <benchmark/benchmark.h>

#include "core/app.hpp"
#include "panels/replay/replay_tab.hpp"
#include "support/fake_engine.hpp"

namespace {

namespace ru = qv::ui::replay_ui;

// Times ru::build alone: the engine inputs, status, events, reel and export jobs are filled once
// before the loop, and each iteration builds a fresh tab from that same unchanged snapshot.
void BM_ReplayTabModel(benchmark::State& state) {
  qv::ui::testing::AppFixture f;
  ru::Snapshot s;
  s.grid = {0, {50, 1}};
  s.house = {50, 1};
  s.settings.buffer_minutes = 10;
  for (int i = 0; i < 8; ++i) {
    const auto id = *f.engine->add_input("syn:bars");
    qv::replay::AngleInfo a;
    a.input = id;
    a.bytes = 1'000'000'000;
    a.codec = qv::records::ReplayCodec::H264;
    s.status.angles.push_back(a);
  }
  // Runs after the eight inputs are added, because build is later handed f.app.inputs along with
  // the snapshot.
  f.app.refresh();
  s.status.angle = s.status.angles[2].input;
  s.status.oldest = 1000;
  s.status.newest = 31000;
  s.status.frame = 20000;
  s.status.live = false;
  s.status.event = 150;
  // Same span as event 100 below: 100 * 150 = 15000, plus 100 gives 15100.
  s.status.window = qv::replay::ChannelStatus::Window{15000, 15100};
  // Ids start at 1 and id % 8 spreads the events evenly, 25 to an angle; event 8 wraps to angle 0.
  for (std::uint64_t id = 1; id <= 200; ++id)
    s.events.push_back({s.status.angles[id % 8].input, "Event " + std::to_string(id), id, id * 150,
                        id * 150 + 100});
  // Reel entries are event ids 4, 8, up to 200, so each one names an event made above.
  for (std::uint64_t id = 1; id <= 50; ++id) s.reel.push_back(id * 4);
  for (std::uint64_t id = 1; id <= 6; ++id) {
    qv::replay::ExportJobState j;
    j.id = id;
    j.path = "/exports/Event " + std::to_string(id) + ".mxf";
    j.format = qv::replay::ExportFormat::DnxhrHq;
    j.state = qv::replay::export_state::Running{};
    j.frames = 10 * id;
    j.total = 100;
    s.jobs.push_back(j);
  }
  for (auto _ : state) {
    auto tab = ru::build(
        {f.app.replay, f.app.inputs, f.app.services, f.app.engine.get(), f.app.config.replay}, s);
    benchmark::DoNotOptimize(tab);
  }
}
BENCHMARK(BM_ReplayTabModel);

}  // namespace
