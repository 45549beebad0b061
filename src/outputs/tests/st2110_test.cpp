// ST 2110 sender chains, the field-line rewrite and the SDP text.

#include "qv/outputs/st2110.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace qv::outputs {
namespace {

TEST(St2110, UdpSinks) {
  EXPECT_EQ(udpsink_text("239.1.1.1:5004", std::string("e\"th\\0")),
            "udpsink host=239.1.1.1 port=5004 sync=false async=false buffer-size=33554432 "
            "auto-multicast=true ttl-mc=32 multicast-iface=\"e\\\"th\\\\0\"");
  EXPECT_EQ(udpsink_text("[ff02::1]:5004", std::nullopt),
            "udpsink host=ff02::1 port=5004 sync=false async=false buffer-size=33554432 "
            "auto-multicast=true ttl-mc=32");
  // A unicast destination never names the interface.
  EXPECT_EQ(udpsink_text("10.0.0.2:5004", std::string("eth0")),
            "udpsink host=10.0.0.2 port=5004 sync=false async=false buffer-size=33554432");
  EXPECT_EQ(udpsink_text("10.0.0.2", std::nullopt).error(),
            "10.0.0.2: address:port (e.g. 239.10.1.1:5004)");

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
  p[0] = 0x81;
  auto header = [&](std::size_t at, std::uint16_t len, bool field, std::uint16_t line, bool c) {
    p[at] = static_cast<std::uint8_t>(len >> 8);
    p[at + 1] = static_cast<std::uint8_t>(len);
    std::uint16_t word = static_cast<std::uint16_t>((field ? 0x8000 : 0) | line);
    p[at + 2] = static_cast<std::uint8_t>(word >> 8);
    p[at + 3] = static_cast<std::uint8_t>(word);
    p[at + 4] = c ? 0x80 : 0;
  };
  header(18, 100, false, 1001, true);
  header(24, 100, true, 1002, true);
  header(30, 100, false, 7, false);
  field_line_rewrite(p);
  auto line = [&](std::size_t at) { return (p[at + 2] << 8) | p[at + 3]; };
  EXPECT_EQ(line(18), 500);
  EXPECT_EQ(line(24), 0x8000 | 501);
  EXPECT_EQ(line(30), 3);
  EXPECT_EQ(p[22], 0x80);  // continuation bits untouched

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
  OutputFormat sd{720, 576, 25, 1, 64, 45, true};
  auto video =
      St2110Sender::sdp("SD", "239.1.1.1:5004", std::string("239.1.1.2:5006"), sd, SdpMedia::Video);
  ASSERT_TRUE(video);
  EXPECT_NE(video->find("exactframerate=25; depth=10; TCS=SDR; colorimetry=BT601; PM=2110GPM; "
                        "SSN=ST2110-20:2017; TP=2110TPW; interlace; PAR=64:45; \r\n"),
            std::string::npos);
  EXPECT_EQ(video->find("m=audio"), std::string::npos);
  EXPECT_NE(video->find("c=IN IP4 239.1.1.1/32\r\na=source-filter: incl IN IP4 239.1.1.1 "),
            std::string::npos);

  OutputFormat hd{1920, 1080, 30000, 1001, 1, 1, true};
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
  for (auto media : {SdpMedia::Video, SdpMedia::Audio, SdpMedia::Both})
    EXPECT_EQ(St2110Sender::sdp("A", "bad:5004", std::string("10.0.0.1:5006"), hd, media).error(),
              "bad isn't an IP address");
  // A line break in the name cannot add lines of its own.
  auto named = St2110Sender::sdp("x\r\na=evil", "10.0.0.1:5004", std::nullopt, hd, SdpMedia::Video);
  EXPECT_NE(named->find("s=x  a=evil\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qv::outputs
