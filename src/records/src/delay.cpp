/*
 * Holds the JSON tables for the saved delay settings and the kind of cover they refer to, and
 * instantiates their codecs.
 */
#include "qv/records/delay.hpp"

#include "qv/common/json/table_codec.hpp"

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

// Only cover_input may be missing, and it is left out when unset; a saved delay that lacks one of
// the other fields fails to parse.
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

template struct TableCodec<records::CoverKind>;
template struct TableCodec<records::SavedDelay>;

}  // namespace qv::json
