// The control API service on a headless engine: the state document of 32 inputs (aim: under
// 2 ms), CUT through the whole road, and the state push bodies compared for 10 subscribers, as
// the transports do on every 40 ms tick.
#include <benchmark/benchmark.h>

#include <thread>

#include "qv/api/reports.hpp"
#include "support/api_fixture.hpp"

namespace {

using namespace qv::api;

std::unique_ptr<test::Rig> rig_with_inputs(int n) {
  auto rig = test::make_rig();
  for (int i = 0; i < n; ++i) rig->add_camera("Camera " + std::to_string(i + 1));
  return rig;
}

void BM_State32Inputs(benchmark::State& state) {
  auto rig = rig_with_inputs(32);
  for (auto _ : state) {
    auto doc = rig->api->state();
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_State32Inputs)->Unit(benchmark::kMicrosecond);

void BM_RunLineCut(benchmark::State& state) {
  auto rig = rig_with_inputs(8);
  for (auto _ : state) {
    auto r = rig->api->run_line("CUT", test::admin);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunLineCut)->Unit(benchmark::kMicrosecond);

// One state document reduced once, compared with what each of 10 subscribers last got.
void BM_StatePushTick10Subscribers(benchmark::State& state) {
  auto rig = rig_with_inputs(32);
  std::vector<qv::json::Value> last(10);
  for (auto _ : state) {
    auto doc = rig->api->state();
    auto body = state_for_push(*doc);
    int sent = 0;
    for (auto& l : last)
      if (!(l == body)) {
        l = body;
        ++sent;
      }
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_StatePushTick10Subscribers)->Unit(benchmark::kMicrosecond);

}  // namespace

// CUT over a TCP connection on loopback, one line and its reply per iteration.
#include "runtime.hpp"

namespace {

void BM_TcpCutRoundTrip(benchmark::State& state) {
  namespace asio = boost::asio;
  auto rig = rig_with_inputs(8);
  auto runtime = *rt::make_runtime(std::nullopt);
  std::uint16_t port = 0;
  rt::tcp_listen(
      *rig->api, runtime, {asio::ip::make_address("127.0.0.1"), 0},
      [](std::expected<void, std::string>) {}, [&](std::uint16_t p) { port = p; });
  std::thread io([&] { runtime->io.run(); });
  {
    asio::io_context client;
    asio::ip::tcp::socket socket(client);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    socket.set_option(asio::ip::tcp::no_delay(true));
    const std::string line = "CUT\n";
    std::string reply;
    for (auto _ : state) {
      asio::write(socket, asio::buffer(line));
      const auto n = asio::read_until(socket, asio::dynamic_buffer(reply), '\n');
      reply.erase(0, n);
    }
  }
  runtime->io.stop();
  io.join();
}
BENCHMARK(BM_TcpCutRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
