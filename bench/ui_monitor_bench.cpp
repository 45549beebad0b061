// CPU per GUI frame of two 960 x 540 monitors painting the newest frames of their captures
// (programme and preview of a 960 x 540 engine on the GPU), and of a 1080p output window,
// offscreen.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QWidget>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/services.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"
#include "panels/outputs/qt/output_window.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/test_support/gpu.hpp"

namespace {

using namespace qv;

// The cases run a real engine and report their results mainly as counters, because the wall time
// of an iteration includes sleeps or says little about CPU. This function reads the calling
// thread's own CPU clock, so differences between two readings leave out time spent asleep and work
// done on other threads. Threads that a case does not run on are read by name from /proc instead.
// Each case first asks gpu_engine for an engine and returns at once when it gets none, the skip
// having been recorded there.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// An engine on the GPU without sound; none (the benchmark skipped) without a GPU.
std::optional<engine::Engine> gpu_engine(benchmark::State& state, common::VideoFormat format) {
  auto ctx = engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) {
    // Marks the benchmark as skipped with the reason; the empty result then tells the caller to
    // return before its loop.
    state.SkipWithError(("no GPU: " + ctx.error()).c_str());
    return std::nullopt;
  }
  auto config = engine::EngineConfig{};
  config.audio = engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format = format;
  auto e = engine::Engine::start(*ctx, config, audio::starter());
  if (!e) {
    state.SkipWithError(e.error().c_str());
    return std::nullopt;
  }
  return *e;
}

void BM_TwoMonitorsFrame(benchmark::State& state) {
  // Set only when the variable is empty, so a platform chosen in the environment still wins. It
  // must come before the QApplication, which reads it when it is constructed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_monitor_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  auto e = gpu_engine(state, {960, 540, {50, 1}, false, std::nullopt});
  if (!e) return;
  // Puts the bars source on preview, the target of the first monitor.
  e->switcher().command(common::command::Preview{common::bus_source::Bars{}});
  // Declared before the window, so it is destroyed after it: the monitors are the window's
  // children and hold on to this hub.
  ui::shell::CaptureHub hub(e->pictures());
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  std::vector<ui::shell::MonitorWidget*> monitors;
  for (ui::MonitorTarget t : {ui::MonitorTarget(ui::monitor_target::Preview{}),
                              ui::MonitorTarget(ui::monitor_target::Program{})}) {
    // The parent window owns the widget and deletes it, so the pointers in the list must not be
    // deleted or used after the window.
    auto* m = new ui::shell::MonitorWidget(hub, t, {960, 540}, &window);
    m->setFixedSize(960, 540);
    row->addWidget(m);
    monitors.push_back(m);
  }
  window.show();
  // Until both show pictures.
  for (int i = 0; i < 400 && (monitors[0]->frames_shown() < 3 || monitors[1]->frames_shown() < 3);
       ++i) {
    // Each pass paints, handles Qt's events and sleeps 20 ms. With at most 400 passes the wait
    // ends after roughly 8 seconds of sleep, even if a monitor never reaches three frames.
    for (auto* m : monitors) m->repaint();
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    // repaint() paints before it returns, so the work falls between the two clock readings;
    // update() would merely queue it.
    for (auto* m : monitors) m->repaint();
    cpu += thread_cpu_us() - t0;
  }
  // The sum covers both monitors, so the figure is the cost of a GUI frame with the pair, not of
  // one widget.
  state.counters["gui_cpu_us_per_frame"] =
      benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TwoMonitorsFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

// The render loop's extra CPU per tick for the 32 BGRA captures of a strip of 32 tiles (each at
// the tile's 195 x 110 picture), against the same 32 inputs with no tile open.
void BM_TilePicturesPerTick(benchmark::State& state) {
  auto e = gpu_engine(state, {1280, 720, {25, 1}, false, std::nullopt});
  if (!e) return;
  auto port = ui::engine_port(*e);
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 32; ++i)
    if (auto id = port->add_input(i % 2 ? "syn:bars" : "syn:uyvy:25")) ids.push_back(*id);
  // The mean render CPU per tick over about two seconds of ticks.
  const auto mean_over_ticks = [&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return e->stats().render_cpu.mean_us;
  };
  for (auto _ : state) {
    // Measured before the hub and its feeds exist, as the baseline that is subtracted below. Two
    // seconds at 25 frames per second is about 50 ticks.
    const double without = mean_over_ticks();
    std::vector<std::shared_ptr<ui::shell::CaptureFeed>> feeds;
    ui::shell::CaptureHub hub(e->pictures());
    // The vector holds the feeds so that they stay open during the second measurement.
    for (auto id : ids) feeds.push_back(hub.feed(ui::monitor_target::Input{id}, 195, 110));
    const double with = mean_over_ticks();
    state.counters["render_cpu_us_without"] = benchmark::Counter(without);
    state.counters["render_cpu_us_with_32_tiles"] = benchmark::Counter(with);
    state.counters["extra_us_per_tick"] = benchmark::Counter(with - without);
    // The feeds are released first, then the hub is given up to three seconds for its readers to
    // end before it goes out of scope.
    feeds.clear();
    hub.wait_for_readers(std::chrono::seconds(3));
  }
}
// One iteration is enough: it already sleeps for four seconds, and the result is in the counters.
BENCHMARK(BM_TilePicturesPerTick)->Unit(benchmark::kMillisecond)->Iterations(1);

// CPU (user + system) in microseconds of this process's threads named `name`.
double named_threads_cpu_us(const std::string& name) {
  double us = 0;
  // The kernel counts thread time in clock ticks. At 100 ticks per second, one tick is 10,000
  // microseconds, which is also the finest step this function can show.
  const double tick_us = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The thread name stands in parentheses and may itself contain spaces or a parenthesis, so
    // parsing starts after the last one, skipping it and the space that follows.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    // Reads past fields 3 to 13, which leaves user and system time, fields 14 and 15, as the next
    // two.
    for (int i = 3; i <= 13; ++i) rest >> field;
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    us += static_cast<double>(utime + stime) * tick_us;
  }
  return us;
}

// CPU per shown frame of a 1920 x 1080 output window showing a 1080p50 programme: its
// presenter thread (receive and hand-over) and the GUI thread's paint, offscreen.
void BM_OutputWindowFrame1080p(benchmark::State& state) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_monitor_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  auto e = gpu_engine(state, {1920, 1080, {50, 1}, false, std::nullopt});
  if (!e) return;
  ui::shell::OutputWindow window(e->pictures(),
                                 engine::SourceCell::make(common::output_source::Program{}),
                                 {16.0, 9.0}, [] {});
  window.resize(1920, 1080);
  window.show();
  // A value here is the error text; an empty result means the window started.
  if (auto err = window.start()) {
    state.SkipWithError(err->c_str());
    return;
  }
  // Lets the first five frames arrive before measuring, but gives up after about 5 seconds of
  // sleep.
  for (int i = 0; i < 500 && window.frames_received() < 5; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto _ : state) {
    const auto frames0 = window.frames_received();
    const double presenter0 = named_threads_cpu_us("qv-output-window");
    double gui = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      // The clock readings enclose the event handling alone. The 2 ms sleep below keeps the loop
      // from spinning.
      const double t0 = thread_cpu_us();
      QApplication::processEvents();
      gui += thread_cpu_us() - t0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double frames = static_cast<double>(window.frames_received() - frames0);
    const double presenter = named_threads_cpu_us("qv-output-window") - presenter0;
    // The 3.0 must match the three seconds of the loop above: 150 frames received give 50 per
    // second.
    state.counters["frames_per_s"] = benchmark::Counter(frames / 3.0);
    state.counters["presenter_cpu_us_per_frame"] = benchmark::Counter(presenter / frames);
    state.counters["gui_cpu_us_per_frame"] = benchmark::Counter(gui / frames);
  }
}
BENCHMARK(BM_OutputWindowFrame1080p)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
