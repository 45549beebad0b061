#pragma once
// Small text helpers shared by the records' sources.

#include <string_view>

namespace qv::records::detail {

// The text without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);

}  // namespace qv::records::detail
