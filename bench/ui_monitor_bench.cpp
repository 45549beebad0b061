// CPU per GUI frame of two 960 x 540 monitors painting the newest frames of their captures
// (programme and preview of a 960 x 540 engine on the GPU), offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QWidget>
#include <ctime>
#include <thread>

#include "monitor_widget.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/test_support/gpu.hpp"

namespace {

using namespace qv;

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void BM_TwoMonitorsFrame(benchmark::State& state) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_monitor_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) {
    state.SkipWithError(("no GPU: " + ctx.error()).c_str());
    return;
  }
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = {960, 540, {50, 1}, false, std::nullopt};
  auto e = engine::Engine::start(*ctx, config, audio::starter());
  if (!e) {
    state.SkipWithError(e.error().c_str());
    return;
  }
  e->switcher().command(common::command::Preview{common::bus_source::Bars{}});
  ui::shell::CaptureHub hub(e->pictures());
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  std::vector<ui::shell::MonitorWidget*> monitors;
  for (ui::MonitorTarget t : {ui::MonitorTarget(ui::monitor_target::Preview{}),
                              ui::MonitorTarget(ui::monitor_target::Program{})}) {
    auto* m = new ui::shell::MonitorWidget(hub, t, {960, 540}, &window);
    m->setFixedSize(960, 540);
    row->addWidget(m);
    monitors.push_back(m);
  }
  window.show();
  // Until both show pictures.
  for (int i = 0; i < 400 && (monitors[0]->frames_shown() < 3 || monitors[1]->frames_shown() < 3);
       ++i) {
    for (auto* m : monitors) m->repaint();
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    for (auto* m : monitors) m->repaint();
    cpu += thread_cpu_us() - t0;
  }
  state.counters["gui_cpu_us_per_frame"] =
      benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TwoMonitorsFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
