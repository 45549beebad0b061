#include "qv/net/sdp.hpp"

#include <gtest/gtest.h>

namespace qv::net::sdp {
namespace {

// A browser-like offer: H.264 twice (packetisation modes 0 and 1), VP8, Opus, a data channel.
const std::string kOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1 2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 102 106\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
    "a=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f\r\n"
    "a=rtpmap:106 H264/90000\r\n"
    "a=fmtp:106 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\n";

TEST(Sdp, ReadsTheMediaAndFindsThePayloadTypes) {
  auto d = read(kOffer);
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->media.size(), 3u);
  EXPECT_EQ(d->media[0].kind, "video");
  ASSERT_EQ(d->media[0].codecs.size(), 3u);
  EXPECT_EQ(d->media[0].codecs[1].encoding, "H264");
  EXPECT_EQ(d->media[0].codecs[1].clock_rate, 90000u);
  EXPECT_FALSE(d->media[2].rtp);
  EXPECT_EQ(d->payload_type("video", "h264", 90000, "packetization-mode=1"), 106);
  EXPECT_EQ(d->payload_type("video", "H264", 90000), 102);
  EXPECT_EQ(d->payload_type("video", "H264", 90000, "no-such-parameter"), 102);
  EXPECT_EQ(d->payload_type("audio", "OPUS", 48000), 111);
  EXPECT_EQ(d->payload_type("audio", "OPUS", 44100), std::nullopt);
  EXPECT_EQ(d->payload_type("audio", "H264", 90000), std::nullopt);
  EXPECT_EQ(d->text, kOffer);
}

TEST(Sdp, RefusesWhatIsNoUsableDescription) {
  const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  struct Case {
    std::string name, text, error;
  };
  const std::vector<Case> cases = {
      {"version only", "v=0\r\n", "the SDP has no media (m=) lines"},
      {"empty", "", "the SDP does not parse"},
      {"not SDP", "hello world", "the SDP has no media (m=) lines"},
      {"data channel only", head + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
       "the SDP has no RTP payload type"},
      {"media without formats", head + "m=video 9 UDP/TLS/RTP/SAVPF\r\n",
       "the SDP has no RTP payload type"},
      // Once wrapped around an int into a small valid-looking number.
      {"overlong format", head + "m=video 9 UDP/TLS/RTP/SAVPF 4294967392\r\n",
       "payload type \"4294967392\" is not a number from 0 to 127"},
      {"format above 127", head + "m=video 9 UDP/TLS/RTP/SAVPF 128\r\n",
       "payload type \"128\" is not a number from 0 to 127"},
      {"negative format", head + "m=video 9 UDP/TLS/RTP/SAVPF -1\r\n",
       "payload type \"-1\" is not a number from 0 to 127"},
      {"format with letters", head + "m=video 9 UDP/TLS/RTP/SAVPF 96x\r\n",
       "payload type \"96x\" is not a number from 0 to 127"},
      {"overlong rtpmap",
       head + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:99999999999999999999 H264/90000\r\n",
       "payload type \"99999999999999999999\" is not a number from 0 to 127"},
      {"bad fmtp", head + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=fmtp:+96 x=1\r\n",
       "payload type \"+96\" is not a number from 0 to 127"},
  };
  for (const auto& c : cases) {
    auto d = read(c.text);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error(), c.error) << c.name;
  }
  // The edges of the range are fine.
  EXPECT_TRUE(read(head + "m=video 9 RTP/AVP 0 127\r\n"));
}

}  // namespace
}  // namespace qv::net::sdp
