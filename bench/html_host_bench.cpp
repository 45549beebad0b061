// qv-html-host on headless Chromium: frames per second and CPU of 1080p50 pages (a script-animated
// one, a static lower third, a CSS-animated lower third), the time from start to the first frame,
// the time from an "exec" line to the first frame that shows it, and the first-start production's
// three HTML templates with a static lower third standing still together. bench/html_engines.py
// sets the same lower thirds beside WPE and WebKitGTK.
//
// Method: frames are counted as the host writes them (QVF1 on its standard output, read as the
// switcher reads them); CPU is the utime + stime of the host and every process below it (the
// browser, its GPU, utility and page processes) from /proc, over two-second windows once the
// page shows; memory is the sum of their proportional set sizes (Pss of smaps_rollup), so the
// browser's shared pages are counted once. cpu_ms_per_frame is CPU over frames written
// (host_ms_per_frame the host process's own share of it); a page that stands still writes none, so
// its figure is its share of a core; browser_, gpu_ and page_ms_per_frame are the browser's main
// process's, its GPU process's and its page processes' shares. Give `uptime` with the figures and
// pin with taskset: a loaded machine inflates CPU per frame and lowers fps.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "support/host_run.hpp"

namespace {

using qv::html::testing::Frame;
using qv::html::testing::HostRun;

constexpr const char* kAnimated =
    "data:text/html,<style>html{background:black}</style><div id=b style='position:absolute;"
    "width:400px;height:300px;background:linear-gradient(red,blue)'></div><script>"
    "function tick(t){b.style.transform='translate('+(t/2%251500)+'px,'+(t/5%25700)+'px)';"
    "requestAnimationFrame(tick);}requestAnimationFrame(tick);</script>";

// Seconds of CPU used so far by the process and, unless `alone`, the processes below it.
double cpu_seconds(int pid, bool alone = false) {
  double total = 0;
  std::vector<int> pids;
  if (!alone) pids = qv::html::testing::descendants(pid);
  pids.push_back(pid);
  for (int p : pids) {
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);
    }
    total += static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return total;
}

// Seconds of CPU used so far by the browser's processes below the host, by kind: the browser
// itself (0), its GPU process (1), its page processes (2); the rest, utilities, to none of them.
std::array<double, 3> browser_seconds(int host) {
  std::array<double, 3> out{};
  for (int p : qv::html::testing::descendants(host)) {
    std::ifstream in("/proc/" + std::to_string(p) + "/cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int kind = 0;
    if (line.find("--type=gpu-process") != std::string::npos) {
      kind = 1;
    } else if (line.find("--type=renderer") != std::string::npos) {
      kind = 2;
    } else if (line.find("--type=") != std::string::npos ||
               line.find("chromium") == std::string::npos) {
      continue;
    }
    out[static_cast<std::size_t>(kind)] += cpu_seconds(p, true);
  }
  return out;
}

// A blue lower third on a clear page; the animated one slides to and fro for ever.
constexpr const char* kLowerThird =
    "data:text/html,<style>html,body{margin:0;background:transparent}%23bar{position:absolute;"
    "left:96px;top:840px;width:960px;height:120px;background:rgb(0,0,255);color:white;"
    "font:48px sans-serif;line-height:120px;padding-left:160px;box-sizing:border-box}</style>"
    "<div id=bar>Name Surname</div>";
constexpr const char* kLowerThirdAnimated =
    "data:text/html,<style>html,body{margin:0;background:transparent}%23bar{position:absolute;"
    "left:96px;top:840px;width:960px;height:120px;background:rgb(0,0,255);color:white;"
    "font:48px sans-serif;line-height:120px;padding-left:160px;box-sizing:border-box;"
    "animation:l3 2s ease-in-out infinite alternate}@keyframes l3{from{transform:translateX(0)}"
    "to{transform:translateX(40px)}}</style><div id=bar>Name Surname</div>";

// The host measured: QV_HTML_BENCH_HOST, this build's unless set (another build's, for A/B).
std::string host_program() {
  const char* set = std::getenv("QV_HTML_BENCH_HOST");
  return set != nullptr && *set != '\0' ? set : QV_HTML_HOST;
}

// Turns of two seconds a page is measured for: QV_HTML_BENCH_TURNS, 3 unless set (15 for 30 s).
int turns() {
  const char* set = std::getenv("QV_HTML_BENCH_TURNS");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : 3;
}

// Frames a second and CPU per frame over two seconds a turn, once the page shows; a static page
// paints only when it changes, so its figure is the CPU it costs while it stands.
void run_page(benchmark::State& state, const char* url, bool (*shows)(const Frame&)) {
  if (auto why = qv::html::testing::missing_gpu()) {
    state.SkipWithError(why->c_str());
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  HostRun host(host_program(), {{"QV_HTML_URL", url}, {"QV_HTML_FPS", "50"}});
  auto frame = host.wait_frame(shows);
  if (!frame) {
    state.SkipWithError("no frame");
    return;
  }
  const double first_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  double frames = 0, seconds = 0, cpu = 0, own = 0;
  std::array<double, 3> kinds{};
  for (auto _ : state) {
    const auto first = host.frames();
    const double cpu_start = cpu_seconds(host.pid());
    const double own_start = cpu_seconds(host.pid(), true);
    const auto kinds_start = browser_seconds(host.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpu_seconds(host.pid()) - cpu_start;
    own += cpu_seconds(host.pid(), true) - own_start;
    const auto kinds_end = browser_seconds(host.pid());
    for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k] += kinds_end[k] - kinds_start[k];
    frames += static_cast<double>(host.frames() - first);
  }
  state.counters["fps"] = frames / seconds;
  state.counters["cpu_percent"] = 100.0 * cpu / seconds;
  state.counters["cpu_ms_per_frame"] = frames > 0 ? 1000.0 * cpu / frames : 0.0;
  // The host's own share; the rest is the browser's processes.
  state.counters["host_ms_per_frame"] = frames > 0 ? 1000.0 * own / frames : 0.0;
  const char* names[] = {"browser_ms_per_frame", "gpu_ms_per_frame", "page_ms_per_frame"};
  for (std::size_t k = 0; k < kinds.size(); ++k)
    state.counters[names[k]] = frames > 0 ? 1000.0 * kinds[k] / frames : 0.0;
  state.counters["first_frame_ms"] = first_ms;
  host.close_stdin();
  host.wait_exit();
}

bool painted(const Frame& f) { return f.at(0, 0)[3] != 0; }
// The bar's blue, opaque, inside the bar.
bool bar_shows(const Frame& f) {
  return f.width == 1920 && f.at(136, 860) == qv::html::testing::bgra(0xff, 0, 0, 0xff);
}

void BM_Animated1080p50(benchmark::State& state) { run_page(state, kAnimated, painted); }
BENCHMARK(BM_Animated1080p50)->Iterations(turns())->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LowerThirdStatic1080p50(benchmark::State& state) {
  run_page(state, kLowerThird, bar_shows);
}
BENCHMARK(BM_LowerThirdStatic1080p50)
    ->Iterations(turns())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LowerThirdCss1080p50(benchmark::State& state) {
  run_page(state, kLowerThirdAnimated, bar_shows);
}
BENCHMARK(BM_LowerThirdCss1080p50)
    ->Iterations(turns())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Kilobytes of proportional set size of the process and those below it.
double tree_pss_kb(int pid) {
  std::vector<int> pids = qv::html::testing::descendants(pid);
  pids.push_back(pid);
  double total = 0;
  for (int p : pids) {
    std::ifstream rollup("/proc/" + std::to_string(p) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
      if (line.starts_with("Pss:")) total += std::stod(line.substr(4));
  }
  return total;
}

// The first-start production's HTML graphics, each in its own host, standing still together.
void BM_FourGraphicsStill(benchmark::State& state) {
  if (auto why = qv::html::testing::missing_gpu()) {
    state.SkipWithError(why->c_str());
    return;
  }
  std::vector<std::unique_ptr<HostRun>> hosts;
  for (const char* page : {"clock-bug.html", "headline.html", "name-strap.html"})
    hosts.push_back(std::make_unique<HostRun>(
        host_program(), std::vector<std::pair<std::string, std::string>>{
                            {"QV_HTML_URL", std::string("file://") + QV_TEMPLATES + "/" + page},
                            {"QV_HTML_FPS", "50"}}));
  hosts.push_back(std::make_unique<HostRun>(
      host_program(), std::vector<std::pair<std::string, std::string>>{{"QV_HTML_URL", kLowerThird},
                                                                       {"QV_HTML_FPS", "50"}}));
  for (auto& host : hosts) {
    if (!host->wait_frame([](const Frame&) { return true; })) {
      state.SkipWithError("no frame");
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double seconds = 0, cpu = 0, frames = 0;
  for (auto _ : state) {
    double cpu_start = 0, frames_start = 0;
    for (auto& host : hosts) {
      cpu_start += cpu_seconds(host->pid());
      frames_start += static_cast<double>(host->frames());
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& host : hosts) {
      cpu += cpu_seconds(host->pid());
      frames += static_cast<double>(host->frames());
    }
    cpu -= cpu_start;
    frames -= frames_start;
  }
  double pss = 0;
  for (auto& host : hosts) pss += tree_pss_kb(host->pid());
  state.counters["cpu_percent"] = 100.0 * cpu / seconds;
  state.counters["fps"] = frames / seconds;
  state.counters["pss_mb"] = pss / 1024.0;
  for (auto& host : hosts) {
    host->close_stdin();
    host->wait_exit();
  }
}
BENCHMARK(BM_FourGraphicsStill)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecToFrame(benchmark::State& state) {
  if (auto why = qv::html::testing::missing_gpu()) {
    state.SkipWithError(why->c_str());
    return;
  }
  HostRun host(host_program(),
               {{"QV_HTML_URL", "data:text/html,<style>html{background:red}</style>"},
                {"QV_HTML_SIZE", "1920x1080"}});
  auto frame = host.wait_frame([](const Frame& f) { return f.at(0, 0)[3] != 0; });
  if (!frame) {
    state.SkipWithError("no frame");
    return;
  }
  int turn = 0;
  for (auto _ : state) {
    const bool blue = ++turn % 2 == 1;
    const std::string want = blue ? qv::html::testing::bgra(0xff, 0, 0, 0xff)
                                  : qv::html::testing::bgra(0, 0, 0xff, 0xff);
    host.send(std::string("exec document.documentElement.style.background='") +
              (blue ? "blue" : "red") + "'");
    frame = host.wait_frame([&](const Frame& f) { return f.at(960, 540) == want; }, frame->number);
    if (!frame) {
      state.SkipWithError("no changed frame");
      return;
    }
  }
  host.close_stdin();
  host.wait_exit();
}
BENCHMARK(BM_ExecToFrame)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
