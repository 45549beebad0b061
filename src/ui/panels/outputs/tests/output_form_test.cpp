// The output set-up form: every sentence of its checks, the settings it builds for each
// destination, the fillers from an SRT address and an existing output, and default names.
#include "panels/outputs/output_form.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::ui::router {
namespace {

namespace ok = records::output_kind;

// Only the destination is set and the rest stays at the form's own defaults. The cases below rely
// on those defaults too: SrtAddresses expects port 9000 without ever filling it in.
OutputForm form_for(Destination d) {
  OutputForm f;
  f.destination = d;
  return f;
}

// The empty list stands in for the machine's own devices, so the webcam case gets its sentence
// whether or not the test machine has a virtual camera.
FormContext no_cameras() {
  FormContext c;
  c.cameras = [] { return std::vector<outputs::VirtualCamera>{}; };
  return c;
}

// Each fill leaves a form that must fail with exactly the sentence beside it. Where a form has
// more than one gap, the case also fixes which check speaks first.
TEST(OutputForm, EverySentenceOfTheChecks) {
  struct Case {
    const char* sentence;
    std::function<void(OutputForm&)> fill;
  };
  const Case cases[] = {
      {"Choose a kind of output",
       [](OutputForm& f) {
         f.destination.reset();
         f.file = "x.mkv";
       }},
      {"Give the sender a name",
       [](OutputForm& f) {
         f = form_for(Destination::Ndi);
         // Blanks alone count as no name.
         f.sender = "  ";
       }},
      {"Port: a number, e.g. 9000",
       [](OutputForm& f) {
         f = form_for(Destination::Srt);
         // The host is still empty here, so getting the port's sentence shows that the port is
         // checked before the host. The trailing letter matters: the whole text has to be a
         // number, not just its start.
         f.port = "9000x";
       }},
      {"Passphrase: 10 to 79 characters (SRT's rule)",
       [](OutputForm& f) {
         f = form_for(Destination::Srt);
         // A listener needs no host. Without this line the form would have an empty host as well,
         // and the case would depend on the order of the checks. The passphrase is 9 characters,
         // one short of the minimum.
         f.listener = true;
         f.passphrase = "123456789";
       }},
      {"Latency: milliseconds, e.g. 200",
       [](OutputForm& f) {
         f = form_for(Destination::Srt);
         f.listener = true;
         f.latency = "-5";
       }},
      {"Enter the host to send to", [](OutputForm& f) { f = form_for(Destination::Srt); }},
      {"Host: just the name or address (stream ID etc. go in their own fields)",
       [](OutputForm& f) {
         f = form_for(Destination::Srt);
         f.host = "h/live";
       }},
      {"Server URL: rtmp://… or rtmps://…",
       [](OutputForm& f) {
         f = form_for(Destination::Stream);
         f.service = StreamService::Custom;
         // The scheme is in capitals, and the test expects that to be turned down.
         f.url = "RTMP://x";
       }},
      {"Paste the stream key",
       [](OutputForm& f) {
         f = form_for(Destination::Stream);
         // Only the key is touched: the default service brings its own server address, so no URL
         // is asked for. A single blank counts as no key.
         f.key = " ";
       }},
      {"Choose where to record", [](OutputForm& f) { f = form_for(Destination::Record); }},
      {"Device: a number (0 = first card)",
       [](OutputForm& f) {
         f = form_for(Destination::Sdi);
         f.device = "one";
       }},
      {"Port: a number, e.g. 8290",
       [](OutputForm& f) {
         f = form_for(Destination::WebRtc);
         // An emptied port field is an error and does not fall back to a default port.
         f.port = "";
       }},
      {"WHIP endpoint: http(s)://…",
       [](OutputForm& f) {
         f = form_for(Destination::WebRtc);
         // With WHEP off the form is checked for an endpoint address instead of a port.
         f.whep = false;
         f.url = "ftp://x";
       }},
      {"No virtual camera device yet: SET UP first",
       [](OutputForm& f) { f = form_for(Destination::Webcam); }},
      {"Video: address:port, e.g. 239.10.1.1:5004",
       [](OutputForm& f) {
         f = form_for(Destination::St2110);
         f.video_addr = "239.10.1.1";
       }},
      {"Audio: address:port, e.g. 239.10.1.2:5004 (or empty for none)",
       [](OutputForm& f) {
         f = form_for(Destination::St2110);
         // The video address is left alone, so the form's default one has to pass its check for
         // this sentence to be reached.
         f.audio_addr = "nowhere";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    OutputForm f;
    c.fill(f);
    // Copied after the fill and before the build, so the comparison at the end covers what build
    // does and nothing else.
    const auto before = f;
    auto built = build(f, no_cameras());
    // Reading error() from a result that holds a value is undefined, so a form that builds by
    // mistake ends the test here.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), c.sentence);
    EXPECT_EQ(f, before) << "the checks change nothing";
  }
  // This counts the table above, so adding or dropping a case means changing the number too.
  EXPECT_EQ(std::size(cases), 16u);
}

TEST(OutputForm, SrtAddresses) {
  struct Case {
    const char* name;
    std::function<void(OutputForm&)> fill;
    // Empty means the form must be turned down. Only the refusal is checked here; the sentences
    // belong to the test above.
    std::optional<std::string> uri;
  };
  // Gives a usable host, so that the port or passphrase set after it is the only thing that can
  // fail.
  auto caller = [](OutputForm& f) { f.host = "192.168.1.20"; };
  const Case cases[] = {
      {"caller with a stream ID and latency",
       [](OutputForm& f) {
         f.host = " 192.168.1.20 ";
         f.stream_id = "a b";
         // The address carries the number that was read, not the typed text: "0200" becomes
         // latency=200. In the same way the blanks round the host are gone and the one inside the
         // stream ID becomes %20.
         f.latency = "0200";
       },
       "srt://192.168.1.20:9000?streamid=a%20b&latency=200"},
      {"listener alone; the host is not looked at",
       [](OutputForm& f) {
         f.listener = true;
         f.host = "bad host?";
       },
       "srt://:9000?mode=listener"},
      {"listener first in the query, passphrase escaped",
       [](OutputForm& f) {
         f.listener = true;
         f.passphrase = "0123456789";
         // Slash, colon and tilde pass through unescaped, unlike the space in the first case. The
         // expected text also fixes the order of the query: mode, stream ID, passphrase.
         f.stream_id = "x/y:z~";
       },
       "srt://:9000?mode=listener&streamid=x/y:z~&passphrase=0123456789"},
      {"passphrase of 9 bytes",
       [&](OutputForm& f) {
         caller(f);
         // The four passphrase cases sit on both sides of each limit: 9 fails and 10 passes, 79
         // passes and 80 fails.
         f.passphrase = std::string(9, 'p');
       },
       std::nullopt},
      {"passphrase of 10 bytes",
       [&](OutputForm& f) {
         caller(f);
         f.passphrase = std::string(10, 'p');
       },
       "srt://192.168.1.20:9000?passphrase=" + std::string(10, 'p')},
      {"passphrase of 79 bytes",
       [&](OutputForm& f) {
         caller(f);
         f.passphrase = std::string(79, 'p');
       },
       "srt://192.168.1.20:9000?passphrase=" + std::string(79, 'p')},
      {"passphrase of 80 bytes",
       [&](OutputForm& f) {
         caller(f);
         f.passphrase = std::string(80, 'p');
       },
       std::nullopt},
      {"port +9000",
       [&](OutputForm& f) {
         caller(f);
         // A leading plus is accepted, and the address is written without it.
         f.port = "+9000";
       },
       "srt://192.168.1.20:9000"},
      {"port -1",
       [&](OutputForm& f) {
         caller(f);
         f.port = "-1";
       },
       std::nullopt},
      {"port 65536",
       [&](OutputForm& f) {
         caller(f);
         // One more than 65535, the highest port 16 bits can hold.
         f.port = "65536";
       },
       std::nullopt},
      {"port empty",
       [&](OutputForm& f) {
         caller(f);
         f.port = "";
       },
       std::nullopt},
      {"port 9000x",
       [&](OutputForm& f) {
         caller(f);
         f.port = "9000x";
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = form_for(Destination::Srt);
    c.fill(f);
    auto built = build(f);
    // Compares only whether both sides have a value. The error is read just when the build failed,
    // so an unexpected refusal shows its sentence.
    ASSERT_EQ(built.has_value(), c.uri.has_value()) << (built ? "" : built.error());
    if (!built) continue;
    EXPECT_EQ(std::get<ok::Srt>(built->kind).uri, *c.uri);
    // No bitrate was set, so this is the default for SRT. The next test expects others: 6000 for a
    // stream, 25000 for a recording, 4000 for WHEP and 0 for a screen or NDI.
    EXPECT_EQ(built->video_kbps, 8000u);
  }
}

TEST(OutputForm, StreamRecordAndTheRestOfTheSettings) {
  auto custom = form_for(Destination::Stream);
  custom.service = StreamService::Custom;
  custom.url = "rtmp://x/live//";
  custom.key = "k";
  EXPECT_EQ(std::get<ok::Rtmp>(build(custom)->kind).url, "rtmp://x/live/k");
  // Without its slashes this is "rtmp:", which no longer starts with the scheme the check asks
  // for.
  custom.url = "rtmp://";
  EXPECT_FALSE(build(custom)) << "its trailing slashes go before the check";
  auto yt = form_for(Destination::Stream);
  yt.key = "abcd-1234";
  FormContext ctx;
  // The expected address is put together from the same context, so the test keeps no copy of the
  // service's address.
  EXPECT_EQ(std::get<ok::Rtmp>(build(yt, ctx)->kind).url, ctx.ingest.youtube + "/abcd-1234");
  EXPECT_EQ(build(yt)->video_kbps, 6000u);

  // Fixes what "~" expands to in the first recording below. It replaces any value already set and
  // lasts for the rest of the process.
  setenv("HOME", "/home/op", 1);
  struct Rec {
    std::string file;
    records::Codec codec;
    std::string path;
  };
  // The codec decides the file's ending: ProRes turns .mkv into .mov and DNxHR turns it into .mxf.
  // H.264 keeps .mp4, while an unknown ending or none at all becomes .mkv.
  for (const auto& r : {Rec{"~/show.mkv", records::Codec::ProRes, "/home/op/show.mov"},
                        Rec{"show.mkv", records::Codec::DnxhrHq, "show.mxf"},
                        Rec{"show.mp4", records::Codec::H264, "show.mp4"},
                        Rec{"show.avi", records::Codec::H264, "show.mkv"},
                        Rec{"show", records::Codec::H264, "show.mkv"}}) {
    auto f = form_for(Destination::Record);
    f.file = r.file;
    f.codec = r.codec;
    auto built = build(f);
    ASSERT_TRUE(built) << r.file;
    EXPECT_EQ(std::get<ok::Record>(built->kind).path, r.path) << r.file;
    EXPECT_EQ(built->codec, r.codec);
    EXPECT_EQ(built->video_kbps, 25000u);
  }

  auto screen = form_for(Destination::Screen);
  // Size and bitrate are filled in on purpose, to see that a screen output ignores both.
  screen.size = {{1280, 720}};
  screen.kbps = 4000;
  auto s = build(screen);
  EXPECT_EQ(std::get<ok::Screen>(s->kind).monitor, std::nullopt);
  EXPECT_EQ(s->size, std::nullopt) << "a screen has the production's size";
  EXPECT_EQ(s->video_kbps, 0u);
  auto ndi = form_for(Destination::Ndi);
  ndi.kbps = 12000;
  ndi.codec = records::Codec::ProRes;
  EXPECT_EQ(build(ndi)->video_kbps, 0u) << "a bitrate for NDI is dropped";
  EXPECT_EQ(build(ndi)->codec, records::Codec::H264);
  auto whep = form_for(Destination::WebRtc);
  // Build takes the form's default port as it stands. The change to 8290 is made by apply, when
  // the WHEP flag is edited.
  EXPECT_EQ(std::get<ok::Whep>(build(whep)->kind).port, 9000);
  EXPECT_EQ(build(whep)->video_kbps, 4000u);
  auto sdi = form_for(Destination::Sdi);
  sdi.device = "+2";
  EXPECT_EQ(std::get<ok::DeckLink>(build(sdi)->kind).device, 2);
  auto cam = form_for(Destination::Webcam);
  FormContext one;
  // The form names no camera, so the device in this list is the one taken.
  one.cameras = [] { return std::vector<outputs::VirtualCamera>{{"/dev/video42", "Varek"}}; };
  EXPECT_EQ(std::get<ok::VirtualCam>(build(cam, one)->kind),
            (ok::VirtualCam{"/dev/video42", true}));
}

TEST(OutputForm, PastedSrtAddressesAndEditedOutputs) {
  OutputForm f;
  f.port = "1234";
  // The blanks round the address are trimmed, the old port is replaced, and the unknown "foo" does
  // not stop the other values from being read.
  paste_srt(f, " srt://h:7000?mode=listener&latency=50&foo=1 ");
  EXPECT_EQ(f.host, "h");
  EXPECT_EQ(f.port, "7000");
  EXPECT_TRUE(f.listener);
  EXPECT_EQ(f.latency, "50");
  // This address has no mode, so the listener flag from the first paste is switched off again,
  // while the port is kept.
  paste_srt(f, "srt://h2?streamid=a%20b%2fc");
  EXPECT_EQ(f.host, "h2");
  EXPECT_EQ(f.port, "7000") << "no port keeps the previous one";
  EXPECT_FALSE(f.listener);
  EXPECT_EQ(f.stream_id, "a b/c");

  FormContext ctx;
  records::OutputConfig rtmp;
  // The service is recognised by its ingest address, and what follows the slash becomes the key.
  rtmp.kind = ok::Rtmp{ctx.ingest.twitch + "/live_123"};
  auto edit = from_output(7, "Twitch", rtmp, true, ctx);
  EXPECT_EQ(edit.editing, 7u);
  EXPECT_EQ(edit.service, StreamService::Twitch);
  EXPECT_EQ(edit.key, "live_123");
  EXPECT_TRUE(edit.auto_start);
  // No known ingest matches, so the whole address stays in the URL field, last part included, and
  // the key is left empty.
  rtmp.kind = ok::Rtmp{"rtmp://my.server/app/key"};
  edit = from_output(7, "Mine", rtmp, false, ctx);
  EXPECT_EQ(edit.service, StreamService::Custom);
  EXPECT_EQ(edit.url, "rtmp://my.server/app/key");
  EXPECT_EQ(edit.key, "");

  records::OutputConfig srt;
  // The address is taken apart into fields and put together again, so decoding and escaping must
  // agree: %20 becomes a space and then %20 again.
  srt.kind = ok::Srt{"srt://192.168.1.20:9000?streamid=a%20b&latency=200"};
  srt.video_kbps = 3000;
  edit = from_output(2, "SRT", srt, false);
  EXPECT_EQ(build(edit)->kind, srt.kind) << "an edited output builds back to itself";
  EXPECT_EQ(build(edit)->video_kbps, 3000u);
}

TEST(OutputForm, DefaultNames) {
  struct Case {
    records::OutputKind kind;
    // Only the stream cases depend on this: the same address is named "Stream" or after the
    // service. The others carry a filler value.
    StreamService service;
    std::string name;
  };
  // Device 0 is named "SDI 1" because names count from one. A recording takes the last part of its
  // path, and "/v/" has none, so it falls back to "Recording".
  const Case cases[] = {
      {ok::Ndi{"Cam"}, StreamService::YouTube, "NDI Cam"},
      {ok::Omt{"Cam"}, StreamService::YouTube, "OMT Cam"},
      {ok::DeckLink{0}, StreamService::YouTube, "SDI 1"},
      {ok::Whep{8290, std::nullopt}, StreamService::YouTube, "WHEP 8290"},
      {ok::Rtmp{"rtmp://x/y/k"}, StreamService::Custom, "Stream"},
      {ok::Rtmp{"rtmp://x/y/k"}, StreamService::YouTubeBackup, "YouTube (backup ingest)"},
      {ok::Record{"/v/show.mkv"}, StreamService::YouTube, "Record show.mkv"},
      {ok::Record{"/v/"}, StreamService::YouTube, "Recording"},
      {ok::Screen{}, StreamService::YouTube, "Screen"},
      {ok::Screen{"HDMI-1"}, StreamService::YouTube, "HDMI-1"},
      {ok::St2110{}, StreamService::YouTube, "ST 2110"},
  };
  for (const auto& c : cases) {
    OutputForm f;
    f.service = c.service;
    records::OutputConfig config;
    config.kind = c.kind;
    EXPECT_EQ(default_name(f, config), c.name);
  }
}

TEST(OutputForm, EditsOfTheForm) {
  EditContext ctx;
  ctx.monitor_names = {"eDP-1", "HDMI-1"};
  // The answer "mix" for input 4 is what makes the source edit further down switch the sound as
  // well.
  ctx.input_spec = [](std::uint64_t id) -> std::optional<std::string> {
    if (id == 4) return "mix";
    if (id == 5) return "syn:bars";
    return std::nullopt;
  };
  OutputForm f;
  f.error = "Paste the stream key";
  apply(f, form_msg::Destination{0}, ctx);
  EXPECT_EQ(f.monitor, "HDMI-1") << "the second monitor";
  EXPECT_FALSE(f.error) << "every edit clears the problem";
  apply(f, form_msg::Text{form_msg::Text::Host, " srt://h:7001?streamid=x "}, ctx);
  EXPECT_EQ(f.host, "h");
  EXPECT_EQ(f.port, "7001");
  EXPECT_EQ(f.stream_id, "x");
  // No scheme is needed: a query typed after the host is split off all the same.
  apply(f, form_msg::Text{form_msg::Text::Host, "h3?latency=80"}, ctx);
  EXPECT_EQ(f.host, "h3");
  EXPECT_EQ(f.latency, "80");
  apply(f, form_msg::Flag{form_msg::Flag::Whep, true}, ctx);
  EXPECT_EQ(f.port, "7001") << "a port of its own stays";
  // 9000 is the form's default and counts as untouched, so the same edit that left 7001 alone now
  // moves the port to 8290.
  f.port = "9000";
  apply(f, form_msg::Flag{form_msg::Flag::Whep, true}, ctx);
  EXPECT_EQ(f.port, "8290");
  apply(f, form_msg::Source{records::output_source::Input{4}}, ctx);
  EXPECT_EQ(f.audio, (common::MixBus{common::mix_bus::Mix{4}})) << "a sub-mix brings its sound";
  apply(f, form_msg::Source{records::output_source::Program{}}, ctx);
  EXPECT_EQ(f.audio, (common::MixBus{common::mix_bus::Master{}}));
  // A code that matches no destination empties the choice instead of keeping the last one.
  apply(f, form_msg::Destination{255}, ctx);
  EXPECT_FALSE(f.destination);
  EXPECT_EQ(chooser_cards(false).size(), 9u);
  EXPECT_EQ(chooser_cards(true).size(), 10u);
  std::vector<Destination> codes;
  for (const auto& c : chooser_cards(false)) codes.push_back(c.code);
  using D = Destination;
  EXPECT_EQ(codes, (std::vector<D>{D::Screen, D::Ndi, D::Omt, D::Srt, D::Stream, D::WebRtc,
                                   D::Webcam, D::Record, D::Sdi}));
  EXPECT_EQ(codes.size() % 4, 1u) << "two full rows of four and one tile";
  EXPECT_EQ(chooser_cards(true).back().code, D::St2110);
}

}  // namespace
}  // namespace qv::ui::router
