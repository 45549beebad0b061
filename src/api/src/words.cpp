// Lines from OSC addresses and /api/do paths, and the words of OSC arguments.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qv/api/osc.hpp"
#include "qv/api/text.hpp"

namespace qv::api {
namespace {

// Compares against six ASCII characters directly, so the result depends on no locale;
// words_to_line quotes an argument when this returns true.
bool has_white_space(std::string_view s) {
  for (char c : s)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
  return false;
}

template <class T>
std::string shortest_plain(T v) {
  // NaN and the infinities must leave here, since their text has no 'e' and the split into
  // mantissa and exponent below relies on finding one.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest digits that read back come from the scientific form ("-3e+10", "1.5e-01");
  // they are then written out positionally.
  char buf[64];
  // The shortest scientific form of a double takes at most 24 characters, so the buffer can't run
  // out and r.ec goes unchecked.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  // from_chars reads a leading '-' but not a '+', so a plus sign is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  std::string out;
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // For 1234.5 the form is "1.2345e+03": digits "12345", point 4, giving "1234.5". For 0.015 it is
  // "1.5e-02": point -1, so one zero follows "0.".
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  // Whole numbers get no decimal point: -3e+10 has one digit and point 11, so ten zeros are added.
  // Zero ends here too, as "0".
  if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (point > 0) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

}  // namespace

namespace text {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "" or "/" gives no words.
std::vector<std::string> path_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) words.emplace_back(text.substr(start, slash - start));
    // After the last piece slash equals the size, so start passes it and the loop ends.
    start = slash + 1;
  }
  return words;
}

// Address "/qv/a/b" with the argument "x y" becomes a b "x y": only arguments are ever quoted, not
// address words.
std::string words_to_line(std::string_view address, const std::vector<std::string>& args) {
  if (address.starts_with("/qv")) address.remove_prefix(3);
  std::string line;
  auto append = [&](std::string_view w, bool quote) {
    if (!line.empty()) line += ' ';
    if (quote) line += '"';
    line += w;
    if (quote) line += '"';
  };
  for (const auto& w : path_words(address)) append(w, false);
  for (const auto& w : args) append(w, has_white_space(w));
  return line;
}

}  // namespace text

namespace net {

std::string plain_decimal(double v) { return shortest_plain(v); }
std::string plain_decimal(float v) { return shortest_plain(v); }

// Takes the arguments by value so that their strings can be moved out.
std::vector<std::string> osc_words(std::vector<OscArg> args) {
  std::vector<std::string> words;
  words.reserve(args.size());
  for (auto& arg : args) {
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Types are matched exactly, so a bool becomes "on" or "off", not a number. An
          // alternative that matches no branch adds no word.
          if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
            words.push_back(std::to_string(v));
          else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
            words.push_back(shortest_plain(v));
          else if constexpr (std::is_same_v<T, std::string>)
            words.push_back(std::move(v));
          else if constexpr (std::is_same_v<T, bool>)
            words.emplace_back(v ? "on" : "off");
        },
        arg);
  }
  return words;
}

}  // namespace net
}  // namespace qv::api
