// Scripts, rules and their triggers as saved; the editors' trigger builder and descriptions; the
// script bundle file and the import of picked files.

#include "qv/records/script.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include "qv/records/bundle.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/json.hpp"

namespace qv::records {
namespace {

// Production records are read from the parsed document.
using test_support::compact;
using test_support::from_tree;
using test_support::tree_ok;

// Checks script, rule and trigger records on their way between JSON, memory and the user's input.
// Most tests are tables of input and expected result, run through two readers: tree_ok and
// from_tree go by way of a parsed document, while json::from_text reads the text directly, and the
// two differ on repeated keys. The bundle tests write scripts with bundle_text, compare them with
// a golden file reached through this object, and read them back with read_bundle. Importing builds
// on the same bundle format and adds the choice of unused names.
const test_support::GoldenFiles b_data("src/records/tests/data/b");

// An empty object and an empty array both mean that nothing was given, so each must equal the
// record's default. For a script that includes being enabled and written in Lua; for a rule, being
// enabled, triggered by Opened and without actions.
TEST(ScriptRecords, MissingFieldsComeFromTheDefaults) {
  EXPECT_EQ(tree_ok<ScriptDef>("{}"), ScriptDef::make_default());
  EXPECT_EQ(tree_ok<ScriptDef>("[]"), ScriptDef::make_default());
  EXPECT_EQ(tree_ok<RuleDef>("[]"), RuleDef::make_default());
  EXPECT_EQ(tree_ok<rule::Action>("{}"), rule::Action{});
  const ScriptDef a = tree_ok<ScriptDef>(R"({"name": "A", "colour": 3})");
  EXPECT_EQ(a.name, "A");
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.lang, Lang::Lua);
  const RuleDef r = tree_ok<RuleDef>(R"({"name": "x"})");
  EXPECT_EQ(r.when, Trigger(trigger::Opened{}));
  EXPECT_TRUE(r.enabled && r.actions.empty());
  // The largest u32 is still accepted; one more is refused in the refusals test below.
  EXPECT_EQ(tree_ok<rule::Action>(R"({"delay_ms": 4294967295})").delay_ms, 4294967295u);
  // Array elements fill the fields in order, here name and then lang, and the fields after them
  // keep their defaults.
  EXPECT_EQ(tree_ok<ScriptDef>(R"(["S", "Python"])").lang, Lang::Python);
}

TEST(ScriptRecords, EveryTriggerFormReadsAndWritesBack) {
  // Reading accepts more than writing produces, which is why in and out are separate columns. A
  // whole number of seconds such as 30 comes back as 30.0, and {"Opened": null} comes back as the
  // bare string. At takes text that is no time, such as "soon": reading a saved trigger does not
  // check it, unlike build_trigger.
  const struct {
    std::string_view in;
    Trigger value;
    std::string_view out;
  } cases[] = {
      {R"({"Program": "cam-1"})", trigger::Program{"cam-1"}, R"({"Program":"cam-1"})"},
      {R"({"ProgramOut": "c"})", trigger::ProgramOut{"c"}, R"({"ProgramOut":"c"})"},
      {R"({"Preview": "c"})", trigger::Preview{"c"}, R"({"Preview":"c"})"},
      {R"({"ClipEnd": "clip"})", trigger::ClipEnd{"clip"}, R"({"ClipEnd":"clip"})"},
      {R"({"OnAir": true})", trigger::OnAir{true}, R"({"OnAir":true})"},
      {R"({"SuperOn": 2})", trigger::SuperOn{2}, R"({"SuperOn":2})"},
      {R"({"SuperOff": 10})", trigger::SuperOff{10}, R"({"SuperOff":10})"},
      {R"({"Recording": false})", trigger::Recording{false}, R"({"Recording":false})"},
      {R"({"Every": 30})", trigger::Every{30}, R"({"Every":30.0})"},
      {R"({"Every": 0.5})", trigger::Every{0.5}, R"({"Every":0.5})"},
      {R"({"At": "18:30"})", trigger::At{"18:30"}, R"({"At":"18:30"})"},
      {R"({"At": "soon"})", trigger::At{"soon"}, R"({"At":"soon"})"},
      {R"("Opened")", trigger::Opened{}, R"("Opened")"},
      {R"({"Opened": null})", trigger::Opened{}, R"("Opened")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree_ok<Trigger>(c.in), c.value) << c.in;
    EXPECT_EQ(compact(c.value), c.out);
    // The direct reader must reach the same value as the tree reader for each form.
    auto from_text = json::from_text<Trigger>(c.in);
    ASSERT_TRUE(from_text) << c.in;
    EXPECT_EQ(*from_text, c.value);
  }
  // The expected text also fixes the field order and the nesting of the trigger under "when", so
  // renaming or reordering a field in the writer shows up here.
  RuleDef rule{"Go", true, trigger::Every{30}, {{"CUT", 0}, {"AUTO", 500}}};
  EXPECT_EQ(compact(rule), R"({"name":"Go","enabled":true,"when":{"Every":30.0},"actions":[)"
                           R"({"command":"CUT","delay_ms":0},{"command":"AUTO","delay_ms":500}]})");
  EXPECT_EQ(tree_ok<RuleDef>(compact(rule)), rule);
  auto pretty = json::to_pretty_text(Trigger(trigger::OnAir{true}));
  EXPECT_EQ(*pretty, "{\n  \"OnAir\": true\n}");
}

TEST(ScriptRecords, RefusalsFromTheFileTreeAndFromText) {
  // A trigger is a map with exactly one key, so both {} and a map with two known keys are refused.
  // The bare string form works for Opened, which carries no value, but not for Program, which
  // needs one.
  const struct {
    std::string_view text;
    std::string_view tree;         // the production file's reader
    std::string_view text_reader;  // a bundle's reader (empty: same as the tree's)
  } cases[] = {
      {R"("Program")", "invalid type: unit variant, expected newtype variant", ""},
      {R"({"Program": 5})", "invalid type: integer `5`, expected a string", ""},
      {R"({"SuperOn": 1.5})", "invalid type: floating point `1.5`, expected u64", ""},
      {R"({"SuperOn": -1})", "invalid value: integer `-1`, expected u64", ""},
      {R"({"OnAir": "yes"})", "invalid type: string \"yes\", expected a boolean", ""},
      {R"({"Every": "30"})", "invalid type: string \"30\", expected f64", ""},
      {R"({"Opened": 1})", "invalid type: integer `1`, expected unit", ""},
      {R"({"Later": 1})",
       "unknown variant `Later`, expected one of `Program`, `ProgramOut`, `Preview`, `ClipEnd`, "
       "`OnAir`, `SuperOn`, `SuperOff`, `Recording`, `Every`, `At`, `Opened`",
       ""},
      {R"({})", "invalid value: map, expected map with a single key", ""},
      {R"({"OnAir": true, "Recording": true})",
       "invalid value: map, expected map with a single key", ""},
      {"5", "invalid type: integer `5`, expected string or map", ""},
  };
  // The message is compared for the tree reader; for the direct reader it is enough that the same
  // text is refused.
  for (const auto& c : cases) {
    auto t = from_tree<Trigger>(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().message, c.tree) << c.text;
    EXPECT_FALSE(json::from_text<Trigger>(c.text).has_value()) << c.text;
  }
  EXPECT_EQ(from_tree<ScriptDef>(R"({"lang": "lua"})").error().message,
            "unknown variant `lua`, expected `Lua` or `Python`");
  // 4294967296 is one above the u32 range. In the next check 1.0 is refused as well, since a
  // number written with a fraction is not taken as an integer even when its value is whole.
  EXPECT_EQ(from_tree<rule::Action>(R"({"delay_ms": 4294967296})").error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(from_tree<rule::Action>(R"({"delay_ms": 1.0})").error().message,
            "invalid type: floating point `1.0`, expected u32");
  // A script has five positional fields: name, lang, source, triggers and enabled. A shorter array
  // is filled from the defaults, but a sixth element is an error.
  EXPECT_EQ(from_tree<ScriptDef>(R"(["a", "Lua", "", [], true, 1])").error().message,
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(from_tree<RuleDef>("null").error().message,
            "invalid type: null, expected struct RuleDef");
  EXPECT_EQ(from_tree<rule::Action>("1").error().message,
            "invalid type: integer `1`, expected struct Action");
  // A repeated key: the production's tree keeps the later one; a bundle's text refuses it.
  EXPECT_EQ(tree_ok<ScriptDef>(R"({"name": "a", "name": "b"})").name, "b");
  EXPECT_EQ(json::from_text<ScriptDef>(R"({"name": "a", "name": "b"})").error().message,
            "duplicate field `name`");
  // A value too large for a float is no number of seconds.
  EXPECT_FALSE(from_tree<Trigger>(R"({"Every": 1e400})").has_value());
  // JSON has no way to write infinity, so the writer has to report failure rather than produce
  // text that could not be read back.
  EXPECT_FALSE(
      json::to_compact_text(Trigger(trigger::Every{std::numeric_limits<double>::infinity()}))
          .has_value());
}

TEST(BuildTrigger, EditorChoicesAndTheirRefusals) {
  const std::optional<std::string> cam = "uid-7";
  // The picked input matters only to the four kinds that name one, and they ignore the typed text.
  // Super numbers are whole, from 1 to 10, and may carry a plus sign or surrounding blanks, so
  // "+3" gives 3 while "3.0" is refused. For Every, 0.1 is accepted and 0.09 is not, and values
  // that are not finite are refused. Trimming covers Unicode spaces too: the no-break and
  // ideographic spaces around 30 are dropped. Times need two digits per part, so "7:05" fails, and
  // seconds are optional.
  const struct {
    TriggerKind kind;
    bool picked;
    std::string_view typed;
    std::expected<Trigger, std::string> want;
  } cases[] = {
      {TriggerKind::Program, true, "ignored", trigger::Program{"uid-7"}},
      {TriggerKind::ProgramOut, true, "", trigger::ProgramOut{"uid-7"}},
      {TriggerKind::Preview, true, "", trigger::Preview{"uid-7"}},
      {TriggerKind::ClipEnd, true, "", trigger::ClipEnd{"uid-7"}},
      {TriggerKind::Program, false, "uid-7", std::unexpected("pick the input")},
      {TriggerKind::ClipEnd, false, "", std::unexpected("pick the input")},
      {TriggerKind::SuperOn, false, "+3", trigger::SuperOn{3}},
      {TriggerKind::SuperOff, false, " 10 ", trigger::SuperOff{10}},
      {TriggerKind::SuperOn, false, "0", std::unexpected("a super number, 1–10")},
      {TriggerKind::SuperOn, false, "11", std::unexpected("a super number, 1–10")},
      {TriggerKind::SuperOn, false, "3.0", std::unexpected("a super number, 1–10")},
      {TriggerKind::SuperOn, false, "", std::unexpected("a super number, 1–10")},
      {TriggerKind::SuperOn, false, "+", std::unexpected("a super number, 1–10")},
      {TriggerKind::SuperOn, false, "-3", std::unexpected("a super number, 1–10")},
      {TriggerKind::SuperOn, false, "99999999999999999999",
       std::unexpected("a super number, 1–10")},
      {TriggerKind::OnAirOn, false, "x", trigger::OnAir{true}},
      {TriggerKind::OnAirOff, true, "", trigger::OnAir{false}},
      {TriggerKind::RecordingStarts, false, "", trigger::Recording{true}},
      {TriggerKind::RecordingStops, false, "", trigger::Recording{false}},
      {TriggerKind::Every, false, "0.1", trigger::Every{0.1}},
      {TriggerKind::Every, false, "\u00a030\u3000", trigger::Every{30}},
      {TriggerKind::Every, false, "1.5e1", trigger::Every{15}},
      {TriggerKind::Every, false, "0.09", std::unexpected("seconds, e.g. 30")},
      {TriggerKind::Every, false, "-5", std::unexpected("seconds, e.g. 30")},
      {TriggerKind::Every, false, "NaN", std::unexpected("seconds, e.g. 30")},
      {TriggerKind::Every, false, "inf", std::unexpected("seconds, e.g. 30")},
      {TriggerKind::Every, false, "infinity", std::unexpected("seconds, e.g. 30")},
      {TriggerKind::Every, false, "1e999", std::unexpected("seconds, e.g. 30")},
      {TriggerKind::Every, false, "30s", std::unexpected("seconds, e.g. 30")},
      {TriggerKind::At, false, "  18:30 ", trigger::At{"18:30"}},
      {TriggerKind::At, false, "18:30:15", trigger::At{"18:30:15"}},
      {TriggerKind::At, false, "00:00", trigger::At{"00:00"}},
      {TriggerKind::At, false, "23:59:59", trigger::At{"23:59:59"}},
      {TriggerKind::At, false, "25:00", std::unexpected("a time, e.g. 18:30 or 18:30:00")},
      {TriggerKind::At, false, "18:60", std::unexpected("a time, e.g. 18:30 or 18:30:00")},
      {TriggerKind::At, false, "18h30", std::unexpected("a time, e.g. 18:30 or 18:30:00")},
      {TriggerKind::At, false, "18:30:60", std::unexpected("a time, e.g. 18:30 or 18:30:00")},
      {TriggerKind::At, false, "7:05", std::unexpected("a time, e.g. 18:30 or 18:30:00")},
      {TriggerKind::Opened, false, "", trigger::Opened{}},
  };
  for (const auto& c : cases) {
    auto got = build_trigger(c.kind, c.picked ? cam : std::nullopt, c.typed);
    // Both sides are std::expected, so they match only when both hold equal triggers or both hold
    // the same message.
    EXPECT_EQ(got, c.want) << label(c.kind) << " / " << c.typed;
  }
  // There are thirteen choices for eleven trigger variants, because OnAir and Recording each
  // appear twice, once for true and once for false. The list order is checked at both ends.
  ASSERT_EQ(trigger_kinds().size(), 13u);
  EXPECT_EQ(label(trigger_kinds()[0]), "An input goes to programme");
  EXPECT_EQ(label(trigger_kinds()[12]), "The production opens");
}

TEST(DescribeTrigger, OneLinePerVariant) {
  // The id u1 is listed twice on purpose: the first entry wins, so the text says "Camera 1" and
  // not "Dup". An id that is not in the list, such as "gone", is shown as it stands.
  const std::vector<InputName> inputs = {{"u1", "Camera 1"}, {"u2", "Clip"}, {"u1", "Dup"}};
  // Seconds are written here without an exponent or a trailing ".0": 30 gives "30", where the JSON
  // form gives 30.0, and 1e22 is spelled out in all its digits.
  const struct {
    Trigger t;
    std::string_view text;
  } cases[] = {
      {trigger::Program{"u1"}, "Camera 1 goes to programme"},
      {trigger::Program{"gone"}, "gone goes to programme"},
      {trigger::ProgramOut{"u1"}, "Camera 1 leaves programme"},
      {trigger::Preview{"u2"}, "Clip goes to preview"},
      {trigger::ClipEnd{"u2"}, "Clip reaches its end"},
      {trigger::OnAir{true}, "ON AIR turns on"},
      {trigger::OnAir{false}, "ON AIR turns off"},
      {trigger::SuperOn{3}, "super 3 goes on air"},
      {trigger::SuperOff{10}, "super 10 goes off air"},
      {trigger::Recording{true}, "REC ALL starts"},
      {trigger::Recording{false}, "REC ALL stops"},
      {trigger::Every{30}, "every 30 s"},
      {trigger::Every{0.5}, "every 0.5 s"},
      {trigger::Every{1e22}, "every 10000000000000000000000 s"},
      {trigger::At{"18:30"}, "each day at 18:30"},
      {trigger::Opened{}, "the production opens"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.t, inputs), c.text);
}

// The sources hold a line break, quotes, a tab and a non-ASCII letter, so the round trip depends
// on correct escaping and on UTF-8 being kept. The second script combines four triggers with
// enabled set to false, and the last one is left entirely to its member initializers.
std::vector<ScriptDef> sample_scripts() {
  return {
      {"Intro", Lang::Lua, "switcher.cut()\n-- \"quoted\"\ttab", {trigger::Opened{}}, true},
      {"Stats",
       Lang::Python,
       "print('é')",
       {trigger::Every{2.5}, trigger::At{"18:30"}, trigger::SuperOn{2}, trigger::Program{"u1"}},
       false},
      {},
  };
}

TEST(Bundle, ExportIsTheGoldenFileAndReadsBackTheSameScripts) {
  auto text = bundle_text(sample_scripts());
  ASSERT_TRUE(text) << text.error();
  // When update returns true the test ends here, so a run that renews the golden file checks
  // nothing further.
  if (b_data.update("bundle_export.qvscripts", *text)) return;
  EXPECT_EQ(*text, b_data.read("bundle_export.qvscripts"));
  // Comparing the std::expected with a plain vector is true only if it holds a value, so a refusal
  // fails here without a separate check.
  EXPECT_EQ(read_bundle(*text), sample_scripts());
  // Blank space after the document is allowed; a second JSON value there is refused in the next
  // test.
  EXPECT_EQ(read_bundle(*text + "\n\n  \n"), sample_scripts());

  // This fixes the exact layout: two-space indent, an empty list on one line and no line break at
  // the end.
  auto empty = bundle_text({});
  EXPECT_EQ(*empty, "{\n  \"format\": \"varek-switcher-scripts/1\",\n  \"scripts\": []\n}");
  EXPECT_EQ(read_bundle(*empty), std::vector<ScriptDef>{});

  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("qv-bundle-" + std::to_string(::getpid()) + ".qvscripts");
  ASSERT_TRUE(write_bundle(path, sample_scripts()));
  std::ifstream in(path, std::ios::binary);
  // The stream is binary and the iterator skips no white space, so this compares the file byte for
  // byte with the text from bundle_text.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *text);
  std::filesystem::remove(path);
  EXPECT_FALSE(write_bundle("/nonexistent-folder/x.qvscripts", sample_scripts()));
}

TEST(Bundle, ReadingAndItsRefusals) {
  // Key order is free and an unknown key is ignored, so format may come after scripts.
  auto extra = read_bundle(R"({"scripts": [], "format": "varek-switcher-scripts/1", "extra": 1})");
  ASSERT_TRUE(extra);
  EXPECT_TRUE(extra->empty());
  auto one = read_bundle(R"({"format": "varek-switcher-scripts/1", "scripts": [{}]})");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::vector<ScriptDef>{ScriptDef::make_default()});

  // A well-formed bundle with another format string is refused by quoting that string, while
  // faults in the text or its structure are wrapped with a position. Columns count from 1 and
  // point at the character where the fault was noticed: a missing field at the closing brace, a
  // repeated key at its closing quote. In the example with "a" and "b", the second "format" ends
  // at column 24, and the repetition is reported rather than the unknown kind.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"format": "varek-switcher-scripts/2", "scripts": []})",
       "a scripts file of another kind (varek-switcher-scripts/2)"},
      {R"({"format": "varek-switcher-control/1", "scripts": []})",
       "a scripts file of another kind (varek-switcher-control/1)"},
      {R"({"format": "varek-switcher-scripts/1"})",
       "not a scripts file (missing field `scripts` at line 1 column 38)"},
      {"{}", "not a scripts file (missing field `format` at line 1 column 2)"},
      {R"(["varek-switcher-scripts/1"])",
       "not a scripts file (invalid length 1, expected struct Bundle with 2 elements at line 1 "
       "column 28)"},
      {"5",
       "not a scripts file (invalid type: integer `5`, expected struct Bundle at line 1 "
       "column 1)"},
      {R"({"format": "varek-switcher-scripts/1", "scripts": []} {})",
       "not a scripts file (trailing characters at line 1 column 55)"},
      {R"({"format": "a", "format": "b", "scripts": []})",
       "not a scripts file (duplicate field `format` at line 1 column 24)"},
      {R"({"format": "varek-switcher-scripts/1", "scripts": [{"name": "a", "name": "b"}]})",
       "not a scripts file (duplicate field `name` at line 1 column 71)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_bundle(c.text).error(), c.error) << c.text;
}

TEST(Bundle, ImportNamesEveryScriptFreshly) {
  // These names are taken, so a new "Intro" must skip both "Intro" and "Intro 2". The file's stem
  // supplies the script name, and the extension picks the language regardless of letter case, as
  // "Intro.LUA" shows.
  const std::vector<ScriptDef> existing = {{"Intro"}, {"Intro 2"}, {"Script"}};
  auto lua = import_file("/home/op/Intro.LUA", "print(1)", existing);
  ASSERT_TRUE(lua);
  ASSERT_EQ(lua->size(), 1u);
  EXPECT_EQ((*lua)[0].name, "Intro 3");
  EXPECT_EQ((*lua)[0].lang, Lang::Lua);
  EXPECT_EQ((*lua)[0].source, "print(1)");
  EXPECT_TRUE((*lua)[0].enabled);

  auto py = import_file("stats.py", "x", existing);
  EXPECT_EQ((*py)[0].lang, Lang::Python);
  EXPECT_EQ((*py)[0].name, "stats");

  // Names are trimmed and checked against the existing scripts and those already imported from the
  // same file. " Intro " becomes "Intro 3", which makes the next "Intro" into "Intro 4". The blank
  // name falls back to "Script", which is taken, so it becomes "Script 2"; "New" is free and
  // stays.
  const std::string bundle = R"({"format": "varek-switcher-scripts/1", "scripts": [
      {"name": " Intro "}, {"name": "Intro"}, {"name": "  "}, {"name": "New"}]})";
  auto many = import_file("set.QvScripts", bundle, existing);
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->size(), 4u);
  EXPECT_EQ((*many)[0].name, "Intro 3");
  EXPECT_EQ((*many)[1].name, "Intro 4");
  EXPECT_EQ((*many)[2].name, "Script 2");
  EXPECT_EQ((*many)[3].name, "New");
  // The .json extension is read as a bundle too, although the refusal message below does not list
  // it.
  EXPECT_TRUE(import_file("set.json", bundle, {}));

  EXPECT_EQ(import_file("notes.txt", "x", existing).error(), "not a .lua, .py or .qvscripts file");
  // Searching with rfind from position 0 tests only the start of the message, leaving the parser's
  // wording and position open.
  EXPECT_EQ(import_file("x.qvscripts", "{", existing).error().rfind("not a scripts file (", 0), 0u);
  EXPECT_EQ(import_file("x.qvscripts", R"({"format": "other", "scripts": [{}]})", existing).error(),
            "a scripts file of another kind (other)");
}

}  // namespace
}  // namespace qv::records
