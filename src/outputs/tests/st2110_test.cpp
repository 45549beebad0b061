// ST 2110 sender chains, the field-line rewrite and the SDP text.

#include "qv/outputs/st2110.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "qv/common/time.hpp"
#include "st2110_send.hpp"

namespace qv::outputs {
namespace {

// Checks ST 2110 output from the text that sets it up to the packets it sends. The text builders
// return either a value or an error string, and the tests compare whole strings or telling
// fragments of them. The field-line test edits a hand-made packet in place, while the packing test
// writes a known picture into packets, unpacks them with its own decoder and compares the samples.
// The last test sends one frame to a loopback socket and measures its spread from kernel receive
// times. Each test builds its own input, so their order does not matter.
TEST(St2110, UdpSinks) {
  // The literal holds a backslash and the digit 0, not a NUL byte. The quote and the backslash
  // each gain a backslash, because a bare quote would end the quoted property early.
  EXPECT_EQ(udpsink_text("239.1.1.1:5004", std::string("e\"th\\0")),
            "udpsink host=239.1.1.1 port=5004 sync=false async=false buffer-size=33554432 "
            "auto-multicast=true ttl-mc=32 multicast-iface=\"e\\\"th\\\\0\"");
  // Brackets keep the colons of an IPv6 address apart from the one before the port, and they are
  // gone from host=. Without an interface only multicast-iface is left out; the other multicast
  // options stay.
  EXPECT_EQ(udpsink_text("[ff02::1]:5004", std::nullopt),
            "udpsink host=ff02::1 port=5004 sync=false async=false buffer-size=33554432 "
            "auto-multicast=true ttl-mc=32");
  // A unicast destination never names the interface.
  EXPECT_EQ(udpsink_text("10.0.0.2:5004", std::string("eth0")),
            "udpsink host=10.0.0.2 port=5004 sync=false async=false buffer-size=33554432");
  EXPECT_EQ(udpsink_text("10.0.0.2", std::nullopt).error(),
            "10.0.0.2: address:port (e.g. 239.10.1.1:5004)");

  // Without an audio address the audio chain is a fakesink rather than an empty string, so a
  // caller can use the field either way.
  auto silent = st2110_chains("10.0.0.2:5004", std::nullopt, std::nullopt);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->audio, "fakesink sync=false");
  // The video error comes first; an audio error drops the video chain too.
  EXPECT_EQ(st2110_chains("x:1", std::string("y:1"), std::nullopt).error(),
            "x isn't an IP address");
  EXPECT_EQ(st2110_chains("10.0.0.2:5004", std::string("y:1"), std::nullopt).error(),
            "y isn't an IP address");
}

TEST(St2110, FieldLineRewrite) {
  // RTP header with one CSRC, extended sequence number, then three line headers (C set on the
  // first two).
  std::vector<std::uint8_t> p(12 + 4 + 2 + 18 + 8, 0);
  // 0x81 is RTP version 2 with a CSRC count of 1. The fixed header and that entry take 12 + 4 = 16
  // bytes and the extended sequence number two more, so the first line header starts at 18.
  p[0] = 0x81;
  // Writes one six-byte line header in big-endian order: the length, the field bit over a 15-bit
  // line number, and the continuation bit over an offset left at 0.
  auto header = [&](std::size_t at, std::uint16_t len, bool field, std::uint16_t line, bool c) {
    p[at] = static_cast<std::uint8_t>(len >> 8);
    p[at + 1] = static_cast<std::uint8_t>(len);
    std::uint16_t word = static_cast<std::uint16_t>((field ? 0x8000 : 0) | line);
    p[at + 2] = static_cast<std::uint8_t>(word >> 8);
    p[at + 3] = static_cast<std::uint8_t>(word);
    p[at + 4] = c ? 0x80 : 0;
  };
  // Headers follow each other every 6 bytes. The rewrite has to follow the continuation bits to
  // reach the third one, whose clear bit ends the list.
  header(18, 100, false, 1001, true);
  header(24, 100, true, 1002, true);
  header(30, 100, false, 7, false);
  field_line_rewrite(p);
  auto line = [&](std::size_t at) { return (p[at + 2] << 8) | p[at + 3]; };
  // A frame line becomes a line of its field by halving, rounded down: 1001 gives 500, 1002 gives
  // 501 and 7 gives 3. The field bit has to be kept out of the division, as halving the whole word
  // 0x8000 | 1002 would give 0x4000 | 501.
  EXPECT_EQ(line(18), 500);
  EXPECT_EQ(line(24), 0x8000 | 501);
  EXPECT_EQ(line(30), 3);
  EXPECT_EQ(p[22], 0x80);  // continuation bits untouched

  // The first byte claims 15 CSRC entries, which would put the line headers at 12 + 60 + 2 = 74,
  // far past these 13 bytes. Such a packet must come back unchanged.
  std::vector<std::uint8_t> tiny(13, 0xff);
  auto copy = tiny;
  field_line_rewrite(tiny);
  EXPECT_EQ(tiny, copy);
}

TEST(St2110, SdpGoldenUnicastFreeRun) {
  OutputFormat f{1920, 1080, 50, 1, 1, 1, false};
  auto sdp = St2110Sender::sdp("Program", "127.0.0.1:5004", std::string("127.0.0.1:5006"), f,
                               SdpMedia::Both);
  ASSERT_TRUE(sdp) << sdp.error();
  // Read after the SDP was built, so the id can come from this second or the one before it, but
  // not from a later one.
  auto t = common::time::media_now() / 1'000'000'000ull;
  // The origin's id follows media time; accept the second it was read in or the next.
  auto expect = [&](std::uint64_t s) {
    return fmt::format(
        "v=0\r\no=- {0} {0} IN IP4 127.0.0.1\r\ns=Program\r\nt=0 0\r\n"
        "m=video 5004 RTP/AVP 96\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 raw/90000\r\n"
        "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=50; depth=10; "
        "TCS=SDR; colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPW; \r\n"
        "a=ts-refclk:localmac=00-00-00-00-00-00\r\na=mediaclk:direct=0\r\n"
        "m=audio 5006 RTP/AVP 97\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:97 L24/48000/2\r\n"
        "a=ptime:1\r\na=ts-refclk:localmac=00-00-00-00-00-00\r\na=mediaclk:direct=0\r\n",
        s);
  };
  EXPECT_TRUE(*sdp == expect(t) || *sdp == expect(t - 1)) << *sdp;
}

TEST(St2110, SdpSectionsAndFormats) {
  // Brings out the conditional parts of the fmtp line that the golden text lacks: interlaced scan
  // adds the interlace flag, 64:45 pixels add PAR, and the colorimetry is BT601. A rate of 25/1 is
  // written as plain 25.
  OutputFormat sd{720, 576, 25, 1, 64, 45, true};
  auto video =
      St2110Sender::sdp("SD", "239.1.1.1:5004", std::string("239.1.1.2:5006"), sd, SdpMedia::Video);
  ASSERT_TRUE(video);
  EXPECT_NE(video->find("exactframerate=25; depth=10; TCS=SDR; colorimetry=BT601; PM=2110GPM; "
                        "SSN=ST2110-20:2017; TP=2110TPW; interlace; PAR=64:45; \r\n"),
            std::string::npos);
  // An audio address was passed, so it is SdpMedia::Video that keeps the section out.
  EXPECT_EQ(video->find("m=audio"), std::string::npos);
  // The /32 is the TTL that an IPv4 group carries in its c= line, equal to ttl-mc in the sink
  // text. The sender's own address after the group depends on the machine, so the match stops
  // before it.
  EXPECT_NE(video->find("c=IN IP4 239.1.1.1/32\r\na=source-filter: incl IN IP4 239.1.1.1 "),
            std::string::npos);
  // Multicast on a named interface leaves from that interface's address, and the filter says so.
  auto on_lo = St2110Sender::sdp("SD", "239.1.1.1:5004", std::nullopt, sd, SdpMedia::Video,
                                 std::string("lo"));
  ASSERT_TRUE(on_lo);
  EXPECT_NE(on_lo->find("o=- "), std::string::npos);
  // This matches the origin line: the source filter has the group between "IN IP4" and the
  // interface address.
  EXPECT_NE(on_lo->find(" IN IP4 127.0.0.1\r\n"), std::string::npos) << *on_lo;
  EXPECT_NE(on_lo->find("a=source-filter: incl IN IP4 239.1.1.1 127.0.0.1\r\n"), std::string::npos)
      << *on_lo;

  OutputFormat hd{1920, 1080, 30000, 1001, 1, 1, true};
  // Asking for both without an audio address is no error and yields the video section alone.
  // Asking for audio alone then has nothing to describe and fails, as checked further down.
  auto both = St2110Sender::sdp("HD", "239.1.1.1:5004", std::nullopt, hd, SdpMedia::Both);
  ASSERT_TRUE(both);
  EXPECT_NE(both->find("exactframerate=30000/1001;"), std::string::npos);
  EXPECT_EQ(both->find("m=audio"), std::string::npos);

  auto audio =
      St2110Sender::sdp("A", "10.0.0.1:5004", std::string("10.0.0.1:5006"), hd, SdpMedia::Audio);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->find("m=video"), std::string::npos);
  EXPECT_NE(audio->find("m=audio 5006 RTP/AVP 97\r\n"), std::string::npos);

  EXPECT_EQ(St2110Sender::sdp("A", "10.0.0.1:5004", std::nullopt, hd, SdpMedia::Audio).error(),
            "this output sends no audio");
  // The video address is checked even for SdpMedia::Audio, where the audio address is valid and no
  // video section is wanted.
  for (auto media : {SdpMedia::Video, SdpMedia::Audio, SdpMedia::Both})
    EXPECT_EQ(St2110Sender::sdp("A", "bad:5004", std::string("10.0.0.1:5006"), hd, media).error(),
              "bad isn't an IP address");
  // A line break in the name cannot add lines of its own.
  auto named = St2110Sender::sdp("x\r\na=evil", "10.0.0.1:5004", std::nullopt, hd, SdpMedia::Video);
  // CR and LF each become a space, hence the two spaces, and the whole name stays on the s= line.
  EXPECT_NE(named->find("s=x  a=evil\r\n"), std::string::npos);
}

// Decodes the 10-bit pixel groups of the packets back into pictures: every line whole, every
// value the 8-bit one shifted up two bits, the marker on the last packet only.
TEST(St2110, PacketsCarryEveryPixelAsTenBitGroups) {
  struct Size {
    std::uint32_t w, h, packets;
  };
  // Two pixels take 5 bytes, so a 1920 line is 4800 bytes, sent as four packets of 1200 on
  // average. A 1922 line is 4805 bytes, and a packet has at most 1460 - 20 = 1440 for pixels. Two
  // such lines packed apart would need 4 + 4 packets, so 7 means that a packet carries the end of
  // one line and the start of the next.
  for (auto [w, h, expected] :
       {Size{1920, 1080, 4320}, Size{1280, 720, 2880}, Size{322, 6, 6}, Size{1922, 2, 7}}) {
    const auto layout = St2110Layout::of(w, h, 1460);
    EXPECT_EQ(layout.packets.size(), expected) << w << "x" << h;
    std::vector<std::uint8_t> uyvy(std::size_t(w) * h * 2);
    // The i / 4093 term makes lines differ. A 1920 line has 3840 bytes, and 3840 * 7 is 105 * 256,
    // so with i * 7 alone every line would be the same and swapped lines would pass.
    for (std::size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = std::uint8_t(i * 7 + i / 4093);
    // No shifted 8-bit value exceeds 1020, so a sample that no packet covers stays at 0xffff and
    // counts as wrong.
    std::vector<std::uint16_t> seen(uyvy.size(), 0xffff);
    std::vector<std::uint8_t> out(1460 + 16);  // the packing writes a few bytes past the packet
    for (std::size_t k = 0; k < layout.packets.size(); ++k) {
      const auto n = layout.write(k, uyvy, 0x12345 + std::uint32_t(k), 0xa1b2c3d4, 7, out.data());
      ASSERT_LE(n, 1460u);
      EXPECT_EQ(out[0], 0x80);
      EXPECT_EQ(out[1], (k + 1 == layout.packets.size() ? 0x80 : 0) | 96);
      // The 32-bit sequence number is split: the low half sits in the RTP header and the high half
      // in the two bytes after it. Starting at 0x12345 makes the high half 1, so losing it would
      // show.
      const std::uint32_t seq = std::uint32_t(out[12] << 24 | out[13] << 16 | out[2] << 8 | out[3]);
      EXPECT_EQ(seq, 0x12345 + k);
      EXPECT_EQ(out[4] << 24 | out[5] << 16 | out[6] << 8 | out[7], int(0xa1b2c3d4));
      std::size_t at = 14;
      std::vector<std::array<std::uint16_t, 3>> heads;
      // All line headers come before the pixel data. The bit is read before the step of 6, so the
      // loop leaves at on the first pixel byte.
      for (bool more = true; more; at += 6) {
        heads.push_back({std::uint16_t(out[at] << 8 | out[at + 1]),
                         std::uint16_t((out[at + 2] << 8 | out[at + 3]) & 0x7fff),
                         std::uint16_t((out[at + 4] << 8 | out[at + 5]) & 0x7fff)});
        more = out[at + 4] & 0x80;
      }
      for (auto [length, line, offset] : heads) {
        ASSERT_EQ(length % 5, 0);
        for (std::size_t g = 0; g < length / 5u; ++g, at += 5) {
          const std::uint64_t bits =
              std::uint64_t(out[at]) << 32 | std::uint64_t(out[at + 1]) << 24 |
              std::uint64_t(out[at + 2]) << 16 | std::uint64_t(out[at + 3]) << 8 | out[at + 4];
          const std::size_t px = std::size_t(line) * w + offset + 2 * g;
          // The 40 bits hold four samples, the first one highest: shifts of 30, 20, 10 and 0 give
          // them in the byte order of the UYVY picture.
          for (int c = 0; c < 4; ++c)
            seen[px * 2 + c] = std::uint16_t(bits >> (30 - 10 * c) & 0x3ff);
        }
      }
      EXPECT_EQ(at, n);
    }
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < uyvy.size(); ++i) wrong += seen[i] != std::uint16_t(uyvy[i] << 2);
    EXPECT_EQ(wrong, 0u) << w << "x" << h;
  }
}

TEST(St2110, GappedTimingOfTheCommonRasters) {
  const auto p1080 = St2110Timing::of(1080, 50, 1, 3608);
  EXPECT_EQ(p1080.frame_ns, 20'000'000u);
  EXPECT_EQ(p1080.troffset_ns, 20'000'000u * 43 / 1125);  // 764 µs
  EXPECT_EQ(p1080.trs_ns, 20'000'000ull * 1080 / 1125 / 3608);
  EXPECT_EQ(p1080.cmax_wide, 16u);
  EXPECT_EQ(p1080.wide_bound(1'000'000), 16u + 199u);
  const auto p720 = St2110Timing::of(720, 50, 1, 1605);
  EXPECT_EQ(p720.troffset_ns, 20'000'000u * 28 / 750);  // 747 µs
  EXPECT_EQ(p720.wide_bound(1'000'000), 16u + 89u);
  // 59.94: whole frames of lead keep the stamps on the frame grid.
  EXPECT_EQ(st2110_lead_ns(50, 1), 40'000'000u);
  // Three frames here, 50.05 ms, against two at 50 and at 25 frames a second.
  EXPECT_EQ(st2110_lead_ns(60000, 1001), 3 * 1'000'000'000ull * 1001 / 60000);
  EXPECT_EQ(st2110_lead_ns(25, 1), 80'000'000u);
}

// A frame goes out spread over its active period: the last packet 19.2 ms or more after the
// first at 1080p50.
TEST(St2110, ASenderSpreadsAFrameOverItsPeriod) {
  const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  // The port stays 0, so bind picks a free one, which getsockname reads back for the sender.
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Reading starts only after send returns, so the socket needs room for many datagrams: 64 MiB.
  int size = 64 << 20;
  ::setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  // The kernel stamps each datagram on arrival, so a slow reading loop does not stretch the
  // measured spread.
  const int one = 1;
  ::setsockopt(rx, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
  socklen_t len = sizeof a;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
  auto sender = St2110VideoSender::create(fmt::format("127.0.0.1:{}", ntohs(a.sin_port)),
                                          std::nullopt, 1920, 1080, 50, 1);
  ASSERT_TRUE(sender) << sender.error();
  std::vector<std::uint8_t> picture(1920 * 1080 * 2, 0x80);
  // The next frame instant on this process's TAI, two frames ahead.
  const auto now = common::time::media_now();
  const auto tai = std::uint64_t(common::time::media_to_tai(now));
  // Rounding down and adding two periods gives an instant on the 20 ms grid, more than 20 and at
  // most 40 ms ahead.
  const auto slot = (tai / 20'000'000 + 2) * 20'000'000;
  ASSERT_TRUE((*sender)->send(slot, picture));
  std::vector<std::uint64_t> at;
  std::uint8_t buf[1500];
  alignas(cmsghdr) char control[256];
  while (true) {
    pollfd p{rx, POLLIN, 0};
    // No count is known to the loop; 200 ms without a datagram ends it.
    if (::poll(&p, 1, 200) <= 0) break;
    iovec iov{buf, sizeof buf};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(rx, &m, 0) <= 0) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec t;
        std::memcpy(&t, CMSG_DATA(c), sizeof t);
        at.push_back(std::uint64_t(t.tv_sec) * 1'000'000'000ull + std::uint64_t(t.tv_nsec));
      }
  }
  ::close(rx);
  ASSERT_EQ(at.size(), 4320u);
  // Never ahead of the spread: a busy machine may make it end late, never early.
  const double spread_ms = double(at.back() - at.front()) / 1e6;
  // The nominal spread is just under 19.2 ms. The lower limit leaves room for a first packet that
  // is stamped late, which shortens the measured time.
  EXPECT_GT(spread_ms, 18.0);
  EXPECT_EQ((*sender)->counters().frames.load(), 1u);
}

}  // namespace
}  // namespace qv::outputs
