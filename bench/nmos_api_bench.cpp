// The node's APIs with 32 senders: GET of the senders list and a PATCH of one sender's staged
// document over loopback (median and p99 of the round trip, one connection per request as
// controllers commonly do), and one steady-state registration cycle's work (snapshot, 32
// senders' and 8 receivers' resources built and stamped; no request is due).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "resources.hpp"
#include "support/running_node.hpp"

namespace qv::nmos {
namespace {

using Clock = std::chrono::steady_clock;

// Measures a node filled with a fixed studio of 16 video and 16 audio senders and 8 receivers. The
// two HTTP benchmarks share one routine that starts a node, sends the same request again and
// again, and keeps every round-trip time, from which percentiles are taken by sorting a copy. The
// registration benchmark needs no requests: it takes a snapshot from the state and builds the
// resource list on each pass.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // With 2000 times, 0.5 picks index 1000 and 0.99 picks index 1980. The min keeps q = 1 inside
  // the vector.
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Video and audio senders alternate, so even indexes are video and odd ones audio.
NodeSnapshot studio() {
  NodeSnapshot s;
  for (int i = 1; i <= 16; ++i) {
    s.senders.push_back(testing::video_sender(fmt::format("out{}-video", i)));
    s.senders.push_back(testing::audio_sender(fmt::format("out{}-audio", i)));
  }
  for (int n = 1; n <= 4; ++n) {
    s.receivers.push_back(testing::receiver(n, true));
    s.receivers.push_back(testing::receiver(n, false));
  }
  return s;
}

void round_trips(benchmark::State& state, bool patch) {
  auto host = std::make_shared<testing::FakeHost>();
  const auto snap = studio();
  host->set(snap);
  testing::RunningNode node(host);
  // Index 7 is out4-audio. A version 5 UUID depends only on its namespace and name, so the path
  // can be computed without asking the node for its list.
  const auto id = uuid_text(uuid_v5(testing::kNodeId, snap.senders[7].name));
  const std::string body = R"({"transport_params":[{"destination_port":6000}]})";
  // Content-Length comes from the body itself, so the body can be edited freely. The body stays
  // the same throughout, so each PATCH stages the same port again.
  const std::string request =
      patch ? fmt::format(
                  "PATCH /x-nmos/connection/v1.1/single/senders/{}/staged HTTP/1.1\r\n"
                  "Host: x\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                  "Connection: close\r\n\r\n{}",
                  id, body.size(), body)
            : std::string(
                  "GET /x-nmos/node/v1.3/senders HTTP/1.1\r\nHost: x\r\nConnection: "
                  "close\r\n\r\n");
  std::vector<double> times;
  for (auto _ : state) {
    // Only the exchange lies between the two clock reads; storing the time and checking the status
    // come after.
    const auto t0 = Clock::now();
    const auto reply = net::testing::exchange(node.port, request);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (reply.status != 200) state.SkipWithError("request failed");
  }
  state.counters["p50_us"] = percentile(times, 0.5);
  state.counters["p99_us"] = percentile(times, 0.99);
}

void BM_GetSenders32(benchmark::State& state) { round_trips(state, false); }
BENCHMARK(BM_GetSenders32)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

void BM_PatchStaged32(benchmark::State& state) { round_trips(state, true); }
BENCHMARK(BM_PatchStaged32)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

void BM_SteadyRegistrationCycle(benchmark::State& state) {
  auto host = std::make_shared<testing::FakeHost>();
  host->set(studio());
  auto s = testing::make_state(host);
  for (auto _ : state) {
    // The snapshot is taken inside the loop, so its cost is part of the result.
    auto list = build_resources(*s, take_snapshot(*s));
    benchmark::DoNotOptimize(list);
  }
  s->runtime->stop();
}
BENCHMARK(BM_SteadyRegistrationCycle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv::nmos
