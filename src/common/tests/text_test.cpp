#include "qv/common/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DebugQuoted, EscapesWhatATerminalWouldMangle) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"Camera 1", "\"Camera 1\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string_view("a\0b", 3), "\"a\\0b\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"Caméra", "\"Caméra\""},
      {"\xc2\x85", "\"\\u{85}\""},  // C1 control NEL
      {"a\xff"
       "b",
       "\"a\\u{fffd}b\""},                     // invalid byte
      {"\xe2\x82", "\"\\u{fffd}\\u{fffd}\""},  // cut sequence
  };
  for (const auto& c : cases) EXPECT_EQ(qv::common::debug_quoted(c.in), c.want) << c.in;
}

TEST(ValidUtf8, RefusesOverlongSurrogatesAndCutSequences) {
  using qv::common::valid_utf8;
  EXPECT_TRUE(valid_utf8(""));
  EXPECT_TRUE(valid_utf8("plain"));
  EXPECT_TRUE(valid_utf8("\xf0\x9f\x8e\xa5"));   // U+1F3A5
  EXPECT_FALSE(valid_utf8("\xc0\xaf"));          // overlong '/'
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(valid_utf8("\xe2\x82"));
}

TEST(LossyUtf8, ReplacesEachInvalidByteAndKeepsTheRest) {
  using qv::common::lossy_utf8;
  EXPECT_EQ(lossy_utf8("Cam\xc3\xa9ra"), "Cam\xc3\xa9ra");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(lossy_utf8("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
