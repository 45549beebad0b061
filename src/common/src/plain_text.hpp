// Small ASCII text helpers shared by the clock and prompter parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qv/common/text.hpp"

namespace qv::common::plain_text {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

using common::ascii_iequal;

// Whether the text is a decimal number with an optional leading "+" (a lone "+" is not).
inline bool is_plus_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal number with an optional leading "+", no larger than max; none otherwise.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!is_plus_number(s)) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = std::uint64_t(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace qv::common::plain_text
