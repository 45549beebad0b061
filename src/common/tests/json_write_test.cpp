// Writing: the float layouts, the pretty and compact forms, escapes, omitted members, refusals,
// and byte-exact write → read → write on the golden files.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "qv/common/json/native.hpp"
#include "qv/records/format.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/json_records.hpp"

namespace qv::json_test {
namespace {

struct FloatCase {
  double value;
  int width;
  const char* text;
};

TEST(JsonWrite, FloatForms) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  const FloatCase cases[] = {
      {1, 32, "1.0"},
      {0.1, 32, "0.1"},
      {0, 32, "0.0"},
      {-0.0, 32, "-0.0"},
      {-2.5, 32, "-2.5"},
      {0.694, 32, "0.694"},
      {1e-6, 32, "0.000001"},
      {1e-7, 32, "1e-7"},
      {0.000125, 32, "0.000125"},
      {12.5, 32, "12.5"},
      {1200, 32, "1200.0"},
      {1e12, 32, "1000000000000.0"},
      {1e13, 32, "1e+13"},
      {2.5e13, 32, "2.5e+13"},
      {1e20, 32, "1e+20"},
      {FLT_MAX, 32, "3.4028235e+38"},
      {FLT_TRUE_MIN, 32, "1e-45"},
      {-1.5e-9, 32, "-1.5e-9"},
      {nan, 32, "null"},
      {inf, 32, "null"},
      {-inf, 32, "null"},
      {0.694, 64, "0.694"},
      {static_cast<double>(0.694f), 64, "0.6940000057220459"},
      {0.1 + 0.2, 64, "0.30000000000000004"},
      {1e-5, 64, "0.00001"},
      {1e-6, 64, "1e-6"},
      {1e15, 64, "1000000000000000.0"},
      {1e16, 64, "1e+16"},
      {123456789.125, 64, "123456789.125"},
      {18446744073709551616.0, 64, "1.8446744073709552e+19"},
      {DBL_MAX, 64, "1.7976931348623157e+308"},
      {5e-324, 64, "5e-324"},
      {-0.0, 64, "-0.0"},
      {nan, 64, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got =
        c.width == 32 ? json::format_f32(static_cast<float>(c.value)) : json::format_f64(c.value);
    EXPECT_EQ(got, c.text);
    if (std::isfinite(c.value)) {  // and the text reads back to the same bits
      if (c.width == 32) {
        auto back = json::from_text<float>(got);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*back),
                  std::bit_cast<std::uint32_t>(static_cast<float>(c.value)));
      } else {
        auto back = json::from_text<double>(got);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(c.value));
      }
    }
  }
}

TEST(JsonWrite, PrettyAndCompactLayout) {
  auto v = json::value_from_text(R"({"b":[1,[],{}],"a":{"x":"y"},"c":[]})");
  ASSERT_TRUE(v);
  json::Writer pretty(true), compact(false);
  pretty.value(*v);
  compact.value(*v);
  EXPECT_EQ(pretty.take(),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": \"y\"\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(compact.take(), R"({"a":{"x":"y"},"b":[1,[],{}],"c":[]})");

  Transition t{kind::Wipe{WipePattern::Circle, 0.25f, true}, 10};
  EXPECT_EQ(*json::to_compact_text(t),
            R"({"kind":{"Wipe":{"pattern":"Circle","softness":0.25,"reverse":true}},"frames":10})");
  EXPECT_EQ(*json::to_pretty_text(Transition{kind::Merge{}, 0}),
            "{\n  \"kind\": \"Merge\",\n  \"frames\": 0\n}");
  EXPECT_EQ(*json::to_compact_text(BusSource{bus::Input{7}}), R"({"Input":7})");
  EXPECT_EQ(*json::to_compact_text(std::vector<std::uint32_t>{}), "[]");
}

TEST(JsonWrite, StringEscapes) {
  std::string s = "tab\t quote\" back\\ nl\n cr\r bs\b ff\f one\x01 us\x1f del\x7f slash/ é";
  EXPECT_EQ(*json::to_compact_text(s),
            R"("tab\t quote\" back\\ nl\n cr\r bs\b ff\f one\u0001 us\u001f )"
            "del\x7f slash/ é\"");
  EXPECT_EQ(*json::from_text<std::string>(*json::to_compact_text(s)), s);
  EXPECT_EQ(*json::to_compact_text(std::string("\0x", 2)), R"("\u0000x")");
}

TEST(JsonWrite, MembersLeftOut) {
  common::VideoFormat progressive;
  EXPECT_EQ(*json::to_compact_text(progressive),
            R"({"width":1920,"height":1080,"rate":{"num":50,"den":1}})");
  common::VideoFormat sd;
  sd.width = 1024;
  sd.height = 576;
  sd.interlaced = true;
  sd.coded_width = 720;
  EXPECT_EQ(*json::to_compact_text(sd),
            R"({"width":1024,"height":576,"rate":{"num":50,"den":1},"interlaced":true,)"
            R"("coded_width":720})");

  // Optional members without an omission rule are written as null.
  SavedDelay d;
  EXPECT_EQ(*json::to_compact_text(d),
            R"({"enabled":false,"seconds":0.0,"cover":"Black","cover_input":null,"dumps":0,)"
            R"("dump_all":false})");

  Binding b{control::Key{"F1"}, "CUT", "", 0, 0, {}};
  EXPECT_EQ(*json::to_compact_text(b),
            R"({"control":{"Key":{"name":"F1"}},"action":"CUT","offset":0,"count":0,"data":null})");
  b.label = "Cut";
  EXPECT_NE(json::to_compact_text(b)->find(R"("label":"Cut")"), std::string::npos);
}

TEST(JsonWrite, RefusesWhatCouldNotBeReadBack) {
  SwitcherState s;
  s.position = NAN;
  auto t = json::to_pretty_text(s);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "a number that is not finite (NaN or infinity) can't be saved");

  Transition dip{kind::Dip{{1, INFINITY, 0}}, 5};
  EXPECT_FALSE(json::to_compact_text(dip));

  // An optional float holding NaN is written as null and reads back as none.
  OutputConfig o;
  o.gain = NAN;
  auto text = json::to_compact_text(o);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("gain":null)"), std::string::npos);
  auto back = json::from_text<OutputConfig>(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE(back->gain);

  o.gain.reset();
  o.folder = std::filesystem::path("/media/\xff\xfe");
  auto bad = json::to_pretty_text(o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

// --- golden files: read (both readers) → write gives the file's bytes

const test_support::GoldenFiles json_data("src/common/tests/data/json");

template <class T>
void check_golden(const char* name) {
  SCOPED_TRACE(name);
  std::string file = json_data.read(name);
  ASSERT_FALSE(file.empty());
  ASSERT_NE(file.back(), '\n');

  auto by_text = json::from_text<T>(file);
  ASSERT_TRUE(by_text) << by_text.error().text();
  auto tree = json::value_from_text(file);
  ASSERT_TRUE(tree) << tree.error().text();
  auto by_tree = json::from_value<T>(*tree);
  ASSERT_TRUE(by_tree) << by_tree.error().text();
  EXPECT_TRUE(*by_text == *by_tree);

  auto pretty = json::to_pretty_text(*by_text);
  ASSERT_TRUE(pretty) << pretty.error();
  EXPECT_EQ(*pretty, file);

  auto compact = json::to_compact_text(*by_text);
  ASSERT_TRUE(compact);
  auto again = json::from_text<T>(*compact);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*json::to_pretty_text(*again), file);
  EXPECT_EQ(*json::to_compact_text(*again), *compact);
}

TEST(JsonWrite, GoldenFilesRoundTrip) {
  check_golden<SwitcherState>("switcher_state.json");
  check_golden<std::vector<OutputConfig>>("outputs.json");
  check_golden<std::vector<Binding>>("bindings.json");
  check_golden<std::vector<common::VideoFormat>>("formats.json");
}

TEST(JsonWrite, GoldenCompactFingerprint) {
  std::string file = json_data.read("switcher_state.json");
  auto s = json::from_text<SwitcherState>(file);
  ASSERT_TRUE(s);
  EXPECT_EQ(*json::to_compact_text(*s), json_data.read("switcher_state.compact.json"));
}

// Members the record does not know are dropped on rewrite.
TEST(JsonWrite, ExtraMembersAreDropped) {
  auto v = json::from_text<common::VideoFormat>(
      R"({"width":1,"old":{"x":[1,2]},"height":2,"rate":{"num":3,"den":4,"note":"n"}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*json::to_compact_text(*v), R"({"width":1,"height":2,"rate":{"num":3,"den":4}})");
}

}  // namespace
}  // namespace qv::json_test
