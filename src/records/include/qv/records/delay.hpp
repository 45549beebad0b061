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

template <>
struct Variant<records::CoverKind> {
  static constexpr std::string_view name = "CoverKind";
  static constexpr VariantInfo variants[] = {
      unit<records::CoverKind::Silent>("Silent"),
      unit<records::CoverKind::Audio>("Audio"),
      unit<records::CoverKind::Clip>("Clip"),
  };
};

template <>
struct Record<records::SavedDelay> {
  using D = records::SavedDelay;
  static constexpr std::string_view name = "SavedDelay";
  static constexpr FieldInfo fields[] = {
      field<&D::enabled>("enabled"),
      field<&D::seconds>("seconds"),
      field<&D::cover>("cover"),
      field<&D::cover_input>("cover_input").defaulted().omit_if_none(),
      field<&D::dumps>("dumps"),
      field<&D::dump_all>("dump_all"),
  };
};

}  // namespace qv::json
