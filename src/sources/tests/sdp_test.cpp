// Session descriptions of ST 2110 senders: which streams a receiver takes from them, every error
// text, and the cut-down video and audio parts.
#include "qv/sources/sdp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv::sources {
namespace {

using Video = SdpMedia::Video;
using Audio = SdpMedia::Audio;

const std::string kSession = "v=0\no=- 1 1 IN IP4 192.0.2.1\ns=cam 1\nt=0 0\n";

// A video section with its fmtp parameters.
std::string video(const std::string& fmtp, const std::string& rtpmap = "raw/90000",
                  const std::string& m = "video 5004 RTP/AVP 96",
                  const std::string& c = "c=IN IP4 233.252.0.1/64\n") {
  return "m=" + m + "\n" + c + "a=rtpmap:96 " + rtpmap + "\n" +
         (fmtp.empty() ? "" : "a=fmtp:96 " + fmtp + "\n");
}

const std::string kFmtp =
    "sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=50; "
    "depth=10; colorimetry=BT709";

Video video_of(const std::string& text) {
  auto r = sdp::parse(text);
  EXPECT_TRUE(r) << r.error() << "\n" << text;
  if (!r || r->empty()) return {};
  const auto* v = std::get_if<Video>(&r->front().media.value);
  EXPECT_TRUE(v) << text;
  return v ? *v : Video{};
}

TEST(Sdp, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {kSession, "no media (m=) lines: is this an SDP file?"},
      {"", "no media (m=) lines: is this an SDP file?"},
      {kSession + "m=application 5000 RTP/AVP 100\nc=IN IP4 233.252.0.9\n",
       "no ST 2110 video or audio streams in it"},
      {kSession + video(kFmtp, "raw/90000", "video 5004 RTP/AVP"),
       "bad m= line: video 5004 RTP/AVP"},
      {kSession + video(kFmtp, "raw/90000", "video 70000 RTP/AVP 96"),
       "bad port in m=video 70000 RTP/AVP 96"},
      {kSession + video(kFmtp, "raw/90000", "video -1 RTP/AVP 96"),
       "bad port in m=video -1 RTP/AVP 96"},
      {kSession + video(kFmtp, "raw/90000", "video 5004 RTP/AVP 256"),
       "bad payload type in m=video 5004 RTP/AVP 256"},
      {kSession + video(kFmtp, "raw/90000", "video 5004 RTP/AVP 96", ""),
       "no connection (c=) line"},
      {kSession + video(kFmtp, "raw/90000", "video 5004 RTP/AVP 96", "c=IN IP4\n"),
       "bad c= line: IN IP4"},
      {kSession + "m=video 5004 RTP/AVP 96\nc=IN IP4 233.252.0.1\na=rtpmap:97 raw/90000\n",
       "no a=rtpmap for payload 96"},
      // "rtpmap:960" is another payload's line.
      {kSession + "m=video 5004 RTP/AVP 96\nc=IN IP4 233.252.0.1\na=rtpmap:960 raw/90000\n",
       "no a=rtpmap for payload 96"},
      {kSession + video(kFmtp, "raw"), "bad a=rtpmap: raw"},
      {kSession + video(kFmtp, "raw/fast"), "bad a=rtpmap: raw/fast"},
      {kSession + video(kFmtp, "raw/0"), "bad a=rtpmap: raw/0"},
      {kSession + video(kFmtp, "jxsv/90000"),
       "video as jxsv isn't supported (ST 2110-20 raw video and -30 L24 / L16 audio are)"},
      {kSession + "m=audio 5006 RTP/AVP 97\nc=IN IP4 233.252.0.2\na=rtpmap:97 opus/48000/2\n",
       "audio as opus isn't supported (ST 2110-20 raw video and -30 L24 / L16 audio are)"},
      {kSession + video(""), "video fmtp needs exactframerate"},
      {kSession + video("width=1920; height=1080"), "video fmtp needs exactframerate"},
      {kSession + video("width=1920; height=1080; exactframerate=0"),
       "video fmtp needs exactframerate"},
      {kSession + video("width=1920; height=1080; exactframerate=50/0"),
       "video fmtp needs exactframerate"},
      {kSession + video("height=1080; exactframerate=50"), "video fmtp needs width"},
      {kSession + video("width=1920; height=tall; exactframerate=50"), "video fmtp needs height"},
      // The first error ends the reading, even after a good section.
      {kSession + video(kFmtp) + "m=video 5008\n", "bad m= line: video 5008"},
  };
  for (const auto& c : cases) {
    auto r = sdp::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Sdp, VideoParameters) {
  struct Case {
    const char* what;
    std::string fmtp;
    Video expected;
  };
  auto base = [] {
    Video v;
    v.sampling = "YCbCr-4:2:2";
    v.colorimetry = "BT709";
    v.frame_rate = {50, 1};
    v.width = 1920;
    v.height = 1080;
    return v;
  };
  auto with = [&](auto change) {
    auto v = base();
    change(v);
    return v;
  };
  const std::string wh = "width=1920; height=1080; ";
  const Case cases[] = {
      {"defaults", wh + "exactframerate=50", base()},
      {"30000/1001", wh + "exactframerate=30000/1001", with([](Video& v) {
         v.frame_rate = {30000, 1001};
       })},
      {"50/x", wh + "exactframerate=50/x", base()},
      {"+ sign", "width=+1920; height=1080; exactframerate=+50", base()},
      {"depth=abc", wh + "exactframerate=50; depth=abc", base()},
      {"depth 12 and colours kept as written",
       wh + "exactframerate=50; depth=12; sampling=RGB; colorimetry=BT2100", with([](Video& v) {
         v.depth = 12;
         v.sampling = "RGB";
         v.colorimetry = "BT2100";
       })},
      {"par 12:11", wh + "exactframerate=50; par=12:11", with([](Video& v) {
         v.pixel_aspect = {12, 11};
       })},
      {"par with spaces", wh + "exactframerate=50; par= 12 : 11 ", with([](Video& v) {
         v.pixel_aspect = {12, 11};
       })},
      {"par 0:1", wh + "exactframerate=50; par=0:1", base()},
      {"par 12", wh + "exactframerate=50; par=12", base()},
      {"interlace alone", wh + "exactframerate=50; interlace",
       with([](Video& v) { v.interlaced = true; })},
      {"interlace=1", wh + "exactframerate=50; interlace=1",
       with([](Video& v) { v.interlaced = true; })},
      {"interlace=0", wh + "exactframerate=50; interlace=0",
       with([](Video& v) { v.interlaced = true; })},
      {"upper-case names, a later name wins, empty pieces",
       "WIDTH=1280;; Height=720; width=1920; height=1080; ExactFrameRate=50; TCS=SDR;", base()},
  };
  for (const auto& c : cases) EXPECT_EQ(video_of(kSession + video(c.fmtp)), c.expected) << c.what;
}

TEST(Sdp, StreamFields) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<SdpStream> expected;
  };
  auto v = [](std::string address, std::uint16_t port, std::optional<std::string> source = {}) {
    SdpStream s;
    s.address = std::move(address);
    s.port = port;
    s.payload_type = 96;
    s.clock_rate = 90000;
    Video m;
    m.sampling = "YCbCr-4:2:2";
    m.colorimetry = "BT709";
    m.frame_rate = {50, 1};
    m.width = 1920;
    m.height = 1080;
    s.media.value = m;
    s.source = std::move(source);
    return s;
  };
  auto a = [](std::uint32_t channels, std::uint32_t bits = 24) {
    SdpStream s;
    s.address = "233.252.0.2";
    s.port = 5006;
    s.payload_type = 97;
    s.clock_rate = 48000;
    s.media.value = Audio{bits, channels};
    return s;
  };
  auto audio = [](const std::string& rtpmap, const std::string& fmtp) {
    return "m=audio 5006 RTP/AVP 97\nc=IN IP4 233.252.0.2\na=rtpmap:97 " + rtpmap + "\n" +
           (fmtp.empty() ? "" : "a=fmtp:97 " + fmtp + "\n");
  };
  const Case cases[] = {
      {"RAW lower-cased", kSession + video(kFmtp, "RAW/90000"), {v("233.252.0.1", 5004)}},
      {"/64 and a port count",
       kSession + video(kFmtp, "raw/90000", "video 5004/2 RTP/AVP 96"),
       {v("233.252.0.1", 5004)}},
      {"the section's c= wins",
       "v=0\nc=IN IP4 233.252.0.7\n" +
           video(kFmtp, "raw/90000", "video 5004 RTP/AVP 96", "c=IN IP4 233.252.0.1/32/2\n"),
       {v("233.252.0.1", 5004)}},
      {"the session's c= serves",
       "v=0\nc=IN IP4 233.252.0.7\nc=IN IP4 233.252.0.8\n" +
           video(kFmtp, "raw/90000", "video 5004 RTP/AVP 96", ""),
       {v("233.252.0.8", 5004)}},
      {"an application section is skipped",
       kSession + "m=application 5000 RTP/AVP 100\n" + video(kFmtp),
       {v("233.252.0.1", 5004)}},
      {"incl source",
       kSession + video(kFmtp) +
           "a=source-filter: incl IN IP4 233.252.0.1 192.0.2.10\n"
           "a=source-filter: incl IN IP4 233.252.0.1 192.0.2.11\n",
       {v("233.252.0.1", 5004, "192.0.2.10")}},
      {"excl source",
       kSession + video(kFmtp) + "a=source-filter: excl IN IP4 233.252.0.1 192.0.2.10\n",
       {v("233.252.0.1", 5004)}},
      {"short incl",
       kSession + video(kFmtp) + "a=source-filter: incl IN IP4 233.252.0.1\n",
       {v("233.252.0.1", 5004)}},
      {"CR LF, padded lines and a two-character type",
       "v=0\r\n  s=x  \r\nmx=video 1 RTP/AVP 96\r\n m=video 5004 RTP/AVP 96 \r\n"
       "\tc=IN IP4 233.252.0.1/64\r\nc =IN IP4 233.252.0.9\r\na=rtpmap:96 raw/90000  \r\n"
       "a=fmtp:96 " +
           kFmtp + "\r\n",
       {v("233.252.0.1", 5004)}},
      {"L24 channels from rtpmap", kSession + audio("L24/48000/8", "channels=2"), {a(8)}},
      {"L24 channels from fmtp", kSession + audio("L24/48000", "channels=2"), {a(2)}},
      {"L24 one channel", kSession + audio("L24/48000", ""), {a(1)}},
      {"L16, bad channel counts", kSession + audio("L16/48000/x", "channels=many"), {a(1, 16)}},
      {"video and audio in order",
       kSession + video(kFmtp) + audio("L24/48000/2", ""),
       {v("233.252.0.1", 5004), a(2)}},
  };
  for (const auto& c : cases) {
    auto r = sdp::parse(c.text);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.what;
  }
}

TEST(Sdp, MediaSections) {
  const std::string both =
      "v=0\r\ns=pair\n\nm=video 5004 RTP/AVP 96\na=rtpmap:96 raw/90000\r\r\n"
      "m=audio 5006 RTP/AVP 97\na=rtpmap:97 L24/48000/2\n";
  struct Case {
    std::string text;
    sdp::Part part;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {both, sdp::Part::Audio,
       "v=0\r\ns=pair\r\n\r\nm=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\n"},
      {both, sdp::Part::Video,
       "v=0\r\ns=pair\r\n\r\nm=video 5004 RTP/AVP 96\r\na=rtpmap:96 raw/90000\r\n"},
      {"v=0\nm=audio 5006 RTP/AVP 97\n", sdp::Part::Video, std::nullopt},
      {"v=0\ns=no media\n", sdp::Part::Audio, std::nullopt},
      // Only the first seven bytes decide.
      {"m=videos 1 RTP/AVP 96", sdp::Part::Video, "m=videos 1 RTP/AVP 96\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sdp::media_sections(c.text, c.part), c.expected) << c.text;
}

TEST(Sdp, FmtpParams) {
  const auto p = sdp::fmtp_params("  Width = 1920 ;; INTERLACE; par=12:11; width=1280 ");
  const std::map<std::string, std::string> expected{
      {"width", "1280"}, {"interlace", ""}, {"par", "12:11"}};
  EXPECT_EQ(p, expected);
  EXPECT_TRUE(sdp::fmtp_params("").empty());
}

}  // namespace
}  // namespace qv::sources
