#include "qv/records/settings.hpp"

namespace qv::records {

std::string clock_lines_json(const std::vector<common::ClockItem>& lines) {
  // Strings and plain enums only: writing cannot fail.
  return *json::to_compact_text(lines);
}

std::string prompter_sections_json(const std::vector<common::Section>& sections) {
  return "{\"sections\":" + *json::to_compact_text(sections) + "}";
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
