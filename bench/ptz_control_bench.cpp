// PTZ: the time from a caller's execute to the command at a camera on loopback (VISCA over IP,
// raw VISCA on TCP, ONVIF), and how many packets a burst of 1000 joystick moves becomes.
#include <benchmark/benchmark.h>

#include "qv/ptz/ptz.hpp"
#include "qv/ptz/visca.hpp"
#include "support/onvif_sim.hpp"
#include "support/visca_sim.hpp"
#include "support/workers.hpp"

namespace {

using namespace qv::ptz;
using qv::ptz::testing::Framing;
using qv::ptz::testing::OnvifSim;
using qv::ptz::testing::ViscaSim;

PtzConfig camera(Protocol protocol, std::uint16_t port) {
  PtzConfig c;
  c.protocol = protocol;
  c.host = "127.0.0.1";
  c.port = port;
  c.user = "admin";
  c.password = "s3cret-pass";
  return c;
}

void visca_to_packet(benchmark::State& state, Framing framing, Protocol protocol) {
  ViscaSim sim(framing);
  Ptz ptz;
  if (!ptz.configure(1, camera(protocol, sim.port()))) state.SkipWithError("configure");
  std::size_t n = 0;
  for (auto _ : state) {
    (void)ptz.execute(1, Home{});
    if (!sim.wait_packets(++n)) state.SkipWithError("the camera got nothing");
  }
}
void BM_ViscaUdpExecuteToPacket(benchmark::State& s) {
  visca_to_packet(s, Framing::OverIp, Protocol::ViscaUdp);
}
void BM_ViscaTcpExecuteToPacket(benchmark::State& s) {
  visca_to_packet(s, Framing::RawTcp, Protocol::ViscaTcp);
}
BENCHMARK(BM_ViscaUdpExecuteToPacket)->UseRealTime();
BENCHMARK(BM_ViscaTcpExecuteToPacket)->UseRealTime();

void BM_OnvifExecuteToRequest(benchmark::State& state) {
  OnvifSim sim;
  Ptz ptz;
  (void)ptz.configure(1, camera(Protocol::Onvif, sim.port()));
  (void)ptz.execute(1, Home{});  // the set-up, once
  qv::ptz::testing::wait_sent(ptz, 1, 1);
  std::uint64_t n = 1;
  for (auto _ : state) {
    (void)ptz.execute(1, Home{});
    if (!qv::ptz::testing::wait_sent(ptz, 1, ++n)) state.SkipWithError("no answer");
  }
  if (ptz.status(1)->error) state.SkipWithError(ptz.status(1)->error->c_str());
}
BENCHMARK(BM_OnvifExecuteToRequest)->UseRealTime();

// The burst goes out as fast as the caller can queue it; a Home after it marks its end.
void BM_BurstOf1000Moves(benchmark::State& state) {
  ViscaSim sim(Framing::OverIp);
  Ptz ptz;
  (void)ptz.configure(1, camera(Protocol::ViscaUdp, sim.port()));
  std::size_t seen = 0, moves = 0;
  for (auto _ : state) {
    for (int i = 1; i <= 1000; ++i) (void)ptz.execute(1, Move{i / 1000.0f, -i / 1000.0f});
    (void)ptz.execute(1, Home{});
    sim.wait([&] {
      const auto p = sim.packets();
      return p.size() > seen && p.back() == visca_packets(Home{}, 1).front();
    });
    const auto now = sim.packets().size();
    moves += now - seen - 1;
    seen = now;
  }
  state.counters["packets_per_burst"] =
      benchmark::Counter(static_cast<double>(moves) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BurstOf1000Moves)->UseRealTime();

}  // namespace
