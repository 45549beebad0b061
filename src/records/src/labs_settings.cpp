/*
 * Gives the JSON form of several settings records and their enums, plus one mapping from replay
 * quality to a number. Each Record table pairs a member pointer with its stored key, and each
 * Variant table pairs an enumerator with its stored name. The instantiations at the end turn these
 * tables into codecs. The quoted strings are the saved form, so a C++ member can be renamed freely
 * while its string has to stay.
 */
#include "qv/records/labs_settings.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::records {

// Only High yields 99. Standard, and any value outside the two enumerators, falls to 66.
int vmx_profile(ReplayQuality quality) { return quality == ReplayQuality::High ? 99 : 66; }

}  // namespace qv::records

namespace qv::json {

// All four switches are defaulted, so saved settings that lack one of them can still be read. A
// switch added later needs the same mark to keep that true.
template <>
struct Record<records::Labs> {
  using L = records::Labs;
  static constexpr std::string_view name = "Labs";
  static constexpr FieldInfo fields[] = {
      field<&L::aligned_timing>("aligned_timing").defaulted(),
      field<&L::st2110>("st2110").defaulted(),
      field<&L::virtual_sets>("virtual_sets").defaulted(),
      field<&L::prompter>("prompter").defaulted(),
  };
};

template <>
struct Record<records::NmosSettings> {
  using N = records::NmosSettings;
  static constexpr std::string_view name = "NmosSettings";
  static constexpr FieldInfo fields[] = {
      field<&N::enabled>("enabled").defaulted(),     field<&N::port>("port").defaulted(),
      field<&N::registry>("registry").defaulted(),   field<&N::receivers>("receivers").defaulted(),
      field<&N::interface>("interface").defaulted(), field<&N::node_id>("node_id").defaulted(),
      field<&N::listen>("listen").defaulted(),
  };
};

// None of these members is defaulted, unlike in the other records here: a window place is read
// whole or refused.
template <>
struct Record<records::WindowPlace> {
  using W = records::WindowPlace;
  static constexpr std::string_view name = "WindowPlace";
  static constexpr FieldInfo fields[] = {
      field<&W::maximised>("maximised"),
      field<&W::width>("width"),
      field<&W::height>("height"),
      field<&W::position>("position"),
  };
};

template <>
struct Variant<records::ReplayCodec> {
  static constexpr std::string_view name = "ReplayCodec";
  static constexpr VariantInfo variants[] = {
      unit<records::ReplayCodec::Vmx>("Vmx"),
      unit<records::ReplayCodec::H264>("H264"),
  };
};

template <>
struct Variant<records::ReplayQuality> {
  static constexpr std::string_view name = "ReplayQuality";
  static constexpr VariantInfo variants[] = {
      unit<records::ReplayQuality::Standard>("Standard"),
      unit<records::ReplayQuality::High>("High"),
  };
};

template <>
struct Record<records::ReplaySettings> {
  using R = records::ReplaySettings;
  static constexpr std::string_view name = "ReplaySettings";
  static constexpr FieldInfo fields[] = {
      field<&R::dir>("dir").defaulted(),
      field<&R::buffer_minutes>("buffer_minutes").defaulted(),
      field<&R::codec>("codec").defaulted(),
      field<&R::quality>("quality").defaulted(),
  };
};

// Explicit instantiation builds the codec members in this unit, the one place where the tables are
// visible. It has to follow the specialisations it uses, and a type without its line here would
// have no codec to link against.
template struct TableCodec<records::Labs>;
template struct TableCodec<records::NmosSettings>;
template struct TableCodec<records::WindowPlace>;
template struct TableCodec<records::ReplayCodec>;
template struct TableCodec<records::ReplayQuality>;
template struct TableCodec<records::ReplaySettings>;

}  // namespace qv::json
