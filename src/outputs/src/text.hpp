#pragma once
// Small text helpers of the outputs module.

#include <string>
#include <string_view>
#include <vector>

#include "qv/common/text.hpp"

namespace qv::outputs::text {

// ASCII white space at both ends.
std::string_view trim(std::string_view s);
// Unicode white space (ASCII, NEL, NBSP and the U+2000 block, line/paragraph separators...).
std::string_view trim_unicode(std::string_view s);
using common::ascii_lower;
// Pieces between separators; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char separator);
// In double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view s);
bool valid_utf8(std::string_view s);
// Invalid bytes become U+FFFD.
std::string lossy_utf8(std::string_view s);
// For values written between double quotes in a pipeline text: \ and " get a backslash.
std::string escape_quoted(std::string_view s);

}  // namespace qv::outputs::text
