/*
 * Lowercases UTF-8 text one code point at a time, using range tests instead of a full case table.
 * The string overload decodes a sequence, maps it through the char32_t overload and encodes the
 * result again, while bytes that do not decode are copied as they stand. Each code point maps to
 * exactly one other or to itself, and no state is kept between calls.
 */
#include "qv/common/unicode_case.hpp"

#include "qv/common/text.hpp"

namespace qv::common {

namespace {

bool in(char32_t cp, char32_t lo, char32_t hi) { return cp >= lo && cp <= hi; }

// Ranges where capitals and small letters alternate, capital first at the even (or odd) point.
char32_t pair_lower(char32_t cp, char32_t lo, char32_t hi) {
  if (!in(cp, lo, hi)) return cp;
  // Parity is counted from lo, so lo must itself be a capital: with lo 0x139, 0x139 becomes 0x13A
  // and 0x13A stays.
  return ((cp - lo) % 2 == 0) ? cp + 1 : cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // The thresholds choose the shortest encoding; 0xE9, for example, takes two bytes, 0xC3 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

char32_t unicode_lower(char32_t cp) {
  if (in(cp, U'A', U'Z')) return cp + 0x20;
  if (cp < 0xC0) return cp;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no case.
  if (in(cp, 0xC0, 0xDE) && cp != 0xD7) return cp + 0x20;
  if (cp == 0x130) return U'i';
  if (cp == 0x178) return 0xFF;
  if (in(cp, 0x100, 0x137)) return pair_lower(cp, 0x100, 0x137);
  if (in(cp, 0x139, 0x148)) return pair_lower(cp, 0x139, 0x148);
  if (in(cp, 0x14A, 0x177)) return pair_lower(cp, 0x14A, 0x177);
  if (in(cp, 0x179, 0x17E)) return pair_lower(cp, 0x179, 0x17E);
  if (cp == 0x386) return 0x3AC;
  if (in(cp, 0x388, 0x38A)) return cp + 0x25;
  if (cp == 0x38C) return 0x3CC;
  if (in(cp, 0x38E, 0x38F)) return cp + 0x3F;
  if (in(cp, 0x391, 0x3AB) && cp != 0x3A2) return cp + 0x20;
  if (in(cp, 0x400, 0x40F)) return cp + 0x50;
  if (in(cp, 0x410, 0x42F)) return cp + 0x20;
  if (in(cp, 0x460, 0x481)) return pair_lower(cp, 0x460, 0x481);
  if (in(cp, 0x48A, 0x4BF)) return pair_lower(cp, 0x48A, 0x4BF);
  if (in(cp, 0x4D0, 0x52F)) return pair_lower(cp, 0x4D0, 0x52F);
  if (in(cp, 0x531, 0x556)) return cp + 0x30;
  if (in(cp, 0x1E00, 0x1E95)) return pair_lower(cp, 0x1E00, 0x1E95);
  if (in(cp, 0x1EA0, 0x1EFF)) return pair_lower(cp, 0x1EA0, 0x1EFF);
  if (in(cp, 0xFF21, 0xFF3A)) return cp + 0x20;
  return cp;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const auto n = utf8_decode(text, i, cp);
    // Stepping a single byte keeps the loop moving and lets decoding resume at the very next byte.
    if (n == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    append_utf8(out, unicode_lower(cp));
    i += n;
  }
  return out;
}

}  // namespace qv::common
