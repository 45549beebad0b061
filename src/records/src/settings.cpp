#include "qv/records/settings.hpp"

namespace qv::records {

json::Value clock_lines_value(const std::vector<common::ClockItem>& lines) {
  return *json::value_from_text(*json::to_compact_text(lines));
}

json::Value prompter_sections_value(const std::vector<common::Section>& sections) {
  std::string text = "{\"sections\":" + *json::to_compact_text(sections) + "}";
  return *json::value_from_text(text);
}

json::Status ScriptFileCodec::read(json::Source& s, std::optional<std::filesystem::path>& v) {
  std::optional<std::string> text;
  if (auto st = json::Codec<std::optional<std::string>>::read(s, text); !st) return st;
  if (text)
    v = std::filesystem::path(std::move(*text));
  else
    v.reset();
  return {};
}

json::WriteStatus ScriptFileCodec::write(json::Writer& w,
                                         const std::optional<std::filesystem::path>& v) {
  if (v)
    w.string(v->native());
  else
    w.null();
  return {};
}

}  // namespace qv::records
