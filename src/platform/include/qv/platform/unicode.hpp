#pragma once
// Full Unicode case mapping of UTF-8 text (not the locale's), for labels shown in upper case and
// names sorted without regard to case. Bytes that are not valid UTF-8 become U+FFFD first.

#include <string>
#include <string_view>

namespace qv::platform {

std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

}  // namespace qv::platform
