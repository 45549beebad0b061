/*
 * Checks upper and lower case mapping of UTF-8 text against fixed expectations, including growth
 * ("ß" becomes "SS") and text without case.
 */
#include "qv/platform/unicode.hpp"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

TEST(Unicode, CaseMapsBeyondAsciiWhateverTheLocale) {
  struct Case {
    const char* text;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {"Cam 2", "CAM 2", "cam 2"},
      {"Straße", "STRASSE", "straße"},
      {"café Ärger", "CAFÉ ÄRGER", "café ärger"},
      {"Ωμέγα", "ΩΜΈΓΑ", "ωμέγα"},
      {"ЖЁЯ ѣ", "ЖЁЯ Ѣ", "жёя ѣ"},
      {"աֆ", "ԱՖ", "աֆ"},
      {"ａｚ", "ＡＺ", "ａｚ"},
      {"日本 123 ☃ ×", "日本 123 ☃ ×", "日本 123 ☃ ×"},
      {"", "", ""},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(unicode_upper(k.text), k.upper) << k.text;
    EXPECT_EQ(unicode_lower(k.text), k.lower) << k.text;
  }
  // The literal is split because "\xffb" would read as one hex escape. The stray byte comes back
  // as U+FFFD, its neighbours still mapped.
  EXPECT_EQ(unicode_upper(std::string_view("a\xff"
                                           "b",
                                           3)),
            "A\xEF\xBF\xBD"
            "B");
}

}  // namespace
}  // namespace qv::platform
