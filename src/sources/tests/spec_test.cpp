#include "qv/sources/spec.hpp"

#include <gtest/gtest.h>

namespace qv::sources {
namespace {

using common::FrameRate;
using common::PixelFormat;

std::string error_of(std::string_view text, std::size_t index = 0) {
  auto r = parse_spec(text, index);
  return r ? std::string("<ok>") : r.error();
}

TEST(SpecGrammar, ErrorTexts) {
  struct Case {
    std::string_view spec;
    std::string_view error;
  };
  const Case cases[] = {
      {"whip:abc", "whip:[address:]<port> (e.g. whip:8190)"},
      {"whip:", "whip:[address:]<port> (e.g. whip:8190)"},
      {"whip:host:70000", "whip:[address:]<port> (e.g. whip:8190)"},
      {"decklink:", "decklink:<device number>"},
      {"decklink:+", "decklink:<device number>"},
      {"decklink:-", "decklink:<device number>"},
      {"decklink:-1", "decklink:<device number>"},
      {"decklink:2x", "decklink:<device number>"},
      {"decklink:2147483648", "decklink:<device number>"},
      {"syn:xyz", "unknown pixel format \"xyz\""},
      {"syn:", "unknown pixel format \"\""},
      {"syn:nv12:0", "bad frame rate \"0\""},
      {"syn:nv12:", "bad frame rate \"\""},
      {"syn:nv12:-5", "bad frame rate \"-5\""},
      {"syn:nv12:4294967296", "bad frame rate \"4294967296\""},
      {"syn:nv12:29.970", "bad frame rate \"29.970\""},
      {"syn:bars:0", "bad frame rate \"0\""},
      {"syn:barsx", "bad frame rate \"x\""},
      {"syn:rgba:a\"b", "bad frame rate \"a\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.spec), c.error) << c.spec;
}

TEST(SpecGrammar, KindsInFactoryOrder) {
  struct Case {
    std::string_view spec;
    SourceKind kind;
  };
  const Case cases[] = {
      {"prompter:x", SourceKind::Prompter},
      {"html: page.html", SourceKind::Html},
      {"ograf:  folder  ", SourceKind::OGraf},
      {"  show.ograf.json  ", SourceKind::OGraf},
      {"st2110:b64:abc", SourceKind::St2110},
      {"whep:http://h/whep", SourceKind::WhepClient},
      {"whip:8190", SourceKind::WhipServer},
      {"omt:HOST (Cam)", SourceKind::Omt},
      {"ndi:Studio A", SourceKind::Ndi},
      {"NDI:Studio", SourceKind::Media},
      {"v4l2:/dev/video0", SourceKind::V4l2},
      {"decklink:+3", SourceKind::DeckLink},
      {"device:USB Capture", SourceKind::Device},
      {"yt:abc", SourceKind::WebVideo},
      {"https://YOUTU.BE/abc", SourceKind::WebVideo},
      {"stinger:https://www.youtube.com/watch?v=1", SourceKind::WebVideo},
      {"https://twitch.tv/x", SourceKind::WebVideo},
      {"stinger:wipe.mov", SourceKind::Stinger},
      {"syn:nv12", SourceKind::Synthetic},
      {"/media/clip.mp4", SourceKind::Media},
      {"", SourceKind::Media},
  };
  for (const auto& c : cases) {
    auto r = parse_spec(c.spec, 0);
    ASSERT_TRUE(r) << c.spec << ": " << r.error();
    EXPECT_EQ(kind_of(*r), c.kind) << c.spec;
  }
}

TEST(SpecGrammar, PiecesTrimmedOrAsWritten) {
  EXPECT_EQ(std::get<spec::OGraf>(*parse_spec("  show.ograf.json  ", 0)).path, "show.ograf.json");
  EXPECT_EQ(std::get<spec::OGraf>(*parse_spec("ograf:  folder  ", 0)).path, "folder");
  EXPECT_EQ(std::get<spec::Html>(*parse_spec("html: page.html", 0)).rest, " page.html");
  EXPECT_EQ(std::get<spec::Omt>(*parse_spec("omt:HOST (Cam)", 0)).name, "Cam");
  EXPECT_EQ(std::get<spec::Omt>(*parse_spec("omt:HOST", 0)).name, "HOST");
  EXPECT_EQ(std::get<spec::Omt>(*parse_spec("omt:HOST ()", 0)).name, "");
  EXPECT_EQ(std::get<spec::DeckLink>(*parse_spec("decklink:+3", 0)).device, 3);
  const auto whip = std::get<spec::WhipServer>(*parse_spec("whip:[::1]:8190?token=s3", 0));
  EXPECT_EQ(whip.address, "::1");
  EXPECT_EQ(whip.port, 8190);
  EXPECT_EQ(whip.token, "s3");
  EXPECT_EQ(std::get<spec::WhipServer>(*parse_spec("whip:8190?token=", 0)).token, std::nullopt);
  const auto whep = std::get<spec::WhepClient>(*parse_spec("whep: http://h/w#tok ", 0));
  EXPECT_EQ(whep.url, "http://h/w");
  EXPECT_EQ(whep.token, "tok");
}

TEST(SpecGrammar, SyntheticForms) {
  auto syn = [](std::string_view text, std::size_t index = 0) {
    return std::get<spec::Synthetic>(*parse_spec(text, index)).config;
  };
  auto bars = syn("syn:bars");
  EXPECT_EQ(bars.name, "BARS");
  EXPECT_EQ(bars.rate, (FrameRate{50, 1}));
  EXPECT_EQ(bars.format, PixelFormat::Uyvy);
  EXPECT_EQ(bars.mode, SyntheticMode::Bars);
  EXPECT_EQ(syn("syn:bars:25").name, "BARS 25");
  EXPECT_EQ(syn("syn:bars::25").rate, (FrameRate{25, 1}));
  auto lower = syn("syn:lowerthird");
  EXPECT_EQ(lower.name, "LOWER THIRD");
  EXPECT_EQ(lower.rate, (FrameRate{25, 1}));
  EXPECT_EQ(lower.format, PixelFormat::Rgba8);
  auto nv12 = syn("syn:nv12");
  EXPECT_EQ(nv12.name, "SYN NV12 50");
  EXPECT_EQ(syn("syn:i420:29.97").rate, (FrameRate{30000, 1001}));
  EXPECT_EQ(syn("syn:i420:29.97").name, "SYN I420 29.97");
  EXPECT_EQ(syn("syn:yuy2:23.976").rate, (FrameRate{24000, 1001}));
  EXPECT_EQ(syn("syn:Rgba:+60").rate, (FrameRate{60, 1}));
  // Colour by position modulo 6, tone by position modulo 4.
  EXPECT_EQ(syn("syn:nv12", 0).tone_hz, 500.0);
  EXPECT_EQ(syn("syn:nv12", 1).tone_hz, 750.0);
  EXPECT_EQ(syn("syn:nv12", 4).tone_hz, 500.0);
  EXPECT_NE(syn("syn:nv12", 0).colour.green, syn("syn:nv12", 1).colour.green);
  EXPECT_EQ(syn("syn:nv12", 6).colour.red, syn("syn:nv12", 0).colour.red);
  EXPECT_EQ(syn("syn:nv12", 6).colour.green, syn("syn:nv12", 0).colour.green);
}

TEST(ListenAddress, Table) {
  using P = std::optional<std::pair<std::string, std::uint16_t>>;
  struct Case {
    std::string_view text;
    P want;
  };
  const Case cases[] = {
      {"9000", P{{"0.0.0.0", 9000}}},
      {":9000", P{{"0.0.0.0", 9000}}},
      {"::9000", P{{"0.0.0.0", 9000}}},
      {"//9000", P{{"0.0.0.0", 9000}}},
      {" //0.0.0.0:9000 ", P{{"0.0.0.0", 9000}}},
      {"192.168.1.4:9000", P{{"192.168.1.4", 9000}}},
      {"[::1]:9000", P{{"::1", 9000}}},
      {"host:+80", P{{"host", 80}}},
      {"host:0", P{{"host", 0}}},
      {"host:", std::nullopt},
      {"host:+", std::nullopt},
      {"host:-1", std::nullopt},
      {"host:70000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_listen_address(c.text), c.want) << c.text;
}

TEST(Texts, PrompterQuotedMaskTrim) {
  EXPECT_TRUE(is_prompter_spec("  prompter:x"));
  EXPECT_TRUE(is_prompter_spec("\xc2\xa0prompter:"));
  EXPECT_FALSE(is_prompter_spec("Prompter:x"));
  EXPECT_FALSE(is_prompter_spec("prompter"));
  EXPECT_EQ(quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(trim("\xe2\x80\x83 x \xe3\x80\x80"), "x");
  EXPECT_EQ(http_host("::1", 8190), "http://[::1]:8190");
  EXPECT_EQ(http_host("10.0.0.5", 8190), "http://10.0.0.5:8190");
  EXPECT_EQ(mask_url("https://user:hunter2@cam.local/whep?x=1&token=abc"),
            "https://user:••••@cam.local/whep?x=1&token=••••");
  EXPECT_EQ(mask_url("http://[::1]:8080/whep#secret"), "http://[::1]:8080/whep#••••");
  EXPECT_EQ(mask_url("http://h/plain"), "http://h/plain");
  EXPECT_EQ(
      mask_urls_in("Could not open \"rtsp://admin:pw@10.0.0.9/live\": refused; "
                   "also https://x/y?key=k"),
      "Could not open \"rtsp://admin:••••@10.0.0.9/live\": refused; also https://x/y?key=••••");
  EXPECT_EQ(parse_pixel_format("yuy2"), PixelFormat::Yuy2);
  EXPECT_EQ(parse_pixel_format("UYVP"), std::nullopt);
}

}  // namespace
}  // namespace qv::sources
