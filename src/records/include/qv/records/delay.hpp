#pragma once
// The profanity delay's saved settings: its length, what covers a dump and the DUMP buttons.

#include <cstdint>
#include <optional>
#include <vector>

#include "qv/common/json/codec.hpp"

namespace qv::records {

enum class CoverKind { Silent, Audio, Clip };

struct SavedDelay {
  bool enabled = false;
  std::uint32_t seconds = 7;
  CoverKind cover = CoverKind::Silent;
  std::optional<std::uint64_t> cover_input;  // position in the production's inputs
  std::vector<double> dumps{3.0, 6.0};
  bool dump_all = true;

  // The settings a new production starts with; a delay equal to them is not saved.
  static SavedDelay defaults() { return SavedDelay{}; }
  bool is_default() const { return *this == SavedDelay{}; }

  friend bool operator==(const SavedDelay&, const SavedDelay&) = default;
};

}  // namespace qv::records

namespace qv::json {

QV_JSON_TABLE_CODEC(records::CoverKind);
QV_JSON_TABLE_CODEC(records::SavedDelay);

}  // namespace qv::json
