/*
 * Trims, splits and escapes short texts, leaving UTF-8 decoding, checking and debug quoting to the
 * common library. The trims and split return views into the caller's text, so that text must
 * outlive them.
 */
#include "text.hpp"

#include <fmt/format.h>

#include "qv/common/text.hpp"

namespace qv::outputs::text {

namespace {
// A fixed list, unlike isspace, depends on no locale and takes negative chars.
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  return common::utf8_decode(s, i, cp);
}

bool unicode_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}
}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_unicode(std::string_view s) {
  // From the front, sequence by sequence.
  while (!s.empty()) {
    char32_t cp;
    auto n = decode(s, 0, cp);
    if (n == 0 || !unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  // From the back: find the start of the last sequence.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    // Steps back over continuation bytes (10xxxxxx), at most three. For 61 E3 80 80, start goes 3,
    // 2, 1 and the three bytes of U+3000 are removed.
    while (start > 0 && (static_cast<unsigned char>(s[start]) >> 6) == 2 && s.size() - start < 4)
      --start;
    char32_t cp;
    auto n = decode(s, start, cp);
    // The sequence must end exactly at the end of the text, or remove_suffix would cut the wrong
    // bytes.
    if (n == 0 || start + n != s.size() || !unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    // May equal s.size() after a trailing separator; substr then gives an empty last piece, so
    // "a," yields "a" and "".
    start = at + 1;
  }
}

std::string debug_quoted(std::string_view s) { return common::debug_quoted(s); }

bool valid_utf8(std::string_view s) { return common::valid_utf8(s); }

std::string lossy_utf8(std::string_view s) { return common::lossy_utf8(s); }

std::string escape_quoted(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace qv::outputs::text
