// One table of the refusals and errors of the production, output, camera and control records:
// the record read, the JSON given, the error expected (tree reading unless the case says text).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qv/records/control.hpp"
#include "qv/records/production.hpp"

namespace qv::records {
namespace {

using Reader = std::function<std::string(std::string_view)>;

// Reads in two steps, first text to a JSON value and then value to T, and folds the outcome into
// one string: empty when T was read, otherwise the message. T appears in no argument, so a row
// must name it, as in tree<Preset>(). The messages expected from this reader carry no line or
// column, which is the plainest difference from text() below.
template <class T>
Reader tree() {
  // The lambda captures nothing and has T built into its body. Wrapped as a Reader, it loses T
  // from its type, which is what lets rows for unrelated records sit in one array.
  return [](std::string_view text) -> std::string {
    // The argument is only a view, so the string behind it must outlive the call; here that is the
    // json member of the case being run.
    auto v = json::value_from_text(text);
    // The "parse: " mark keeps bad JSON apart from a refusal by the record. No expected text in
    // the table starts with it, so a typing slip in a row's JSON fails the test instead of passing
    // as the refusal that was meant.
    if (!v) return "parse: " + v.error().text();
    // Only this step knows about T. For example, "[0.5,0.5]" is sound JSON and passes the step
    // above, then is refused here because Camera needs 3 elements.
    auto r = json::from_value<T>(*v);
    // An empty string stands for success, so a row that expects "" asserts that the record is
    // accepted.
    return r ? "" : r.error().text();
  };
}

// Reads T straight from the text, without the value in between, and the two routes do not accept
// the same JSON. Given the fields of Value as an array, this one counts the elements and complains
// of length 2 where 3 are needed, while tree() refuses even a full array of three with "invalid
// type: sequence, expected struct variant". Choose the reader that matches the route under test,
// because swapping it changes the expected message.
template <class T>
Reader text() {
  // Same shape as the lambda in tree(): no captures, T fixed at compile time, result always a
  // std::string.
  return [](std::string_view t) -> std::string {
    auto r = json::from_text<T>(t);
    // The place is part of the message and is compared with the rest. There is no "parse: " mark
    // here, since syntax and shape errors come out of the same call.
    return r ? "" : r.error().text();
  };
}

// The reasons behind "not a valid production file: " (the prefix itself is checked here).
Reader production() {
  // Sorts the result into four outcomes: empty for a production that was read, two refusals passed
  // on whole, the bare reason when the usual prefix is there, and a marked text when it is not.
  // Rows can then state just the reason, while the prefix is still checked on each run.
  return [](std::string_view t) -> std::string {
    auto r = Production::read(t);
    // Must come before any use of error(), which has meaning only when the read failed.
    if (r) return "";
    // The space after the colon belongs to the prefix. Without it, each reason cut out below would
    // start with a space and match no row.
    constexpr std::string_view invalid = "not a valid production file: ";
    // These two refusals come without the prefix, since they say the file is not ours or is too
    // new rather than malformed. They also win over shape errors: a file with version 6 and
    // "switcher":3 is reported as format 6, not as a bad switcher. Without this exception both
    // would come back marked "no prefix: " and their rows would fail.
    if (r.error().starts_with("not a Varek") || r.error().starts_with("production was saved"))
      return r.error();
    // A reason that arrives without the prefix is marked rather than passed on. Otherwise a lost
    // prefix would go unnoticed, because the remaining text would equal the row's expected reason.
    if (!r.error().starts_with(invalid)) return "no prefix: " + r.error();
    // Cuts exactly the 29 characters of the prefix, which the check above has shown to be present,
    // so the start position cannot lie beyond the end of the string.
    return r.error().substr(invalid.size());
  };
}

// One row of the table. It is filled by position in braces, so the order of the members is the
// order in which each row is written, and moving one means rewriting the rows.
struct Case {
  // Shown only when the case fails and not compared with anything. The rows give string literals,
  // so the pointer stays valid for the whole run.
  const char* what;
  // Picks both the record type and the route. The same JSON can give a different message through
  // another reader, so this belongs to what the row asserts.
  Reader read;
  // An owning string, because many rows are joined at start-up from raw literals, strip, transform
  // and prod(). A view would dangle once those temporaries were gone.
  std::string json;
  // The whole message, compared exactly; "" means the JSON must be accepted, as for a zero frame
  // rate. The length in a message is not always the number of elements given: "[]" read as
  // SavedVertical reports length 1, and three elements read as SavedDelay report length 4. Take
  // the number from the reader's behaviour, not from counting the JSON.
  std::string error;
};

// Enough of a production around a member under test.
std::string prod(const std::string& members) {
  // The members go in just before the closing brace, so a non-empty argument must begin with a
  // comma: passing ,"screens":null gives ..."ui":{"tab":"inputs"},"screens":null}. Some rows also
  // edit this text through find and a fixed length, such as 11 for "inputs":[] or 12 for
  // ,"supers":[]. If the spelling changes here, find returns npos and replace throws while the
  // table is being built, before any test runs; a changed length would cut the wrong characters.
  return R"({"app":"varek-switcher","version":5,"format":"1080p50","inputs":[],)"
         R"("switcher":{"program":"Black","preview":"Black","transition":{"kind":"Mix","frames":25},)"
         R"("position":0,"auto_running":false,"supers":[],"ftb_on":false,"ftb":0},)"
         R"("audio":{"master_db":0,"monitor":"Master","monitor_db":0,"monitor_mute":false},)"
         R"("ui":{"tab":"inputs"})" +
         members + "}";
}

// A complete audio object for rows whose fault lies elsewhere, so that reading does not stop at
// the audio. It must stay defined above the table: variables in one source file are initialised in
// order of definition, and the rows join this string while the table is being built.
const std::string strip =
    R"({"gain_db":0,"mute":false,"pan":0,"follow_video":true,"delay_ms":0,"sends":[]})";
// A valid placement with all four crop numbers, used both as a named member and as the second
// element of a key written as an array. Like strip, it must be initialised before the table.
const std::string transform = R"({"x":0.5,"y":0.5,"scale":1,"crop":[0,0,0,0]})";

// Holds no state of its own; the Case parameter is all that a test receives, so cases cannot
// affect one another through the fixture.
class Refusals : public ::testing::TestWithParam<Case> {};

// Runs once for each row, as a separate test, so one wrong message does not hide the others.
TEST_P(Refusals, GiveTheirText) {
  // A reference is enough, since the parameter outlives the test body.
  const Case& c = GetParam();
  // One comparison covers refusals and acceptances alike, because the readers turn success into
  // "". Generated tests are known by index only, so the label and the JSON are printed to show
  // which row failed.
  EXPECT_EQ(c.read(c.json), c.error) << c.what << ": " << c.json;
}

// Several rows hold two faults to pin down which is reported. Wrongly typed members come up in
// name order: position before program, audio before inputs. Missing members do not: without
// transition and ftb, transition is named. Null is not the same as absent: prod() leaves out
// screens and is still read, yet "screens":null is refused. Arrays may stand for objects, and too
// many elements is an error of its own. A production's switcher may lack supers, but an input's
// sub-mix may not.
const Case cases[] = {
    // The production file.
    {"empty production", production(), "{}", "missing field `app`"},
    {"only app", production(), R"({"app":"varek-switcher"})", "missing field `version`"},
    {"version as float", production(), R"({"app":"varek-switcher","version":5.0})",
     "invalid type: floating point `5.0`, expected u32"},
    {"another program", production(), R"({"app":"other","version":5})",
     "not a Varek Switcher production"},
    {"another program, full record", production(),
     prod("").replace(prod("").find("\"varek-switcher\""), 16, "\"someone-else\""),
     "not a Varek Switcher production"},
    {"newer format before its shape", production(),
     R"({"app":"varek-switcher","version":6,"switcher":3,"inputs":{"new":"shape"}})",
     "production was saved by a newer Varek Switcher (format 6)"},
    {"newer format, array form", production(), R"(["varek-switcher",7,{}])",
     "production was saved by a newer Varek Switcher (format 7)"},
    {"root of another kind", production(), "5",
     "invalid type: integer `5`, expected struct Production"},
    {"array too short", production(),
     R"(["varek-switcher",5,"1080p50",[],["Black","Black",["Mix",1],0,false,[],false,0],[0,[],[],"Master",0,false]])",
     "invalid length 6, expected struct Production with 22 elements"},
    {"syntax error with place", production(), "{\n  \"app\": }",
     "expected value at line 2 column 10"},
    {"screens null", production(), prod(R"(,"screens":null)"),
     "invalid type: null, expected a sequence"},
    {"bad audio sorts before bad inputs", production(),
     prod("")
         .replace(prod("").find("\"master_db\":0"), 13, "\"master_db\":\"x\"")
         .replace(prod("").find("\"inputs\":[]"), 11, "\"inputs\":5"),
     "invalid type: string \"x\", expected f32"},
    {"older switcher without supers but no layers", production(),
     prod("").replace(prod("").find(",\"supers\":[]"), 12, ""), ""},
    {"input's sub-mix without supers is not upgraded", production(),
     prod("").replace(
         prod("").find("\"inputs\":[]"), 11,
         R"("inputs":[{"spec":"m","name":"m","sync_delay_ms":0,"audio":)" + strip +
             R"(,"mix":{"program":"Black","preview":"Black","transition":["Mix",1],"position":0,"auto_running":false,"ftb_on":false,"ftb":0,"layers":[]}}])"),
     "missing field `supers`"},

    // Switcher state and transitions.
    {"no transition, no ftb", tree<common::SwitcherState>(),
     R"({"program":"Black","preview":"Black","position":0,"auto_running":false,"supers":[],"ftb_on":false})",
     "missing field `transition`"},
    {"ftb_frames null", tree<common::SwitcherState>(),
     R"({"program":"Black","preview":"Black","transition":["Mix",1],"position":0,"auto_running":false,"supers":[],"ftb_on":false,"ftb":0,"ftb_frames":null})",
     "invalid type: null, expected u32"},
    {"bad program and position: position sorts first", tree<common::SwitcherState>(),
     R"({"program":5,"preview":"Black","transition":["Mix",1],"position":"x","auto_running":false,"supers":[],"ftb_on":false,"ftb":0})",
     "invalid type: string \"x\", expected f32"},
    {"state array of 7", tree<common::SwitcherState>(),
     R"(["Black","Black",["Mix",1],0,false,[],false])",
     "invalid length 7, expected struct SwitcherState with 9 elements"},
    {"state array of 10", tree<common::SwitcherState>(),
     R"(["Black","Black",["Mix",1],0,false,[],false,0,25,1])",
     "invalid length 10, expected fewer elements in array"},
    {"bad eleventh super", tree<common::SwitcherState>(),
     R"(["Black","Black",["Mix",1],0,false,[)" +
         [] {
           // Builds a list of ten good supers followed by a bare 5. The expected complaint about
           // that 5 shows that the eleventh element is still read and checked, not dropped after
           // ten.
           std::string s;
           // Each pass adds one object with its trailing comma, so the list is ready for the next
           // element. The objects give six of the eight members of a key and must be valid, or the
           // error would come from an earlier super than the eleventh.
           for (int i = 0; i < 10; ++i)
             s += R"({"source":"Black","transform":)" + transform +
                  R"(,"opacity":1,"on_air":false,"mix":0,"fade_frames":25},)";
           // The last comma from the loop separates this 5 from the tenth object. The literal that
           // follows closes the list and supplies the remaining switcher elements.
           return s + "5";
         }() +
         R"(],false,0])",
     "invalid type: integer `5`, expected struct Key"},
    {"kind with two members", tree<common::TransitionKind>(), R"({"Mix":null,"Merge":null})",
     "invalid value: map, expected map with a single key"},
    {"Dip as a bare name", tree<common::TransitionKind>(), R"("Dip")",
     "invalid type: unit variant, expected struct variant"},
    {"Stinger fields as an array", tree<common::TransitionKind>(), R"({"Stinger":[7,12]})",
     "invalid type: sequence, expected struct variant"},
    {"Stinger input -1", tree<common::TransitionKind>(), R"({"Stinger":{"input":-1,"cut":0}})",
     "invalid value: integer `-1`, expected u64"},
    {"Dip colour of two", tree<common::TransitionKind>(), R"({"Dip":{"color":[1,0]}})",
     "invalid length 2, expected an array of length 3"},
    {"Wipe without reverse", tree<common::TransitionKind>(),
     R"({"Wipe":{"pattern":"Box","softness":0}})", "missing field `reverse`"},
    {"kind as a number", tree<common::TransitionKind>(), "3",
     "invalid type: integer `3`, expected string or map"},
    {"Mix with a payload", tree<common::TransitionKind>(), R"({"Mix":1})",
     "invalid type: integer `1`, expected unit"},
    {"unknown pattern", tree<common::WipePattern>(), R"("Star")",
     "unknown variant `Star`, expected one of `Horizontal`, `Vertical`, `Diagonal`, `Circle`, "
     "`Box`"},
    {"transition of one element", tree<common::Transition>(), R"(["Mix"])",
     "invalid length 1, expected struct Transition with 2 elements"},

    // Bus sources, keys, layers.
    {"Input as a bare name", tree<common::BusSource>(), R"("Input")",
     "invalid type: unit variant, expected newtype variant"},
    {"lower-case black", tree<common::BusSource>(), R"("black")",
     "unknown variant `black`, expected one of `Black`, `Bars`, `Input`"},
    {"Black with a value", tree<common::BusSource>(), R"({"Black":1})",
     "invalid type: integer `1`, expected unit"},
    {"Input -1", tree<common::BusSource>(), R"({"Input":-1})",
     "invalid value: integer `-1`, expected u64"},
    {"Input null", tree<common::BusSource>(), R"({"Input":null})",
     "invalid type: null, expected u64"},
    {"key without mix and fade", tree<common::Key>(),
     R"({"source":"Black","transform":)" + transform + R"(,"opacity":1,"on_air":false})",
     "missing field `mix`"},
    {"key array of 5", tree<common::Key>(), R"(["Black",)" + transform + R"(,1,false,0])",
     "invalid length 5, expected struct Key with 8 elements"},
    {"key array of 9", tree<common::Key>(),
     R"(["Black",)" + transform + R"(,1,false,0,25,null,true,1])",
     "invalid length 9, expected fewer elements in array"},
    {"crop of three", tree<common::Transform>(), R"({"x":0,"y":0,"scale":1,"crop":[0,0,0]})",
     "invalid length 3, expected an array of length 4"},
    {"crop of five", tree<common::Transform>(), R"({"x":0,"y":0,"scale":1,"crop":[0,0,0,0,0]})",
     "invalid length 5, expected fewer elements in array"},
    {"crop null", tree<common::Transform>(), R"({"x":0,"y":0,"scale":1,"crop":null})",
     "invalid type: null, expected an array of length 4"},
    {"x as a string", tree<common::Transform>(), R"({"x":"1","y":0,"scale":1,"crop":[0,0,0,0]})",
     "invalid type: string \"1\", expected f32"},
    {"colour spelled colour", tree<common::ChromaKey>(),
     R"({"colour":[0,1,0],"similarity":0,"smoothness":0,"spill":0})", "missing field `color`"},
    {"key mode null", tree<common::ChromaKey>(),
     R"({"color":[0,1,0],"similarity":0,"smoothness":0,"spill":0,"mode":null})",
     "invalid type: null, expected string or map"},
    {"key mode lower case", tree<common::KeyMode>(), R"("lumadark")",
     "unknown variant `lumadark`, expected one of `Chroma`, `LumaDark`, `LumaBright`"},
    {"colour as a string", tree<common::ChromaKey>(),
     R"({"color":"green","similarity":0,"smoothness":0,"spill":0})",
     "invalid type: string \"green\", expected an array of length 3"},
    {"layer array of 1", tree<common::CompositeLayer>(), R"(["Black"])",
     "invalid length 1, expected struct CompositeLayer with 4 elements"},

    // Video format.
    {"width as float", tree<common::VideoFormat>(),
     R"({"width":1920.0,"height":1080,"rate":[50,1]})",
     "invalid type: floating point `1920.0`, expected u32"},
    {"width -1", tree<common::VideoFormat>(), R"({"width":-1,"height":1080,"rate":[50,1]})",
     "invalid value: integer `-1`, expected u32"},
    {"interlaced null", tree<common::VideoFormat>(),
     R"({"width":1,"height":1,"rate":[50,1],"interlaced":null})",
     "invalid type: null, expected a boolean"},
    {"rate of one", tree<common::VideoFormat>(), R"({"width":1,"height":1,"rate":[50]})",
     "invalid length 1, expected struct FrameRate with 2 elements"},
    {"rate without den", tree<common::VideoFormat>(), R"({"width":1,"height":1,"rate":{"num":50}})",
     "missing field `den`"},
    {"no height, no rate", tree<common::VideoFormat>(), R"({"width":1})", "missing field `height`"},
    {"format array of 6", tree<common::VideoFormat>(), R"([1,1,[50,1],false,null,1])",
     "invalid length 6, expected fewer elements in array"},
    {"zero rate reads", tree<common::VideoFormat>(), R"([0,0,[0,0]])", ""},

    // Inputs and what they hold.
    {"input array of 3", tree<SavedInput>(), R"(["s","n",0])",
     "invalid length 3, expected struct SavedInput with 17 elements"},
    {"input array of 18", tree<SavedInput>(),
     R"(["s","n",0,)" + strip +
         R"(,null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
     "invalid length 18, expected fewer elements in array"},
    {"input array of 17 nulls", tree<SavedInput>(),
     R"(["s","n",0,)" + strip +
         R"(,null,null,null,null,null,null,null,null,null,null,null,null,null])",
     ""},
    {"sync delay null", tree<SavedInput>(),
     R"({"spec":"s","name":"n","sync_delay_ms":null,"audio":)" + strip + "}",
     "invalid type: null, expected f32"},
    {"replay as a number", tree<SavedInput>(),
     R"({"spec":"s","name":"n","sync_delay_ms":0,"audio":)" + strip + R"(,"replay":1})",
     "invalid type: integer `1`, expected a boolean"},
    {"layers as an object", tree<SavedInput>(),
     R"({"spec":"s","name":"n","sync_delay_ms":0,"audio":)" + strip + R"(,"layers":{}})",
     "invalid type: map, expected a sequence"},
    {"vertical empty array", tree<SavedVertical>(), "[]",
     "invalid length 1, expected struct SavedVertical with 2 elements"},
    {"vertical empty object", tree<SavedVertical>(), "{}", "missing field `x`"},
    {"list current -1", tree<SavedList>(), R"({"items":[],"current":-1})",
     "invalid value: integer `-1`, expected usize"},
    {"list current 1.0", tree<SavedList>(), R"({"items":[],"current":1.0})",
     "invalid type: floating point `1.0`, expected usize"},
    {"item empty array", tree<SavedItem>(), "[]",
     "invalid length 0, expected struct SavedItem with 3 elements"},
    {"item in as a string", tree<SavedItem>(), R"({"path":"a","in":"2"})",
     "invalid type: string \"2\", expected f64"},
    {"audio behaviour of three", tree<AudioBehaviour>(), "[true,true,true]",
     "invalid length 3, expected fewer elements in array"},
    {"follow video null", tree<AudioBehaviour>(), R"({"follow_video":null})",
     "invalid type: null, expected a boolean"},
    {"vset current -1", tree<VirtualSet>(), R"({"shots":[],"move_frames":1,"current":-1})",
     "invalid value: integer `-1`, expected usize"},
    {"vset without move_frames and shots", tree<VirtualSet>(), "{}", "missing field `shots`"},
    {"vset shots null", tree<VirtualSet>(), R"({"shots":null,"move_frames":1})",
     "invalid type: null, expected a sequence"},
    {"shot name a number", tree<Shot>(), R"([1,[0.5,0.5,1]])",
     "invalid type: integer `1`, expected a string"},
    {"camera of two", tree<common::Camera>(), "[0.5,0.5]",
     "invalid length 2, expected struct Camera with 3 elements"},
    {"camera without zoom", tree<common::Camera>(), R"({"x":0.5,"y":0.5})", "missing field `zoom`"},

    // Multiviews, window state, take buttons.
    {"cell Input bare", tree<common::Multiview>(),
     R"({"name":"M","layout":"Grid2","cells":["Input"]})",
     "invalid type: unit variant, expected newtype variant"},
    {"cell with two members", tree<common::Multiview>(),
     R"({"name":"M","layout":"Grid2","cells":[{"Input":3,"Auto":null}]})",
     "invalid value: map, expected map with a single key"},
    {"cell Input 1.5", tree<common::Multiview>(),
     R"({"name":"M","layout":"Grid2","cells":[{"Input":1.5}]})",
     "invalid type: floating point `1.5`, expected u64"},
    {"layout Grid5", tree<common::MvLayout>(), R"("Grid5")",
     "unknown variant `Grid5`, expected one of `TwoPlusEight`, `OnePlusFive`, `Grid2`, `Grid3`, "
     "`Grid4`"},
    {"multiview array of 2", tree<common::Multiview>(), R"(["M","Grid2"])",
     "invalid length 2, expected struct Multiview with 4 elements"},
    {"ui without tab", tree<SavedUi>(), R"({"mv_windows":[0,1]})", "missing field `tab`"},
    {"ui array of one", tree<SavedUi>(), "[[0]]",
     "invalid length 1, expected struct SavedUi with 3 elements"},
    {"mv window -1", tree<SavedUi>(), R"({"mv_windows":[-1],"tab":"x"})",
     "invalid value: integer `-1`, expected usize"},
    {"Commands bare", tree<TakeButton>(), R"({"label":"X","action":"Commands"})",
     "invalid type: unit variant, expected newtype variant"},
    {"Commands a number", tree<TakeButton>(), R"({"label":"X","action":{"Commands":5}})",
     "invalid type: integer `5`, expected a string"},
    {"button without label", tree<TakeButton>(), R"({"action":"None"})", "missing field `label`"},
    {"button without action", tree<TakeButton>(), R"({"label":"X"})", "missing field `action`"},
    {"button of one", tree<TakeButton>(), R"([""])",
     "invalid length 1, expected struct TakeButton with 2 elements"},
    {"unknown action", tree<TakeButton>(), R"({"label":"X","action":"Cut"})",
     "unknown variant `Cut`, expected one of `None`, `Transition`, `Commands`"},

    // Production settings and the delay.
    {"air as float", tree<common::ClockSettings>(), R"({"air":68400.0})",
     "invalid type: floating point `68400.0`, expected u32"},
    {"air -1", tree<common::ClockSettings>(), R"({"air":-1})",
     "invalid value: integer `-1`, expected u32"},
    {"light empty array", tree<LightDef>(), "[]",
     "invalid length 0, expected struct LightDef with 3 elements"},
    {"light of four", tree<LightDef>(), R"(["A","Red","Manual",1])",
     "invalid length 4, expected fewer elements in array"},
    {"light colour lower case", tree<LightColour>(), R"("red")",
     "unknown variant `red`, expected one of `Red`, `Amber`, `Green`, `Blue`"},
    {"segment empty array", tree<common::SegmentDef>(), "[]",
     "invalid length 0, expected struct SegmentDef with 2 elements"},
    {"settings of seven", tree<ProductionSettings>(),
     R"([{"width":1,"height":1,"rate":[1,1]},"",{},[],{},{},1])",
     "invalid length 7, expected fewer elements in array"},
    {"prompter file a number", tree<common::PrompterSettings>(), R"({"file":1})",
     "invalid type: integer `1`, expected a string"},
    {"delay only enabled", tree<SavedDelay>(), R"({"enabled":true})", "missing field `seconds`"},
    {"delay array of three", tree<SavedDelay>(), R"([true,7,"Silent"])",
     "invalid length 4, expected struct SavedDelay with 6 elements"},
    {"cover input -1", tree<SavedDelay>(),
     R"({"enabled":true,"seconds":5,"cover":"Silent","cover_input":-1,"dumps":[],"dump_all":false})",
     "invalid value: integer `-1`, expected u64"},
    {"dump as a string", tree<SavedDelay>(),
     R"({"enabled":true,"seconds":5,"cover":"Silent","dumps":["3"],"dump_all":false})",
     "invalid type: string \"3\", expected f64"},
    {"cover lower case", tree<CoverKind>(), R"("silent")",
     "unknown variant `silent`, expected one of `Silent`, `Audio`, `Clip`"},

    // Outputs, recorder, cameras.
    {"config without video_kbps", tree<OutputConfig>(),
     R"({"kind":{"Ndi":{"name":"a"}},"source":"Program","audio":"Master","size":null})",
     "missing field `video_kbps`"},
    {"source Input null", tree<OutputConfig>(),
     R"({"kind":{"Ndi":{"name":"a"}},"source":{"Input":null},"audio":"Master","video_kbps":0})",
     "data did not match any variant of untagged enum OutputSourceRepr"},
    {"source Program with a value", tree<OutputConfig>(),
     R"({"kind":{"Ndi":{"name":"a"}},"source":{"Program":1},"audio":"Master","video_kbps":0})",
     "data did not match any variant of untagged enum OutputSourceRepr"},
    {"kind a bare name", tree<OutputConfig>(),
     R"({"kind":"Ndi","source":"Program","audio":"Master","video_kbps":0})",
     "invalid type: unit variant, expected struct variant"},
    {"kind fields as an array", tree<OutputConfig>(),
     R"({"kind":{"Ndi":["a"]},"source":"Program","audio":"Master","video_kbps":0})",
     "invalid type: sequence, expected struct variant"},
    {"Whep without port", tree<OutputKind>(), R"({"Whep":{"host":"127.0.0.1"}})",
     "missing field `port`"},
    {"size of one", tree<OutputConfig>(),
     R"({"kind":{"Ndi":{"name":"a"}},"source":"Program","audio":"Master","size":[1],"video_kbps":0})",
     "invalid length 1, expected a tuple of size 2"},
    {"size of three", tree<OutputConfig>(),
     R"({"kind":{"Ndi":{"name":"a"}},"source":"Program","audio":"Master","size":[1,2,3],"video_kbps":0})",
     "invalid length 3, expected fewer elements in array"},
    {"config array without size", tree<OutputConfig>(),
     R"([{"Ndi":{"name":"a"}},"Program","Master"])",
     "invalid length 3, expected struct OutputConfig with 7 elements"},
    {"codec Vmx", tree<Codec>(), R"("Vmx")",
     "unknown variant `Vmx`, expected one of `H264`, `ProRes`, `ProResHq`, `DnxhrSq`, `DnxhrHq`"},
    {"mix bus -1", tree<common::MixBus>(), R"({"Mix":-1})",
     "invalid value: integer `-1`, expected u64"},
    {"saved output empty", tree<SavedOutput>(), "[]",
     "invalid length 1, expected struct SavedOutput with 4 elements"},
    {"saved screen of one", tree<SavedScreen>(), "[null]",
     "invalid length 1, expected struct SavedScreen with 2 elements"},
    {"recorder kbps as float", tree<RecorderSettings>(), R"({"kbps":25000.0})",
     "invalid type: floating point `25000.0`, expected u32"},
    {"recorder inputs null", tree<RecorderSettings>(), R"({"inputs":null})",
     "invalid type: null, expected a sequence"},
    {"recorder of seven", tree<RecorderSettings>(), "[null,true,[],true,1,\"H264\",1]",
     "invalid length 7, expected fewer elements in array"},
    {"ptz port 70000", tree<PtzConfig>(), R"({"port":70000})",
     "invalid value: integer `70000`, expected u16"},
    {"ptz protocol Visca", tree<PtzConfig>(), R"({"protocol":"Visca"})",
     "unknown variant `Visca`, expected one of `ViscaUdp`, `ViscaTcp`, `ViscaRawUdp`, `Onvif`, "
     "`Ndi`"},
    {"preset without slot", tree<Preset>(), R"({"name":"Wide"})", "missing field `slot`"},
    {"preset of one", tree<Preset>(), "[3]",
     "invalid length 1, expected struct Preset with 2 elements"},
    {"ptz of eleven", tree<PtzConfig>(), R"(["ViscaUdp","",0,1,"","",false,false,1,[],1])",
     "invalid length 11, expected fewer elements in array"},

    // Numbers that no float can hold are refused, never stored as infinity.
    {"camera zoom beyond f32", tree<common::Camera>(), "[0.5,0.5,1e39]",
     "invalid value: floating point `1e+39`, expected f32"},
    {"item in beyond f64", text<SavedItem>(), R"({"path":"a","in":1e400})",
     "number out of range at line 1 column 22"},

    // Control-surface records, read from text as the workstation settings and profiles are.
    {"binding without action", text<Binding>(),
     R"({"control":{"Note":{"device":"d","channel":1,"note":1}}})",
     "missing field `action` at line 1 column 56"},
    {"feedback without off", text<Feedback>(), R"({"when":"Ftb","on":1})",
     "missing field `off` at line 1 column 21"},
    {"channel 300", text<Control>(), R"({"Note":{"device":"d","channel":300,"note":1}})",
     "invalid value: integer `300`, expected u8 at line 1 column 35"},
    {"Press bare", text<Action>(), R"("Press")",
     "invalid type: unit variant, expected newtype variant at line 1 column 7"},
    {"Value bare", text<Action>(), R"("Value")",
     "invalid type: unit variant, expected struct variant at line 1 column 7"},
    {"Value as a short array", text<Action>(), R"({"Value":["{v}",0]})",
     "invalid length 2, expected struct variant Action::Value with 3 elements at line 1 column 18"},
    {"Value fields as an array in the file", tree<Action>(), R"({"Value":["{v}",0,1]})",
     "invalid type: sequence, expected struct variant"},
    {"Super -1", text<Condition>(), R"({"Super":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 11"},
    {"Super 1.5", text<Condition>(), R"({"Super":1.5})",
     "invalid type: floating point `1.5`, expected u64 at line 1 column 12"},
    {"Tally bare", tree<Condition>(), R"("Tally")",
     "invalid type: unit variant, expected newtype variant"},
    {"control a bare name", text<Control>(), R"("Note")",
     "invalid type: unit variant, expected struct variant at line 1 column 6"},
    {"option not a string", text<Pick>(), R"({"action":"cut","options":{"a":1}})",
     "invalid type: integer `1`, expected a string at line 1 column 33"},
    {"options an array", text<Pick>(), R"({"action":"cut","options":[]})",
     "invalid type: sequence, expected a map at line 1 column 28"},
    {"binding twice in text", text<Binding>(),
     R"({"control":{"Pad":{"device":"d","input":"South","axis":false}},"action":"TBar","invert":true,"invert":false})",
     "duplicate field `invert` at line 1 column 101"},
    {"binding of one", text<Binding>(), R"([{"Pad":{"device":"d","input":"South","axis":false}}])",
     "invalid length 1, expected struct Binding with 6 elements at line 1 column 53"},
    {"unknown condition", text<Condition>(), R"("Recording")",
     "unknown variant `Recording`, expected one of `Tally`, `Program`, `Preview`, `Super`, `Ftb`, "
     "`Transitioning`, `ReplayPlaying`, `ReplayLive`, `DelayCovering` at line 1 column 11"},
    {"profile without bindings", text<Profile>(), R"({"format":"varek-switcher-control/1"})",
     "missing field `bindings` at line 1 column 37"},
    {"profile with text after it", text<Profile>(), R"({"format":"x","bindings":[]} x)",
     "trailing characters at line 1 column 30"},
    {"profile as a string", text<Profile>(), R"("profile")",
     "invalid type: string \"profile\", expected struct Profile at line 1 column 9"},
};

// Turns each row into a test named Records/Refusals.GiveTheirText/ plus its index from 0; without
// this line no row would run. New rows are picked up without further changes, but a row added in
// the middle shifts the numbers of those after it, which matters to anyone who selects tests by
// number.
INSTANTIATE_TEST_SUITE_P(Records, Refusals, ::testing::ValuesIn(cases));

}  // namespace
}  // namespace qv::records
