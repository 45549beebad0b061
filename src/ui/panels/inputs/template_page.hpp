#pragma once
// What a graphics template page declares: its fillable fields (data-qv-field, data-qv-label) and
// the meta facts qv-title, qv-description and qv-out-ms. A small tag scanner, not an HTML
// parser; it never fails. Pure functions.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui {

struct TemplateField {
  std::string name;   // as written
  std::string label;  // decoded; the name when the element has none
  std::string value;  // the element's text up to the next tag, trimmed and decoded
  bool custom = false;
  bool operator==(const TemplateField&) const = default;
};

struct TemplateInfo {
  std::string title;
  std::string description;
  std::vector<TemplateField> fields;  // page order, first of each name
  std::optional<std::chrono::milliseconds> out;
  bool operator==(const TemplateInfo&) const = default;
};

namespace misc_ui {
// The raw value of `name="..."` in one tag's text, or none.
std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view name);
// Without Unicode white space at the start, or at both ends.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode(std::string_view text);
// &lt; &gt; &quot; &#39; and last &amp;; nothing else.
std::string decode_entities(std::string_view text);
}  // namespace misc_ui

namespace template_ui {
TemplateInfo parse_page(std::string_view page);
}  // namespace template_ui

}  // namespace qv::ui
