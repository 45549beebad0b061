#pragma once
// The script bundle file (*.qvscripts): scripts carried between productions and machines, and the
// import of a picked file (a bundle, or one .lua or .py script) into a production's scripts.
//
// Pure functions, any thread; write_bundle blocks on file I/O.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/platform/fs.hpp"
#include "qv/records/script.hpp"

namespace qv::records {

inline constexpr std::string_view bundle_format = "varek-switcher-scripts/1";

struct Bundle {
  std::string format;
  std::vector<ScriptDef> scripts;

  friend bool operator==(const Bundle&, const Bundle&) = default;
};

// The indented text of a bundle of these scripts, in order.
std::expected<std::string, std::string> bundle_text(std::span<const ScriptDef> scripts);

// Writes the bundle atomically; the target is unchanged on failure. A write whose folder could
// not be flushed afterwards is a save whose durability is not confirmed (platform::fs::Saved).
std::expected<platform::fs::Saved, std::string> write_bundle(const std::filesystem::path& path,
                                                             std::span<const ScriptDef> scripts);

// The scripts of a bundle's text: "not a scripts file (<error>)" when it does not read, "a
// scripts file of another kind (<format>)" when its format is not this one exactly.
std::expected<std::vector<ScriptDef>, std::string> read_bundle(std::string_view text);

// The scripts a picked file adds to `existing`, named so that none replaces another: "Intro"
// arrives as "Intro 2" when "Intro" is taken. The extension decides, without regard to case:
// .lua and .py give one script of the whole file, .json and .qvscripts a bundle; any other is
// refused with "not a .lua, .py or .qvscripts file".
std::expected<std::vector<ScriptDef>, std::string> import_file(
    const std::filesystem::path& file_name, std::string_view bytes,
    std::span<const ScriptDef> existing);

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::Bundle);
}  // namespace qv::json
