#pragma once
// Unicode lower-casing of UTF-8 text for sorting names the operator typed: the simple one-to-one
// mappings of the Latin, Greek, Cyrillic, Armenian and full-width letters; the same whatever
// locale the program runs in.

#include <string>
#include <string_view>

namespace qv::common {

char32_t unicode_lower(char32_t cp);
// Each character lowered; bytes that are not valid UTF-8 stay as they are.
std::string unicode_lower(std::string_view text);

}  // namespace qv::common
