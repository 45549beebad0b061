// The AUDIO tab's work per frame with 64 strips and 20 buses (the model alone, then the Qt
// widgets' sync when only the meters moved), the clock lines of one tick, the equaliser graph,
// and the effects editor's frame (its model and its dialog's sync with the response graph).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <cmath>
#include <cstdlib>

#include "core/app.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/audio/fx_ui.hpp"
#include "panels/audio/qt/audio_tab.hpp"
#include "panels/audio/qt/fx_dialog.hpp"
#include "panels/clocks/clock_strip.hpp"
#include "panels/clocks/clocks_ui.hpp"
#include "panels/kit/drawings.hpp"
#include "support/fake_engine.hpp"

namespace {

namespace ui = qv::ui;

QApplication& qt() {
  static int argc = 1;
  static char name[] = "ui_audio_bench";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication app(argc, argv);
  return app;
}

// 64 inputs with strips and signal, 20 buses.
void fill(ui::testing::AppFixture& f) {
  for (int i = 0; i < 64; ++i) (void)f.engine->add_input("syn:bars");
  f.app.refresh();
  f.app.mixer.emplace();
  for (int b = 0; b < 20; ++b) f.app.mixer->buses.push_back({fmt::format("Aux {}", b + 1), {}});
  f.app.mixer->bus_meters.resize(20);
  for (const auto& in : f.app.inputs) {
    auto& s = f.app.mixer->strips.emplace_back();
    s.id = in.shared->id();
    s.name = in.shared->name();
    s.has_audio = true;
    s.meter.peak_db = {-18.0f, -20.0f};
  }
}

// Moves every meter a little, as a new tick's copy does.
void tick(ui::testing::AppFixture& f, int n) {
  const float d = float(n % 10);
  for (auto& s : f.app.mixer->strips) s.meter.peak_db = {-18.0f - d, -20.0f + d};
}

void BM_AudioTabModel64x20(benchmark::State& state) {
  ui::testing::AppFixture f;
  fill(f);
  int n = 0;
  for (auto _ : state) {
    tick(f, ++n);
    auto tab = ui::audio_mixer::view(
        {f.app.mixer, f.app.inputs, f.app.config.fader_layout == qv::records::FaderLayout::Page},
        {});
    benchmark::DoNotOptimize(tab);
  }
}
BENCHMARK(BM_AudioTabModel64x20)->Unit(benchmark::kMicrosecond);

void BM_AudioTabSync64x20(benchmark::State& state) {
  qt();
  ui::testing::AppFixture f;
  fill(f);
  ui::shell::AudioTabPanel panel([](ui::Message) {});
  panel.resize(1800, 330);
  panel.sync(f.app);
  int n = 0;
  for (auto _ : state) {
    tick(f, ++n);
    panel.sync(f.app);
  }
}
BENCHMARK(BM_AudioTabSync64x20)->Unit(benchmark::kMicrosecond);

void BM_ClockLinesPerTick(benchmark::State& state) {
  ui::testing::AppFixture f;
  auto& c = f.app.show_settings.clocks;
  c.air = 19 * 3600;
  c.off_air = 20 * 3600;
  c.show = qv::common::ShowSource::OnAir;
  c.segments = {{"Intro", 90}, {"Talk", 600}, {"", std::nullopt}, {"Outro", 60}};
  double day = 18 * 3600;
  f.app.clocks.day_seconds = [&] { return day; };
  for (auto _ : state) {
    day += 0.04;
    auto lines = ui::clocks_ui::tick(f.app.clocks, ui::clock_strip::clock_reads(f.app));
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_ClockLinesPerTick)->Unit(benchmark::kMicrosecond);

qv::common::Dsp busy_chain() {
  qv::common::Dsp d;
  d.hpf = 80;
  d.lpf = 16000;
  for (auto& b : d.eq) {
    b.on = true;
    b.gain_db = 4;
  }
  return d;
}

void BM_EqGraph(benchmark::State& state) {
  const auto d = busy_chain();
  for (auto _ : state) {
    auto drawing = ui::draw::eq_graph(958, 130, d);
    benchmark::DoNotOptimize(drawing);
  }
}
BENCHMARK(BM_EqGraph)->Unit(benchmark::kMicrosecond);

void BM_FxEditorFrame(benchmark::State& state) {
  qt();
  ui::testing::AppFixture f;
  fill(f);
  const auto id = f.app.inputs[0].shared->id();
  f.app.mixer->strips[0].settings.dsp = busy_chain();
  f.app.update(ui::msg::OpenModal{ui::Modal::StripFx, id});
  ui::shell::FxDialog dialog([](ui::Message) {});
  dialog.resize(ui::fx_ui::kWidth, ui::fx_ui::kMaxHeight);
  dialog.sync(f.app);
  int n = 0;
  for (auto _ : state) {
    // Each frame a new chain, so the graph is drawn again.
    f.app.mixer->strips[0].settings.dsp.eq[1].gain_db = float(++n % 12);
    dialog.sync(f.app);
    const QImage frame = dialog.grab().toImage();
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_FxEditorFrame)->Unit(benchmark::kMillisecond);

}  // namespace
