// Output spec texts: the parser, labels, display names, masking, SRT repair, the announced
// format and the virtual camera list.

#include "qv/outputs/spec.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::outputs {
namespace {

namespace ok = records::output_kind;
namespace os = records::output_source;

SpecContext cams(std::vector<VirtualCamera> list) {
  SpecContext c;
  c.cameras = [list] { return list; };
  return c;
}

OutputConfig parsed(std::string_view spec,
                    const SpecContext& ctx = cams({{"/dev/video4", "Loop"}})) {
  auto c = output_config::parse(spec, os::Program{}, ctx);
  EXPECT_TRUE(c.has_value()) << spec << ": " << (c ? "" : c.error());
  return c.value_or(OutputConfig{});
}

std::string error_of(std::string_view spec, const SpecContext& ctx = cams({})) {
  auto c = output_config::parse(spec, os::Program{}, ctx);
  EXPECT_FALSE(c.has_value()) << spec;
  return c ? "" : c.error();
}

TEST(OutputSpec, KindsAndDefaults) {
  struct Case {
    std::string_view spec;
    OutputKind kind;
    Codec codec;
    std::uint32_t kbps;
  };
  const Case cases[] = {
      {"  ndi: Cam 1 ", ok::Ndi{" Cam 1"}, Codec::H264, 0},
      {"ndi:", ok::Ndi{""}, Codec::H264, 0},
      {"omt:  Studio ", ok::Omt{"Studio"}, Codec::H264, 0},
      {"srt://1.2.3.4:9000?mode=caller", ok::Srt{"srt://1.2.3.4:9000?mode=caller"}, Codec::H264,
       8000},
      {"rtmp://a/live/key", ok::Rtmp{"rtmp://a/live/key"}, Codec::H264, 6000},
      {"rtmps://a/live/key", ok::Rtmp{"rtmps://a/live/key"}, Codec::H264, 6000},
      {"screen", ok::Screen{}, Codec::H264, 0},
      {"screen:", ok::Screen{}, Codec::H264, 0},
      {"screen:window", ok::Screen{}, Codec::H264, 0},
      {"screen: HDMI-1 ", ok::Screen{"HDMI-1"}, Codec::H264, 0},
      {"vcam", ok::VirtualCam{"/dev/video4", true}, Codec::H264, 0},
      {"vcam:", ok::VirtualCam{"/dev/video4", true}, Codec::H264, 0},
      {"vcam?mic=0", ok::VirtualCam{"/dev/video4", false}, Codec::H264, 0},
      {"vcam:/dev/video9?x=1&mic=0", ok::VirtualCam{"/dev/video9", false}, Codec::H264, 0},
      {"whep:8290", ok::Whep{8290, std::nullopt}, Codec::H264, 4000},
      {"whep:0.0.0.0:8290", ok::Whep{8290, std::nullopt}, Codec::H264, 4000},
      {"whep:[::1]:8290", ok::Whep{8290, "::1"}, Codec::H264, 4000},
      {"whep:127.0.0.1:8290", ok::Whep{8290, "127.0.0.1"}, Codec::H264, 4000},
      {"whip:https://x/whip#tok", ok::Whip{"https://x/whip", "tok"}, Codec::H264, 4000},
      {"whip:http://x/whip#", ok::Whip{"http://x/whip", std::nullopt}, Codec::H264, 4000},
      {"st2110: 239.1.1.1:5004 , ,239.1.1.2:5006,10.0.0.9:1?iface=eth1&iface=eth2",
       ok::St2110{"239.1.1.1:5004", "239.1.1.2:5006", "eth1"}, Codec::H264, 0},
      {"st2110:239.1.1.1:5004?iface=", ok::St2110{"239.1.1.1:5004", std::nullopt, std::nullopt},
       Codec::H264, 0},
      {"decklink:0", ok::DeckLink{0}, Codec::H264, 0},
      {"decklink:-3", ok::DeckLink{-3}, Codec::H264, 0},
      {"show.mkv", ok::Record{"show.mkv"}, Codec::H264, 25000},
      {"record:show.mp4", ok::Record{"show.mp4"}, Codec::H264, 25000},
      {"h264:/r/show.mkv", ok::Record{"/r/show.mkv"}, Codec::H264, 25000},
      {"show.mov", ok::Record{"show.mov"}, Codec::ProRes, 25000},
      {"prores-hq:show.mov", ok::Record{"show.mov"}, Codec::ProResHq, 25000},
      {"ProRes_HQ:show.mov", ok::Record{"show.mov"}, Codec::ProResHq, 25000},
      {"record:DNxHR_SQ:a.mxf", ok::Record{"a.mxf"}, Codec::DnxhrSq, 25000},
      {"a.mxf", ok::Record{"a.mxf"}, Codec::DnxhrHq, 25000},
      {"C:/clips/a.mov", ok::Record{"C:/clips/a.mov"}, Codec::ProRes, 25000},
  };
  for (const auto& c : cases) {
    auto config = parsed(c.spec);
    EXPECT_EQ(config.kind, c.kind) << c.spec;
    EXPECT_EQ(config.codec, c.codec) << c.spec;
    EXPECT_EQ(config.video_kbps, c.kbps) << c.spec;
    EXPECT_TRUE(std::holds_alternative<common::mix_bus::Master>(config.audio));
    EXPECT_FALSE(config.size);
    EXPECT_FALSE(config.input_audio);
  }
  auto input = output_config::parse("ndi:x", os::Input{7});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->source, OutputSource{os::Input{7}});
}

TEST(OutputSpec, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ndi:\"x\"", "quotes are not allowed in output specs"},
      {"omt:", "omt:NAME"},
      {"omt:   ", "omt:NAME"},
      {"vcam", "no virtual camera device: load v4l2loopback (see the output wizard's WEBCAM page)"},
      {"whep:abc", "whep:[address:]<port> (a WHEP server, e.g. whep:8290)"},
      {"whep:1.2.3.4:70000", "whep:[address:]<port> (a WHEP server, e.g. whep:8290)"},
      {"whip:ftp://x", "whip:<http(s) URL of the WHIP endpoint>[#token]"},
      {"st2110:?iface=eth0",
       "st2110:<video address:port>[,<audio address:port>][?iface=<interface>]"},
      {"st2110:239.1.1.1:0", "port 0"},
      {"st2110:239.1.1.1:5004,nohost:1", "nohost isn't an IP address"},
      {"decklink:", "cannot parse integer from empty string"},
      {"decklink:1a", "invalid digit found in string"},
      {"decklink:-", "invalid digit found in string"},
      {"decklink:2147483648", "number too large to fit in target type"},
      {"decklink:-2147483649", "number too small to fit in target type"},
      {"prores:a.mxf",
       "unknown output \"prores:a.mxf\" (recordings: .mkv / .mp4 for H.264, .mov for ProRes, "
       ".mxf for DNxHR)"},
      {"h264:a.mov",
       "unknown output \"h264:a.mov\" (recordings: .mkv / .mp4 for H.264, .mov for ProRes, .mxf "
       "for DNxHR)"},
      {"a.MKV",
       "unknown output \"a.MKV\" (recordings: .mkv / .mp4 for H.264, .mov for ProRes, .mxf for "
       "DNxHR)"},
      // An address that is no output is named with its password masked.
      {"rtsp://cam:hunter2@10.0.0.9/live",
       "unknown output \"rtsp://cam:••••@10.0.0.9/live\" (recordings: .mkv / .mp4 for H.264, "
       ".mov for ProRes, .mxf for DNxHR)"},
      {"c:\\v\\a\tb.avi",
       "unknown output \"c:\\\\v\\\\a\\tb.avi\" (recordings: .mkv / .mp4 for H.264, .mov for "
       "ProRes, .mxf for DNxHR)"},
  };
  for (auto [spec, error] : cases) EXPECT_EQ(error_of(spec), error) << spec;
}

TEST(OutputSpec, RemoteRecordingsStayInTheRecordingsFolder) {
  SpecContext remote;
  remote.origin.remote_recordings = "/srv/rec";
  auto inside = output_config::parse("show/a.mkv", os::Program{}, remote);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(std::get<ok::Record>(inside->kind).path, "/srv/rec/show/a.mkv");
  auto absolute_inside = output_config::parse("/srv/rec/b.mov", os::Program{}, remote);
  ASSERT_TRUE(absolute_inside);
  for (auto spec : {"/etc/cron.d/x.mkv", "../x.mkv", "a/../../x.mp4", "/srv/recx/a.mkv"}) {
    auto c = output_config::parse(spec, os::Program{}, remote);
    ASSERT_FALSE(c) << spec;
    EXPECT_EQ(c.error(),
              "recordings asked for over the network go into the recordings folder (/srv/rec)");
  }
  // Typed on this machine: any path, stored as written.
  EXPECT_EQ(std::get<ok::Record>(parsed("../x.mkv").kind).path, "../x.mkv");
}

TEST(OutputSpec, LabelsAndDisplayNames) {
  const std::pair<std::string_view, std::string_view> labels[] = {
      {"ndi:Cam", "NDI Cam"},
      {"srt://h:1?mode=caller&PassPhrase=secret123&latency=80",
       "SRT srt://h:1?mode=caller&PassPhrase=••••&latency=80"},
      {"rtmp://a.b/live/abcdefgh", "RTMP rtmp://a.b/live/••••gh"},
      {"rtmp://a.b/live/abcd", "RTMP rtmp://a.b/live/abcd"},
      {"show.mkv", "REC show.mkv"},
      {"dnxhr:a.mxf", "REC a.mxf (DNxHR SQ)"},
      {"decklink:0", "DeckLink 0"},
      {"omt:X", "OMT X"},
      {"screen", "Screen (window)"},
      {"screen:HDMI-1", "Screen HDMI-1"},
      {"whep:8290", "WHEP :8290/whep/endpoint"},
      {"whep:10.0.0.1:8290", "WHEP 10.0.0.1:8290/whep/endpoint"},
      {"vcam", "Webcam /dev/video4 + mic"},
      {"vcam?mic=0", "Webcam /dev/video4"},
      {"whip:https://x/w#tok", "WHIP https://x/w"},
      // Passwords in the user part of an address never show.
      {"whip:https://bob:hunter2@x/w#tok", "WHIP https://bob:••••@x/w"},
      {"rtmp://u:pw@a.b/live/abcdefgh", "RTMP rtmp://u:••••@a.b/live/••••gh"},
      {"srt://u:pw@h:1?passphrase=secret1", "SRT srt://u:••••@h:1?passphrase=••••"},
      {"st2110:239.1.1.1:5004", "2110 239.1.1.1:5004"},
      {"st2110:239.1.1.1:5004,239.1.1.2:5006", "2110 239.1.1.1:5004 + 239.1.1.2:5006"},
  };
  for (auto [spec, label] : labels) EXPECT_EQ(output_config::label(parsed(spec)), label) << spec;

  auto c = parsed("ndi:Cam");
  const std::pair<OutputSource, std::string_view> sources[] = {
      {os::Program{}, "NDI Cam ← PGM"},
      {os::Preview{}, "NDI Cam ← PVW"},
      {os::Multiview{0}, "NDI Cam ← MV1"},
      {os::Input{12}, "NDI Cam ← IN#12"},
  };
  for (auto [source, name] : sources) {
    c.source = source;
    EXPECT_EQ(output_config::display_name(c), name);
  }
}

TEST(OutputSpec, RedactedCopyMasksEverySecret) {
  auto srt = output_config::redacted(parsed("srt://h:1?passphrase=abc&pbkeylen=16&PASSPHRASE="));
  EXPECT_EQ(std::get<ok::Srt>(srt.kind).uri,
            "srt://h:1?passphrase=••••&pbkeylen=16&PASSPHRASE=••••");
  auto rtmp = output_config::redacted(parsed("rtmp://a/live/streamkey99"));
  EXPECT_EQ(std::get<ok::Rtmp>(rtmp.kind).url, "rtmp://a/live/••••99");
  auto whip = output_config::redacted(parsed("whip:https://x/w#bearer-token"));
  EXPECT_EQ(std::get<ok::Whip>(whip.kind).token, "••••");
  EXPECT_EQ(std::get<ok::Whip>(whip.kind).url, "https://x/w");
  auto whip_user = output_config::redacted(parsed("whip:https://bob:hunter2@x/w#bearer-token"));
  EXPECT_EQ(std::get<ok::Whip>(whip_user.kind).url, "https://bob:••••@x/w");
  auto rtmp_user = output_config::redacted(parsed("rtmps://u:pw@a/live/streamkey99"));
  EXPECT_EQ(std::get<ok::Rtmp>(rtmp_user.kind).url, "rtmps://u:••••@a/live/••••99");
  auto plain = parsed("ndi:x");
  EXPECT_EQ(output_config::redacted(plain), plain);
}

TEST(OutputSpec, SecretsAreScrubbedFromForeignTexts) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"rtmp://user:pw@a/live/streamkey99", {"streamkey99", "pw"}},
      {"rtmp://a/live/key", {}},
      {"srt://h:1?passphrase=abcdefghij&latency=1", {"abcdefghij"}},
      {"whip:https://x/w#tok", {"tok"}},
  };
  for (const auto& [spec, secrets] : cases) EXPECT_EQ(secrets_of(parsed(spec)), secrets) << spec;
  EXPECT_EQ(scrub("could not connect to rtmp://a/live/streamkey99 (streamkey99)", {"streamkey99"}),
            "could not connect to rtmp://a/live/•••• (••••)");
  // An address the config does not hold (a redirect) is masked all the same.
  EXPECT_EQ(scrub("redirected to \"https://edge:tok3n@cdn.example/live\"", {}),
            "redirected to \"https://edge:••••@cdn.example/live\"");
}

TEST(OutputSpec, AddressPort) {
  using R = std::pair<std::string, std::uint16_t>;
  const std::pair<std::string_view, R> good[] = {
      {"239.10.1.1:5004", {"239.10.1.1", 5004}},
      {" 10.0.0.1:+5004\n", {"10.0.0.1", 5004}},
      {"[ff02::1]:5004", {"ff02::1", 5004}},
      {"[FF02:0:0::1]:9", {"ff02::1", 9}},
  };
  for (const auto& [text, want] : good) {
    auto r = parse_address_port(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, want);
  }
  const std::pair<std::string_view, std::string_view> bad[] = {
      {" 239.1.1.1", " 239.1.1.1: address:port (e.g. 239.10.1.1:5004)"},
      {"[::1]", "[: isn't an IP address"},
      {"host:5004", "host isn't an IP address"},
      {"1.2.3.4:65536", "65536 isn't a port"},
      {"1.2.3.4:", " isn't a port"},
      {"1.2.3.4:-1", "-1 isn't a port"},
      {"1.2.3.4:+", "+ isn't a port"},
      {"1.2.3.4:0", "port 0"},
  };
  for (auto [text, error] : bad) {
    auto r = parse_address_port(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error);
  }
}

TEST(OutputSpec, SrtQueryRepair) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"rtmp://x?a:b:1", "rtmp://x?a:b:1"},
      {"srt://h:9000?streamid:abc", "srt://h:9000?streamid:abc"},
      {"srt://h?mode=caller", "srt://h?mode=caller"},
      {"srt://h/?streamid:abc:9000", "srt://h:9000?streamid=abc"},
      {"srt://h?9000", "srt://h?9000"},
      {"srt://h?:9000", "srt://h:9000?"},
      {"srt://h?a:b:c:9000", "srt://h:9000?a=b:c"},
      {"srt://h", "srt://h"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(srt_query(in), out) << in;
}

TEST(OutputSpec, AnnouncedFormat) {
  common::VideoFormat hd{1920, 1080, {50, 1}, true, std::nullopt};
  common::VideoFormat sd{720, 576, {50, 1}, true, 720};
  sd.width = 1024;
  OutputConfig c = parsed("ndi:x");
  EXPECT_EQ(output_config::video_format(c, hd), (OutputFormat{1920, 1080, 25, 1, 1, 1, true}));
  c.size = std::pair{1920u, 1080u};
  EXPECT_EQ(output_config::video_format(c, hd), (OutputFormat{1920, 1080, 25, 1, 1, 1, true}));
  c.size = std::pair{1280u, 720u};
  EXPECT_EQ(output_config::video_format(c, hd), (OutputFormat{1280, 720, 50, 1, 1, 1, false}));
  c.size.reset();
  auto f = output_config::video_format(c, sd);
  EXPECT_EQ(f.width, 720u);
  EXPECT_EQ(f.height, 576u);
  EXPECT_TRUE(f.interlaced);
  EXPECT_EQ(std::pair(f.aspect_num, f.aspect_den), sd.pixel_aspect());
}

TEST(VirtualCameras, ListedByDeviceNumber) {
  auto root = std::filesystem::temp_directory_path() / ("qv-v4l-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  auto add = [&](const std::string& entry, std::optional<std::string> name) {
    std::filesystem::create_directories(root / entry);
    if (name) std::ofstream(root / entry / "name") << *name;
  };
  add("video10", "Ten\n");
  add("video2", "  Two\n");
  add("v4l-subdev0", "Sub");
  add("video0", "Zero");
  add("video5", std::nullopt);
  add("video3", std::string("bad\xff"));
  auto list = virtual_cameras(root);
  std::vector<VirtualCamera> want = {{"/dev/video0", "Zero"},
                                     {"/dev/video2", "Two"},
                                     {"/dev/video10", "Ten"},
                                     {"/dev/v4l-subdev0", "Sub"}};
  EXPECT_EQ(list, want);
  EXPECT_TRUE(virtual_cameras(root / "missing").empty());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qv::outputs
