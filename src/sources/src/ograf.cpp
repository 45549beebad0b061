/*
 * Finds, reads and checks `.ograf.json` manifests and turns them into a GraphicInfo. check_graphic
 * takes a folder or a file, settles on one manifest, bounds its size and hands the text to
 * read_manifest, which either refuses the graphic or fills in the info. initial_data then builds
 * the starting data object from the properties found there. Nothing is kept between calls, and
 * failures come back as text.
 */
#include "qv/sources/ograf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "qv/common/text.hpp"

namespace qv::sources::ograf {
namespace {

constexpr std::string_view kSuffix = ".ograf.json";

using json = nlohmann::json;

// An `enum` array wins over `type`: {"type":"string","enum":["a","b"]} becomes an Enum with a and
// b, not Text. Entries that are not strings are dropped, so "enum":[1,2] gives an Enum with no
// values.
PropertyKind kind_of(const json& p) {
  if (auto e = p.find("enum"); e != p.end() && e->is_array()) {
    PropertyKind::Enum values;
    for (const auto& v : *e)
      if (v.is_string()) values.values.push_back(v.get<std::string>());
    return {std::move(values)};
  }
  if (auto t = p.find("type"); t != p.end() && t->is_string()) {
    const auto& type = t->get_ref<const std::string&>();
    if (type == "string") return {PropertyKind::Text{}};
    if (type == "number" || type == "integer") return {PropertyKind::Number{}};
    if (type == "boolean") return {PropertyKind::Boolean{}};
  }
  return {PropertyKind::Other{}};
}

// The value for a property whose manifest gives no default. An Enum takes its first value, or null
// when it has none, and Other is null too.
json default_for(const PropertyKind& kind) {
  return std::visit(
      [](const auto& k) -> json {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, PropertyKind::Text>) return "";
        if constexpr (std::is_same_v<K, PropertyKind::Number>) return 0;
        if constexpr (std::is_same_v<K, PropertyKind::Boolean>) return false;
        if constexpr (std::is_same_v<K, PropertyKind::Enum>)
          return k.values.empty() ? json(nullptr) : json(k.values.front());
        return nullptr;
      },
      kind.value);
}

std::string text_member(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string name_from_file(const std::filesystem::path& path) {
  // The loop strips the suffix as often as it repeats: `a.ograf.json.ograf.json` becomes `a`.
  std::string name = common::lossy_utf8(path.filename().string());
  while (name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

}  // namespace

// The order is whatever the directory gives, and subfolders are not entered. A read error ends the
// walk and returns what was found so far, so an empty list alone does not tell an unreadable
// folder from one without manifests.
std::vector<std::filesystem::path> manifest_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (common::valid_utf8(name) && name.ends_with(kSuffix)) out.push_back(it->path());
  }
  return out;
}

std::expected<GraphicInfo, std::string> check_graphic(const std::filesystem::path& path) {
  auto manifest = path;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    // Opened only for its error: manifest_files would report an unreadable folder as an empty one.
    std::filesystem::directory_iterator probe(path, ec);
    if (ec) return std::unexpected(ec.message());
    auto files = manifest_files(path);
    // Directory order is unspecified, so sorting makes the pick repeatable: of b.ograf.json and
    // a.ograf.json, the second is used.
    std::sort(files.begin(), files.end());
    if (files.empty())
      return std::unexpected(
          fmt::format("{}: no *.ograf.json manifest in that folder", path.string()));
    manifest = files.front();
  }
  // A manifest is a small regular file: a device or a FIFO named here is never read.
  constexpr std::uintmax_t limit = std::uintmax_t(4) << 20;
  const auto status = std::filesystem::status(manifest, ec);
  // A missing file passes this test and the next; the open below then fails and supplies the
  // system's message.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return std::unexpected(fmt::format("{}: not a regular file", manifest.string()));
  if (!ec && std::filesystem::exists(status) && std::filesystem::file_size(manifest, ec) > limit)
    return std::unexpected(fmt::format("{}: larger than the 4 MiB limit", manifest.string()));
  std::ifstream in(manifest, std::ios::binary);
  if (!in) {
    // Saved at once, since the formatting below may change errno.
    const int err = errno;
    return std::unexpected(fmt::format("{}: {}", manifest.string(),
                                       std::error_code(err, std::system_category()).message()));
  }
  // One byte more than the limit, so a file that grew after the size test shows up: 4,194,304
  // bytes pass and 4,194,305 do not.
  std::string text(limit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > limit)
    return std::unexpected(fmt::format("{}: larger than the 4 MiB limit", manifest.string()));
  return read_manifest(text, manifest);
}

std::expected<GraphicInfo, std::string> read_manifest(std::string_view text,
                                                      const std::filesystem::path& path) {
  const auto shown = path.string();
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("{}: not JSON: {}", shown, e.what()));
  }
  // Valid JSON that is not an object, such as `[]`, goes on as an empty object and ends in the
  // missing "main" error.
  if (!doc.is_object()) doc = json::object();
  GraphicInfo info;
  info.path = path;
  info.main = text_member(doc, "main");
  if (info.main.empty())
    return std::unexpected(
        fmt::format("{}: the manifest has no \"main\" (the graphic's module)", shown));
  if (info.main.find("..") != std::string::npos || info.main.starts_with('/'))
    return std::unexpected(fmt::format("{}: \"main\" must be inside the graphic's folder", shown));
  // Only an explicit false refuses the graphic; a missing or non-boolean value passes.
  if (auto rt = doc.find("supportsRealTime");
      rt != doc.end() && rt->is_boolean() && !rt->get<bool>())
    return std::unexpected(
        fmt::format("{}: this graphic is for non-real-time rendering only", shown));

  const auto props_ptr = json::json_pointer("/schema/properties");
  if (doc.contains(props_ptr) && doc.at(props_ptr).is_object()) {
    for (const auto& [key, p] : doc.at(props_ptr).items()) {
      if (!p.is_object()) continue;
      if (auto h = p.find("hidden"); h != p.end() && h->is_boolean() && h->get<bool>()) continue;
      GraphicProperty prop;
      prop.key = key;
      prop.kind = kind_of(p);
      auto d = p.find("default");
      prop.default_value = d != p.end() ? *d : default_for(prop.kind);
      auto t = p.find("title");
      prop.title = t != p.end() && t->is_string() ? t->get<std::string>() : key;
      info.properties.push_back(std::move(prop));
    }
    // The manifest's own order, as its author wrote it; the object walk above is by key.
    auto from = text.find("\"properties\"");
    if (from == std::string_view::npos) from = 0;
    // A property's place is where its quoted key first appears from "properties" on. If the text
    // has "zeta" before "alpha", the walk yields alpha, zeta and the sort turns them round. A key
    // not found in that form gets the largest place and goes last.
    auto place = [&](const GraphicProperty& p) {
      const auto at = text.find("\"" + p.key + "\"", from);
      return at == std::string_view::npos ? std::numeric_limits<std::size_t>::max() : at;
    };
    std::stable_sort(info.properties.begin(), info.properties.end(),
                     [&](const auto& a, const auto& b) { return place(a) < place(b); });
  }
  // An action needs a string id or it is skipped; without a string name it is named by its id.
  if (auto a = doc.find("customActions"); a != doc.end() && a->is_array()) {
    for (const auto& item : *a) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      if (id == item.end() || !id->is_string()) continue;
      auto name = item.find("name");
      info.actions.push_back({id->get<std::string>(), name != item.end() && name->is_string()
                                                          ? name->get<std::string>()
                                                          : id->get<std::string>()});
    }
  }
  if (auto o = doc.find("v_varekSwitcherOutMs"); o != doc.end() && o->is_number_unsigned())
    info.out_ms = o->get<std::uint64_t>();
  info.id = text_member(doc, "id");
  if (auto n = doc.find("name"); n != doc.end() && n->is_string())
    info.name = n->get<std::string>();
  else
    info.name = name_from_file(path);
  info.description = text_member(doc, "description");
  if (auto s = doc.find("stepCount"); s != doc.end() && s->is_number_integer()) {
    // The parser stores non-negative integers as unsigned. One above the int64 maximum is left out
    // instead of wrapping to a negative count; a negative one such as -1 takes the other branch
    // and is kept.
    if (s->is_number_unsigned()) {
      const auto v = s->get<std::uint64_t>();
      if (v <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        info.step_count = static_cast<std::int64_t>(v);
    } else {
      info.step_count = s->get<std::int64_t>();
    }
  }
  return info;
}

// Hidden properties are absent, because read_manifest drops them. A graphic without properties
// gives `{}`, not null.
json initial_data(const GraphicInfo& info) {
  json data = json::object();  // a sorted map: keys come out in ascending order
  for (const auto& p : info.properties) data[p.key] = p.default_value;
  return data;
}

}  // namespace qv::sources::ograf
