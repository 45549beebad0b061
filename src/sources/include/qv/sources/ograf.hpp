#pragma once
// OGraf graphics: a folder with a "*.ograf.json" manifest and the module it names. Reading and
// checking the manifest, the editable properties with their defaults and the custom actions.
// Pure reads of files and texts; any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::sources::ograf {

struct PropertyKind {
  struct Text {};
  struct Number {};
  struct Boolean {};
  struct Enum {
    std::vector<std::string> values;
  };
  struct Other {};
  std::variant<Text, Number, Boolean, Enum, Other> value = Other{};
};

struct GraphicProperty {
  std::string key;
  std::string title;
  PropertyKind kind;
  nlohmann::json default_value;
};

struct CustomAction {
  std::string id;
  std::string name;
  bool operator==(const CustomAction&) const = default;
};

struct GraphicInfo {
  std::optional<std::uint64_t> out_ms;
  std::filesystem::path path;
  std::string id;
  std::string name;
  std::string description;
  std::string main;
  std::vector<GraphicProperty> properties;
  std::vector<CustomAction> actions;
  std::int64_t step_count = 1;
};

// A folder (its first manifest by path) or a manifest file.
std::expected<GraphicInfo, std::string> check_graphic(const std::filesystem::path& path);
std::expected<GraphicInfo, std::string> read_manifest(std::string_view text,
                                                      const std::filesystem::path& path);
// Each property's key and default, keys in ascending order.
nlohmann::json initial_data(const GraphicInfo& info);
// The folder's entries whose name ends with ".ograf.json" (exact case).
std::vector<std::filesystem::path> manifest_files(const std::filesystem::path& folder);

}  // namespace qv::sources::ograf
