/*
 * Collects a page's title, description, out time and fillable fields in one forward pass over its
 * text. Each stretch from '<' to the next '>' counts as a tag, its attributes are found by plain
 * text search, and a field's value is the text between its tag and the next '<'. That text is cut
 * out first and decoded last, so "a &lt; b" arrives whole as "a < b". A tag that declares nothing
 * is passed over, and an unclosed one ends the scan with what was found so far.
 */
#include "panels/inputs/template_page.hpp"

#include <charconv>
#include <cstdint>

namespace qv::ui {

namespace {

// `from` must not be empty. The search resumes behind the inserted text, so a replacement is not
// itself replaced: "&amp;amp;" becomes "&amp;".
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Unicode white space at either end (the ASCII ones, NEL and NBSP, and U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 in UTF-8).
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d)) return 1;
  auto rest = s.substr(i);
  for (std::string_view w :
       {"\u0085", "\u00a0", "\u1680", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"})
    if (rest.starts_with(w)) return w.size();
  // U+2000 to U+200A are E2 80 80 to E2 80 8A, so one bound on the third byte covers them.
  if (rest.size() >= 3 && b == 0xe2 && static_cast<unsigned char>(rest[1]) == 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8a)
    return 3;
  return 0;
}

// White space around the digits and one leading plus are accepted: " +400 " gives 400 ms, while
// "-5", "1.5" and "+" give none.
std::optional<std::chrono::milliseconds> read_ms(std::string_view text) {
  text = misc_ui::trim_unicode(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
  // Checked before the cast, since a larger value would not fit the signed count.
  if (v > std::uint64_t(std::chrono::milliseconds::max().count())) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(v));
}

}  // namespace

std::string_view misc_ui::trim_unicode_start(std::string_view s) {
  while (!s.empty()) {
    auto n = space_at(s, 0);
    if (!n) break;
    s.remove_prefix(n);
  }
  return s;
}

std::string_view misc_ui::trim_unicode(std::string_view s) {
  s = trim_unicode_start(s);
  // From the back: try each width that could end a white-space character.
  while (!s.empty()) {
    std::size_t n = 0;
    // A match must be exactly as wide as what is left of the string, so it ends at the last byte.
    // NBSP (C2 A0) fails at width 1 and matches at width 2.
    for (std::size_t w : {1u, 2u, 3u})
      if (s.size() >= w && space_at(s, s.size() - w) == w) {
        n = w;
        break;
      }
    if (!n) break;
    s.remove_suffix(n);
  }
  return s;
}

std::optional<std::string_view> misc_ui::attribute_value(std::string_view tag,
                                                         std::string_view name) {
  const std::string pattern = std::string(name) + "=\"";
  const auto at = tag.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + pattern.size();
  const auto end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(start, end - start);
}

std::string misc_ui::decode_entities(std::string_view text) {
  std::string s(text);
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&#39;", "'");
  // Last, so that "&amp;lt;" ends as the text "&lt;" and not as "<".
  replace_all(s, "&amp;", "&");
  return s;
}

TemplateInfo template_ui::parse_page(std::string_view page) {
  using misc_ui::attribute_value;
  using misc_ui::decode_entities;
  TemplateInfo info;
  std::string_view rest = page;
  while (true) {
    const auto open = rest.find('<');
    if (open == std::string_view::npos) break;
    const auto close = rest.find('>', open);
    if (close == std::string_view::npos) break;
    const auto tag = rest.substr(open, close - open + 1);
    rest.remove_prefix(close + 1);
    if (tag.size() >= 5 && tag.starts_with("<meta")) {
      auto name = attribute_value(tag, "name");
      auto content = attribute_value(tag, "content");
      if (!name || !content) continue;
      if (*name == "qv-title") info.title = decode_entities(*content);
      if (*name == "qv-description") info.description = decode_entities(*content);
      if (*name == "qv-out-ms") info.out = read_ms(*content);
      continue;
    }
    auto field = attribute_value(tag, "data-qv-field");
    if (!field || field->empty()) continue;
    bool seen = false;
    for (const auto& f : info.fields) seen = seen || f.name == *field;
    if (seen) continue;
    // With no further '<' the value runs to the end of the page.
    const auto text = rest.substr(0, rest.find('<'));
    TemplateField f;
    f.name = std::string(*field);
    f.value = decode_entities(misc_ui::trim_unicode(text));
    auto label = attribute_value(tag, "data-qv-label");
    f.label = label ? decode_entities(*label) : f.name;
    info.fields.push_back(std::move(f));
  }
  return info;
}

}  // namespace qv::ui
