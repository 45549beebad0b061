// qv-html-host on WPE: frames per second and CPU of an animated 1080p50 page, and the time from
// an "exec" line to the first frame that shows it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/host_run.hpp"

namespace {

using qv::html::testing::Frame;
using qv::html::testing::HostRun;

constexpr const char* kAnimated =
    "data:text/html,<style>html{background:black}</style><div id=b style='position:absolute;"
    "width:400px;height:300px;background:linear-gradient(red,blue)'></div><script>"
    "function tick(t){b.style.transform='translate('+(t/2%251500)+'px,'+(t/5%25700)+'px)';"
    "requestAnimationFrame(tick);}requestAnimationFrame(tick);</script>";

// Seconds of CPU used so far by the process and the processes below it.
double cpu_seconds(int pid) {
  double total = 0;
  std::vector<int> pids = qv::html::testing::descendants_named(pid, "WPEWebProcess");
  for (int p : qv::html::testing::descendants_named(pid, "WPENetworkProce")) pids.push_back(p);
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

void BM_Animated1080p50(benchmark::State& state) {
  if (auto why = qv::html::testing::missing_gpu()) {
    state.SkipWithError(why->c_str());
    return;
  }
  HostRun host(QV_HTML_HOST, {{"QV_HTML_URL", kAnimated}, {"QV_HTML_FPS", "50"}});
  auto frame = host.wait_frame([](const Frame& f) { return f.at(0, 0)[3] != 0; });
  if (!frame) {
    state.SkipWithError("no frame");
    return;
  }
  const std::uint64_t kFrames = 100;
  double frames = 0, seconds = 0, cpu = 0;
  for (auto _ : state) {
    const auto first = host.frames();
    const double cpu_start = cpu_seconds(host.pid());
    const auto start = std::chrono::steady_clock::now();
    frame = host.wait_frame([&](const Frame& f) { return f.number >= first + kFrames; }, first);
    if (!frame) {
      state.SkipWithError("frames stopped");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpu_seconds(host.pid()) - cpu_start;
    frames += static_cast<double>(kFrames);
  }
  state.counters["fps"] = frames / seconds;
  state.counters["cpu_percent"] = 100.0 * cpu / seconds;
  host.close_stdin();
  host.wait_exit();
}
BENCHMARK(BM_Animated1080p50)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecToFrame(benchmark::State& state) {
  if (auto why = qv::html::testing::missing_gpu()) {
    state.SkipWithError(why->c_str());
    return;
  }
  HostRun host(QV_HTML_HOST, {{"QV_HTML_URL", "data:text/html,<style>html{background:red}</style>"},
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
