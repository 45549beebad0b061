/*
 * Checks the text helpers with literal bytes: quoting for debug output, UTF-8 validation and
 * repair, trimming, percent decoding and hex. The cases centre on broken input, where the helpers
 * differ: one refuses it, others replace or keep it.
 */
#include "qv/common/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(DebugQuoted, EscapesWhatATerminalWouldMangle) {
  struct Case {
    std::string_view in, want;
  };
  // Literals are split after \xff because a hex escape takes in every hex digit that follows, and
  // the b would become part of it.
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
  // A sequence that ends too early is invalid, even though both of its bytes are well formed so
  // far.
  EXPECT_FALSE(valid_utf8("\xe2\x82"));
}

TEST(LossyUtf8, ReplacesEachInvalidByteAndKeepsTheRest) {
  using qv::common::lossy_utf8;
  EXPECT_EQ(lossy_utf8("Cam\xc3\xa9ra"), "Cam\xc3\xa9ra");
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  // Each byte of the cut sequence gets its own replacement character, so two bytes become two.
  EXPECT_EQ(lossy_utf8("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Trim, RemovesUnicodeSpacesAndOnlyWholeCharacters) {
  using qv::common::space_at;
  using qv::common::trim;
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {" \t a b \r\n", "a b"},
      {"\xc2\xa0name\xe3\x80\x80", "name"},  // no-break space, ideographic space
      {"\xe2\x80\x8a x \xe2\x80\xaf", "x"},  // hair space, narrow no-break space
      {"x\xe2\x80\x8b", "x\xe2\x80\x8b"},    // zero-width space is not white space
      {"\xc2\xc5x\xc5", "\xc2\xc5x\xc5"},    // broken sequences are kept
      {"\x85x", "\x85x"},                    // a lone continuation byte is not U+0085
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
  // The result is the byte length of the space at that offset: 2 for the pair C2 85, and 0 below,
  // where the second byte is missing.
  EXPECT_EQ(space_at("a\xc2\x85"
                     "b",
                     1),
            2u);
  EXPECT_EQ(space_at("a\xc2", 1), 0u);
}

TEST(PercentDecode, StrictRefusesWhatLenientKeeps) {
  struct Case {
    std::string_view in;
    std::optional<std::string> strict;
    std::string lenient;
  };
  using qv::common::percent_decode;
  using qv::common::percent_decode_lenient;
  // Lenient decoding keeps a bad percent sign and resumes at the very next character, so in %%41
  // the first sign stays and %41 becomes A. One bad escape makes the strict form refuse the whole
  // string.
  const Case cases[] = {
      {"a%20b", "a b", "a b"},
      {"%41%4a%4A", "AJJ", "AJJ"},
      {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2)},
      {"100%", std::nullopt, "100%"},
      {"%4", std::nullopt, "%4"},
      {"%zz1", std::nullopt, "%zz1"},
      {"%%41", std::nullopt, "%A"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in), c.strict) << c.in;
    EXPECT_EQ(percent_decode_lenient(c.in), c.lenient) << c.in;
  }
}

TEST(ToHex, TwoLowerCaseDigitsAByte) {
  using qv::common::hex_digit;
  using qv::common::to_hex;
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
  // Reading accepts upper case although to_hex writes lower case, and -1 marks a character that is
  // no hex digit.
  EXPECT_EQ(hex_digit('F'), 15);
  EXPECT_EQ(hex_digit('g'), -1);
}

}  // namespace
