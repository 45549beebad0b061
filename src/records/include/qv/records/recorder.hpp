#pragma once
// What REC ALL records: the programme and the chosen inputs, each into its own file, at one bit
// rate and codec, in a new folder named after the production.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/records/output.hpp"

namespace qv::records {

struct RecorderSettings {
  std::optional<std::filesystem::path> folder;  // none: the default recordings folder
  bool all_inputs = true;
  std::vector<std::string> inputs;  // input names, when not all_inputs
  bool programme = true;
  std::uint32_t kbps = 25000;
  Codec codec = Codec::H264;

  // Every setting at its default: the snapshot then saves no recorder.
  bool is_default() const { return *this == RecorderSettings{}; }

  friend bool operator==(const RecorderSettings&, const RecorderSettings&) = default;
};

// The production's name made safe as one folder name: path separators, characters that common
// file systems refuse and control characters become "_", leading and trailing spaces and dots
// go, and a name left empty (or one that only climbs, like "..") becomes "Recording". A crafted
// name can then never place a recording outside the chosen folder.
std::string safe_folder_name(std::string_view production_name);

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::RecorderSettings);
}  // namespace qv::json
