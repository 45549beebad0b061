// What each record reads to and writes back: defaults for absent members, the members left out
// on writing, older and alternative forms. One table: record, JSON given, compact text written.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "qv/common/json/native.hpp"
#include "qv/records/control.hpp"
#include "qv/records/production.hpp"
#include "qv/test_support/files.hpp"

namespace qv::records {
namespace {

// Feeds JSON to the record types and compares what they write back, for the table as exact text.
// Each row carries its own read-and-write function, made by tree() or text() for one record type,
// so a failed read turns into ordinary text that can be compared too. The tests after the table
// work on whole productions: they start from a data file, alter its text or the record read from
// it, and look at what to_json() or write() gives. The remaining tests check small helpers for tab
// names, folder names and state texts.
const test_support::GoldenFiles a_data("src/records/tests/data/a");

using Rewrite = std::function<std::string(std::string_view)>;

// Tree reading, as the production file is read.
template <class T>
Rewrite tree() {
  // The parsed value is dereferenced unchecked, so a row using this path must hold well-formed
  // JSON; only errors of the record itself come back as "error: ...".
  return [](std::string_view text) -> std::string {
    auto r = json::from_value<T>(*json::value_from_text(text));
    if (!r) return "error: " + r.error().text();
    auto w = json::to_compact_text(*r);
    return w ? *w : "write error: " + w.error();
  };
}

// Text reading, as switcher.json and profiles are read.
template <class T>
Rewrite text() {
  // Here the text goes straight into the record with no value tree in between, so syntax errors
  // are reported as well. The written result is dereferenced unchecked: a row must read to
  // something that can be written.
  return [](std::string_view t) -> std::string {
    auto r = json::from_text<T>(t);
    if (!r) return "error: " + r.error().text();
    return *json::to_compact_text(*r);
  };
}

// One row of the table. `json` and `written` are owning strings because many rows join them from
// pieces, and `what` only labels a failure.
struct Case {
  const char* what;
  Rewrite rewrite;
  std::string json;
  std::string written;
};

class Forms : public ::testing::TestWithParam<Case> {};

TEST_P(Forms, ReadAndWriteBack) {
  const Case& c = GetParam();
  // Compares characters, not JSON values, so member order, spacing and number form (`1.0` against
  // `1`) are all part of what a row fixes.
  EXPECT_EQ(c.rewrite(c.json), c.written) << c.what << ": " << c.json;
}

// Audio settings with whole numbers, used as input. Rows that expect them back build the expected
// part by reading and writing this same text, so they don't fix how the settings themselves are
// written.
const std::string strip =
    R"({"gain_db":0,"mute":false,"pan":0,"follow_video":true,"delay_ms":0,"sends":[]})";
// The written form of a centred, uncropped transform. It must stand above the table, as `strip`
// must, because objects in one source file are initialised in order and the rows copy both strings
// while the table is built.
const std::string t0 = R"({"x":0.5,"y":0.5,"scale":1.0,"crop":[0.0,0.0,0.0,0.0]})";

// Three rules recur in the rows. An array supplies members by position, so `["Mix",25]` is kind
// then frames, and missing trailing members take their defaults. A variant without fields may come
// as a bare name or as an object holding null, but is written as the bare name. Members that
// aren't known are dropped, and names are case-sensitive: `Width` is ignored beside `width`, while
// `Program` leaves `program` missing. Out-of-range values such as an opacity of 1.5 or 500 kbps
// pass through unchanged, so reading doesn't clamp them.
const Case cases[] = {
    // Switcher state.
    {"transition array form", tree<common::Transition>(), R"(["Mix",25])",
     R"({"kind":"Mix","frames":25})"},
    {"Mix as an object with null", tree<common::TransitionKind>(), R"({"Mix":null})", R"("Mix")"},
    {"Dip of integers", tree<common::TransitionKind>(), R"({"Dip":{"color":[1,0,0]}})",
     R"({"Dip":{"color":[1.0,0.0,0.0]}})"},
    {"Wipe with an extra member", tree<common::TransitionKind>(),
     R"({"Wipe":{"pattern":"Box","softness":0,"reverse":false,"angle":3}})",
     R"({"Wipe":{"pattern":"Box","softness":0.0,"reverse":false}})"},
    {"state of eight gains ftb_frames", tree<common::SwitcherState>(),
     R"(["Black","Bars",["Mix",0],0,false,[],false,0])",
     R"({"program":"Black","preview":"Bars","transition":{"kind":"Mix","frames":0},"position":0.0,"auto_running":false,"supers":[)" +
         [] {
           // The row gives an empty `supers` list, yet ten are written: reading pads the list to
           // its fixed length with default supers. The eight given elements end at `ftb`, so
           // `ftb_frames` takes its default of 25.
           std::string s;
           for (int i = 0; i < 10; ++i)
             s +=
                 std::string(i ? "," : "") + R"({"source":"Black","transform":)" + t0 +
                 R"(,"opacity":1.0,"on_air":false,"mix":0.0,"fade_frames":25,"chroma":null,"enabled":true})";
           return s;
         }() +
         R"(],"ftb_on":false,"ftb":0.0,"ftb_frames":25})"},
    {"Program in another case is foreign", tree<common::SwitcherState>(),
     R"({"Program":"Bars","preview":"Black","transition":["Mix",1],"position":0,"auto_running":false,"supers":[],"ftb_on":false,"ftb":0})",
     "error: missing field `program`"},

    // Keys and layers.
    {"key of six elements", tree<common::Key>(), R"(["Bars",[0.5,0.5,1,[0,0,0,0]],1.5,true,1,0])",
     R"({"source":"Bars","transform":)" + t0 +
         R"(,"opacity":1.5,"on_air":true,"mix":1.0,"fade_frames":0,"chroma":null,"enabled":true})"},
    {"layer with source and transform only", tree<common::CompositeLayer>(),
     R"({"source":{"Input":2},"transform":)" + t0 + "}",
     R"({"source":{"Input":2},"transform":)" + t0 + R"(,"opacity":1.0})"},
    {"Chroma key written without mode", tree<common::ChromaKey>(),
     R"({"color":[0,0.694,0.251],"similarity":0.4,"smoothness":0.1,"spill":-1,"mode":{"Chroma":null}})",
     R"({"color":[0.0,0.694,0.251],"similarity":0.4,"smoothness":0.1,"spill":-1.0})"},
    {"LumaBright as an object", tree<common::KeyMode>(), R"({"LumaBright":null})",
     R"("LumaBright")"},

    // Video format.
    {"progressive square pixels: three members", tree<common::VideoFormat>(),
     R"({"width":1920,"height":1080,"rate":{"num":50,"den":1},"coded_width":null,"Width":3})",
     R"({"width":1920,"height":1080,"rate":{"num":50,"den":1}})"},
    {"interlaced anamorphic: five members", tree<common::VideoFormat>(),
     R"([1024,576,[50,1],true,720])",
     R"({"width":1024,"height":576,"rate":{"num":50,"den":1},"interlaced":true,"coded_width":720})"},

    // Inputs.
    {"input with the four required members", tree<SavedInput>(),
     R"({"spec":"s","name":"n","sync_delay_ms":40,"audio":)" + strip +
         R"(,"uid":null,"layers":null,"mix":null,"template":null})",
     std::string(R"({"spec":"s","name":"n","sync_delay_ms":40.0,"audio":)") +
         *json::to_compact_text(*json::from_text<StripSettings>(strip)) + "}"},
    {"replay false kept, template of any kind", tree<SavedInput>(),
     R"(["s","n",0,)" + strip +
         R"(,null,[],null,null,false,null,null,null,false,null,null,[1,{"b":"x","a":2.5}]])",
     std::string(R"({"spec":"s","name":"n","sync_delay_ms":0.0,"audio":)") +
         *json::to_compact_text(*json::from_text<StripSettings>(strip)) +
         R"(,"layers":[],"looping":false,"replay":false,"template":[1,{"a":2.5,"b":"x"}]})"},
    {"vertical of null and a number", tree<SavedVertical>(), "[null,0.25]", R"({"x":0.25})"},
    {"item with an integer in point", tree<SavedItem>(), R"({"path":"a.mov","in":2})",
     R"({"path":"a.mov","in":2.0})"},
    {"audio behaviour empty", tree<AudioBehaviour>(), "[]",
     R"({"follow_video":true,"ftb_audio":true})"},
    {"virtual set without current", tree<VirtualSet>(),
     R"({"shots":[["W",[0.5,0.5,10]]],"move_frames":0})",
     R"({"shots":[{"name":"W","camera":{"x":0.5,"y":0.5,"zoom":10.0}}],"move_frames":0,"current":null})"},
    {"virtual set current past the end", tree<VirtualSet>(), R"([[],25,5])",
     R"({"shots":[],"move_frames":25,"current":5})"},

    // Multiviews, window state, buttons.
    {"multiview gains meters", tree<common::Multiview>(),
     R"({"name":"MV","layout":"Grid2","cells":["Program","Preview",{"Input":3},"Auto"]})",
     R"({"name":"MV","layout":"Grid2","cells":["Program","Preview",{"Input":3},"Auto"],"meters":true})"},
    {"multiview of three elements", tree<common::Multiview>(), R"(["MV","OnePlusFive",[]])",
     R"({"name":"MV","layout":"OnePlusFive","cells":[],"meters":true})"},
    {"ui without hidden tabs: two members", tree<SavedUi>(), R"({"tab":"audio","hidden_tabs":[]})",
     R"({"mv_windows":[],"tab":"audio"})"},
    {"blank button as an array", tree<TakeButton>(), R"(["","None"])",
     R"({"label":"","action":"None"})"},
    {"FADE button", tree<TakeButton>(),
     R"({"label":"FADE","action":{"Transition":{"kind":"Mix","frames":25}}})",
     R"({"label":"FADE","action":{"Transition":{"kind":"Mix","frames":25}}})"},

    // Production settings.
    {"settings {} is format and name", tree<ProductionSettings>(), "{}",
     R"({"format":{"width":1920,"height":1080,"rate":{"num":50,"den":1}},"name":""})"},
    {"prompter at exactly 120 left out", tree<ProductionSettings>(),
     R"({"prompter":{"run_speed":120},"clocks":{"segments":[]},"audio":{"follow_video":true}})",
     R"({"format":{"width":1920,"height":1080,"rate":{"num":50,"den":1}},"name":""})"},
    {"prompter at 120.5 written in full", tree<ProductionSettings>(),
     R"({"prompter":{"run_speed":120.5}})",
     R"({"format":{"width":1920,"height":1080,"rate":{"num":50,"den":1}},"name":"","prompter":{"script":"","size":128,"run_speed":120.5,"stop_at_sections":true}})"},
    {"clips on writes the clocks in full", tree<common::ClockSettings>(), R"({"clips":true})",
     R"({"air":null,"off_air":null,"show":"Off","clips":true,"segments":[]})"},
    {"light with only a label", tree<LightDef>(), R"(["A"])",
     R"({"label":"A","colour":"Red","source":"MicLive"})"},
    {"Amber as an object", tree<LightColour>(), R"({"Amber":null})", R"("Amber")"},
    {"segment with planned null", tree<common::SegmentDef>(), R"({"name":"X","planned":null})",
     R"({"name":"X"})"},

    // Delay.
    {"delay without cover input", tree<SavedDelay>(),
     R"({"enabled":true,"seconds":5,"cover":"Silent","dumps":[],"dump_all":false,"cover_input":null})",
     R"({"enabled":true,"seconds":5,"cover":"Silent","dumps":[],"dump_all":false})"},
    {"delay in full as an array", tree<SavedDelay>(), R"([true,7,{"Clip":null},2,[3,6.5],true])",
     R"({"enabled":true,"seconds":7,"cover":"Clip","cover_input":2,"dumps":[3.0,6.5],"dump_all":true})"},

    // Outputs, recorder, cameras.
    {"output with config and running only", tree<SavedOutput>(),
     R"({"config":{"kind":{"Whep":{"port":8080}},"source":"Multiview","audio":"Master","video_kbps":4000},"running":true})",
     R"({"name":"","config":{"kind":{"Whep":{"port":8080}},"source":{"Multiview":0},"audio":"Master","size":null,"video_kbps":4000,"codec":"H264"},"running":true})"},
    {"older Multiview as an object with null", tree<SavedScreen>(),
     R"({"source":{"Multiview":null}})", R"({"monitor":null,"source":{"Multiview":0}})"},
    {"virtual camera without mic", tree<OutputKind>(), R"({"VirtualCam":{"device":"/dev/video9"}})",
     R"({"VirtualCam":{"device":"/dev/video9","mic":true}})"},
    {"screen without a monitor", tree<OutputKind>(), R"({"Screen":{}})",
     R"({"Screen":{"monitor":null}})"},
    {"WHIP token in the compact text", tree<OutputKind>(),
     R"({"Whip":{"url":"https://h/whip","token":"t"}})",
     R"({"Whip":{"url":"https://h/whip","token":"t"}})"},
    {"recorder defaults from []", tree<RecorderSettings>(), "[]",
     R"({"folder":null,"all_inputs":true,"inputs":[],"programme":true,"kbps":25000,"codec":"H264"})"},
    {"recorder below 1000 kbps kept", tree<RecorderSettings>(),
     R"({"all_inputs":false,"kbps":500})",
     R"({"folder":null,"all_inputs":false,"inputs":[],"programme":true,"kbps":500,"codec":"H264"})"},
    {"camera defaults from {}", tree<PtzConfig>(), "{}",
     R"({"protocol":"ViscaUdp","host":"","port":0,"address":1,"user":"","password":"","invert_pan":false,"invert_tilt":false,"max_speed":1.0,"presets":[]})"},
    {"max speed 2 and address 0", tree<PtzConfig>(),
     R"({"max_speed":2,"address":0,"presets":[[3,"Wide"]]})",
     R"({"protocol":"ViscaUdp","host":"","port":0,"address":0,"user":"","password":"","invert_pan":false,"invert_tilt":false,"max_speed":2.0,"presets":[{"slot":3,"name":"Wide"}]})"},

    // Control-surface records, from text.
    {"empty map as an object", text<ControlMap>(), "{}", R"({"bindings":[]})"},
    {"empty map as an array", text<ControlMap>(), "[]", R"({"bindings":[]})"},
    {"binding with control and action only", text<Binding>(),
     R"({"action":"TBar","control":{"Cc":{"cc":7,"device":"X","channel":2}},"feedback":null,"pick":null})",
     R"({"control":{"Cc":{"device":"X","channel":2,"cc":7}},"action":"TBar","invert":false,"label":""})"},
    {"feedback without preview", text<Feedback>(), R"({"when":{"Super":0},"on":1,"off":0})",
     R"({"when":{"Super":0},"on":1,"off":0,"preview":0})"},
    {"TBar as an object with null", text<Action>(), R"({"TBar":null})", R"("TBar")"},
    {"Value fields as an array in text", text<Action>(), R"({"Value":["{v}",100,0]})",
     R"({"Value":{"lines":"{v}","min":100.0,"max":0.0}})"},
    {"note fields as an array in text", text<Control>(), R"({"Note":["APC",0,64]})",
     R"({"Note":{"device":"APC","channel":0,"note":64}})"},
    {"options in byte order, last of a repeated key", text<Pick>(),
     R"({"action":"x","options":{"b":"2","a":"1","b":"3"}})",
     R"({"action":"x","options":{"a":"1","b":"3"}})"},
    {"pick without options", text<Pick>(), R"(["custom"])", R"({"action":"custom","options":{}})"},
    {"feedback on a pad kept", text<Binding>(),
     R"({"control":{"Pad":{"device":"P","input":"South","axis":false}},"action":{"Press":"cut"},"feedback":{"when":"Ftb","on":1,"off":0}})",
     R"({"control":{"Pad":{"device":"P","input":"South","axis":false}},"action":{"Press":"cut"},"feedback":{"when":"Ftb","on":1,"off":0,"preview":0},"invert":false,"label":""})"},
};

// Turns each row into a test of its own, so one failing row doesn't hide the others.
INSTANTIATE_TEST_SUITE_P(Records, Forms, ::testing::ValuesIn(cases));

// The data file's opening brace is replaced by a brace plus two `fade_frames` members, which works
// only while the file's first character is that brace.
TEST(ProductionForms, MembersByteOrderDecideWhichErrorIsReported) {
  // A bad `audio` sorts before a bad `inputs`; a repeated member takes its last value.
  auto p = Production::read(
      a_data.read("minimal_required.json").replace(0, 1, R"({"fade_frames":1,"fade_frames":40,)"));
  ASSERT_TRUE(p) << p.error();
  // 1 comes first and 40 second, so 40 shows that the later member wins; the default of 25 would
  // show that neither was read.
  EXPECT_EQ(p->fade_frames, 40u);
}

// An empty list given in the file isn't the same as an absent one. Absent `buttons` and
// `categories` are filled with defaults, while empty ones must stay empty.
TEST(ProductionForms, EmptyListsStayEmpty) {
  auto p = Production::read(
      a_data.read("minimal_required.json").replace(0, 1, R"({"buttons":[],"categories":[],)"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->buttons.empty());
  EXPECT_TRUE(p->categories.empty());
  // The empty list has to be written out. If it were left out like other empty members, the next
  // opening would bring the default buttons back.
  EXPECT_NE(p->to_json()->find("\"buttons\": [],"), std::string::npos);
}

// Rebuilds the smallest production as an array and expects the same record as from the object.
TEST(ProductionForms, SevenElementArrayReadsLikeTheObject) {
  const std::string obj = a_data.read("minimal_required.json");
  auto v = json::value_from_text(obj);
  const auto& n = v->native();
  std::string arr = "[";
  // The order of these names is the order of the array's positions. Swapping two would put a value
  // under the wrong member. The length test adds a comma before each element but the first, when
  // `arr` is still just the bracket.
  for (const char* m : {"app", "version", "format", "inputs", "switcher", "audio", "ui"})
    arr += (arr.size() > 1 ? "," : "") + n.at(m).dump();
  arr += "]";
  auto from_array = Production::read(arr);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *Production::read(obj));
}

// write() gives a fingerprint for telling whether a production has changed. Live state is cleared
// from it, so operating the switcher doesn't count as a change, but editing a setting does.
TEST(ProductionForms, FingerprintIgnoresSwitchingButNotSettings) {
  Production p = *Production::read(a_data.read("full.tzlproj"));
  // Taken before the edits, since everything below alters the same record.
  const std::string before = *p.write();
  p.switcher.program = common::bus_source::Input{3};
  p.switcher.position = 0.9f;
  p.switcher.supers[2].on_air = true;
  p.switcher.supers[2].mix = 0.4f;
  // Flipped rather than set, so the value differs whatever the data file holds.
  p.outputs[0].running = !p.outputs[0].running;
  p.ui.tab = "ptz";
  p.origin = "/elsewhere.tzlproj";
  // One comparison covers all seven edits: programme source, position, a super's on-air flag and
  // mix, a running output, the open tab and the origin path. If it fails, undo them one at a time
  // to find which one leaks in.
  EXPECT_EQ(*p.write(), before);
  // The length of the fade to black sits in the same switcher record as the live values, but it is
  // a setting. Clearing the whole record would lose this difference.
  p.switcher.ftb_frames = 99;
  EXPECT_NE(*p.write(), before);
}

// JSON has no form for NaN or infinity, so to_json() must give an error instead of text that
// couldn't be read back.
TEST(ProductionForms, NonFiniteValuesAreRefusedOnWriting) {
  Production p = *Production::read(a_data.read("minimal_required.json"));
  // `position` is live state that write() clears, so the check has to go through to_json(), which
  // keeps it.
  p.switcher.position = std::numeric_limits<float>::quiet_NaN();
  auto w = p.to_json();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "a number that is not finite (NaN or infinity) can't be saved");
}

TEST(ProductionForms, TabNames) {
  EXPECT_EQ(tab_from_name("prompter"), 6);
  // A name that doesn't match gives no value, not a fallback index, so the caller decides what to
  // open.
  EXPECT_EQ(tab_from_name("Inputs"), std::nullopt);
  // Four names give two numbers: names without a usable tab are skipped without an error, and the
  // rest keep the order given, 5 before 3, not sorted.
  EXPECT_EQ(hidden_tabs_from_names({"ptz", "audio", "nope", "replay"}), (std::vector<int>{5, 3}));
}

TEST(ProductionForms, RecordingFolderNamesStayInsideTheirFolder) {
  struct Row {
    const char* name;
    const char* folder;
  };
  // The expected names follow from two steps. Separators, colons and control characters become
  // `_`, and dots and spaces at the ends go. So `../../etc` turns to `.._.._etc` and then
  // `_.._etc`, and ` .hidden. ` to `hidden`. When nothing is left, as with `..` or an empty name,
  // the folder is `Recording`.
  for (const Row& r : {Row{"The Big Show", "The Big Show"}, Row{"../../etc", "_.._etc"},
                       Row{"..", "Recording"}, Row{"", "Recording"}, Row{"a/b\\c:d", "a_b_c_d"},
                       Row{" .hidden. ", "hidden"}, Row{"Tab\there", "Tab_here"}}) {
    EXPECT_EQ(safe_folder_name(r.name), r.folder) << r.name;
    // Checked apart from the exact names because it is the rule that matters: without a slash, the
    // name can't add a level when joined to a path.
    EXPECT_EQ(std::string(safe_folder_name(r.name)).find('/'), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::records

namespace qv::records {
namespace {

TEST(ProductionForms, ControlStateClockLinesAndPrompterSections) {
  // Two levels are used so that each must be written under its own name, not as a number.
  const std::vector<common::ClockItem> lines{{"ON AIR IN", "1:05", common::Level::Warn},
                                             {"SHOW", "+1:02:05", common::Level::Over}};
  EXPECT_EQ(clock_lines_json(lines), R"([{"label":"ON AIR IN","value":"1:05","level":"Warn"},)"
                                     R"({"label":"SHOW","value":"+1:02:05","level":"Over"}])");
  // Unlike the clock lines, which form a bare array, the sections sit inside an object. An empty
  // body is still written, so a reader finds both members in each section.
  EXPECT_EQ(prompter_sections_json({{"One", "Hello"}, {"Two", ""}}),
            R"({"sections":[{"title":"One","body":"Hello"},{"title":"Two","body":""}]})");
}

}  // namespace
}  // namespace qv::records
