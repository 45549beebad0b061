// Reading: the exact error texts and positions of both readers, which fault wins when there are
// several, and the shapes each reader accepts.

#include <gtest/gtest.h>

#include <string>

#include "qv/common/json/native.hpp"
#include "qv/records/format.hpp"
#include "qv/test_support/json_records.hpp"

namespace qv::json_test {
namespace {

// The two routes from JSON text to a record. Text converts while it parses, so its errors carry a
// position. Tree first builds a complete value and converts that, so conversion errors come
// without one.
enum class By { Text, Tree };

// Runs one route and flattens the outcome to a string, which lets a table row hold plain text for
// success and failure alike. The converted value itself is dropped; the later tests look at
// values.
template <class T>
std::string read(By by, std::string_view text) {
  // Starts out holding a default-constructed T, so a type used here needs a default constructor.
  // Both branches overwrite it or return.
  std::expected<T, json::JsonError> r;
  if (by == By::Text) {
    r = json::from_text<T>(text);
  } else {
    auto v = json::value_from_text(text);
    // The prefix separates text that was refused as JSON from a sound tree that did not fit the
    // record, since the tree route can fail at either stage.
    if (!v) return "parse: " + v.error().text();
    r = json::from_value<T>(*v);
  }
  return r ? std::string("ok") : r.error().text();
}

// Turns the type name of a table row into a template argument, so rows of different record types
// can share one table. A type used in a new row needs its own line here.
std::string read_as(By by, std::string_view type, std::string_view text) {
  // A bare value has no record to convert to, so both routes do the same thing here and by has no
  // effect.
  if (type == "Value") {
    auto v = json::value_from_text(text);
    return v ? std::string("ok") : v.error().text();
  }
  if (type == "VideoFormat") return read<common::VideoFormat>(by, text);
  if (type == "FrameRate") return read<common::FrameRate>(by, text);
  if (type == "Transition") return read<Transition>(by, text);
  if (type == "SwitcherState") return read<SwitcherState>(by, text);
  if (type == "SavedDelay") return read<SavedDelay>(by, text);
  if (type == "OutputConfig") return read<OutputConfig>(by, text);
  if (type == "Binding") return read<Binding>(by, text);
  if (type == "BusSource") return read<BusSource>(by, text);
  if (type == "u32") return read<std::uint32_t>(by, text);
  if (type == "f32") return read<float>(by, text);
  // A misspelt type name in a row ends up as a failed comparison that shows this text, not as a
  // crash or a row passed over in silence.
  return "unknown type";
}

// One input with the exact outcome of each route. The error texts include their positions, so
// changing a byte of the input usually means counting the columns again.
struct Case {
  const char* type;
  std::string text;
  const char* from_text;   // the error text of from_text, or "ok"
  // May be null, in which case ErrorTable works out the expected text from from_text.
  const char* from_value;  // of value_from_text + from_value; "parse: ..." when the parse fails
};

// A valid rate member that rows append after the members under test, so that the record is
// otherwise complete. Rows wrap it in std::string because two character pointers cannot be joined
// with a plus sign.
constexpr const char* vf = R"("rate":{"num":50,"den":1})";

// Lines and columns count from 1, and columns count bytes. An error at the end of the input names
// the last byte read, so empty input gives column 0 and "tru" gives column 3. A wrong scalar is
// reported at its last byte: in {"width":-1, the digit is byte 11. A wrong array is reported just
// before its bracket, at byte 9 in {"width":[1]. A missing field is reported at the closing brace,
// which is byte 28 of {"width":1920,"height":1080}.
std::vector<Case> cases() {
  // The routes differ where the tree has lost or reordered something. With both width and height
  // wrong, text reports width, which comes first in the input, while the tree reports height,
  // which sorts first. A repeated width is refused by text, but the tree has already kept the last
  // one and succeeds. A name together with its alias label remains two keys in the tree, so both
  // routes refuse it. Struct variants written as arrays, such as {"Stinger":[7,12]}, are accepted
  // by text alone.
  return {
      // The JSON text itself: both readers refuse it the same way, at the same place.
      {"Value", "", "EOF while parsing a value at line 1 column 0", nullptr},
      {"Value", "\xEF\xBB\xBF{}", "expected value at line 1 column 1", nullptr},
      {"Value", R"({"a":1,})", "trailing comma at line 1 column 8", nullptr},
      {"Value", "[1,]", "trailing comma at line 1 column 4", nullptr},
      {"Value", "[1 2]", "expected `,` or `]` at line 1 column 4", nullptr},
      {"Value", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8", nullptr},
      {"Value", R"({"a" 1})", "expected `:` at line 1 column 6", nullptr},
      {"Value", "{1:2}", "key must be a string at line 1 column 2", nullptr},
      {"Value", "tru", "EOF while parsing a value at line 1 column 3", nullptr},
      {"Value", "trux", "expected ident at line 1 column 4", nullptr},
      {"Value", "[nul", "EOF while parsing a value at line 1 column 4", nullptr},
      {"Value", "01", "invalid number at line 1 column 2", nullptr},
      {"Value", "1.", "EOF while parsing a value at line 1 column 2", nullptr},
      {"Value", "1.e5", "invalid number at line 1 column 3", nullptr},
      {"Value", "1e", "EOF while parsing a value at line 1 column 2", nullptr},
      {"Value", "1e+x", "invalid number at line 1 column 4", nullptr},
      {"Value", "-", "EOF while parsing a value at line 1 column 1", nullptr},
      {"Value", "-x", "invalid number at line 1 column 2", nullptr},
      {"Value", "+1", "expected value at line 1 column 1", nullptr},
      {"Value", ".5", "expected value at line 1 column 1", nullptr},
      {"Value", "1e400", "number out of range at line 1 column 5", nullptr},
      {"Value", "[-1e400]", "number out of range at line 1 column 7", nullptr},
      {"Value", "1" + std::string(400, '0'), "number out of range at line 1 column 401", nullptr},
      {"Value", R"("\x")", "invalid escape at line 1 column 3", nullptr},
      {"Value", R"("\u12G4")", "invalid escape at line 1 column 7", nullptr},
      {"Value", "\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
       nullptr},
      {"Value", R"("\uD800")", "unexpected end of hex escape at line 1 column 8", nullptr},
      {"Value", R"("\uD800x")", "unexpected end of hex escape at line 1 column 8", nullptr},
      {"Value", R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9", nullptr},
      {"Value", R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7", nullptr},
      {"Value", R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13",
       nullptr},
      {"Value", R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13",
       nullptr},
      {"Value", R"("\u12)", "EOF while parsing a string at line 1 column 5", nullptr},
      {"Value", "\"abc", "EOF while parsing a string at line 1 column 4", nullptr},
      {"Value", "\"a\\", "EOF while parsing a string at line 1 column 3", nullptr},
      {"Value", "\"\xff\"", "invalid unicode code point at line 1 column 3", nullptr},
      {"Value", "\"\xc3\"", "invalid unicode code point at line 1 column 3", nullptr},
      {"Value", "[", "EOF while parsing a list at line 1 column 1", nullptr},
      {"Value", "[1", "EOF while parsing a list at line 1 column 2", nullptr},
      {"Value", "{", "EOF while parsing an object at line 1 column 1", nullptr},
      {"Value", R"({"a")", "EOF while parsing an object at line 1 column 4", nullptr},
      {"Value", R"({"a":)", "EOF while parsing a value at line 1 column 5", nullptr},
      {"Value", "[] x", "trailing characters at line 1 column 4", nullptr},
      {"Value", "{}\n\n  {}", "trailing characters at line 3 column 3", nullptr},
      {"Value", "/* */ 1", "expected value at line 1 column 1", nullptr},
      {"Value", " \t\r\n[ 1 , 2 ]\n ", "ok", nullptr},
      {"Value", "\"a\\u00e9\\ud83d\\ude00/\"", "ok", nullptr},
      {"Value", std::string(127, '[') + std::string(127, ']'), "ok", nullptr},
      {"Value", std::string(128, '['), "recursion limit exceeded at line 1 column 128", nullptr},

      // Records: fields in declaration order, defaults, nulls, numbers.
      {"VideoFormat", R"({"width":1920,"height":1080,)" + std::string(vf) + "}", "ok", "ok"},
      {"VideoFormat", R"({"width":1920,"height":1080})", "missing field `rate` at line 1 column 28",
       "missing field `rate`"},
      {"VideoFormat", "{\n  \"width\": 1920,\n  \"height\": 1080\n}",
       "missing field `rate` at line 4 column 1", "missing field `rate`"},
      {"VideoFormat", R"({"width":1920})", "missing field `height` at line 1 column 14",
       "missing field `height`"},
      {"VideoFormat", R"({"Width":1,"height":1,)" + std::string(vf) + "}",
       "missing field `width` at line 1 column 48", "missing field `width`"},
      {"VideoFormat", R"({"width":1,"width":2,"height":1,)" + std::string(vf) + "}",
       "duplicate field `width` at line 1 column 18", "ok"},
      {"VideoFormat", R"({"width":"a","height":"b",)" + std::string(vf) + "}",
       "invalid type: string \"a\", expected u32 at line 1 column 12",
       "invalid type: string \"b\", expected u32"},
      {"VideoFormat", R"({"width":25.0,"height":1,)" + std::string(vf) + "}",
       "invalid type: floating point `25.0`, expected u32 at line 1 column 13",
       "invalid type: floating point `25.0`, expected u32"},
      {"VideoFormat", R"({"width":1e2,"height":1,)" + std::string(vf) + "}",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 12",
       "invalid type: floating point `100.0`, expected u32"},
      {"VideoFormat", R"({"width":-0,"height":1,)" + std::string(vf) + "}",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 11",
       "invalid type: floating point `-0.0`, expected u32"},
      {"VideoFormat", R"({"width":-1,"height":1,)" + std::string(vf) + "}",
       "invalid value: integer `-1`, expected u32 at line 1 column 11",
       "invalid value: integer `-1`, expected u32"},
      {"VideoFormat", R"({"width":4294967296,"height":1,)" + std::string(vf) + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19",
       "invalid value: integer `4294967296`, expected u32"},
      {"VideoFormat", R"({"width":null,"height":1,)" + std::string(vf) + "}",
       "invalid type: null, expected u32 at line 1 column 13", "invalid type: null, expected u32"},
      {"VideoFormat", R"({"width":[1],"height":1,)" + std::string(vf) + "}",
       "invalid type: sequence, expected u32 at line 1 column 9",
       "invalid type: sequence, expected u32"},
      {"VideoFormat", R"({"width":1,"height":1,"interlaced":null,)" + std::string(vf) + "}",
       "invalid type: null, expected a boolean at line 1 column 39",
       "invalid type: null, expected a boolean"},
      {"VideoFormat", R"({"width":1,"height":1,"interlaced":1,)" + std::string(vf) + "}",
       "invalid type: integer `1`, expected a boolean at line 1 column 36",
       "invalid type: integer `1`, expected a boolean"},
      {"VideoFormat", R"({"width":1,"height":1,"coded_width":null,)" + std::string(vf) + "}", "ok",
       "ok"},
      {"VideoFormat", R"({"width":1,"height":1,"rate":[30000]})",
       "invalid length 1, expected struct FrameRate with 2 elements at line 1 column 36",
       "invalid length 1, expected struct FrameRate with 2 elements"},
      {"VideoFormat", R"({"width":1,"height":1,"rate":{"num":1}})",
       "missing field `den` at line 1 column 38", "missing field `den`"},
      {"VideoFormat",
       R"({"zzz":{"a":[1,{"b":null}],"c":"\u0041"},"width":0,"height":0,"rate":[0,0]})", "ok",
       "ok"},
      {"VideoFormat", R"({"zzz":[1 2],"width":0,"height":0,"rate":[0,0]})",
       "expected `,` or `]` at line 1 column 11", "parse: expected `,` or `]` at line 1 column 11"},
      {"VideoFormat", R"("1080p50")",
       "invalid type: string \"1080p50\", expected struct VideoFormat at line 1 column 9",
       "invalid type: string \"1080p50\", expected struct VideoFormat"},
      {"VideoFormat", "null", "invalid type: null, expected struct VideoFormat at line 1 column 4",
       "invalid type: null, expected struct VideoFormat"},

      // The array form.
      {"VideoFormat", "[1920,1080,[50,1]]", "ok", "ok"},
      {"VideoFormat", "[1920,1080,[50,1],true,null]", "ok", "ok"},
      {"VideoFormat", "[1920,1080]",
       "invalid length 2, expected struct VideoFormat with 5 elements at line 1 column 11",
       "invalid length 2, expected struct VideoFormat with 5 elements"},
      {"VideoFormat", "[1,1,[1,1],false,null,0]", "trailing characters at line 1 column 23",
       "invalid length 6, expected fewer elements in array"},
      {"VideoFormat", "[1,1,[1,1],false,null,]", "trailing comma at line 1 column 23",
       "parse: trailing comma at line 1 column 23"},
      {"VideoFormat", "[1,1,[1,1,1]]", "trailing characters at line 1 column 11",
       "invalid length 3, expected fewer elements in array"},
      {"SavedDelay", R"([true,1.5,"Black"])",
       "invalid length 4, expected struct SavedDelay with 6 elements at line 1 column 18",
       "invalid length 4, expected struct SavedDelay with 6 elements"},
      {"SavedDelay", R"([true,1.5,"Black",null,3,false])", "ok", "ok"},
      {"SavedDelay", R"({"enabled":true,"seconds":1,"cover":"Slate","dumps":3,"dump_all":false})",
       "ok", "ok"},
      {"Transition", "[]",
       "invalid length 0, expected struct Transition with 2 elements at line 1 column 2",
       "invalid length 0, expected struct Transition with 2 elements"},
      {"Transition", R"(["Mix",25])", "ok", "ok"},
      {"OutputConfig", R"(["a","Program"])",
       "invalid length 2, expected struct OutputConfig with 7 elements at line 1 column 15",
       "invalid length 2, expected struct OutputConfig with 7 elements"},
      {"OutputConfig", R"(["a","Program",null])", "ok", "ok"},

      // Variants.
      {"Transition", R"({"kind":{"Mix":null},"frames":5})", "ok", "ok"},
      {"Transition", R"({"kind":{"Mix":1},"frames":5})",
       "invalid type: integer `1`, expected unit at line 1 column 16",
       "invalid type: integer `1`, expected unit"},
      {"Transition", R"({"kind":"Dip","frames":5})",
       "invalid type: unit variant, expected struct variant at line 1 column 13",
       "invalid type: unit variant, expected struct variant"},
      {"Transition", "{\"kind\":\"Dip\"\n}",
       "invalid type: unit variant, expected struct variant at line 2 column 1",
       "invalid type: unit variant, expected struct variant"},
      {"Transition", R"({"kind":{},"frames":5})", "expected value at line 1 column 10",
       "invalid value: map, expected map with a single key"},
      {"Transition", R"({"kind":{"Mix":null,"Merge":null},"frames":5})",
       "expected value at line 1 column 19", "invalid value: map, expected map with a single key"},
      {"Transition", R"({"kind":{5:null},"frames":5})", "key must be a string at line 1 column 10",
       "parse: key must be a string at line 1 column 10"},
      {"Transition", R"({"kind":{"Mix" null}})", "expected `:` at line 1 column 16",
       "parse: expected `:` at line 1 column 16"},
      {"Transition", R"({"kind":{"Mix":null)", "EOF while parsing an object at line 1 column 19",
       "parse: EOF while parsing an object at line 1 column 19"},
      {"Transition", R"({"kind":3,"frames":5})", "expected value at line 1 column 9",
       "invalid type: integer `3`, expected string or map"},
      {"Transition", R"({"kind":null,"frames":5})", "expected value at line 1 column 9",
       "invalid type: null, expected string or map"},
      {"Transition", R"({"kind":["Mix"],"frames":5})", "expected value at line 1 column 9",
       "invalid type: sequence, expected string or map"},
      {"Transition", R"({"kind":"Cut","frames":5})",
       "unknown variant `Cut`, expected one of `Mix`, `Dip`, `Wipe`, `Stinger`, `Merge` at line 1 "
       "column 13",
       "unknown variant `Cut`, expected one of `Mix`, `Dip`, `Wipe`, `Stinger`, `Merge`"},
      {"Transition", R"({"kind":{"mix":null},"frames":5})",
       "unknown variant `mix`, expected one of `Mix`, `Dip`, `Wipe`, `Stinger`, `Merge` at line 1 "
       "column 14",
       "unknown variant `mix`, expected one of `Mix`, `Dip`, `Wipe`, `Stinger`, `Merge`"},
      {"Transition", R"({"kind":{"Stinger":[7,12]},"frames":5})", "ok",
       "invalid type: sequence, expected struct variant"},
      {"Transition", R"({"kind":{"Stinger":[7]},"frames":5})",
       "invalid length 1, expected struct variant TransitionKind::Stinger with 2 elements at line "
       "1 column 22",
       "invalid type: sequence, expected struct variant"},
      {"Transition", R"({"kind":{"Stinger":5},"frames":1})",
       "invalid type: integer `5`, expected struct variant TransitionKind::Stinger at line 1 "
       "column 20",
       "invalid type: integer `5`, expected struct variant"},
      {"Transition", R"({"kind":{"Stinger":{"input":-1,"cut":0}},"frames":1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 30",
       "invalid value: integer `-1`, expected u64"},
      {"Transition", R"({"kind":{"Wipe":{"pattern":"Box","softness":0.5}},"frames":5})",
       "missing field `reverse` at line 1 column 48", "missing field `reverse`"},
      {"Transition",
       R"({"kind":{"Wipe":{"pattern":"box","softness":0,"reverse":true}},"frames":5})",
       "unknown variant `box`, expected one of `Horizontal`, `Vertical`, `Diagonal`, `Circle`, "
       "`Box` at line 1 column 32",
       "unknown variant `box`, expected one of `Horizontal`, `Vertical`, `Diagonal`, `Circle`, "
       "`Box`"},
      {"Transition", R"({"kind":{"Dip":{"color":[1,0,0]}},"frames":5})", "ok", "ok"},
      {"Transition", R"({"kind":{"Dip":[[1,0,0]]},"frames":5})", "ok",
       "invalid type: sequence, expected struct variant"},
      {"Transition", R"({"kind":{"Dip":[]},"frames":5})",
       "invalid length 0, expected struct variant TransitionKind::Dip with 1 element at line 1 "
       "column 17",
       "invalid type: sequence, expected struct variant"},
      {"Transition", R"({"kind":{"Dip":null},"frames":5})",
       "invalid type: null, expected struct variant TransitionKind::Dip at line 1 column 19",
       "invalid type: null, expected struct variant"},
      {"Transition", R"({"kind":{"Dip":{"color":[1,0]}},"frames":5})",
       "invalid length 2, expected an array of length 3 at line 1 column 29",
       "invalid length 2, expected an array of length 3"},
      {"Transition", R"({"kind":{"Dip":{"color":[1,0,0,1]}},"frames":5})",
       "trailing characters at line 1 column 32",
       "invalid length 4, expected fewer elements in array"},
      {"Transition", R"({"kind":{"Dip":{"color":1}},"frames":5})",
       "invalid type: integer `1`, expected an array of length 3 at line 1 column 25",
       "invalid type: integer `1`, expected an array of length 3"},
      {"BusSource", R"("Input")",
       "invalid type: unit variant, expected newtype variant at line 1 column 7",
       "invalid type: unit variant, expected newtype variant"},
      {"BusSource", R"({"Input":3})", "ok", "ok"},
      {"BusSource", R"({"Input":3.0})",
       "invalid type: floating point `3.0`, expected u64 at line 1 column 12",
       "invalid type: floating point `3.0`, expected u64"},
      {"Binding", R"({"control":"Pad","action":"CUT"})",
       "unknown variant `Pad`, expected `Note` or `Key` at line 1 column 16",
       "unknown variant `Pad`, expected `Note` or `Key`"},
      {"Binding", R"({"control":{"Note":["midi",1,60]},"action":"CUT"})", "ok",
       "invalid type: sequence, expected struct variant"},
      {"Binding", R"({"control":{"Note":["midi",1]},"action":"CUT"})",
       "invalid length 2, expected struct variant Control::Note with 3 elements at line 1 column "
       "29",
       "invalid type: sequence, expected struct variant"},
      {"Binding",
       R"({"control":{"Note":{"device":"m","channel":1,"note":60},"Key":{"name":"a"}},"action":"CUT"})",
       "expected value at line 1 column 55", "invalid value: map, expected map with a single key"},
      {"Binding", R"({"control":{"Key":{"name":"a"}},"action":"x","offset":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 64",
       "invalid value: integer `2147483648`, expected i32"},
      {"Binding", R"({"control":{"Key":{"name":"a"}},"action":"x","count":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 55",
       "invalid value: integer `-1`, expected usize"},
      {"Binding", R"({"control":{"Key":{"name":"a"}},"action":"x","data":{"any":[1,"two",null]}})",
       "ok", "ok"},

      // Untagged, lists, pairs, paths, aliases.
      {"OutputConfig", R"({"name":"a","source":"Multiview","size":null})", "ok", "ok"},
      {"OutputConfig", R"({"name":"a","source":{"Multiview":2},"size":null})", "ok", "ok"},
      {"OutputConfig", R"({"name":"a","source":"Aux","size":null})",
       "data did not match any variant of untagged enum OutputSourceRepr at line 1 column 26",
       "data did not match any variant of untagged enum OutputSourceRepr"},
      // An optional member may be left out of the object form, not of the array form.
      {"OutputConfig", R"({"name":"a","source":"Program"})", "ok", "ok"},
      {"OutputConfig", R"({"name":"a","source":"Program","size":[1]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 41",
       "invalid length 1, expected a tuple of size 2"},
      {"OutputConfig", R"({"name":"a","source":"Program","size":[1,2,3]})",
       "trailing characters at line 1 column 44",
       "invalid length 3, expected fewer elements in array"},
      {"OutputConfig", R"({"name":"a","source":"Program","size":"x"})",
       "invalid type: string \"x\", expected a tuple of size 2 at line 1 column 41",
       "invalid type: string \"x\", expected a tuple of size 2"},
      {"OutputConfig", R"({"name":"a","source":"Program","size":null,"tags":null})",
       "invalid type: null, expected a sequence at line 1 column 54",
       "invalid type: null, expected a sequence"},
      {"OutputConfig", R"({"name":"a","source":"Program","size":null,"tags":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 56",
       "invalid type: integer `1`, expected a string"},
      {"OutputConfig", R"({"name":"a","source":"Program","size":null,"folder":5})",
       "invalid type: integer `5`, expected path string at line 1 column 53",
       "invalid type: integer `5`, expected path string"},
      {"OutputConfig", R"({"label":"a","source":"Program","size":null})", "ok", "ok"},
      {"OutputConfig", R"({"name":"a","label":"b","source":"Program","size":null})",
       "duplicate field `name` at line 1 column 19", "duplicate field `name`"},

      // Floats.
      {"f32", "5", "ok", "ok"},
      {"f32", "1e-400", "ok", "ok"},
      {"f32", "1e39", "invalid value: floating point `1e+39`, expected f32 at line 1 column 4",
       "invalid value: floating point `1e+39`, expected f32"},
      {"f32", "null", "invalid type: null, expected f32 at line 1 column 4",
       "invalid type: null, expected f32"},
      {"f32", "\"1\"", "invalid type: string \"1\", expected f32 at line 1 column 3",
       "invalid type: string \"1\", expected f32"},
      {"u32", "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e+19`, expected u32 at line 1 column 20",
       "invalid type: floating point `1.8446744073709552e+19`, expected u32"},
      {"u32", "7 ", "ok", "ok"},
      {"u32", "7 8", "trailing characters at line 1 column 3",
       "parse: trailing characters at line 1 column 3"},
  };
}

TEST(JsonRead, ErrorTable) {
  // The table is a temporary, and the range-for keeps it alive until the loop ends.
  for (const Case& c : cases()) {
    // Adds the input to each failure message, because the comparisons show only the outcomes.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_as(By::Text, c.type, c.text), c.from_text);
    // The null test has to come first, since a std::string must not be built from a null pointer.
    // Without an explicit text, success stays "ok" and a failure is taken to be a parse failure,
    // so it gets the prefix that read adds.
    std::string tree = c.from_value                       ? c.from_value
                       : std::string(c.from_text) == "ok" ? "ok"
                                                          : "parse: " + std::string(c.from_text);
    if (std::string(c.type) == "Value") tree = c.from_text;
    EXPECT_EQ(read_as(By::Tree, c.type, c.text), tree);
  }
}

// The table proves only that an input is accepted. This test checks what ends up in the members,
// including those the input leaves out.
TEST(JsonRead, DefaultsAndAbsentValues) {
  // In the array form the position alone decides the member: the fourth element, null, becomes the
  // empty optional and the fifth becomes the count of 3.
  auto d = json::from_text<SavedDelay>(R"([true,1.5,"Slate",null,3,false])");
  // ASSERT stops the test here on failure, because the next line dereferences the result.
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d, (SavedDelay{true, 1.5, CoverKind::Slate, std::nullopt, 3, false}));

  // Uses the alias label in place of name, and leaves out kbps and folder so that their defaults
  // show.
  auto o = json::from_text<OutputConfig>(R"({"label":"a","source":"Multiview","size":[1280,720]})");
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->name, "a");
  // The bare string form carries no number and reads as index 0, whereas the object form further
  // down supplies its own.
  EXPECT_EQ(o->source, OutputSource(src::Multiview{0}));
  EXPECT_EQ(o->size, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  EXPECT_EQ(o->kbps, 4500u);  // the member's own default, not the type's initialiser
  EXPECT_FALSE(o->folder);

  // The same record through the tree, with an explicit index. The parsed tree is a temporary that
  // lives until from_value returns.
  auto m = json::from_value<OutputConfig>(
      *json::value_from_text(R"({"name":"a","source":{"Multiview":2},"size":null})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->source, OutputSource(src::Multiview{2}));

  auto f = json::from_text<float>("5");
  // A float member accepts an integer literal. The reverse does not hold: the table refuses 25.0
  // for a u32.
  EXPECT_EQ(*f, 5.0f);
  // A number too small for the type underflows to zero and is no error, unlike 1e39, which the
  // table refuses as out of range for f32. Negative zero compares equal to 0.0f, so this does not
  // settle the sign.
  EXPECT_EQ(*json::from_text<float>("-1e-400"), 0.0f);
}

TEST(JsonRead, TreeKeepsLastDuplicateAndNumberClasses) {
  // One input covers a repeated key, a negative integer, a fraction, the largest 64-bit integer
  // and negative zero.
  auto v = json::value_from_text(R"({"b":1,"a":-2,"b":3.5,"c":18446744073709551615,"d":-0})");
  ASSERT_TRUE(v);
  // On a const object the index operator cannot insert, so the keys read below must be present.
  const auto& j = v->native();
  // The later b replaces the earlier one, although 1 was an integer and 3.5 is not.
  EXPECT_EQ(j["b"].get<double>(), 3.5);
  // The integer test is true for unsigned numbers as well, so the second half is needed to show
  // that -2 is stored as signed.
  EXPECT_TRUE(j["a"].is_number_integer() && !j["a"].is_number_unsigned());
  EXPECT_TRUE(j["c"].is_number_unsigned());
  // 2^64 - 1 keeps its exact value; going through a double would round it to 2^64. One more,
  // 18446744073709551616, no longer fits and becomes floating point, as the u32 row of the table
  // shows.
  EXPECT_EQ(j["c"].get<std::uint64_t>(), UINT64_MAX);
  // An integer cannot hold the sign of zero, so -0 is stored as floating point. That is also why
  // the table refuses -0 for a u32 with the text `-0.0`.
  EXPECT_TRUE(j["d"].is_number_float());
  // Comparing with zero would not tell -0.0 from 0.0, so the sign bit is read directly.
  EXPECT_TRUE(std::signbit(j["d"].get<double>()));
  EXPECT_EQ(j.begin().key(), "a");  // byte order, not text order
}

TEST(JsonRead, Supers) {
  // The text stops right after the supers key, and list supplies the array together with the brace
  // that closes the whole object. ftb_frames is left out on purpose, so that its default can be
  // checked.
  std::string base =
      R"({"program":"Black","preview":"Bars","transition":{"kind":"Mix","frames":25},)"
      R"("position":0,"auto_running":false,"ftb_on":false,"ftb":0,"supers":)";
  // One complete entry. Its opacity of 0.5 is exact in binary, so the checks can compare with 0.5f
  // for equality.
  std::string key = R"({"source":{"Input":1},"opacity":0.5,"on_air":true})";
  // Builds an array of n copies of key, then appends extra unchanged. An extra entry must
  // therefore bring its own leading comma.
  auto list = [&](int n, const std::string& extra = "") {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + key;
    // Closes the array and then the object opened in base.
    return s + extra + "]}";
  };
  // A short list fills the first entries and leaves the others at their defaults: after three
  // entries, index 2 holds 0.5 and index 3 equals Super{}.
  auto three = json::from_text<SwitcherState>(base + list(3));
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_EQ(three->supers[2].opacity, 0.5f);
  EXPECT_EQ(three->supers[3], Super{});
  // The member's default when the text does not mention it.
  EXPECT_EQ(three->ftb_frames, 25u);
  // A list of twelve is no error, and index 9 is filled from it.
  auto twelve = json::from_text<SwitcherState>(base + list(12));
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->supers[9].opacity, 0.5f);
  // Ten good entries are followed by one without its source. The reader still checks that eleventh
  // entry and fails, so a long list is not simply cut off unread.
  auto bad = json::from_text<SwitcherState>(base + list(10, R"(,{"opacity":1})"));
  ASSERT_FALSE(bad);
  // message holds the bare text, while text() would add the position, which here depends on the
  // length of everything before the fault.
  EXPECT_EQ(bad.error().message, "missing field `source`");
}

// Extra members are read over without recursion, however deep they nest; known values still
// stop at 128 levels.
TEST(JsonRead, DeepExtraValueIsReadOver) {
  // A million levels would exhaust an ordinary thread stack if each level took a function call, so
  // a recursive skip would crash here and not merely fail a check.
  const std::size_t depth = 1'000'000;
  // The deep member comes first and the real ones follow, so they can be read only if the skip
  // stops at exactly the matching bracket.
  std::string text = R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') +
                     R"(,"width":1,"height":2,"rate":[3,4]})";
  auto v = json::from_text<common::VideoFormat>(text);
  ASSERT_TRUE(v) << v.error().text();
  // den is the second number of the last member, which shows that reading went on correctly to the
  // end of the record.
  EXPECT_EQ(v->rate.den, 4u);

  std::string objects;
  // The same depth with objects, where each level also has a key and a colon to pass. The
  // innermost value is 1, and the closing braces are added after the loop.
  for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(depth, '}');
  auto w = json::from_text<common::VideoFormat>(R"({"deep":)" + objects +
                                                R"(,"width":1,"height":2,"rate":[3,4]})");
  ASSERT_TRUE(w) << w.error().text();

  // The tree has to keep the extra member, since it does not know which record will be read from
  // it. The text that just succeeded therefore runs into the depth limit on this route.
  auto tree = json::value_from_text(text);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, "recursion limit exceeded");
}

// from_stream pulls its input through a callback. The cases cover a record split over several
// reads, a body over the limit, a source that fails, and a fault in the bytes themselves.
TEST(JsonRead, StreamIsCappedAndReportsItsOwnError) {
  // 35 bytes long. In pieces of 5 the first read ends inside the name width, so tokens have to
  // survive a break between two reads.
  std::string body = R"({"width":1,"height":2,"rate":[3,4]})";
  // Makes a source that hands out text at most step bytes at a time. The text is captured by
  // value, so the stream does not depend on the caller's string.
  auto chunks = [](std::string text, std::size_t step) {
    // The position is shared, so copies of the callable continue from one place. It also lets the
    // lambda advance it without being mutable, because only the pointed-to number changes.
    auto pos = std::make_shared<std::size_t>(0);
    return json::ByteStream(
        [text, step, pos](char* buf, std::size_t cap) -> std::expected<std::size_t, std::string> {
          // A read is limited by the step, the room in the buffer and what is left. Once the text
          // is used up this is 0, which tells the reader that the stream has ended.
          std::size_t n = std::min({step, cap, text.size() - *pos});
          std::copy_n(text.data() + *pos, n, buf);
          *pos += n;
          return n;
        });
  };
  // No limit is given here, so the reader's default applies. The 35 bytes arrive in seven reads,
  // followed by one that returns 0.
  auto ok = json::from_stream<common::VideoFormat>(chunks(body, 5));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->height, 2u);

  // The second argument is the largest body accepted, in bytes. The body is valid JSON, so the
  // refusal comes from its size alone.
  auto big = json::from_stream<common::VideoFormat>(chunks(body, 5), 10);
  ASSERT_FALSE(big);
  // This error concerns the stream and not a place in the text, so it has no line or column.
  EXPECT_EQ(big.error().text(), "the body is larger than 10 bytes");

  // Fails on the very first read, before there is any text that could be parsed.
  auto broken = json::from_stream<common::VideoFormat>(
      [](char*, std::size_t) -> std::expected<std::size_t, std::string> {
        return std::unexpected(std::string("connection reset"));
      });
  ASSERT_FALSE(broken);
  // The source's own words come through unchanged, not hidden behind an end-of-input error from
  // the parser.
  EXPECT_EQ(broken.error().text(), "connection reset");

  // The byte 0xFE cannot occur in UTF-8. It sits in a key that VideoFormat does not have, so even
  // names that match no member are checked.
  auto bad_utf8 = json::from_stream<common::VideoFormat>(chunks("{\"\xfe\":1}", 64));
  ASSERT_FALSE(bad_utf8);
  // The bad byte is the third, but the error names the fourth, the closing quote. The table shows
  // the same for a bare string, where a bad second byte is reported at column 3.
  EXPECT_EQ(bad_utf8.error().text(), "invalid unicode code point at line 1 column 4");
}

}  // namespace
}  // namespace qv::json_test
