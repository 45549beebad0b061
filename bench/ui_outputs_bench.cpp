// How long START and STOP hold the GUI thread for a recording, an SRT listener and an ST 2110
// sender on the test-pattern host; the equaliser graph; the OUTPUTS panel's model with 32
// outputs; the NMOS sender list on a tick where nothing changed, with 16 ST 2110 outputs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <thread>

#include "core/app.hpp"
#include "panels/kit/drawings.hpp"
#include "panels/nmos/nmos_ui.hpp"
#include "panels/outputs/router.hpp"
#include "qv/common/labs.hpp"
#include "qv/outputs/test_host.hpp"
#include "support/fake_engine.hpp"

namespace {

using namespace std::chrono_literals;
namespace ok = qv::records::output_kind;
namespace router = qv::ui::router;

// Rig is an app on the fake engine whose output host is replaced by a test-pattern one, so that
// outputs can really start. The recording, SRT and ST 2110 cases differ only in the kind they
// make; start_stop takes each output through add, start, a few frames, removal and drain, and the
// benchmark's argument picks which half is on the clock. The panel and NMOS cases add outputs
// without starting them and time the models built from the list.
struct Rig : qv::ui::testing::AppFixture {
  Rig() {
    app.services.output_host = std::make_shared<qv::outputs::TestPatternHost>(
        qv::common::VideoFormat{1280, 720, {25, 1}, false, std::nullopt});
  }
  std::uint64_t add(qv::records::OutputKind kind) {
    qv::ui::OutputEntry e;
    // Ids start at 1 and the entry goes to the end of the list, which is why start_stop can find
    // the output it has just added with back().
    e.id = ++app.next_output_id;
    e.name = fmt::format("Out {}", e.id);
    e.config.kind = std::move(kind);
    app.outputs.push_back(std::move(e));
    return app.next_output_id;
  }
  // Waits until the count of outputs still finishing is zero, polling every millisecond. It has no
  // time limit.
  void drain() {
    while (app.outputs_panel.finishing->load() != 0) std::this_thread::sleep_for(1ms);
  }
};

// Times START (arg 0) or STOP (arg 1) alone; the other half runs untimed.
void start_stop(benchmark::State& state, const std::function<qv::records::OutputKind(int)>& kind) {
  Rig r;
  int n = 0;
  for (auto _ : state) {
    // The clock is running when an iteration begins, so it is paused here for the set-up and
    // resumed at the end for the next round. In between it runs for START with argument 0 or for
    // STOP with argument 1.
    state.PauseTiming();
    const auto id = r.add(kind(n++));
    if (state.range(0) == 0) state.ResumeTiming();
    router::start_output(r.app.outputs_slice(), r.app.panel_context(), id);
    if (state.range(0) == 0) state.PauseTiming();
    // A failed start is reported in the output's own entry, so it is checked before the wait for
    // frames.
    if (r.app.outputs.back().error) {
      state.SkipWithError(r.app.outputs.back().error->c_str());
      break;
    }
    // A few frames through before it stops, as in use.
    while (r.app.outputs.back().pipeline && r.app.outputs.back().pipeline->counters().frames < 3)
      std::this_thread::sleep_for(1ms);
    if (state.range(0) == 1) state.ResumeTiming();
    router::update(r.app.outputs_slice(), r.app.panel_context(), router::router_msg::Remove{id});
    if (state.range(0) == 1) state.PauseTiming();
    // Finishing is left out of the STOP time, since it goes on after the call has returned, and it
    // is over before the next output starts.
    r.drain();
    state.ResumeTiming();
  }
}

void BM_Record(benchmark::State& state) {
  qv::test_support::TempDir dir("bench-rec");
  // The directory is a local of this function and so outlives all the recordings. The counter
  // gives every start its own file: r0.mkv, r1.mkv and so on.
  start_stop(state, [&](int n) { return ok::Record{dir.path() / fmt::format("r{}.mkv", n)}; });
}
BENCHMARK(BM_Record)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_SrtListener(benchmark::State& state) {
  // A new port for every start, from 27000 upwards, so a listener does not depend on the previous
  // one's port being free again.
  start_stop(state,
             [](int n) { return ok::Srt{fmt::format("srt://:{}?mode=listener", 27000 + n)}; });
}
BENCHMARK(BM_SrtListener)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_St2110(benchmark::State& state) {
  // Switched on before the first start and not switched back, so it stays on for cases that run
  // later in this process.
  qv::common::labs::set_st2110(true);
  // Ports go up in steps of two, 15004, 15006 and so on, on the loopback interface.
  start_stop(state, [](int n) {
    return ok::St2110{fmt::format("239.10.1.1:{}", 15004 + 2 * n), std::nullopt, "lo"};
  });
}
BENCHMARK(BM_St2110)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_EqGraph201Points7Sections(benchmark::State& state) {
  qv::common::Dsp dsp;
  dsp.hpf = 80.0f;
  dsp.lpf = 16000.0f;
  // All bands are on with a gain other than zero, and both filters are set, so no section of the
  // curve is idle.
  for (auto& band : dsp.eq) {
    band.on = true;
    band.gain_db = 4.0f;
  }
  for (auto _ : state) {
    auto d = qv::ui::draw::eq_graph(400, 160, dsp);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_EqGraph201Points7Sections)->Unit(benchmark::kMicrosecond);

void BM_PanelModel32Outputs(benchmark::State& state) {
  Rig r;
  for (int i = 0; i < 8; ++i) (void)r.engine->add_input("syn:bars");
  r.app.refresh();
  for (int i = 0; i < 32; ++i) {
    if (i % 2)
      r.add(ok::Srt{fmt::format("srt://10.0.0.{}:9000", i)});
    else
      r.add(ok::Ndi{fmt::format("Cam {}", i)});
  }
  for (auto _ : state) {
    auto p = router::view(r.app.outputs_reads());
    benchmark::DoNotOptimize(p.cards.data());
  }
}
BENCHMARK(BM_PanelModel32Outputs)->Unit(benchmark::kMicrosecond);

void BM_NmosSenderListUnchanged(benchmark::State& state) {
  Rig r;
  for (int i = 0; i < 16; ++i)
    r.add(ok::St2110{fmt::format("239.0.0.{}:5004", i + 1), fmt::format("239.0.1.{}:5004", i + 1),
                     std::nullopt});
  // The run is put together by hand, with no node started, and holds just what sender_list needs
  // here.
  auto run = std::make_shared<qv::ui::nmos_ui::NmosRun>();
  run->share = std::make_shared<qv::ui::nmos_ui::Share>();
  run->started.receivers = 4;
  r.app.nmos.node = run;
  qv::ui::nmos_ui::sender_list(r.app.nmos, r.app.panel_context());  // the first publication
  for (auto _ : state) {
    qv::ui::nmos_ui::sender_list(r.app.nmos, r.app.panel_context());
    benchmark::DoNotOptimize(run->published.size());
  }
  // The 16 outputs must have given two senders each. Without this check, a list that came out
  // empty would pass as a very fast result.
  if (run->share->published.senders.size() != 32) state.SkipWithError("not 32 senders");
}
BENCHMARK(BM_NmosSenderListUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
