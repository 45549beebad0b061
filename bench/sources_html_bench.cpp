// Page inputs: 1080p frames from a host's pipe into an input queue, and how long a restarted
// qv-html-host takes to its first frame.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "qv/sources/html.hpp"
#include "qv/test_support/files.hpp"
#include "support/host_child.hpp"

namespace {

using namespace qv;

// Measures two sides of page inputs: reading raw frames from a pipe, and recovery after the host
// process dies. In the first, read_frames runs on the benchmark thread while a second thread fills
// the pipe, and no host process is involved. In the second, one page input stays up for the whole
// run, and each iteration kills its child and follows the status through Reconnecting back to
// Running. CPU time is read per thread, so the writer's work does not count in the reader's
// figure.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A writer thread plays the host: 1920 x 1080 BGRA frames as fast as the pipe takes them.
void BM_FramesThroughThePipe(benchmark::State& state) {
  constexpr std::uint32_t w = 1920, h = 1080;
  // A frame is a 12-byte header (four magic bytes, then width and height in the machine's byte
  // order) followed by the pixels: 12 + 1920 * 1080 * 4 = 8294412 bytes.
  std::vector<char> frame(12 + std::size_t(w) * h * 4, 0x40);
  std::memcpy(frame.data(), "QVF1", 4);
  std::memcpy(frame.data() + 4, &w, 4);
  std::memcpy(frame.data() + 8, &h, 4);
  const auto per_batch = static_cast<std::size_t>(state.range(0));
  std::uint64_t frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    std::thread writer([&] {
      for (std::size_t i = 0; i < per_batch; ++i) {
        std::size_t done = 0;
        // A pipe holds far less than one frame, so a write may take only part of it; the loop goes
        // on from the first byte not yet taken.
        while (done < frame.size()) {
          const auto n = write(fds[1], frame.data() + done, frame.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
      }
      // Gives the reader its end of file. Nothing here clears shared.running, so without this
      // close read_frames would keep waiting for more data and the join below would not be
      // reached.
      close(fds[1]);
    });
    auto queue = common::FrameQueue::create(4);
    sources::html::HostShared shared;
    shared.running = true;
    const double before = thread_cpu_seconds();
    frames += sources::html::read_frames(fds[0], *queue, shared.running, shared);
    cpu += thread_cpu_seconds() - before;
    writer.join();
    close(fds[0]);
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["reader_cpu_ms_per_frame"] = frames ? cpu * 1000 / double(frames) : 0;
}
BENCHMARK(BM_FramesThroughThePipe)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a killed host to the restarted host's first frame (includes the 0.5 s back-off).
void BM_RestartToFirstFrame(benchmark::State& state) {
  test_support::TempDir runtime("html-bench");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  setenv("QV_HTML_HOST", QV_HTML_HOST, 1);
  struct Count final : common::FramePreparer {
    std::atomic<std::uint64_t> n{0};
    void prepare(common::SourceFrame&, const std::atomic<bool>*) override { ++n; }
  };
  auto count = std::make_shared<Count>();
  auto queue = common::FrameQueue::create(2);
  queue->set_preparer(count);
  auto page = sources::HtmlHost::new_html("data:text/html,<style>html{background:red}</style>",
                                          1920, 1080, 50);
  if (!page || !(*page)->start(queue, nullptr)) {
    state.SkipWithError("the host does not start");
    return;
  }
  auto wait_live = [&] {
    while ((*page)->status().kind != engine::SourceState::Kind::Running)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // The first start is waited for here, so that the loop times restarts only.
  wait_live();
  for (auto _ : state) {
    const pid_t pid = sources::testing::host_child().value_or(-1);
    if (pid <= 0) {
      state.SkipWithError("no host child");
      break;
    }
    ::kill(pid, SIGKILL);
    // Just after the kill the status can still read Running, and wait_live alone would then return
    // at once. Seeing Reconnecting first proves that the loss was noticed; the back-off is long
    // against the 1 ms poll.
    while ((*page)->status().kind != engine::SourceState::Kind::Reconnecting)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wait_live();
  }
  (*page)->stop();
}
BENCHMARK(BM_RestartToFirstFrame)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
