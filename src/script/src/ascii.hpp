#pragma once
// Name matching of scripts and inputs: ASCII letters compared without case, every other byte as
// it is, lengths equal.

#include <string_view>

namespace qv::script::detail {

inline bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace qv::script::detail
