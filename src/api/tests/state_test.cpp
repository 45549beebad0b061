// The state document and its pushes, the clip state and digest, the audio document and the JSON
// forms of the shared types.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "qv/api/command_json.hpp"
#include "qv/api/reports.hpp"
#include "qv/audio/meter.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/records/audio.hpp"
#include "qv/records/keys.hpp"
#include "qv/records/switcher.hpp"
#include "qv/test_support/golden.hpp"
#include "support/api_fixture.hpp"

namespace qv::api {
namespace {

using nj = nlohmann::json;
using test::make_rig;

// Shared by the golden comparison below; the directory is given from the root of the source tree.
const test_support::GoldenFiles golden("src/api/tests/data");

// value() throws when the document can't be written, so a failed write ends the test instead of
// passing as empty text.
std::string text(const ::qv::json::Value& v) { return ::qv::json::to_compact_text(v).value(); }

// The document with each ID text replaced by its input's place ("ID1", "ID2", ...), and the
// members that depend on the machine taken out.
std::string stable(const ::qv::json::Value& doc, const test::Rig& rig) {
  auto t = text(doc);
  std::size_t n = 0;
  // Numbers follow the lineup at the time of the call. In Fixture the removed camera is already
  // gone, so Camera 1 becomes "ID1" and the composite "ID2", and the golden file doesn't depend on
  // the ID texts of one run.
  for (const auto& in : rig.engine.lineup().inputs()) {
    const auto from = in->uid();
    const auto to = "ID" + std::to_string(++n);
    // The search resumes at the start of the text just put in, so an ID text must not itself occur
    // in "IDn", or this loop would not end.
    for (auto at = t.find(from); at != std::string::npos; at = t.find(from, at))
      t.replace(at, from.size(), to);
  }
  auto j = nj::parse(t);
  // Erasing a key that is absent does nothing, so a missing tai_utc would go unseen here; the
  // golden test checks that member on the unstripped document.
  j["timing"].erase("tai_utc");
  j["timing"].erase("tai_utc_from_kernel");
  return j.dump(2);
}

// A production that reaches the document's special cases: a live camera, a composite that shows
// it, and a camera that is removed while an output still names it. The ids are kept so that tests
// can compare numbers with ID texts.
struct Fixture {
  std::unique_ptr<test::Rig> rig = make_rig();
  std::uint64_t cam = 0, gone = 0, comp = 0;

  Fixture() {
    cam = rig->add_camera("Camera 1");
    gone = rig->add_camera("Gone");
    auto composite = rig->api->add_input("composite");
    comp = *composite;
    // One layer showing the camera. The opacity 0.7f has no exact float form, so it shows whether
    // the writer widens it to double unchanged.
    rig->engine.settings().set_layers(
        comp, {common::CompositeLayer{common::bus_source::Input{cam}, {}, 0.7f, std::nullopt}});
    rig->engine.switcher().command(common::command::Program{common::bus_source::Input{cam}});
    // Removed only after its id was handed out, so gone is a number that once was valid but that
    // the lineup can no longer turn into an ID text.
    rig->engine.lineup().remove_inputs(gone);
    // Neither measured rate is round: the document should show two decimals, so 24.996 becomes
    // 25.0 and 29.97002 becomes 29.97.
    rig->input(cam)->update_info([](engine::InputInfo& i) { i.rate = 24.996; });
    rig->input(comp)->update_info([](engine::InputInfo& i) { i.rate = 29.97002; });
    // Only the protocol is set, so the differing ports in the document, 80 for Onvif and 0 for
    // Ndi, come from it.
    rig->ptz->cameras[cam].protocol = records::Protocol::Onvif;
    rig->ptz->cameras[comp].protocol = records::Protocol::Ndi;
    ApiContext ctx;
    ctx.timecode = "10:00:00:00";
    // One object serves for both outputs: push_back copies it, and id, name, kind and source are
    // then overwritten for the second.
    OutputStatus out;
    out.id = 1;
    out.name = "Stream";
    // The last path segment is the stream key. The document may show only its last two letters, as
    // four bullets and "kl".
    out.config.kind = records::output_kind::Rtmp{"rtmp://a.example.com/live2/abcd-efgh-ijkl"};
    out.config.source = common::output_source::Input{cam};
    ctx.outputs.push_back(out);
    out.id = 2;
    out.name = "Iso";
    out.config.kind = records::output_kind::Ndi{"iso"};
    out.config.source = common::output_source::Input{gone};
    ctx.outputs.push_back(out);
    // The trigger is free-form JSON with the input as a plain number; the service has to find that
    // member and replace it with the ID text.
    ctx.triggers.emplace_back(nj{{"input", cam}, {"name", "t"}});
    rig->api->set_context(ctx);
  }
};

// Compares the whole document with the stored one, then checks single members: those that stable()
// takes out or renames, and those whose exact value matters.
TEST(StateDocument, GoldenForAFixtureProduction) {
  Fixture f;
  auto doc = f.rig->api->state();
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The newline is added because dump() writes none and the stored file ends with one.
  test_support::expect_golden(golden, "state.json", stable(*doc, *f.rig) + "\n");

  const auto& j = doc->native();
  const auto all = text(*doc);
  // Checked on the text, since the order in which members are written can't be seen in parsed
  // values.
  EXPECT_TRUE(all.starts_with("{\"audio\":{\"buses\":")) << all.substr(0, 40);
  EXPECT_EQ(j["timing"]["tai_utc"].is_number_integer(), true);
  // A removed input keeps its number; a known one becomes its ID text.
  EXPECT_EQ(j["outputs"][1]["config"]["source"]["Input"], f.gone);
  EXPECT_EQ(j["switcher"]["program"]["Input"], f.rig->id_text(f.cam));
  EXPECT_EQ(j["triggers"][0]["input"], f.rig->id_text(f.cam));
  EXPECT_EQ(j["tally"]["program"][0], f.rig->id_text(f.cam));
  EXPECT_EQ(j["inputs"][0]["stats"]["fps"], 25.0);
  EXPECT_EQ(j["inputs"][1]["stats"]["fps"], 29.97);
  // An exact comparison is right here: the literal is the shortest text that reads back as the
  // double 0.7f widens to. A writer that went through the decimal text "0.7" would fail.
  EXPECT_EQ(j["inputs"][1]["layers"][0]["opacity"].get<double>(), 0.699999988079071);
  EXPECT_EQ(j["ptz"][0]["port"], 80);
  EXPECT_EQ(j["ptz"][1]["port"], 0);
  EXPECT_TRUE(j["replay"].is_null());
  EXPECT_EQ(j["outputs"][0]["config"]["kind"]["Rtmp"]["url"],
            "rtmp://a.example.com/live2/\u2022\u2022\u2022\u2022kl");
  EXPECT_EQ(j["outputs"][0]["config"]["source"]["Input"], f.rig->id_text(f.cam));
  // The outputs list is a second way to the same URL, so the key has to be masked there too.
  auto outputs = f.rig->api->outputs_list();
  ASSERT_TRUE(outputs.has_value());
  EXPECT_EQ(outputs->native()[0]["config"]["kind"]["Rtmp"]["url"],
            "rtmp://a.example.com/live2/\u2022\u2022\u2022\u2022kl");
  // INPUTS is the inputs member alone.
  auto inputs = f.rig->api->run_line("INPUTS", test::admin);
  // Two layers are opened here: the result of the line and the reply inside it. Both must be there
  // before the reply is read, and std::get throws if it is of a kind other than Json.
  ASSERT_TRUE(inputs && *inputs);
  EXPECT_EQ(std::get<reply::Json>(**inputs).value.native(), j["inputs"]);
}

// Runs the engine at 30000/1001 so that the format text needs decimals, and adds a replay store,
// which the golden fixture leaves out so that its replay member is null.
TEST(StateDocument, FrameRatesAndReplay) {
  auto rig = make_rig(30000, 1001);
  rig->replay = std::make_shared<test::FakeReplay>();
  rig->replay->a.recordings = {{"Cam A", 7}};
  // Angles are held as recording ids: 7 is looked up in the recordings and shown as "Cam A".
  // Channel B has no angle set and shows null.
  rig->replay->a.angle = 7;
  // Frames 100 to 149 count both ends, so 50 frames. At the store's own rate of 50/1 that is 1.0
  // s; at the engine's 29.97 it would be about 1.67 s.
  rig->replay->events = {{1, "Goal", 100, 149, 7}};
  auto doc = rig->api->state();
  ASSERT_TRUE(doc.has_value());
  const auto& j = doc->native();
  EXPECT_EQ(j["format"], "1080p29.97");
  ASSERT_EQ(j["replay"]["channels"].size(), 2u);
  EXPECT_EQ(j["replay"]["channels"][0]["channel"], "A");
  EXPECT_EQ(j["replay"]["channels"][0]["angle"], "Cam A");
  EXPECT_EQ(j["replay"]["channels"][1]["angle"], nullptr);
  EXPECT_EQ(j["replay"]["events"][0]["seconds"], 1.0);
  EXPECT_EQ(j["replay"]["events"][0]["angle"], "Cam A");
  EXPECT_TRUE(j["inputs"].empty());
  EXPECT_TRUE(j["ptz"].empty());
}

// Pushes are compared to see whether anything changed, so members that move with each frame must
// be left out or every comparison would differ.
TEST(Pushes, StatePushLeavesOutPerFrameMembers) {
  const auto doc = ::qv::json::Value(nj::parse(R"({
    "clocks": {"lines": [1], "segments": [{"n": 1, "name": "a", "running": true, "elapsed": 3}, 5]},
    "inputs": [{"id": "A", "stats": {}, "clip": {"position": 1, "remaining": 2, "state": "PLAYING"}},
               {"id": "B", "clip": null}],
    "replay": null,
    "timing": {"timecode": "x", "mode": "free-run", "discipline": {"error_ns": 5, "slew_ppm": 1.0},
               "reference": {"error_us": 3, "detail": "d", "label": "NTP"}},
    "outputs": [{"id": 1, "frames": 9, "dropped": 1}],
    "recording": {"seconds": 4, "dropped": 0, "file": "f"}
  })"));
  // Beyond the plain counters, the whole stats member, the clock lines and the reference's detail
  // text go too. Values of an unexpected shape pass through untouched: the segment 5, the null
  // clip and the null replay.
  EXPECT_EQ(state_for_push(doc).native(), nj::parse(R"({
    "clocks": {"segments": [{"n": 1, "name": "a", "running": true}, 5]},
    "inputs": [{"id": "A", "clip": {"state": "PLAYING"}}, {"id": "B", "clip": null}],
    "replay": null,
    "timing": {"mode": "free-run", "discipline": {"slew_ppm": 1.0}, "reference": {"label": "NTP"}},
    "outputs": [{"id": 1}],
    "recording": {"file": "f"}
  })"));
  // The clocks push differs from the state push in two ways: it keeps the lines, and it builds
  // each segment anew from n, name and running. The segment 5 therefore becomes an object of three
  // nulls instead of staying 5.
  EXPECT_EQ(clocks_for_push(doc)->native(), nj::parse(R"({"lines": [1], "segments": [
    {"n": 1, "name": "a", "running": true}, {"n": null, "name": null, "running": null}]})"));
  EXPECT_FALSE(clocks_for_push(::qv::json::Value(nj::parse(R"({"clocks": null})"))));
  // Documents that differ only in per-frame members give equal pushes.
  auto later = doc;
  // One change in each of three places that state_for_push drops, made on a copy so that doc stays
  // as the reference.
  later.native()["inputs"][0]["stats"] = nj{{"fps", 50}};
  later.native()["timing"]["timecode"] = "y";
  later.native()["clocks"]["lines"] = nj::array({2});
  EXPECT_EQ(state_for_push(later), state_for_push(doc));
}

// nlohmann's own == takes 1 and 1.0 as equal. json_equal tells integers from floating point
// numbers, so a member that changes its number class counts as a change.
TEST(Pushes, JsonEqualKeepsNumberClasses) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Member order doesn't matter but array order does, a member that is null isn't the same as one
  // that is absent, and the two floating point zeros are equal.
  const std::vector<Case> cases = {
      {"1", "1.0", false},
      {"1", "1", true},
      {"-1", "-1", true},
      {"0.0", "-0.0", true},
      {"[1,2]", "[2,1]", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {"null", "false", false},
      {R"("x")", R"("x")", true},
      {R"([{"a":[1.5]}])", R"([{"a":[1.5]}])", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_equal(::qv::json::Value(nj::parse(c.a)), ::qv::json::Value(nj::parse(c.b))),
              c.equal)
        << c.a << " vs " << c.b;
  // A signed zero or positive integer counts as unsigned.
  EXPECT_TRUE(json_equal(::qv::json::Value(nj(std::int64_t{5})), ::qv::json::Value(nj(5u))));
}

// The digest has one entry for each input whose clip is an object, even an empty one. Null clips
// and entries that aren't objects are skipped, and inputs that are missing or no array give an
// empty list.
TEST(Pushes, ClipDigest) {
  struct Case {
    std::string doc;
    std::string digest;
  };
  // Each entry has the same six members, with null for what the clip or input lacks, and nothing
  // else: loop is dropped in the last case.
  const std::vector<Case> cases = {
      {R"({})", "[]"},
      {R"({"inputs": 3})", "[]"},
      {R"({"inputs": [{"id": "A", "clip": null}, {"id": "B", "clip": {}}, 7,
                      {"clip": {"item": {"x": 1}, "state": "ENDED", "loop": true}}]})",
       R"([{"duration":null,"id":"B","item":null,"position":null,"remaining":null,"state":null},)"
       R"({"duration":null,"id":null,"item":{"x":1},"position":null,"remaining":null,"state":"ENDED"}])"},
  };
  for (const auto& c : cases) {
    nj out = nj::array();
    for (auto& e : clip_digest(::qv::json::Value(nj::parse(c.doc)))) out.push_back(e.native());
    EXPECT_EQ(out, nj::parse(c.digest)) << c.doc;
  }
}

// Checks how status, position, out point, looping and frame rate together give the state text,
// then how times are rounded and what shows without a current item.
TEST(ClipState, WindowsAndRounding) {
  using Kind = engine::InputStatus::Kind;
  struct Case {
    // Empty means that no source time is set at all, which gives LOADING even when the status is
    // Live.
    std::optional<std::int64_t> position_ns;
    std::uint64_t out_ns;
    bool loop;
    Kind status;
    double fps;
    std::string state;
  };
  const std::uint64_t unset = engine::kUnsetTime;
  // The end window is measured in frames. At 50 fps, 0.02 s left is one frame and counts as ended,
  // while 0.04 s is two and doesn't. At 0.5 fps, taken as 1, 1.4 s left is 1.4 frames and still
  // counts. Looping turns the window off, and Paused and Error win over it: 1 ms before the end a
  // paused clip is still PAUSED.
  const std::vector<Case> cases = {
      {9'980'000'000, 10'000'000'000, false, Kind::Live, 50.0, "ENDED"},    // 0.02 s left
      {9'960'000'000, 10'000'000'000, false, Kind::Live, 50.0, "PLAYING"},  // 0.04 s left
      {9'980'000'000, 10'000'000'000, true, Kind::Live, 50.0, "PLAYING"},
      {12'000'000'000, 10'000'000'000, false, Kind::Ended, 50.0, "ENDED"},
      {8'600'000'000, 10'000'000'000, false, Kind::Live, 0.5, "ENDED"},  // below 1 counts as 1
      {9'999'000'000, 10'000'000'000, false, Kind::Paused, 50.0, "PAUSED"},
      {1'000'000'000, 10'000'000'000, false, Kind::Error, 50.0, "ERROR"},
      {std::nullopt, 10'000'000'000, false, Kind::Live, 50.0, "LOADING"},
      {1'000'000'000, unset, false, Kind::Waiting, 50.0, "LOADING"},
  };
  for (const auto& c : cases) {
    // A new input for each case, so that no source time or clip carries over from the case before.
    engine::InputShared in(1, engine::InputKind::Media, "clip", "/a.mov", "file:///a.mov", {});
    auto clip = std::make_shared<engine::ClipState>();
    // The item lasts 20 s but its out point is 10 s in most cases. At 9.98 s the clip counts as
    // ended, so the time left runs to the out point and not to the end of the media.
    clip->items = {{"/a.mov", 20'000'000'000, engine::kUnsetTime, c.out_ns}};
    in.set_clip(clip);
    in.set_looping(c.loop);
    if (c.position_ns) in.set_source_time(std::chrono::nanoseconds(*c.position_ns));
    const auto j = clip_json(in, {c.status, {}}, c.fps).native();
    EXPECT_EQ(j["state"], c.state) << c.position_ns.value_or(-1) << " fps " << c.fps;
  }
  engine::InputShared in(1, engine::InputKind::Media, "clip", "/a.mov", "file:///a.mov", {});
  // Positions are rounded to milliseconds with halves going up: 1.0005 s gives 1.001 and, below,
  // 1.23456 s gives 1.235. No clip state is set yet, so item and remaining are null and the list
  // is empty.
  in.set_source_time(std::chrono::nanoseconds(1'000'500'000));
  auto j = clip_json(in, {Kind::Live, {}}, 50.0).native();
  EXPECT_EQ(j["position"], 1.001);
  EXPECT_EQ(j["item"], nullptr);
  EXPECT_EQ(j["remaining"], nullptr);
  EXPECT_TRUE(j["items"].empty());
  in.set_source_time(std::chrono::nanoseconds(1'234'560'000));
  EXPECT_EQ(clip_json(in, {Kind::Live, {}}, 50.0).native()["position"], 1.235);
  auto clip = std::make_shared<engine::ClipState>();
  // An in point of 0 is a real value and is written as 0.0; only kUnsetTime, here the out point,
  // is written as null.
  clip->items = {{"/a.mov", 5'000'000'000, 0, engine::kUnsetTime}};
  clip->current = 1;  // past the end: no current item, the list still shown
  in.set_clip(clip);
  j = clip_json(in, {Kind::Live, {}}, 50.0).native();
  EXPECT_EQ(j["item"], nullptr);
  EXPECT_EQ(j["duration"], nullptr);
  EXPECT_EQ(j["items"], nj::parse(R"([{"duration":5.0,"in":0.0,"out":null,"path":"/a.mov"}])"));
}

TEST(AudioDocument, KeyOrderAndSilence) {
  auto rig = make_rig();
  rig->add_camera("Cam");
  // The mixer publishes its view once a block; wait for the strip to show (10 s at most).
  auto doc = rig->api->audio_json();
  // Reads the document again until a strip is there. A failed read ends the loop at once, and the
  // assertions after it tell failure and timeout apart.
  for (int i = 0; i < 1000 && doc && doc->native()["strips"].empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    doc = rig->api->audio_json();
  }
  ASSERT_TRUE(doc.has_value());
  ASSERT_FALSE(doc->native()["strips"].empty());
  const auto t = text(*doc);
  EXPECT_TRUE(t.starts_with("{\"aux\":[")) << t;
  // Order is checked by position in the text. The key is searched with its closing quote and
  // colon, so "master" can't match inside "master_gr_db".
  EXPECT_LT(t.find("\"master\":"), t.find("\"master_gr_db\":"));
  EXPECT_LT(t.find("\"master_gr_db\":"), t.find("\"strips\":"));
  const auto strip = text(::qv::json::Value(doc->native()["strips"][0]));
  EXPECT_EQ(strip.substr(0, 40).find("{\"follow\":"), 0u) << strip;
  EXPECT_EQ(doc->native()["strips"][0]["id"], rig->id_text(rig->engine.lineup().inputs()[0]->id()));
  // Silence is minus infinity in dB, which JSON can't hold, so each channel's peak is null.
  EXPECT_EQ(doc->native()["master"]["peak_db"], nj::parse("[null, null]"));
}

// The writers sort members by name, widen floats to double, and mask secrets in output addresses;
// unset members are left out or written as null, depending on the type.
TEST(Forms, WritersWidenAndSort) {
  common::Gate gate;
  common::Dsp dsp;
  dsp.gate = gate;
  const auto d = text(to_value(dsp));
  EXPECT_NE(d.find("\"gate\":{\"attack_ms\":"), std::string::npos) << d;
  const auto g = nj::parse(d)["gate"];
  std::vector<std::string> keys;
  // nlohmann sorts keys when parsing, so this list pins which members the gate has; the text
  // search above is what shows attack_ms written first.
  for (auto it = g.begin(); it != g.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"attack_ms", "hold_ms", "on", "range_db", "release_ms",
                                            "threshold_db"}));
  common::ChromaKey key;
  key.similarity = 0.7f;
  // The default mode is left out of the text, while any other, such as LumaDark below, is written.
  // An empty key as a whole becomes null.
  const auto chroma = text(to_value(std::optional<common::ChromaKey>(key)));
  EXPECT_EQ(chroma.find("mode"), std::string::npos) << chroma;
  EXPECT_NE(chroma.find("\"similarity\":0.699999988079071"), std::string::npos) << chroma;
  key.mode = common::KeyMode::LumaDark;
  EXPECT_NE(text(to_value(std::optional<common::ChromaKey>(key))).find("\"mode\":\"LumaDark\""),
            std::string::npos);
  EXPECT_EQ(text(to_value(std::optional<common::ChromaKey>())), "null");
  audio::Meter m;
  // One finite and one silent channel, so that null replaces a single entry and the pair keeps its
  // length.
  m.peak_db = {-6.0f, -INFINITY};
  EXPECT_EQ(text(to_value(m)),
            "{\"momentary_lufs\":null,\"peak_db\":[-6.0,null],\"short_term_lufs\":null}");
  const auto sw = nj::parse(text(to_value(common::SwitcherState{})));
  EXPECT_EQ(sw["supers"].size(), 10u);
  EXPECT_TRUE(sw["supers"][3]["chroma"].is_null());

  struct Out {
    records::OutputKind kind;
    std::string json;
  };
  namespace ok = records::output_kind;
  // Whip loses the fragment of its URL and doesn't show its second member at all; Srt keeps the
  // name passphrase but not its value. Unset members of Whep and St2110 are left out, whereas
  // Screen writes an unset monitor as null.
  const std::vector<Out> outs = {
      {ok::Whip{"https://h/whip#secret-token", "tok"}, R"({"Whip":{"url":"https://h/whip#••••"}})"},
      {ok::Srt{"srt://h:9000?passphrase=abcdefghij"},
       R"({"Srt":{"uri":"srt://h:9000?passphrase=••••"}})"},
      {ok::Screen{}, R"({"Screen":{"monitor":null}})"},
      {ok::Whep{8190, std::nullopt}, R"({"Whep":{"port":8190}})"},
      {ok::St2110{"239.0.0.1:5004", std::nullopt, std::nullopt},
       R"({"St2110":{"video":"239.0.0.1:5004"}})"},
  };
  for (const auto& o : outs) {
    records::OutputConfig c;
    c.kind = o.kind;
    auto v = to_value(c);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->native()["kind"], nj::parse(o.json)) << o.json;
    // The same split within the config itself: an unset input_audio is absent, but an unset size
    // is there as null.
    EXPECT_FALSE(v->native().contains("input_audio"));
    EXPECT_TRUE(v->native()["size"].is_null());
  }
}

// The readers of the types that JSON command bodies carry, with their quoted errors.
TEST(Forms, ReaderErrors) {
  struct Case {
    std::string json;
    std::string error;  // "" = reads
  };
  // Gives the error message, or empty text when the value reads, so one table can hold both
  // outcomes.
  auto transition = [](const std::string& t) {
    auto v = ::qv::json::value_from_text(t);
    auto r = ::qv::json::from_value<common::Transition>(*v);
    return r ? std::string() : r.error().message;
  };
  // A struct reads from an object or from an array in member order. Unknown object members are
  // ignored, but an array must have the exact length. A variant without data is a bare name or a
  // map of one key to null, so "Mix" reads while the bare "Dip", which needs data, is refused with
  // a different error than the unknown "Fade".
  const std::vector<Case> transitions = {
      {R"({"kind":"Mix","frames":25})", ""},
      {R"({"kind":{"Mix":null},"frames":25})", ""},
      {R"({"kind":{"Mix":5},"frames":25})", "invalid type: integer `5`, expected unit"},
      {R"(["Mix",25])", ""},
      {R"(["Mix"])", "invalid length 1, expected struct Transition with 2 elements"},
      {R"(["Mix",25,1])", "invalid length 3, expected fewer elements in array"},
      {R"({"kind":"Mix"})", "missing field `frames`"},
      {R"({"kind":"Mix","frames":25,"extra":1})", ""},
      {R"({"kind":"Dip","frames":25})", "invalid type: unit variant, expected struct variant"},
      {R"({"kind":"Fade","frames":25})",
       "unknown variant `Fade`, expected one of `Mix`, `Dip`, `Wipe`, `Stinger`, `Merge`"},
      {R"({"kind":{"Mix":null,"Dip":null},"frames":25})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":5,"frames":25})", "invalid type: integer `5`, expected string or map"},
      {R"({"kind":"Mix","frames":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"kind":"Mix","frames":-1})", "invalid value: integer `-1`, expected u32"},
      {R"(5)", "invalid type: integer `5`, expected struct Transition"},
  };
  for (const auto& c : transitions) EXPECT_EQ(transition(c.json), c.error) << c.json;

  // Puts the gain and mute in the text so that defaults show: input that names neither reads as
  // gain 0, printed "0.000000", and not muted.
  auto bus = [](const std::string& t) -> std::string {
    auto r = ::qv::json::from_value<common::BusDef>(*::qv::json::value_from_text(t));
    if (!r) return r.error().message;
    return r->name + " " + std::to_string(r->gain_db) + (r->mute ? " muted" : "");
  };
  EXPECT_EQ(bus(R"(["A","Sends"])"), "A 0.000000");
  EXPECT_EQ(bus(R"({"name":"M","kind":{"MixMinus":{"exclude":[1]}}})"), "M 0.000000");
  EXPECT_EQ(bus(R"({"name":"M","kind":{"MixMinus":{"include":[1]}}})"), "missing field `exclude`");
  EXPECT_EQ(bus(R"({"name":"M","kind":"Bogus"})"),
            "unknown variant `Bogus`, expected `Sends` or `MixMinus`");
  // An empty object and an empty array both read as all defaults, but a list inside has a fixed
  // size: eq needs its four entries once it is given.
  auto dsp = [](const std::string& t) {
    auto r = ::qv::json::from_value<common::Dsp>(*::qv::json::value_from_text(t));
    return r ? (*r == common::Dsp{} ? std::string("default") : std::string("other"))
             : r.error().message;
  };
  EXPECT_EQ(dsp("{}"), "default");
  EXPECT_EQ(dsp("[]"), "default");
  EXPECT_EQ(dsp(R"({"eq":[]})"), "invalid length 0, expected an array of length 4");
  // Wraps the text as the body of an Audio command, so the errors are those of the inner command.
  // Gain takes named members only: unlike Transition, it can't be read from an array.
  auto audio_command = [](const std::string& t) {
    auto r = command_from_value(::qv::json::Value(nj{{"Audio", nj::parse(t)}}));
    return r ? std::string() : r.error();
  };
  EXPECT_EQ(audio_command(R"("Gain")"), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(audio_command(R"({"Gain":[1,2]})"), "invalid type: sequence, expected struct variant");
}

}  // namespace
}  // namespace qv::api

namespace qv::api {
namespace {

TEST(Snapshots, SourceNames) {
  auto rig = make_rig();
  const auto cam = rig->add_camera("Cam");
  auto comp = rig->api->add_input("composite:portrait");
  ASSERT_TRUE(comp.has_value());
  namespace ss = snapshot_source;
  struct Case {
    std::string name;
    std::optional<SnapshotSource> source;
    std::string error;
  };
  // Keywords match in any letter case. Multiviews count from 1 in text and from 0 inside, so
  // "mv+2" is index 1; "mv0" isn't refused but gives index 0 like "mv1". A name that starts with
  // mv and has no plain number after it gets the usage text, not "no input".
  const std::vector<Case> cases = {
      {"PGM", ss::Program{}, ""},
      {"Program", ss::Program{}, ""},
      {"pVw", ss::Preview{}, ""},
      {"PREVIEW", ss::Preview{}, ""},
      {"mv1", ss::Multiview{0}, ""},
      {"MV1", ss::Multiview{0}, ""},
      {"mv0", ss::Multiview{0}, ""},
      {"mv+2", ss::Multiview{1}, ""},
      {"mv", std::nullopt, "mv<n>"},
      {"mv+", std::nullopt, "mv<n>"},
      {"mv-1", std::nullopt, "mv<n>"},
      {"mvx", std::nullopt, "mv<n>"},
      {"mv1a", std::nullopt, "mv<n>"},
      {rig->id_text(cam), ss::Input{cam}, ""},
      {"nobody", std::nullopt, "no input nobody"},
  };
  for (const auto& c : cases) {
    auto r = rig->api->snapshot_source(c.name);
    if (c.source) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(r->source, *c.source) << c.name;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  // An input's ID in other letter case is no match; a composite's own canvas is its size.
  std::string other = rig->id_text(cam);
  // Swaps the case of each letter and leaves digits and signs as they are, so the text differs
  // from the real ID in letter case alone.
  for (auto& ch : other)
    ch = static_cast<char>(std::islower(ch) ? std::toupper(ch) : std::tolower(ch));
  EXPECT_EQ(rig->api->snapshot_source(other).error(), "no input " + other);
  auto portrait = rig->api->snapshot_source(rig->id_text(*comp));
  // The engine runs at 1920 x 1080, so these numbers can only come from the composite's own
  // portrait canvas.
  EXPECT_EQ(portrait->width, 1080u);
  EXPECT_EQ(portrait->height, 1920u);
}

// Covers the ways a request for an SDP can fail: an unknown output, an output of another kind, and
// a stream that the output doesn't carry.
TEST(Snapshots, OutputSdp) {
  auto rig = make_rig();
  ApiContext ctx;
  OutputStatus screen;
  // Only the id is set; the default config's kind isn't St2110, which is all that the second error
  // needs.
  screen.id = 1;
  OutputStatus st;
  st.id = 2;
  st.name = "Studio";
  st.config.kind = records::output_kind::St2110{"239.1.1.1:5004", std::nullopt, std::nullopt};
  ctx.outputs = {screen, st};
  rig->api->set_context(ctx);
  EXPECT_EQ(rig->api->output_sdp(7, SdpStreams::Both).error(), "no output 7");
  EXPECT_EQ(rig->api->output_sdp(1, SdpStreams::Both).error(), "output 1 isn't an ST 2110 output");
  auto sdp = rig->api->output_sdp(2, SdpStreams::Video);
  ASSERT_TRUE(sdp.has_value()) << sdp.error();
  EXPECT_NE(sdp->find("239.1.1.1"), std::string::npos) << *sdp;
  // The same output gave an SDP for video just before, so this failure is down to the audio
  // stream, for which no address is set.
  EXPECT_FALSE(rig->api->output_sdp(2, SdpStreams::Audio).has_value());
}

}  // namespace
}  // namespace qv::api
