// VISCA: the bytes of every command, and the three framings against cameras on loopback.
#include "qv/ptz/visca.hpp"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include "qv/ptz/ptz.hpp"
#include "support/visca_sim.hpp"
#include "support/workers.hpp"

namespace qv::ptz {
namespace {

using testing::Answer;
using testing::Bytes;
using testing::Framing;
using testing::ViscaSim;

struct BytesCase {
  const char* name;
  Command command;
  std::uint8_t camera;
  std::vector<Bytes> packets;
};

TEST(Visca, PacketsOfEachCommand) {
  // Speeds scale with the size of the value: pan 0.5 expects 0x0C, half of the 0x18 at full speed,
  // and tilt -0.25 expects 0x05, a quarter of 0x14. Pan and tilt directions have bytes of their
  // own. Zoom -0.5 gives 0.5 * 7 = 3.5, rounded to 4. An input of 0.005 counts as zero, while 0.02
  // still moves the focus, at speed 0.
  const BytesCase cases[] = {
      {"camera 0 is 1", Home{}, 0, {{0x81, 0x01, 0x06, 0x04, 0xFF}}},
      {"camera 1", Home{}, 1, {{0x81, 0x01, 0x06, 0x04, 0xFF}}},
      {"camera 6", Home{}, 6, {{0x86, 0x01, 0x06, 0x04, 0xFF}}},
      {"camera 9 is 7", Home{}, 9, {{0x87, 0x01, 0x06, 0x04, 0xFF}}},
      {"move right and down",
       Move{0.5f, -0.25f},
       1,
       {{0x81, 0x01, 0x06, 0x01, 0x0C, 0x05, 0x02, 0x02, 0xFF}}},
      {"move left and up at full speed",
       Move{-1.0f, 1.0f},
       1,
       {{0x81, 0x01, 0x06, 0x01, 0x18, 0x14, 0x01, 0x01, 0xFF}}},
      {"move (0, 0) is the pan-tilt stop",
       Move{0.0f, 0.0f},
       1,
       {{0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x03, 0xFF}}},
      {"pan 0.005 is no pan at speed 1",
       Move{0.005f, 0.0f},
       1,
       {{0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x03, 0xFF}}},
      {"stop",
       Stop{},
       1,
       {{0x81, 0x01, 0x06, 0x01, 0x01, 0x01, 0x03, 0x03, 0xFF},
        {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}}},
      {"zoom 1 is tele 7", Zoom{1.0f}, 1, {{0x81, 0x01, 0x04, 0x07, 0x27, 0xFF}}},
      {"zoom -0.5 rounds to wide 4", Zoom{-0.5f}, 1, {{0x81, 0x01, 0x04, 0x07, 0x34, 0xFF}}},
      {"zoom 0.005 stops", Zoom{0.005f}, 1, {{0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}}},
      {"focus 0.02 is far at the slowest speed",
       Focus{0.02f},
       1,
       {{0x81, 0x01, 0x04, 0x08, 0x20, 0xFF}}},
      {"focus near", Focus{-1.0f}, 1, {{0x81, 0x01, 0x04, 0x08, 0x37, 0xFF}}},
      {"auto focus", AutoFocus{}, 1, {{0x81, 0x01, 0x04, 0x38, 0x02, 0xFF}}},
      {"recall 200 is 127", Recall{200}, 1, {{0x81, 0x01, 0x04, 0x3F, 0x02, 0x7F, 0xFF}}},
      {"store 5", Store{5}, 1, {{0x81, 0x01, 0x04, 0x3F, 0x01, 0x05, 0xFF}}},
  };
  for (const auto& c : cases) EXPECT_EQ(visca_packets(c.command, c.camera), c.packets) << c.name;
}

// Sends a command and lets the camera's answer arrive; the next command reads it.
std::expected<void, std::string> send_and_settle(ViscaTransport& t, ViscaSim& sim,
                                                 const Command& c) {
  // Counted before sending, so the wait below covers just this command's packets: one for Home,
  // two for Stop.
  const auto before = sim.packets().size();
  auto r = t.send(c);
  // This waits for the packets to reach the camera, not for its replies; a test that depends on a
  // reply must wait on replies() as well.
  sim.wait_packets(before + visca_packets(c, 1).size());
  return r;
}

Protocol protocol_of(Framing f) {
  return f == Framing::OverIp   ? Protocol::ViscaUdp
         : f == Framing::RawUdp ? Protocol::ViscaRawUdp
                                : Protocol::ViscaTcp;
}

TEST(Visca, ErrorRepliesBecomeErrors) {
  const std::pair<std::uint8_t, const char*> codes[] = {
      {0x02, "camera replied: syntax error"},
      {0x03, "camera replied: command buffer full"},
      {0x41, "camera replied: not executable now"},
      {0x77, "camera replied: error"},
  };
  for (auto framing : {Framing::OverIp, Framing::RawUdp, Framing::RawTcp}) {
    for (const auto& [code, text] : codes) {
      SCOPED_TRACE(text);
      ViscaSim sim(framing);
      ASSERT_TRUE(sim.listening());
      ViscaTransport t(protocol_of(framing), sim.address(), 1);
      sim.answer({Answer::Error, code});
      // A command never waits for its answer: the error is read by this command when it has
      // come already, else by the next one.
      auto r = send_and_settle(t, sim, Home{});
      // The reply must have left the camera before the second send, which could otherwise find
      // nothing to read and succeed.
      ASSERT_TRUE(sim.wait([&] { return sim.replies() >= 1; }));
      // Skipped when the first send already returned the error, since another send would overwrite
      // it in r.
      if (r) r = t.send(Home{});
      EXPECT_EQ(testing::error_of(r), text);
      EXPECT_TRUE(t.connected()) << "an error reply keeps the socket";
    }
  }
}

TEST(Visca, AcknowledgementsArePassedOver) {
  for (auto framing : {Framing::OverIp, Framing::RawUdp, Framing::RawTcp}) {
    ViscaSim sim(framing);
    ViscaTransport t(protocol_of(framing), sim.address(), 1);
    sim.answer({Answer::AckCompletion});
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(send_and_settle(t, sim, Stop{}));
      // Stop makes two packets and each is answered by an acknowledgement and a completion, so the
      // total grows by four a round: 4, 8, then 12.
      ASSERT_TRUE(sim.wait([&] { return sim.replies() >= 4u * (i + 1); }));
    }
    // One more send gives replies left over from the last round a chance to be read; they must not
    // turn into an error.
    EXPECT_TRUE(t.send(Home{}));
  }
}

TEST(Visca, OverIpResetsThenCountsSequences) {
  ViscaSim sim(Framing::OverIp);
  ASSERT_TRUE(sim.listening());
  ViscaTransport t(Protocol::ViscaUdp, sim.address(), 1);
  EXPECT_FALSE(t.connected()) << "nothing touches the network before the first command";
  ASSERT_TRUE(t.send(Move{0.5f, -0.25f}));
  ASSERT_TRUE(t.send(Stop{}));
  // Move is one packet and Stop two, making three; the reset does not count as a packet, yet it is
  // the first of the four datagrams below.
  ASSERT_TRUE(sim.wait_packets(3));
  const auto d = sim.datagrams();
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0], (Bytes{0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
  // An eight-byte header, then the packet: type 01 00, length 00 09 for the nine bytes of the
  // move, and sequence number 1 in four bytes, high byte first.
  EXPECT_EQ(d[1], (Bytes{0x01, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x81, 0x01, 0x06, 0x01,
                         0x0C, 0x05, 0x02, 0x02, 0xFF}));
  // The reset's own number 0 is absent, as only command datagrams are listed, and Stop uses up two
  // numbers because each packet has its own.
  EXPECT_EQ(sim.sequences(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(sim.header_faults(), 0u);
  EXPECT_EQ(sim.resets(), 1u);
}

TEST(Visca, ShortRepliesArePassedOver) {
  ViscaSim sim(Framing::OverIp);
  ViscaTransport t(Protocol::ViscaUdp, sim.address(), 1);
  sim.answer({Answer::Short8});  // 8 bytes: taken whole, its first byte is no 9x error
  ASSERT_TRUE(send_and_settle(t, sim, Home{}));
  ASSERT_TRUE(sim.wait([&] { return sim.replies() >= 1; }));
  EXPECT_TRUE(t.send(Home{}));
}

TEST(Visca, TcpCameraThatClosesIsReconnected) {
  ViscaSim sim(Framing::RawTcp);
  ASSERT_TRUE(sim.listening());
  ViscaTransport t(Protocol::ViscaTcp, sim.address(), 1);
  // The camera ends its sending side after the first packet but goes on reading, so the transport
  // has to learn of the close by reading.
  sim.close_after(1);
  ASSERT_TRUE(send_and_settle(t, sim, Home{}));
  ASSERT_TRUE(sim.wait([&] { return sim.closes() >= 1; }));
  // The command that reads the close succeeds and leaves the transport unconnected (the close
  // may take a few commands' 1 ms reads to come in on a loaded machine)...
  for (int i = 0; i < 500 && t.connected(); ++i) {
    auto r = t.send(Zoom{0.5f});
    ASSERT_TRUE(r) << r.error();
  }
  EXPECT_FALSE(t.connected());
  // ...and the next one connects again.
  sim.close_after(0);
  // The limit had to be cleared first, or the new connection would be half-closed after its first
  // packet as well.
  ASSERT_TRUE(t.send(Recall{3}));
  ASSERT_TRUE(sim.wait([&] { return sim.connections() >= 2; }));
  ASSERT_TRUE(sim.wait_packets(2));
  EXPECT_EQ(sim.packets().back(), (Bytes{0x81, 0x01, 0x04, 0x3F, 0x02, 0x03, 0xFF}));
}

TEST(Visca, ConnectFailures) {
  // A port nobody listens on: take a free one and let it go.
  std::string closed;
  {
    ViscaSim probe(Framing::RawTcp);
    closed = probe.address();
  }
  ViscaTransport tcp(Protocol::ViscaTcp, closed, 1);
  EXPECT_EQ(testing::error_of(tcp.send(Home{})), "Connection refused");
  EXPECT_FALSE(tcp.connected());
  // The .invalid domain is reserved and never resolves, so this fails at the name lookup; only the
  // failure is checked, not its message.
  ViscaTransport nameless(Protocol::ViscaRawUdp, "camera.invalid:1259", 1);
  EXPECT_FALSE(nameless.send(Home{})) << "a name that does not resolve";
  EXPECT_FALSE(nameless.connected());
}

TEST(Visca, HostNameTriesItsFirstAddress) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // The order of the results matters: the first address here is the one the transport is expected
  // to pick when it looks up the same name.
  ASSERT_EQ(getaddrinfo("localhost", "1259", &hints, &found), 0);
  std::vector<std::string> addresses;
  for (auto* a = found; a; a = a->ai_next) {
    char host[NI_MAXHOST];
    // The numeric form is needed because ViscaSim listens on a numeric address.
    getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    addresses.emplace_back(host);
  }
  freeaddrinfo(found);
  ASSERT_FALSE(addresses.empty());
  ViscaSim first(Framing::RawUdp, addresses.front());
  ASSERT_TRUE(first.listening());
  std::unique_ptr<ViscaSim> second;
  // A resolver can list one address twice, and a second camera on the same address and port would
  // clash with the first. With a single address the test still checks that both commands arrive
  // there.
  if (addresses.size() > 1 && addresses[1] != addresses[0])
    second = std::make_unique<ViscaSim>(Framing::RawUdp, addresses[1], first.port());
  ViscaTransport t(Protocol::ViscaRawUdp, "localhost:" + std::to_string(first.port()), 1);
  ASSERT_TRUE(t.send(Home{}));
  ASSERT_TRUE(t.send(Home{}));
  ASSERT_TRUE(first.wait_packets(2));
  if (second) {
    EXPECT_TRUE(second->packets().empty()) << "only the first address is used";
  }
}

TEST(Visca, BurstOfMovesSendsTheNewest) {
  ViscaSim sim(Framing::OverIp);
  auto workers = testing::Workers::make();
  // Set before the controller can start its worker, because the starter reads the flag at the
  // moment of each start.
  workers->hold();
  Ptz ptz(workers->starter());
  PtzConfig c;
  c.protocol = Protocol::ViscaUdp;
  c.host = "127.0.0.1";
  c.port = sim.port();
  ASSERT_TRUE(ptz.configure(5, c));
  // The pan rises from 0.001 to 1.0 while the worker is held, so each move can replace the one
  // still waiting.
  for (int i = 1; i <= 1000; ++i)
    ASSERT_TRUE(ptz.execute(5, Move{static_cast<float>(i) / 1000.0f, 0.0f}));
  workers->open();
  ASSERT_TRUE(testing::wait_sent(ptz, 5, 1));
  ASSERT_TRUE(sim.wait_packets(1));
  // Just the last move goes out, with pan 1000 / 1000 = 1.0: its speed is the full 0x18, and the
  // zero tilt is sent as speed 1 with direction 03.
  EXPECT_EQ(sim.packets(),
            (std::vector<Bytes>{{0x81, 0x01, 0x06, 0x01, 0x18, 0x01, 0x02, 0x03, 0xFF}}));
  EXPECT_EQ(sim.sequences(), std::vector<std::uint32_t>{1});
  // Moves that were replaced while waiting do not count as sent.
  EXPECT_EQ(ptz.status(5)->sent, 1u);
  EXPECT_TRUE(ptz.status(5)->connected);

  // Through the controller the next command carries the next sequence number.
  ASSERT_TRUE(ptz.execute(5, Home{}));
  ASSERT_TRUE(sim.wait_packets(2));
  EXPECT_EQ(sim.sequences(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(sim.header_faults(), 0u);
}

}  // namespace
}  // namespace qv::ptz
