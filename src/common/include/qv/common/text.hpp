#pragma once
// UTF-8 and quoting helpers shared by error texts, labels and the saved-record reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::common {

// Decodes one UTF-8 sequence at s[i] into cp; returns its length, or 0 when the bytes there are
// not a valid, shortest-form sequence of a Unicode scalar value.
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp);

bool valid_utf8(std::string_view s);

// The bytes as UTF-8 text, each byte that starts no valid sequence turned into U+FFFD.
std::string lossy_utf8(std::string_view s);

// The byte length of the Unicode white-space character at s[i] (the set trim removes), 0 when
// there is none or the bytes there are not valid UTF-8.
std::size_t space_at(std::string_view s, std::size_t i);

// The text without Unicode white space (ASCII blanks and controls 9 to 13, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at either end.
std::string_view trim(std::string_view text);

// ASCII-only case folding, for names, keywords and fields that are ASCII by definition; the
// same whatever locale the program runs in.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view s);
bool ascii_iequal(std::string_view a, std::string_view b);

// The text in double quotes as error messages show it: quotes, backslashes and control
// characters (C0, DEL, C1) escaped, "\0" for NUL, invalid bytes as \u{fffd}.
std::string debug_quoted(std::string_view s);

// The value of one hexadecimal digit of either case, or -1.
int hex_digit(char c);

// Lower-case hexadecimal, two digits a byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The bytes that %XX escapes stand for. The lenient form keeps a '%' without two hex digits after
// it as it stands (paths typed by hand); the strict form gives nothing for one.
std::string percent_decode_lenient(std::string_view s);
std::optional<std::string> percent_decode(std::string_view s);

// A port number as options and addresses write it: digits with an optional leading "+", at most
// 65535; nothing for anything else.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace qv::common
