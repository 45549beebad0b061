#pragma once
// Number forms of the control language: unsigned integers with an optional "+", signed ones
// with "+" or "-", and finite reals (sign, digits, fraction, exponent).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace qv::api::num {

enum class Fault { None, NotNumber, TooBig };

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// ["+"] digits.
inline Fault parse_uint(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return Fault::NotNumber;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec == std::errc::result_out_of_range) return Fault::TooBig;
  return r.ec == std::errc{} ? Fault::None : Fault::NotNumber;
}

// ["+"|"-"] digits.
inline Fault parse_int(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return Fault::NotNumber;
  std::uint64_t mag = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (r.ec != std::errc{}) return Fault::TooBig;
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  if (mag > limit) return Fault::TooBig;
  out = negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  return Fault::None;
}

// [sign] digits [. digits] [e [sign] digits], or [sign] . digits [...]; finite.
inline std::optional<double> parse_real(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const bool negative = s.front() == '-';
  std::string_view body = s.substr(mantissa);
  double v = 0.0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // Out of range either way (beyond the largest double, or below the smallest) is refused.
  if (r.ec != std::errc{} || r.ptr != body.data() + body.size()) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

// A real that also fits a 32-bit float.
inline std::optional<float> parse_f32(std::string_view s) {
  const auto v = parse_real(s);
  if (!v) return std::nullopt;
  const float f = static_cast<float>(*v);
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

}  // namespace qv::api::num
