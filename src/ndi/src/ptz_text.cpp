// The `ptz` texts of ndisrc: words split at any Unicode white space, command words matched
// exactly, floats in decimal notation (or inf/infinity/nan), preset numbers as signed 32-bit.

#include <gst/gst.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "qv/ndi/elements.hpp"

namespace qv::ndi {

namespace {

// Takes a decoded code point, not a byte: 0x85 and 0xA0 are two bytes each in UTF-8. The default
// branch covers the run 0x2000 to 0x200A.
bool is_white_space(gunichar c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The returned views point into `text`, so its buffer must outlive them. The bytes must already be
// valid UTF-8, because the GLib decoding calls here do not check; `parse_ptz` validates first.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> words;
  const char* p = text.data();
  const char* end = p + text.size();
  // Null while between words, otherwise the first byte of the current word. Runs of white space
  // therefore yield no empty words.
  const char* start = nullptr;
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    if (is_white_space(c)) {
      if (start) words.emplace_back(start, std::size_t(p - start));
      start = nullptr;
    } else if (!start) {
      start = p;
    }
    p = next;
  }
  // A word that reaches the end of the text has no white space after it to close it in the loop.
  if (start) words.emplace_back(start, std::size_t(end - start));
  return words;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The size test keeps "inf" from matching as a prefix of "infinity" and bounds the read, since
  // views need not be null-terminated.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<float> parse_float(std::string_view t) {
  bool negative = false;
  // The sign is taken off here because `std::from_chars` rejects a leading '+'. A second sign, as
  // in "--5", then fails for want of digits.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) negative = t[0] == '-', t.remove_prefix(1);
  if (equal_ignoring_case(t, "inf") || equal_ignoring_case(t, "infinity"))
    return negative ? -INFINITY : INFINITY;
  if (equal_ignoring_case(t, "nan")) return negative ? -NAN : NAN;
  // digits [. digits] | . digits, then an optional exponent; nothing else.
  std::size_t i = 0, digits = 0;
  while (i < t.size() && g_ascii_isdigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && g_ascii_isdigit(t[i])) ++i, ++digits;
  }
  // Digits on either side of the point suffice: "5." and ".5" pass, while "." and "e5" stop here.
  if (digits == 0) return std::nullopt;
  bool small_exponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) small_exponent = t[i] == '-', ++i;
    const std::size_t first = i;
    while (i < t.size() && g_ascii_isdigit(t[i])) ++i;
    // An exponent mark needs at least one digit, so "2e" and "2e+" are rejected.
    if (i == first) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  float v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // `std::from_chars` leaves `v` unchanged when out of range, so the result is chosen here: "1e50"
  // becomes infinity and "1e-60" becomes zero.
  if (r.ec == std::errc::result_out_of_range)
    v = small_exponent ? 0.0f : INFINITY;
  else if (r.ec != std::errc() || r.ptr != t.data() + t.size())
    return std::nullopt;
  return negative ? -v : v;
}

std::optional<int32_t> parse_preset(std::string_view t) {
  // `std::from_chars` accepts a leading '-' for signed integers but no '+'.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  const bool negative = t[0] == '-';
  if (negative && t.size() == 1) return std::nullopt;
  for (std::size_t i = negative ? 1 : 0; i < t.size(); ++i)
    if (!g_ascii_isdigit(t[i])) return std::nullopt;
  int32_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Values outside 32 bits are refused, not clamped: "2147483647" passes, "2147483648" gives
  // nullopt.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<PtzCommand> parse_ptz(std::string_view text) {
  // Must precede `split`, which walks the text by UTF-8 lead bytes and could step past the end on
  // a truncated sequence.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::nullopt;
  const auto w = split(text);
  if (w.empty()) return std::nullopt;
  struct Word {
    std::string_view word;
    PtzKind kind;
    int floats;  // operands after the word, all floats
  } static constexpr words[] = {
      {"pan-tilt", PtzKind::PanTilt, 2}, {"pan-tilt-to", PtzKind::PanTiltTo, 2},
      {"zoom", PtzKind::Zoom, 1},        {"zoom-to", PtzKind::ZoomTo, 1},
      {"focus", PtzKind::Focus, 1},      {"focus-auto", PtzKind::FocusAuto, 0},
  };
  for (const auto& c : words) {
    // Whole words are compared, so "pan-tilt" cannot capture "pan-tilt-to" and the table order
    // does not matter.
    if (w[0] != c.word) continue;
    // Only a shortage of operands fails; surplus words are ignored, so "zoom 0.5 x" parses as
    // "zoom 0.5".
    if (int(w.size()) < 1 + c.floats) return std::nullopt;
    PtzCommand cmd{c.kind};
    if (c.floats >= 1) {
      auto a = parse_float(w[1]);
      if (!a) return std::nullopt;
      cmd.a = *a;
    }
    if (c.floats >= 2) {
      auto b = parse_float(w[2]);
      if (!b) return std::nullopt;
      cmd.b = *b;
    }
    return cmd;
  }
  if (w[0] == "store" || w[0] == "recall") {
    if (w.size() < 2) return std::nullopt;
    auto n = parse_preset(w[1]);
    if (!n) return std::nullopt;
    PtzCommand cmd{w[0] == "store" ? PtzKind::Store : PtzKind::Recall};
    cmd.preset = *n;
    // The third word of a recall is optional: "recall 3" and "recall 3 fast" both give `a` = 1.0,
    // whereas a bad preset number rejects the command.
    if (cmd.kind == PtzKind::Recall) cmd.a = w.size() > 2 ? parse_float(w[2]).value_or(1.0f) : 1.0f;
    return cmd;
  }
  return std::nullopt;
}

}  // namespace qv::ndi
