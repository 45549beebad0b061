/*
 * Supplies the starting categories, cuts a list of take buttons down to six slots, turns display
 * text into a usable file name and words two picture errors. file_safe_name walks its text one
 * UTF-8 sequence at a time through next_code_point, lets is_alnum judge the decoded character, and
 * copies the original bytes or writes an underscore. The functions keep no state between calls
 * apart from the locale that is_alnum sets up on first use.
 */
#include "panels/kit/defaults.hpp"

#include <cwctype>
#include <locale>

#include "qv/records/production.hpp"

namespace qv::ui {

std::vector<std::string> default_categories() { return records::default_categories(); }

// Lists of up to six buttons come back as they are, without padding. With eight buttons and slots
// 2 and 4 empty, the seventh lands in slot 2 and the eighth in slot 4.
std::vector<records::TakeButton> fit_to_six(std::vector<records::TakeButton> buttons) {
  if (buttons.size() <= 6) return buttons;
  // The overflow must be moved out before the resize, which destroys those elements.
  std::vector<records::TakeButton> rest(std::make_move_iterator(buttons.begin() + 6),
                                        std::make_move_iterator(buttons.end()));
  buttons.resize(6);
  auto empty = [](const records::TakeButton& b) {
    return std::holds_alternative<records::take_action::None>(b.action);
  };
  for (auto& extra : rest) {
    if (empty(extra)) continue;
    for (auto& slot : buttons) {
      if (empty(slot)) {
        slot = std::move(extra);
        break;
      }
    }
  }
  return buttons;
}

namespace {

// Decodes one UTF-8 sequence at `i`; a broken byte counts as one character of its own.
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; a stray continuation byte fits no pattern and gets
  // length 1.
  len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text must not be read past it.
  if (i + len > s.size()) len = 1;
  // The mask strips the length bits from the lead byte. For C3 A9, C3 & 1F is 3, and the loop
  // makes (3 << 6) | 29 = E9.
  char32_t cp = len == 1 ? b : b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) {
      len = 1;
      return b;
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  return cp;
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
  static const bool has_utf8 = [] {
    try {
      std::locale("C.UTF-8");
      return true;
    } catch (...) {
      return false;
    }
  }();
  // Without that locale, characters beyond ASCII cannot be classified, so they are kept.
  if (!has_utf8) return true;
  static const std::locale utf8("C.UTF-8");
  return std::isalnum(static_cast<wchar_t>(cp), utf8);
}

}  // namespace

std::string file_safe_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    char32_t cp = next_code_point(text, i, len);
    bool keep =
        is_alnum(cp) || cp == ' ' || cp == '-' || cp == '_' || cp == '(' || cp == ')' || cp == '.';
    if (keep)
      out.append(text.substr(i, len));
    else
      out.push_back('_');
    i += len;
  }
  auto trim = [&](auto pred) {
    std::size_t a = 0, b = out.size();
    while (a < b && pred(out[a])) ++a;
    while (b > a && pred(out[b - 1])) --b;
    out = out.substr(a, b - a);
  };
  // Spaces go first, so that dots behind them are reached: " .a. " becomes "a", and "..." ends up
  // as "input".
  trim([](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  trim([](char c) { return c == '.'; });
  return out.empty() ? "input" : out;
}

std::string not_a_png(std::string_view e) { return "not a PNG: " + std::string(e); }
std::string not_an_svg(std::string_view e) { return "not a usable SVG: " + std::string(e); }

}  // namespace qv::ui
