// OSC control: the decoder on hand-built packets, and datagrams on loopback running commands
// with the sender's identity.
#include "qv/api/osc.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <thread>

#include "qv/platform/log.hpp"
#include "qv/test_support/files.hpp"
#include "runtime.hpp"
#include "support/api_fixture.hpp"
#include "support/served.hpp"

namespace qv::api {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// OSC 1.0 pieces, big-endian and padded to four bytes.
std::string str(std::string_view s) {
  // The terminator is added before the padding, so a text whose length is already a multiple of
  // four still grows: "cut" takes 4 bytes, "/cut" takes 8.
  std::string out(s);
  out.push_back('\0');
  while (out.size() % 4) out.push_back('\0');
  return out;
}
std::string i32(std::int32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (24 - 8 * i)) & 0xff);
  return out;
}
// Sends the float's bit pattern in i32's byte order: 1.0f becomes 3f 80 00 00.
std::string f32(float v) { return i32(std::bit_cast<std::int32_t>(v)); }
// The tags and the encoded args aren't checked against each other, which lets a test build a
// broken message such as ",i" with no data.
std::string msg(std::string_view address, std::string_view tags, std::string args = {}) {
  return str(address) + str(tags) + args;
}
// The marker fills 8 bytes with its terminator and the time tag the next 8, so index 15 is the
// tag's last byte. Each element follows behind its own size and may itself be a bundle.
std::string bundle(const std::vector<std::string>& elements) {
  std::string out = str("#bundle") + std::string(8, '\0');
  out[15] = 1;  // "immediately"
  for (const auto& e : elements) out += i32(static_cast<std::int32_t>(e.size())) + e;
  return out;
}

// Turns a decode failure into one line in angle brackets, so good and bad packets are compared the
// same way.
std::vector<std::string> lines(const std::string& bytes) {
  auto p = net::decode_osc(bytes);
  if (!p) return {"<" + p.error() + ">"};
  return net::packet_lines(*p);
}

// The address parts become words, with a leading "qv" optional and empty parts dropped, and the
// arguments follow. T and F carry no bytes and become on and off; a text with a space in it is
// quoted.
TEST(OscDecode, MessagesBundlesAndArguments) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lines(msg("/qv/cut", ",")), V{"cut"});
  EXPECT_EQ(lines(msg("/cut", ",")), V{"cut"});
  EXPECT_EQ(lines(msg("/qv/preview", ",i", i32(3))), V{"preview 3"});
  EXPECT_EQ(lines(msg("/qv//preview/3/", ",")), V{"preview 3"});
  EXPECT_EQ(lines(msg("/qv/mute/2", ",T")), V{"mute 2 on"});
  EXPECT_EQ(lines(msg("/qv/mute/2", ",F")), V{"mute 2 off"});
  EXPECT_EQ(lines(msg("/qv/tbar", ",f", f32(1.0f))), V{"tbar 1"});
  EXPECT_EQ(lines(msg("/qv/tbar", ",f", f32(0.25f))), V{"tbar 0.25"});
  EXPECT_EQ(lines(msg("/qv/super/1/source", ",s", str("Camera 1"))),
            V{"super 1 source \"Camera 1\""});
  // The blob gives no word, but its bytes must be stepped over, padding included: 5 bytes take 8,
  // and X starts after them. The explicit length keeps the zeros in the C++ string.
  EXPECT_EQ(lines(msg("/qv/rename/1", ",bs", i32(5) + std::string("abcde\0\0\0", 8) + str("X"))),
            V{"rename 1 X"});
  EXPECT_EQ(lines(bundle({msg("/qv/a", ","), bundle({msg("/qv/b", ","), msg("/qv/c", ",")}),
                          msg("/qv/d", ",")})),
            (V{"a", "b", "c", "d"}));
  EXPECT_EQ(lines("hello"), V{"<size is not a multiple of 4>"});
  EXPECT_EQ(lines("abcd"), V{"<unterminated string>"});
  EXPECT_EQ(lines(str("cut") + str(",")), V{"<not an OSC address>"});
  EXPECT_EQ(lines(msg("/qv/x", ",i")), V{"<argument past the end>"});
}

struct Served : test::Served<udp::endpoint, decltype(&rt::osc_listen)> {
  explicit Served(bool trust_local)
      : test::Served<udp::endpoint, decltype(&rt::osc_listen)>(&rt::osc_listen, trust_local) {}
  void send(const std::string& bytes, std::uint16_t from = 0) {
    asio::io_context c;
    udp::socket s(c, {asio::ip::make_address("127.0.0.1"), from});
    s.send_to(asio::buffer(bytes), {asio::ip::make_address("127.0.0.1"), port});
  }
  // Waits (10 s at most) until the switcher's preview or programme shows the input.
  bool preview_becomes(std::uint64_t id) { return shows(id, true); }
  bool program_becomes(std::uint64_t id) { return shows(id, false); }
  // A datagram brings no answer back, so the only way to see that its command ran is to poll the
  // switcher's state.
  bool shows(std::uint64_t id, bool preview) {
    const common::BusSource want = common::bus_source::Input{id};
    for (int i = 0; i < 1000; ++i) {
      const auto st = rig->engine.switcher().state();
      if ((preview ? st.preview : st.program) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(OscControl, CommandsRunFromThisMachine) {
  Served s(true);
  const auto a = s.rig->add_camera("A");
  const auto b = s.rig->add_camera("B");
  s.send(msg("/qv/preview", ",i", i32(2)));
  EXPECT_TRUE(s.preview_becomes(b));
  // Puts A back on preview, so that the bundle below can prove its order: a cut that ran before
  // its preview line would put A on programme, not B.
  s.send(msg("/preview/1", ","));
  EXPECT_TRUE(s.preview_becomes(a));
  // Not OSC, and too long: dropped; the socket goes on.
  s.send("garbage!");
  s.send(msg("/qv/x", ",s", str(std::string(2000, 'x'))));
  s.send(bundle({msg("/qv/preview/2", ","), msg("/qv/cut", ",")}));
  EXPECT_TRUE(s.program_becomes(b));  // the bundle's lines ran in order
}

TEST(OscControl, OtherSendersAuthoriseTheirAddressFirst) {
  Served s(false);
  const auto key = *s.store.create_key("Desk", Role::Operator);
  s.rig->add_camera("A");
  const auto b = s.rig->add_camera("B");
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  log::add_sink(sink);
  // Searches the last 100 log lines held by the sink, and polls because sending a datagram doesn't
  // wait for the listener to handle it.
  auto logged = [&](const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& l : sink->last_formatted())
        if (l.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The lines of one datagram run in order; separate datagrams may not.
  s.send(bundle({msg("/qv/auth", ",s", str("wrong")), msg("/qv/preview/2", ",")}));
  EXPECT_TRUE(logged("OSC /qv/auth: wrong key, password or session"));
  EXPECT_TRUE(logged("OSC preview 2 refused: send /qv/auth <key> first"));
  s.send(msg("/qv/auth", ",s", str(key)));
  // Waits before the next datagram is sent, which would be refused if it overtook this one.
  EXPECT_TRUE(logged("OSC: authorised"));
  s.send(msg("/qv/preview/2", ","));  // from another port of the same address
  EXPECT_TRUE(s.preview_becomes(b));
  // The executor's refusal is logged with the line.
  s.send(msg("/qv/add", ",s", str("mix")));
  EXPECT_TRUE(logged("OSC add mix: not allowed: that needs Admin (key Desk is Operator)"));
  // The kept lines include those about /qv/auth and the refused add. The key's name "Desk" may
  // show there, the key itself may not.
  for (const auto& l : sink->last_formatted()) EXPECT_EQ(l.find(key), std::string::npos) << l;
  // Without this the sink would stay attached to the log after the test.
  log::remove_sink(sink);
}

}  // namespace
}  // namespace qv::api
