// The add-source dialog's state, the spec of every kind, ADD and REPLACE, and the input
// dialog's Source field, over the App and a recording engine.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "panels/inputs/add_source.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/inputs/vset_ui.hpp"
#include "qv/common/labs.hpp"
#include "qv/sources/st2110.hpp"
#include "qv/test_support/files.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;
namespace m = add_source_msg;
using Kind = AddSourceKind;

// Checks the add-source dialog, the Source field and the tile menu without widgets: a test sends
// messages to the App and compares its panel state, the spec it would add, or what the recording
// engine was asked to do. AppFixture supplies the App, engine, message queue and folder that the
// tests share. File dialogs and file reads answer through posted messages and background work, so
// drain() must run before their outcome is read. Inputs added on the engine directly count for the
// App after app.refresh(). Some tests write to the panel state themselves, to reach values that
// the messages would filter or to skip steps not under test.
class AddSource : public ::testing::Test, public testing::AppFixture {
 protected:
  void send(AddSourceMsg message) { app.update(msg::AddSource{std::move(message)}); }
  // Goes through Open on each call, so the opening defaults, such as the rate and the delay of 40,
  // are set again before the kind is chosen.
  void page(Kind kind) {
    send(m::AddSourceOpen{});
    send(m::AddSourceChoose{kind});
  }
  // Works from the App's own list of inputs, which decides whether a replay channel is taken, so
  // that list must be refreshed first.
  std::optional<std::string> spec() { return add_source::spec(app.inputs_panel, app.inputs); }
  // Posted messages the App would handle next, handled now.
  void drain() {
    // Handling a message may start a read in the background, so the wait comes after the loop.
    for (auto& message : queue->take()) app.update(std::move(message));
    EXPECT_TRUE(settle()) << "an SDP file's read did not end";
  }
  // Binary mode keeps the line ends and odd bytes as given. The stream is a temporary, closed at
  // the end of its statement, so the file is complete when the path is returned.
  fs::path write(const std::string& name, const std::string& text) {
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// Stands in for the look at a chosen file: a graphic's spec comes from `file_spec`, and `file`
// alone gives none, as the case "not looked at yet" shows.
void pick_graphic_file(AddSourceState& s, const fs::path& file) {
  s.file = file;
  s.file_spec = add_source::graphics_spec(file, "");
}

// Used both to build the expected specs and as a file's content, where it must come back
// unaltered.
const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nc=IN IP4 239.1.1.1/64\r\nt=0 0\r\n"
    "m=video 5004 RTP/AVP 96\r\na=rtpmap:96 raw/90000\r\n";

TEST_F(AddSource, SpecOfEveryKind) {
  // `fill` sets fields on a blank state and `want` is the spec to expect; nullopt means there is
  // nothing that ADD could add.
  struct Case {
    const char* what;
    Kind kind;
    std::function<void(AddSourceState&)> fill;
    std::optional<std::string> want;
  };
  // Builds the expected spec with the same function the sources library offers, so a case need
  // only say which latency and interface should reach it.
  const auto st = [](std::optional<std::uint64_t> latency, std::optional<std::string> iface = {}) {
    return sources::st2110::build_sdp_list({kSdp}, iface, latency);
  };
  // The inner function takes the delay by copy because the parameter is gone once this one
  // returns.
  const auto sdp = [](std::string delay) {
    return [delay](AddSourceState& s) {
      s.sdps = {{"cam.sdp", kSdp}};
      s.delay = delay;
    };
  };
  // The delay cases go two ways. "+60" is read as 60 and passed on. "40", the dialog's default,
  // passes no latency at all, and neither do a negative number, a fraction, a word or a number too
  // large for 64 bits. Address cases show the trimming: " omt:h:1 " becomes "omt:h:1".
  const Case cases[] = {
      {"capture picked", Kind::LiveCapture, [](auto& s) { s.picked = "device:Cam"; }, "device:Cam"},
      {"capture spaces", Kind::LiveCapture, [](auto& s) { s.address = "   "; }, std::nullopt},
      {"network typed", Kind::LiveNetwork, [](auto& s) { s.address = " omt:h:1 "; }, "omt:h:1"},
      {"stream whep", Kind::LiveStream, [](auto& s) { s.address = " https://x/whep/abc "; },
       "whep:https://x/whep/abc"},
      {"stream m3u8", Kind::LiveStream, [](auto& s) { s.address = "https://x/whep/a.m3u8"; },
       "https://x/whep/a.m3u8"},
      {"stream WHEP:", Kind::LiveStream, [](auto& s) { s.address = "WHEP:https://x/whep"; },
       "WHEP:https://x/whep"},
      {"stream blank", Kind::LiveStream, [](auto& s) { s.address = " "; }, std::nullopt},
      {"file", Kind::File, [](auto& s) { s.file = "/clips/a.mp4"; }, "/clips/a.mp4"},
      {"file none", Kind::File, [](auto&) {}, std::nullopt},
      {"graphics typed", Kind::Graphics, [](auto& s) { s.address = " http://g/p "; },
       "html:http://g/p"},
      // A chosen file's spec is what the read's look at it found.
      {"graphics manifest", Kind::Graphics,
       [](auto& s) { pick_graphic_file(s, "/g/title.ograf.json"); }, "ograf:/g/title.ograf.json"},
      {"graphics case", Kind::Graphics,
       [](auto& s) { pick_graphic_file(s, "/g/TITLE.OGRAF.JSON"); }, "html:/g/TITLE.OGRAF.JSON"},
      {"graphics file first", Kind::Graphics,
       [](auto& s) {
         // Both a file and an address are filled in, and the file wins.
         pick_graphic_file(s, "/g/page.html");
         s.address = "http://x";
       },
       "html:/g/page.html"},
      {"graphics file not looked at yet", Kind::Graphics, [](auto& s) { s.file = "/g/page.html"; },
       std::nullopt},
      {"graphics none", Kind::Graphics, [](auto&) {}, std::nullopt},
      {"composite", Kind::Composite, [](auto&) {}, "composite"},
      {"bars 50", Kind::TestPattern,
       [](auto& s) {
         s.pattern = TestPatternChoice::ColourBars;
         s.rate = "50";
       },
       "syn:bars:50"},
      {"card nv12 25", Kind::TestPattern,
       [](auto& s) {
         // The test card's spec is built from the pixel format in lower case and the rate: "NV12"
         // and "25" give "syn:nv12:25".
         s.pattern = TestPatternChoice::TestCard;
         s.pixel_format = "NV12";
         s.rate = "25";
       },
       "syn:nv12:25"},
      {"lower third", Kind::TestPattern,
       [](auto& s) {
         // The rate is filled in but has no place in this pattern's spec.
         s.pattern = TestPatternChoice::LowerThird;
         s.rate = "60";
       },
       "syn:lowerthird"},
      {"bars without rate", Kind::TestPattern,
       [](auto& s) { s.pattern = TestPatternChoice::ColourBars; }, std::nullopt},
      {"card without format", Kind::TestPattern,
       [](auto& s) {
         // The blank state has no pixel format; the "UYVY" default comes with opening the dialog,
         // which this table bypasses.
         s.pattern = TestPatternChoice::TestCard;
         s.rate = "25";
       },
       std::nullopt},
      {"no pattern", Kind::TestPattern, [](auto& s) { s.rate = "50"; }, std::nullopt},
      {"2110 none", Kind::St2110, [](auto&) {}, std::nullopt},
      {"2110 delay 40", Kind::St2110, sdp("40"), st(std::nullopt)},
      {"2110 delay +60", Kind::St2110, sdp("+60"), st(60)},
      {"2110 delay -5", Kind::St2110, sdp("-5"), st(std::nullopt)},
      {"2110 delay 4.5", Kind::St2110, sdp("4.5"), st(std::nullopt)},
      {"2110 delay text", Kind::St2110, sdp("soon"), st(std::nullopt)},
      {"2110 delay huge", Kind::St2110, sdp("99999999999999999999999"), st(std::nullopt)},
      {"2110 interface", Kind::St2110,
       [](auto& s) {
         // The interface is trimmed, so " eth1 " is expected as "eth1".
         s.sdps = {{"cam.sdp", kSdp}};
         s.interface = " eth1 ";
       },
       st(std::nullopt, "eth1")},
      {"vset set", Kind::VirtualSet, [](auto& s) { s.vset.set = "studio"; }, "vset"},
      {"vset background", Kind::VirtualSet, [](auto& s) { s.vset.background = "/b.png"; }, "vset"},
      {"vset nothing", Kind::VirtualSet, [](auto&) {}, std::nullopt},
      {"prompter", Kind::Prompter, [](auto&) {}, "prompter:"},
      {"prompter mirrored", Kind::Prompter, [](auto& s) { s.mirrored = true; }, "prompter:mirror"},
      {"replay no channel", Kind::Replay, [](auto&) {}, std::nullopt},
      {"replay b", Kind::Replay, [](auto& s) { s.replay_channel = 1; }, "replay:b"},
      {"replay a taken", Kind::Replay, [](auto& s) { s.replay_channel = 0; }, std::nullopt},
  };
  (void)engine->add_input("replay");  // channel A exists
  app.refresh();
  for (const auto& c : cases) {
    // A blank state for each case, so that no field filled by one can help the next.
    app.inputs_panel.add_source = {};
    app.inputs_panel.add_source.kind = c.kind;
    c.fill(app.inputs_panel.add_source);
    EXPECT_EQ(spec(), c.want) << c.what;
  }
  app.inputs_panel.add_source = {};
  EXPECT_EQ(spec(), std::nullopt) << "no kind chosen";
  // Channel B is taken by "Replay:B" in any case and with spaces.
  (void)engine->add_input(" Replay:B ");
  app.refresh();
  app.inputs_panel.add_source.kind = Kind::Replay;
  // The same choice gave "replay:b" in the table; now an input holds that channel, so there is no
  // spec.
  app.inputs_panel.add_source.replay_channel = 1;
  EXPECT_EQ(spec(), std::nullopt);
}

TEST_F(AddSource, GraphicsFolders) {
  const auto ograf = dir.path() / "lower";
  const auto plain = dir.path() / "page";
  fs::create_directories(ograf);
  fs::create_directories(plain);
  // A folder is judged by what lies in it, so real files are needed. An empty JSON object is
  // enough to mark an OGraf folder, and the spec names the folder and not the manifest.
  std::ofstream(ograf / "lower.ograf.json") << "{}";
  std::ofstream(plain / "index.html") << "<p>";
  EXPECT_EQ(add_source::graphics_spec(ograf, ""), "ograf:" + ograf.string());
  EXPECT_EQ(add_source::graphics_spec(plain, ""), "html:" + plain.string());
  // With no file the typed address is used: trimmed, and taken as OGraf because of its ending.
  EXPECT_EQ(add_source::graphics_spec(std::nullopt, " a.ograf.json "), "ograf:a.ograf.json");
}

TEST_F(AddSource, StreamKinds) {
  struct Case {
    const char* address;
    std::string_view label;
  };
  const Case cases[] = {
      {"   ", ""},
      {"  SRT://cam:9000  ", "SRT"},
      {"https://x.example/live/whep", "WebRTC (WHEP)"},
      {"whip:guest",
       "WebRTC guest (a WHIP server here: they send to "
       "http://<this machine>:<port>/whip/endpoint)"},
      {"RTMPS://ingest/live", "RTMP"},
      {"rtmp:/x", "Stream"},
      {"rtsp://cam/1", "RTSP"},
      {"https://x/a.m3u8?token=1", "HLS"},
      {"https://x/a.mpd", "MPEG-DASH"},
      {"https://x/a.m3u8/b.mpd", "HLS"},
      {"https://www.youtube.com/watch?v=1", "YouTube / online video (via yt-dlp)"},
      {"https://youtu.be/1", "YouTube / online video (via yt-dlp)"},
      {"https://twitch.tv/x", "YouTube / online video (via yt-dlp)"},
      {"udp://239.1.1.1:5000", "UDP (MPEG-TS)"},
      {"HTTPS://server/clip.mp4", "Online stream / file"},
      {"ftp://server/file", "Stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_source::stream_kind(c.address), c.label) << c.address;
}

TEST_F(AddSource, OpeningDefaults) {
  struct Case {
    common::FrameRate rate;
    const char* label;
  };
  // Fractional rates are labelled by their rounded value: 30000 / 1001 is 29.97 and 24000 / 1001
  // is 23.976. A house rate of 48 has no label of its own here and opens on "50".
  const Case cases[] = {{{30000, 1001}, "29.97"},  {{48, 1}, "50"},          {{25, 1}, "25"},
                        {{24000, 1001}, "23.976"}, {{60000, 1001}, "59.94"}, {{60, 1}, "60"}};
  for (const auto& c : cases) {
    // The rate is read from the engine at each opening, so changing it between two openings is
    // enough.
    engine->house.rate = c.rate;
    send(m::AddSourceOpen{});
    EXPECT_EQ(app.inputs_panel.add_source.rate, c.label) << c.rate.num << "/" << c.rate.den;
  }
  EXPECT_EQ(app.modal, Modal::AddSource);
  EXPECT_EQ(app.inputs_panel.add_source.pixel_format, "UYVY");
  EXPECT_EQ(app.inputs_panel.add_source.delay, "40");
  EXPECT_FALSE(app.inputs_panel.add_source.kind);
  // The category follows the strip's shown tab.
  const auto cam = *engine->add_input("syn:bars");
  app.inputs_panel.input_categories[cam] = app.inputs_panel.categories.at(0);
  app.refresh();
  send(m::AddSourceOpen{});
  EXPECT_EQ(app.inputs_panel.add_source.category, app.inputs_panel.categories.at(0));
  // This tab stands for no category, so the dialog must open with none chosen.
  app.inputs_panel.strip_tab = {StripTab::Kind::Uncategorised, 0};
  send(m::AddSourceOpen{});
  EXPECT_EQ(app.inputs_panel.add_source.category, std::nullopt);
}

TEST_F(AddSource, PageMessages) {
  page(Kind::St2110);
  // The message keeps digits alone: "4a0b" becomes "40" and "-5" becomes "5". The signs and points
  // in the spec table therefore had to be written into the state directly.
  send(m::AddSourceDelay{"4a0b"});
  EXPECT_EQ(app.inputs_panel.add_source.delay, "40");
  send(m::AddSourceDelay{"-5"});
  EXPECT_EQ(app.inputs_panel.add_source.delay, "5");

  page(Kind::LiveCapture);
  send(m::AddSourcePick{"device:Cam"});
  send(m::AddSourceAddress{"typed"});
  EXPECT_EQ(app.inputs_panel.add_source.picked, std::nullopt) << "typing deselects the row";
  send(m::AddSourcePick{"device:Cam"});
  EXPECT_EQ(app.inputs_panel.add_source.address, "") << "a row empties the typed text";

  // Replay B: the REPLAYS category (any case, exactly that word) when there is one.
  app.inputs_panel.categories = {"Cameras", "REPLAYS", "replays"};
  page(Kind::Replay);
  send(m::AddSourceCategory{"Cameras"});
  // Choosing the channel replaces the category picked just before. Both "REPLAYS" and "replays"
  // would match, and the first in the list is taken.
  send(m::AddSourceReplayChannel{1});
  EXPECT_EQ(app.inputs_panel.add_source.category, "REPLAYS");
  app.inputs_panel.categories = {"Cameras", "Replays 2"};
  send(m::AddSourceCategory{"Cameras"});
  // "Replays 2" is more than the bare word, so the earlier choice stays.
  send(m::AddSourceReplayChannel{1});
  EXPECT_EQ(app.inputs_panel.add_source.category, "Cameras");

  // "‹ Back" keeps the name, category and replace mode, and forgets the rest.
  page(Kind::LiveNetwork);
  // The defaults the dialog chose on opening, which hold on every page.
  const auto opened = app.inputs_panel.add_source;
  app.inputs_panel.add_source.replace = 4;
  send(m::AddSourceName{"Cam 2"});
  send(m::AddSourceCategory{"Cameras"});
  send(m::AddSourceAddress{"omt:x"});
  app.inputs_panel.add_source.file = "/a.mp4";
  app.inputs_panel.add_source.sdps = {{"a", "b"}};
  // Choosing no kind is what going back sends.
  send(m::AddSourceChoose{std::nullopt});
  // Starts blank and lists what survives. Comparing the whole state then also proves that the
  // address, the file and the SDP texts are gone.
  AddSourceState want;
  want.name = "Cam 2";
  want.category = "Cameras";
  want.replace = 4;
  // The virtual set part goes back to a new page's state, which the test builds with the same
  // function.
  want.vset = vset_ui::new_page();
  want.rate = opened.rate;
  want.pixel_format = opened.pixel_format;
  want.delay = opened.delay;
  EXPECT_EQ(app.inputs_panel.add_source, want) << "rate, pixel format and delay keep the defaults";
}

TEST_F(AddSource, SdpFiles) {
  auto dialogs = std::make_shared<ScriptedDialogs>();
  app.services.dialogs = dialogs;
  page(Kind::St2110);
  const auto good = write("cam.sdp", kSdp);
  // One byte more than the limit: 1 << 20 is 1048576, and the file holds 1048577.
  const auto big = write("big.sdp", std::string((1 << 20) + 1, 'a'));
  // The name passes for an SDP file, but it is a directory and is refused for that.
  const auto folder = dir.path() / "folder.sdp";
  fs::create_directories(folder);
  // Small enough to be read, but neither byte can occur in UTF-8, so it fails later than the two
  // before it and with another message.
  const auto bad_text = write("bin.sdp", std::string("\xff\xfe", 2));
  // The dialogs give these answers in turn, one for each pass of the loop below; the last is a
  // cancelled dialog.
  dialogs->answers = {good.string(),
                      good.string(),
                      big.string(),
                      folder.string(),
                      (dir.path() / "gone.sdp").string(),
                      bad_text.string(),
                      std::nullopt};
  const std::string refused = ": not an SDP file (over 1 MiB, or not a regular file)";
  for (int i = 0; i < 7; ++i) {
    send(m::AddSourcePickFile{});
    // The read ends in the background, so neither the text nor the error is there until this
    // returns.
    drain();
    if (i == 2) {
      EXPECT_EQ(app.inputs_panel.add_source.error, big.string() + refused);
    }
    if (i == 3) {
      EXPECT_EQ(app.inputs_panel.add_source.error, folder.string() + refused);
    }
    if (i == 4) {
      // Only the leading path is compared; the reason that follows it is left open.
      EXPECT_TRUE(
          app.inputs_panel.add_source.error->starts_with((dir.path() / "gone.sdp").string()));
    }
    if (i == 5) {
      EXPECT_EQ(app.inputs_panel.add_source.error,
                bad_text.string() + ": stream did not contain valid UTF-8");
    }
  }
  // Just the two good picks were added; the refused files and the cancelled dialog left the list
  // alone.
  ASSERT_EQ(app.inputs_panel.add_source.sdps.size(), 2u) << "the same file twice is listed twice";
  // The entry is named by the file name without its folder.
  EXPECT_EQ(app.inputs_panel.add_source.sdps[0], (SdpText{"cam.sdp", kSdp}));
  ASSERT_EQ(dialogs->requests.size(), 7u);
  EXPECT_EQ(dialogs->requests[0].title, "Add an ST 2110 stream's SDP");
  EXPECT_EQ(dialogs->requests[0].filters,
            (std::vector<FileFilter>{{"SDP", {"sdp", "txt"}}, {"All files", {}}}));
  send(m::AddSourceClearSdps{});
  EXPECT_TRUE(app.inputs_panel.add_source.sdps.empty());

  // Other pages keep the chosen file; the graphic and file dialogs by page.
  page(Kind::Graphics);
  dialogs->answers = {"/g/title.html"};
  send(m::AddSourcePickFile{});
  drain();
  EXPECT_EQ(app.inputs_panel.add_source.file, fs::path("/g/title.html"));
  // The answer to the dialog has set the file by now; this round lets the look at it finish, which
  // the spec depends on.
  drain();
  EXPECT_EQ(spec(), "html:/g/title.html") << "looked at off the window's thread";
  EXPECT_EQ(dialogs->requests.back().title, "Add a graphic");
  // The one scripted answer is used up, so this dialog counts as cancelled.
  send(m::AddSourcePickFolder{});
  drain();
  EXPECT_EQ(dialogs->requests.back().title, "An OGraf graphic's folder");
  EXPECT_TRUE(dialogs->requests.back().pick_folder) << "an OGraf graphic is a folder";
  EXPECT_EQ(app.inputs_panel.add_source.file, fs::path("/g/title.html"))
      << "a cancelled dialog changes nothing";
  page(Kind::File);
  // No drain is needed here: the request is recorded as soon as the message is handled, and its
  // answer isn't looked at.
  send(m::AddSourcePickFile{});
  EXPECT_EQ(dialogs->requests.back().title, "Add a file");
  EXPECT_EQ(dialogs->requests.back().filters.at(0).extensions.size(), 11u);
}

TEST_F(AddSource, AddNamesFilesAndShowsTheInput) {
  struct Case {
    const char* what;
    std::optional<std::string> category;
    StripTab tab;
  };
  app.inputs_panel.categories = {"Cameras", "Players"};
  const Case cases[] = {
      {"a listed category", "Players", {StripTab::Kind::Category, 1}},
      {"a category not listed", "Elsewhere", {StripTab::Kind::Uncategorised, 0}},
      {"none", std::nullopt, {StripTab::Kind::Uncategorised, 0}},
  };
  for (const auto& c : cases) {
    // Starts on another tab, so that the switch to Inputs can be seen.
    app.tab = Tab::Audio;
    page(Kind::TestPattern);
    send(m::AddSourcePattern{TestPatternChoice::ColourBars});
    send(m::AddSourceRate{"50"});
    send(m::AddSourceName{"  Bars  "});
    send(m::AddSourceCategory{c.category});
    send(m::AddSourceAdd{});
    EXPECT_FALSE(app.modal) << c.what;
    EXPECT_EQ(app.tab, Tab::Inputs);
    EXPECT_EQ(app.inputs_panel.strip_tab, c.tab) << c.what;
    // The engine appends new inputs, so the last one is the input just added.
    const auto id = engine->inputs().back()->id();
    EXPECT_EQ(engine->inputs().back()->spec(), "syn:bars:50");
    // The typed name "  Bars  " is trimmed before it is set.
    EXPECT_EQ(engine->renamed.back(), (std::pair<std::uint64_t, std::string>{id, "Bars"}));
    // A category that isn't in the list is still recorded for the input, though the strip shows
    // the Uncategorised tab for it.
    EXPECT_EQ(app.inputs_panel.input_categories.contains(id), c.category.has_value());
  }
}

TEST_F(AddSource, FailuresChangeNothing) {
  const auto inputs_before = engine->inputs().size();
  // Blank, spaces, no pattern, no SDP, a channel taken: no spec, nothing happens.
  for (auto kind : {Kind::LiveCapture, Kind::LiveStream, Kind::File, Kind::Graphics,
                    Kind::TestPattern, Kind::St2110, Kind::Replay}) {
    page(kind);
    send(m::AddSourceAddress{"   "});
    send(m::AddSourceInterface{"eth0"});
    send(m::AddSourceDelay{"x"});
    send(m::AddSourceAdd{});
    EXPECT_EQ(app.modal, Modal::AddSource) << int(kind);
    // ADD with no spec is silent: the dialog stays open and shows no error, unlike a source that
    // was tried and failed.
    EXPECT_FALSE(app.inputs_panel.add_source.error) << int(kind);
  }
  // A source that fails to open: the spec and the error on the dialog's line, not the status.
  page(Kind::LiveCapture);
  send(m::AddSourceAddress{"bad:garbage"});
  send(m::AddSourceAdd{});
  EXPECT_EQ(app.inputs_panel.add_source.error, "bad:garbage: no such source kind");
  EXPECT_FALSE(app.status);
  EXPECT_EQ(app.modal, Modal::AddSource);
  EXPECT_EQ(engine->inputs().size(), inputs_before);
  // Virtual sets with the Labs switch off.
  common::labs::set_virtual_sets(false);
  page(Kind::VirtualSet);
  // With a set chosen there is a spec to add, so the error comes from the Labs switch and not from
  // an empty page.
  app.inputs_panel.add_source.vset.set = "studio";
  send(m::AddSourceAdd{});
  EXPECT_EQ(app.inputs_panel.add_source.error,
            "Virtual sets are a Varek Labs feature: switch them on in Switcher Settings → Varek "
            "Labs");
  EXPECT_EQ(engine->inputs().size(), inputs_before);
}

TEST_F(AddSource, ReplaceKeepsTheInput) {
  app.inputs_panel.categories = {"Cameras"};
  const auto id = *engine->add_input("syn:bars");
  app.inputs_panel.input_categories[id] = "Cameras";
  app.refresh();
  app.tab = Tab::Audio;
  send(m::AddSourceOpen{});
  // Set after opening and before a kind is chosen, since choosing keeps it.
  app.inputs_panel.add_source.replace = id;
  send(m::AddSourceChoose{Kind::Composite});
  send(m::AddSourceAdd{});
  EXPECT_EQ(app.inputs_panel.add_source.error,
            "composite is built in the switcher: add it with + ADD INPUT");
  EXPECT_EQ(app.modal, Modal::AddSource);
  // The refusal left the dialog open and still in replace mode, so another kind can be chosen at
  // once.
  send(m::AddSourceChoose{Kind::Prompter});
  send(m::AddSourceAdd{});
  EXPECT_FALSE(app.modal);
  // The source is swapped under the same id, which is why the category filed under that id still
  // holds.
  EXPECT_EQ(engine->sources_set.back(), (std::pair<std::uint64_t, std::string>{id, "prompter:"}));
  EXPECT_TRUE(engine->renamed.empty()) << "an empty name keeps the input's name";
  // Adding an input moves to the Inputs tab; replacing one leaves the tab as it was.
  EXPECT_EQ(app.tab, Tab::Audio);
  EXPECT_EQ(app.inputs_panel.input_categories.at(id), "Cameras");
  EXPECT_EQ(engine->inputs().size(), 1u);
}

TEST_F(AddSource, CompositeOpensItsEditorOnTheFirstLayer) {
  const auto cam = *engine->add_input("syn:bars");
  // The App must know the camera before the composite is made, or there would be no input for its
  // first layer.
  app.refresh();
  page(Kind::Composite);
  send(m::AddSourceAdd{});
  const auto id = engine->inputs().back()->id();
  ASSERT_EQ(engine->layer_sets.size(), 1u);
  EXPECT_EQ(engine->layer_sets[0].first, id);
  // Only the source is set, so the comparison also requires the default transform.
  common::CompositeLayer want;
  want.source = common::bus_source::Input{cam};
  EXPECT_EQ(engine->layer_sets[0].second, std::vector<common::CompositeLayer>{want});
  EXPECT_EQ(app.modal, Modal::InputSettings);
  EXPECT_EQ(app.modal_input, id);
  EXPECT_EQ(app.inputs_panel.composite_layer, 0u);
  EXPECT_EQ(app.inputs_panel.input_name_text, engine->inputs().back()->name());
  // The layer rule: the first input no layer shows and that is no composite; bars otherwise.
  const auto second = composite_ui::new_layer(app.inputs, {want});
  // The camera is already shown by the layer passed in and the other input is the composite, so
  // bars is what remains.
  EXPECT_EQ(second.source, common::BusSource(common::bus_source::Bars{}));
}

class SourceField : public AddSource {
 protected:
  // Hides the send() of the base class, so these tests send Source messages; page(), defined in
  // the base, still uses the other one.
  void send(SourceMsg message) { app.update(msg::Source{std::move(message)}); }
};

TEST_F(SourceField, StartFoldersAndPickedSpecs) {
  struct Case {
    const char* spec;
    std::optional<fs::path> folder;
    std::string picked;  // for /new/x.html
  };
  const Case cases[] = {
      {"ograf:file://file:///gfx/lower.ograf.json", "/gfx", "ograf:/new/x.html"},
      {"html:/t/page.html", "/t", "html:/new/x.html"},
      {"/clips/a.mp4", "/clips", "/new/x.html"},
      {"syn:bars", std::nullopt, "/new/x.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_ui::start_folder(c.spec), c.folder) << c.spec;
    EXPECT_EQ(source_ui::picked_spec(c.spec, "/new/x.html"), c.picked) << c.spec;
  }
}

TEST_F(SourceField, ApplyAndPick) {
  const auto a = *engine->add_input("html:/t/page.html");
  const auto b = *engine->add_input("/clips/a.mp4");
  app.refresh();
  // Left in place to show that an Apply which changes nothing doesn't touch the status line.
  app.status = "earlier";
  // The spaces are trimmed before comparing, so this is the spec the input already has.
  send(source_msg::Edit{a, " html:/t/page.html "});
  send(source_msg::Apply{a});
  EXPECT_FALSE(app.inputs_panel.source_edit) << "the same spec clears the edit";
  EXPECT_TRUE(engine->sources_set.empty());
  EXPECT_EQ(app.status, "earlier");

  send(source_msg::Edit{a, "x"});
  send(source_msg::Apply{b});
  EXPECT_TRUE(app.inputs_panel.source_edit) << "another input's Apply does nothing";
  send(source_msg::Edit{a, "   "});
  send(source_msg::Apply{a});
  // The text has the form "spec: reason", and the trimmed spec is empty, so it begins with the
  // colon.
  EXPECT_EQ(app.status, ": the new source is empty");
  EXPECT_TRUE(app.inputs_panel.source_edit) << "kept to be corrected";
  send(source_msg::Edit{a, "/clips/b.mp4"});
  send(source_msg::Apply{a});
  EXPECT_FALSE(app.status);
  EXPECT_FALSE(app.inputs_panel.source_edit);

  auto dialogs = std::make_shared<ScriptedDialogs>();
  app.services.dialogs = dialogs;
  // The first Browse is cancelled and the second picks a file.
  dialogs->answers = {std::nullopt, "/gfx/new.html"};
  app.refresh();
  send(source_msg::Browse{b});
  drain();
  EXPECT_EQ(dialogs->requests.at(0).title, "Choose the input's new file");
  // The single entry is the earlier Apply to `a`.
  EXPECT_EQ(engine->sources_set.size(), 1u) << "a cancelled dialog changes nothing";
  send(source_msg::Browse{b});
  drain();
  // Browse sets the source at once, without an Apply. The old spec of `b` is a bare path, so the
  // new one gets no prefix.
  EXPECT_EQ(engine->sources_set.back(),
            (std::pair<std::uint64_t, std::string>{b, "/gfx/new.html"}));
}

}  // namespace
}  // namespace qv::ui

namespace qv::ui {
namespace {

// Needs nothing beyond AppFixture, since menu entries reach the App as ordinary messages.
class TileMenu : public ::testing::Test, public testing::AppFixture {};

TEST_F(TileMenu, ReplaceWithOpensTheDialogForTheInputAndNewCompositeBoxesIt) {
  const auto cam = *engine->add_input("syn:bars");
  app.refresh();
  // Entry 11 opens the add-source dialog in replace mode for this input; entry 12, used further
  // down, builds a composite around it.
  app.update(msg::InputMenuAction{cam, 11});
  EXPECT_EQ(app.modal, Modal::AddSource);
  EXPECT_EQ(app.inputs_panel.add_source.replace, cam);
  app.update(msg::AddSource{add_source_msg::AddSourceChoose{AddSourceKind::Prompter}});
  EXPECT_EQ(app.inputs_panel.add_source.replace, cam) << "picking a kind keeps replace mode";
  app.update(msg::AddSource{add_source_msg::AddSourceAdd{}});
  EXPECT_EQ(engine->sources_set.back(), (std::pair<std::uint64_t, std::string>{cam, "prompter:"}));
  EXPECT_EQ(engine->inputs().size(), 1u);

  app.update(msg::InputMenuAction{cam, 12});
  // An ASSERT, because the lines below take the last input to be the new composite.
  ASSERT_EQ(engine->inputs().size(), 2u);
  const auto box = engine->inputs().back()->id();
  EXPECT_EQ(engine->inputs().back()->spec(), "composite");
  // The composite is named after the input it shows: the name "Input" with the id, then "box".
  EXPECT_EQ(engine->renamed.back(),
            (std::pair<std::uint64_t, std::string>{box, "Input " + std::to_string(cam) + " box"}));
  common::CompositeLayer layer;
  layer.source = common::bus_source::Input{cam};
  // Guards the back() below, which is undefined on an empty list.
  ASSERT_FALSE(engine->layer_sets.empty());
  EXPECT_EQ(engine->layer_sets.back(),
            (std::pair<std::uint64_t, std::vector<common::CompositeLayer>>{box, {layer}}));
  EXPECT_FALSE(app.inputs_panel.tile_menu);
}

}  // namespace
}  // namespace qv::ui
