// Time from adding an input (factory + start) to its first frame, per kind: synthetic, a
// capture device (a test device provider), a WHIP guest and a WHEP endpoint on loopback.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <thread>

#include "fixtures/test_devices.hpp"
#include "fixtures/whep_server.hpp"
#include "fixtures/whip_sender.hpp"
#include "qv/common/queue.hpp"
#include "qv/sources/factory.hpp"

namespace {

using namespace std::chrono_literals;
using qv::sources::open_source;

// Measures the delay from opening an input spec to the first frame in its queue, with one shared
// loop for the different kinds of input. The benchmarks set up a far end where one is needed and
// hand a spec to first_frame, which opens, starts, polls and stops a fresh source per iteration.
// It reports the time itself through SetIterationTime, so the registrations need UseManualTime,
// and stopping the source is not counted.
std::uint16_t port(int n) {
  // Process ids that differ modulo 1000 get separate blocks of four ports, so n must stay within 0
  // to 3. Process 12345 gets 30000 + 345 * 4 = 31380 for n = 0, and the highest possible port is
  // 33999.
  return static_cast<std::uint16_t>(30000 + (::getpid() % 1000) * 4 + n);
}

// Opens and starts the spec, runs `after_start`, and waits for the first frame.
void first_frame(benchmark::State& state, const std::string& spec,
                 const std::function<void()>& after_start = {}) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto source = open_source(spec, 0, false);
    if (!source) {
      state.SkipWithError(source.error().c_str());
      return;
    }
    auto frames = qv::common::FrameQueue::create(8);
    (void)(*source)->start(frames, qv::common::AudioQueue::create(2s));
    // Runs inside the timed span, so the time the WHIP guest needs to connect is part of the
    // result.
    if (after_start) after_start();
    while (frames->len() == 0) {
      if (std::chrono::steady_clock::now() - t0 > 30s) {
        state.SkipWithError("no frame within 30 s");
        return;
      }
      std::this_thread::sleep_for(200us);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    (*source)->stop();
  }
}

void Synthetic(benchmark::State& state) { first_frame(state, "syn:nv12"); }
BENCHMARK(Synthetic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void Device(benchmark::State& state) {
  qv::sources::testing::register_test_devices();
  qv::sources::testing::plug("Bench Cam");
  std::this_thread::sleep_for(200ms);
  first_frame(state, "device:Bench Cam");
}
BENCHMARK(Device)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void Whip(benchmark::State& state) {
  const auto p = port(0);
  // Declared outside the callback so that the guest keeps sending after the callback returns; the
  // next iteration's sender replaces it.
  std::unique_ptr<qv::sources::testing::WhipSender> sender;
  const auto url = "http://127.0.0.1:" + std::to_string(p) + "/whip/endpoint";
  first_frame(state, "whip:127.0.0.1:" + std::to_string(p) + "?token=t", [&] {
    // The endpoint may not accept a guest right after start, so this tries up to 100 times with 20
    // ms pauses, about 2 s plus the attempts. If none succeeds it just returns, and the wait in
    // first_frame ends at its 30 s limit.
    for (int i = 0; i < 100; ++i) {
      auto s = qv::sources::testing::WhipSender::start(url, std::string("t"));
      if (s) {
        sender = std::move(*s);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  sender.reset();
}
BENCHMARK(Whip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void Whep(benchmark::State& state) {
  const auto p = port(1);
  auto server = qv::sources::testing::WhepServer::start(p, "t");
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  first_frame(state, "whep:http://127.0.0.1:" + std::to_string(p) + "/whep#t");
}
BENCHMARK(Whep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
