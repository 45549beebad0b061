/*
 * Decodes, checks, trims and escapes text without keeping any state. UTF-8 handling rests on
 * utf8_decode(): its callers step through a string by the length it returns and take 0 as a
 * malformed byte. The percent, hex, port and case helpers work on single bytes instead.
 */
#include "qv/common/text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace qv::common {

namespace {

bool is_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t leading_space(std::string_view s) { return s.empty() ? 0 : qv::common::space_at(s, 0); }

// Length of a white-space character that ends s, else 0.
std::size_t space_before_end(std::string_view s) {
  // Three bytes are enough, as the highest code point in is_space() is U+3000. The tail must be
  // exactly one character long, so a lone continuation byte does not match.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const auto tail = s.substr(s.size() - n);
    if (leading_space(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::size_t space_at(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const auto n = utf8_decode(s, i, cp);
  return n > 0 && is_space(cp) ? n : 0;
}

// Needs i < s.size(). Returns the length in bytes, or 0 if the sequence is malformed or cut off;
// cp may then hold a partial value and must not be used.
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length; a continuation byte in this place gives 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  static constexpr char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses surrogates, values above the Unicode range and overlong forms: C0 80 decodes to 0,
  // below the minimum of 0x80 for two bytes.
  if (cp < min[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    auto n = utf8_decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    auto n = utf8_decode(s, i, cp);
    // Skips one byte and tries again, so a three-byte character cut after two bytes becomes two
    // replacement characters.
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

namespace {

std::optional<std::string> decode_escapes(std::string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie within the string. "%41" gives 4 × 16 + 1 = 65, the letter A; "%4" is
      // kept as it stands, or fails the whole call when strict.
      const int hi = i + 2 < s.size() ? hex_digit(s[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_digit(s[i + 2]) : -1;
      if (lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      if (strict) return std::nullopt;
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

// The dereference holds because decode_escapes() returns no empty result when strict is false.
std::string percent_decode_lenient(std::string_view s) { return *decode_escapes(s, false); }

std::optional<std::string> percent_decode(std::string_view s) { return decode_escapes(s, true); }

// The result points into the caller's text and is valid only as long as that is. A malformed byte
// ends the trimming.
std::string_view trim(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = space_before_end(text)) text.remove_suffix(n);
  return text;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    auto n = utf8_decode(s, i, cp);
    if (n == 0) {
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Five digits at most keep value below 100000, so it cannot overflow. One leading plus is
  // accepted, and so is port 0.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace qv::common
