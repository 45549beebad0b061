/*
 * Reads settings from the environment and turns text into integers, view sizes and frame rates,
 * with a default wherever the text is absent or malformed; the size and the rate both rest on the
 * same strict integer parser.
 */
#include "qv/html/host_env.hpp"

#include <cstdlib>

#include "qv/common/text.hpp"

namespace qv::html {

std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing on long input. 2147483648
    // passes here because "-2147483648" is valid; without a minus sign the range test below
    // refuses it.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

ViewSize parse_size(std::optional<std::string_view> text) {
  if (!text) return {};
  const auto x = text->find('x');
  if (x == std::string_view::npos) return {};
  const auto width = parse_i32(text->substr(0, x));
  const auto height = parse_i32(text->substr(x + 1));
  if (!width || !height) return {};
  return {*width, *height};
}

std::int32_t parse_fps(std::optional<std::string_view> text) {
  if (!text) return 50;
  return parse_i32(*text).value_or(50);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !common::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string page_url() { return env_text("QV_HTML_URL").value_or("about:blank"); }

}  // namespace qv::html
