/*
 * Exports scripts as a marked JSON bundle and imports them from a bundle or from a single Lua or
 * Python file. Both directions go through the Bundle record, whose format text tells a scripts
 * file from other JSON of the same shape. import_file() picks the reader by file extension, then
 * gives every script a name that is free; it returns the new scripts and leaves the existing list
 * alone.
 */
#include "qv/records/bundle.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qv/common/json/table_codec.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"

namespace qv::records {

namespace {

bool taken(std::span<const ScriptDef> a, std::span<const ScriptDef> b, std::string_view name) {
  auto has = [&](const ScriptDef& s) { return s.name == name; };
  return std::any_of(a.begin(), a.end(), has) || std::any_of(b.begin(), b.end(), has);
}

}  // namespace

std::expected<std::string, std::string> bundle_text(std::span<const ScriptDef> scripts) {
  Bundle b{std::string(bundle_format), {scripts.begin(), scripts.end()}};
  return json::to_pretty_text(b);
}

std::expected<platform::fs::Saved, std::string> write_bundle(const std::filesystem::path& path,
                                                             std::span<const ScriptDef> scripts) {
  // The text is made before the path is touched, so a failure here leaves a file already there
  // unchanged.
  auto text = bundle_text(scripts);
  if (!text) return std::unexpected(std::move(text.error()));
  return platform::fs::write_atomic(path, *text);
}

std::expected<std::vector<ScriptDef>, std::string> read_bundle(std::string_view text) {
  auto b = json::from_text<Bundle>(text);
  if (!b) return std::unexpected(fmt::format("not a scripts file ({})", b.error().text()));
  // Checked after parsing, so text that does not fit the record is reported as no scripts file,
  // and only a well-formed bundle with another mark gets this message.
  if (b->format != bundle_format)
    return std::unexpected(fmt::format("a scripts file of another kind ({})", b->format));
  return std::move(b->scripts);
}

std::expected<std::vector<ScriptDef>, std::string> import_file(
    const std::filesystem::path& file_name, std::string_view bytes,
    std::span<const ScriptDef> existing) {
  // Lower case lets "Intro.LUA" match "lua". The extension includes its dot, which is removed
  // below; a file named just ".lua" has no extension and is refused.
  std::string ext = common::ascii_lower(file_name.extension().native());
  if (!ext.empty()) ext.erase(0, 1);
  std::vector<ScriptDef> scripts;
  if (ext == "lua" || ext == "py") {
    // A source file holds only code, so the script keeps the defaults for the rest: enabled, with
    // no triggers.
    ScriptDef s;
    s.lang = ext == "lua" ? Lang::Lua : Lang::Python;
    s.source = std::string(bytes);
    s.name = file_name.stem().native();
    if (s.name.empty()) s.name = "Script";
    scripts.push_back(std::move(s));
  } else if (ext == "json" || ext == "qvscripts") {
    auto read = read_bundle(bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    scripts = std::move(*read);
  } else {
    return std::unexpected(std::string("not a .lua, .py or .qvscripts file"));
  }

  // Later scripts see the names the earlier ones took.
  std::vector<ScriptDef> added;
  added.reserve(scripts.size());
  for (ScriptDef& s : scripts) {
    std::string base(common::trim(s.name));
    if (base.empty()) base = "Script";
    std::string name = base;
    // Numbering starts at 2 and takes the first free name: with "Intro" and "Intro 2" present,
    // another "Intro" becomes "Intro 3". Names are compared exactly, so "intro" does not clash
    // with "Intro".
    for (std::uint64_t n = 2; taken(existing, added, name); ++n)
      name = fmt::format("{} {}", base, n);
    s.name = std::move(name);
    added.push_back(std::move(s));
  }
  return added;
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Record<records::Bundle> {
  using B = records::Bundle;
  static constexpr std::string_view name = "Bundle";
  static constexpr FieldInfo fields[] = {
      field<&B::format>("format"),
      field<&B::scripts>("scripts"),
  };
};

template struct TableCodec<records::Bundle>;

}  // namespace qv::json
