/*
 * Describes a virtual set, its named shots and the camera of a shot to the JSON codecs, one table
 * nested in the next. The members of the camera and the shot are required, while the set's
 * `current` is defaulted and may be missing.
 */
#include "qv/records/virtual_set.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::json {

template <>
struct Record<common::Camera> {
  static constexpr std::string_view name = "Camera";
  static constexpr FieldInfo fields[] = {
      field<&common::Camera::x>("x"),
      field<&common::Camera::y>("y"),
      field<&common::Camera::zoom>("zoom"),
  };
};

template <>
struct Record<records::Shot> {
  static constexpr std::string_view name = "Shot";
  static constexpr FieldInfo fields[] = {
      field<&records::Shot::name>("name"),
      field<&records::Shot::camera>("camera"),
  };
};

template <>
struct Record<records::VirtualSet> {
  static constexpr std::string_view name = "VirtualSet";
  static constexpr FieldInfo fields[] = {
      field<&records::VirtualSet::shots>("shots"),
      field<&records::VirtualSet::move_frames>("move_frames"),
      field<&records::VirtualSet::current, OptionalUsizeCodec>("current").defaulted(),
  };
};

// The instantiations follow the tables, since the codec has to see a type's table when it is
// instantiated.
template struct TableCodec<common::Camera>;
template struct TableCodec<records::Shot>;
template struct TableCodec<records::VirtualSet>;

}  // namespace qv::json
