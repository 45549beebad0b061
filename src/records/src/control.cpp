#include "qv/records/control.hpp"

#include <fmt/format.h>

#include "qv/common/json/native.hpp"
#include "qv/platform/fs.hpp"

namespace qv::json {

namespace {
// How a type error names the value it found.
std::string found_text(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case nlohmann::json::value_t::string:
      return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}
}  // namespace

Status StringMapCodec::read(Source& s, std::map<std::string, std::string>& v) {
  Value value;
  if (auto st = s.read_value(value); !st) return st;
  const auto& n = value.native();
  if (!n.is_object())
    return std::unexpected(s.error("invalid type: " + found_text(n) + ", expected a map"));
  std::map<std::string, std::string> out;
  for (auto it = n.begin(); it != n.end(); ++it) {
    if (!it->is_string())
      return std::unexpected(s.error("invalid type: " + found_text(*it) + ", expected a string"));
    out.emplace(it.key(), it->get<std::string>());
  }
  v = std::move(out);
  return {};
}

WriteStatus StringMapCodec::write(Writer& w, const std::map<std::string, std::string>& v) {
  w.begin_object();
  for (const auto& [k, val] : v) {
    w.key(k);
    w.string(val);
  }
  w.end_object();
  return {};
}

}  // namespace qv::json

namespace qv::records {

std::expected<std::string, std::string> profile_text(const std::vector<Binding>& bindings) {
  return json::to_pretty_text(Profile{std::string(profile_format), bindings});
}

std::expected<std::string, std::string> export_profile(const std::filesystem::path& path,
                                                       const std::vector<Binding>& bindings) {
  auto text = profile_text(bindings);
  if (!text) return std::unexpected("Couldn't export: " + text.error());
  if (auto st = platform::fs::write_atomic(path, *text); !st)
    return std::unexpected("Couldn't export: " + st.error());
  return "Exported to " + path.string() + ".";
}

std::expected<Profile, std::string> parse_profile(std::string_view text) {
  auto p = json::from_text<Profile>(text);
  if (!p) return std::unexpected("not a profile (" + p.error().text() + ")");
  return std::move(*p);
}

std::expected<std::string, std::string> import_profile(ControlMap& into, std::string_view text,
                                                       std::string_view file) {
  auto p = parse_profile(text);
  if (!p) return std::unexpected("Not imported: " + p.error());
  if (p->format != profile_format)
    return std::unexpected("Not imported: a profile of another kind (" + p->format + ").");
  const std::size_t n = p->bindings.size();
  into.bindings.insert(into.bindings.end(), p->bindings.begin(), p->bindings.end());
  return fmt::format("Added {} binding{} from {}.", n, n == 1 ? "" : "s", file);
}

}  // namespace qv::records
