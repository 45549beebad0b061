/*
 * Turns one line of command text into JavaScript for the page. command_script splits off the first
 * word, chooses the page function by it and passes the remaining text through js_quoted, so quotes
 * or line breaks in it cannot end the string literal early. The exec command differs: its text
 * becomes the script unchanged. The host drops lines that yield no script.
 */
#include "qv/html/commands.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "qv/common/text.hpp"

namespace qv::html {

namespace {

// Characters a string literal shows as \u{hex}: combining marks, which would join the opening
// quote, and characters that do not print.
bool escaped_as_code(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  // These two code points have the extend property, yet are left to the category test below.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) && cp != 0xff9e && cp != 0xff9f) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      // Other spaces, such as U+00A0, would look like a plain one, so they are shown by code.
      return cp != U' ';
    default:
      return false;
  }
}

// The typeof test makes the call do nothing, rather than throw, on a page that lacks the function.
std::string call(std::string_view function, std::string_view arguments) {
  return fmt::format("if (typeof window.{0} === 'function') window.{0}({1});", function, arguments);
}

}  // namespace

std::string js_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = common::utf8_decode(text, i, cp);
    if (n == 0) {  // not reached for valid input; keep the literal well formed
      out += "\\u{fffd}";
      ++i;
      continue;
    }
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      default:
        if (cp >= 0x20 && cp <= 0x7e) {
          out += static_cast<char>(cp);
        } else if (escaped_as_code(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          // Copies the n original bytes, so a two-byte letter such as é stays as it was.
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::optional<std::string> command_script(std::string_view line) {
  const std::string_view trimmed = common::trim(line);
  const auto space = trimmed.find(' ');
  // With no space in the line, npos makes this the whole text, and rest stays empty.
  const std::string_view word = trimmed.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view{} : trimmed.substr(space + 1);
  if (word == "update") return call("update", js_quoted(rest));
  if (word == "custom") {
    // For custom go {"a":1} the id is go and the JSON reaches the page as a string, "{\"a\":1}",
    // not as an object.
    const std::string_view args = common::trim(rest);
    const auto gap = args.find(' ');
    const std::string_view id = args.substr(0, gap);
    const std::string_view json =
        gap == std::string_view::npos ? std::string_view{} : common::trim(args.substr(gap + 1));
    return call("custom", js_quoted(id) + ", " + js_quoted(json));
  }
  if (word == "play" || word == "stop" || word == "next") return call(word, "");
  if (word == "exec") return std::string(rest);
  return std::nullopt;
}

}  // namespace qv::html
