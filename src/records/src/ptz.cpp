/*
 * Gives the camera-control settings, their presets and the choice of protocol a JSON form through
 * compile-time tables, each pairing a member or enumerator with the text that stands for it.
 * TableCodec is instantiated from these tables at the end, and saved_name reads the protocol table
 * directly.
 */
#include "qv/records/ptz.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::json {

template <>
struct Variant<records::Protocol> {
  static constexpr std::string_view name = "Protocol";
  static constexpr VariantInfo variants[] = {
      unit<records::Protocol::ViscaUdp>("ViscaUdp"),
      unit<records::Protocol::ViscaTcp>("ViscaTcp"),
      unit<records::Protocol::ViscaRawUdp>("ViscaRawUdp"),
      unit<records::Protocol::Onvif>("Onvif"),
      unit<records::Protocol::Ndi>("Ndi"),
  };
};

template <>
struct Record<records::Preset> {
  static constexpr std::string_view name = "Preset";
  static constexpr FieldInfo fields[] = {
      field<&records::Preset::slot>("slot"),
      field<&records::Preset::name>("name"),
  };
};

template <>
struct Record<records::PtzConfig> {
  using P = records::PtzConfig;
  static constexpr std::string_view name = "PtzConfig";
  static constexpr FieldInfo fields[] = {
      field<&P::protocol>("protocol").defaulted(),
      field<&P::host>("host").defaulted(),
      field<&P::port>("port").defaulted(),
      field<&P::address>("address").defaulted(),
      field<&P::user>("user").defaulted(),
      field<&P::password>("password").defaulted(),
      field<&P::invert_pan>("invert_pan").defaulted(),
      field<&P::invert_tilt>("invert_tilt").defaulted(),
      field<&P::max_speed>("max_speed").defaulted(),
      field<&P::presets>("presets").defaulted(),
  };
};

template struct TableCodec<records::Protocol>;
template struct TableCodec<records::Preset>;
template struct TableCodec<records::PtzConfig>;

}  // namespace qv::json

namespace qv::records {

// Uses the enumerator's integer value as the row number, so the rows of the Protocol table must
// follow the enumerators' values from 0 upwards: value 2 gives the name in the third row. The
// index is not checked, so p must be one of the listed enumerators.
std::string_view saved_name(Protocol p) {
  return json::detail::variant_table<Protocol>()->variants[static_cast<int>(p)].name;
}

}  // namespace qv::records
