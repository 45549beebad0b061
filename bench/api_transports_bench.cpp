// The control transports with their own clients on loopback: the CUT round trip over TCP
// (median and p99), commands per second from 8 concurrent TCP clients (aim: 20,000/s with p99
// under 1 ms), GET /api/state of 32 inputs under load with wrk, snapshots at 320 and 1920 wide
// and the JPEG encode alone, and the CPU of push cycles for 10 open WebSocket sessions.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "qv/api/http.hpp"
#include "qv/api/snap.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/engine/gpu/device.hpp"
#include "runtime.hpp"
#include "support/api_fixture.hpp"
#include "support/peer.hpp"
#include "support/served.hpp"

namespace {

using namespace qv::api;
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using ServedTcp = test::Served<tcp::endpoint, decltype(&rt::tcp_listen)>;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// `clients` connections, each sending CUT and waiting for its reply `rounds` times.
void tcp_clients(benchmark::State& state, int clients, int rounds) {
  ServedTcp s(&rt::tcp_listen, true);
  for (int i = 0; i < 8; ++i) s.rig->add_camera("Camera " + std::to_string(i + 1));
  std::vector<double> all;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), s.port});
        socket.set_option(tcp::no_delay(true));
        const std::string line = "CUT\n";
        std::string reply;
        for (int i = 0; i < rounds; ++i) {
          const auto t0 = Clock::now();
          asio::write(socket, asio::buffer(line));
          const auto n = asio::read_until(socket, asio::dynamic_buffer(reply), '\n');
          reply.erase(0, n);
          times[static_cast<std::size_t>(c)].push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : times) all.insert(all.end(), t.begin(), t.end());
  }
  state.counters["cmds_per_s"] = static_cast<double>(all.size()) / seconds;
  state.counters["p50_us"] = percentile(all, 0.5);
  state.counters["p99_us"] = percentile(all, 0.99);
}

void BM_TcpCutOneClient(benchmark::State& state) { tcp_clients(state, 1, 5000); }
BENCHMARK(BM_TcpCutOneClient)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_TcpCutEightClients(benchmark::State& state) { tcp_clients(state, 8, 3000); }
BENCHMARK(BM_TcpCutEightClients)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// wrk against GET /api/state with 32 inputs: its requests per second and mean latency.
void BM_WrkState32Inputs(benchmark::State& state) {
  test::ServedHttp s(true);
  for (int i = 0; i < 32; ++i) s.rig->add_camera("Camera " + std::to_string(i + 1));
  double rps = 0, latency_ms = 0;
  for (auto _ : state) {
    const auto ran =
        test::run_program({"wrk", "-t2", "-c16", "-d5s", "--latency", s.url("/api/state")});
    std::smatch m;
    if (std::regex_search(ran.out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
      rps = std::stod(m[1]);
    if (std::regex_search(ran.out, m, std::regex(R"(Latency\s+([0-9.]+)(us|ms|s))"))) {
      latency_ms = std::stod(m[1]);
      if (m[2] == "us") latency_ms /= 1000;
      if (m[2] == "s") latency_ms *= 1000;
    }
    if (rps == 0) state.SkipWithError(("wrk: " + ran.out).c_str());
  }
  state.counters["requests_per_s"] = rps;
  state.counters["latency_ms"] = latency_ms;
}
BENCHMARK(BM_WrkState32Inputs)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_JpegEncode(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = w * 9 / 16;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 / 3);
  for (auto _ : state) {
    auto j = snap::encode_jpeg(rgb, w, h);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_JpegEncode)->Arg(320)->Arg(1920)->Unit(benchmark::kMicrosecond);

// From request to bytes, the capture already open (what the console's polling sees).
void BM_SnapshotProgramme(benchmark::State& state) {
  auto ctx = qv::engine::gpu::pick_adapter(std::nullopt);
  if (!ctx) return state.SkipWithError(ctx.error().c_str());
  qv::engine::EngineConfig config;
  config.audio = qv::engine::AudioConfig::choose(std::string("none"), std::nullopt, {});
  config.format.width = 1920;
  config.format.height = 1080;
  auto e = qv::engine::Engine::start(*ctx, config, qv::audio::starter());
  if (!e) return state.SkipWithError(e.error().c_str());
  auto api = ApiService::make(*e, [](GuiAction, std::optional<ReplySender>) {});
  const auto width = static_cast<std::uint32_t>(state.range(0));
  if (!api.snapshot("pgm", width)) return state.SkipWithError("no first picture");
  for (auto _ : state) {
    auto j = api.snapshot("pgm", width);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_SnapshotProgramme)->Arg(320)->Arg(1920)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This process's CPU over 4 s of 40 ms push cycles with 10 sessions open, less the same with
// none, per cycle. 32 inputs; an idle switcher, so every cycle builds and compares but sends
// nothing (the clients read nothing).
void BM_PushCycles10WebSockets(benchmark::State& state) {
  test::ServedHttp s(true);
  for (int i = 0; i < 32; ++i) s.rig->add_camera("Camera " + std::to_string(i + 1));
  auto measure = [&] {
    const double c0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return cpu_seconds() - c0;
  };
  double per_cycle_ms = 0;
  for (auto _ : state) {
    const double idle = measure();
    std::vector<std::unique_ptr<test::Peer>> clients;
    for (int i = 0; i < 10; ++i) {
      clients.push_back(
          test::Peer::start({"/usr/bin/python3", test::peers_dir() + "/ws_client.py",
                             "ws://127.0.0.1:" + std::to_string(s.port) + "/api/ws"}));
      if (!clients.back() || clients.back()->line() != "open")
        return state.SkipWithError("a WebSocket client did not open");
    }
    const double busy = measure();
    per_cycle_ms = (busy - idle) / (4.0 / 0.040) * 1000.0;
  }
  state.counters["cpu_ms_per_cycle"] = per_cycle_ms;
}
BENCHMARK(BM_PushCycles10WebSockets)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
