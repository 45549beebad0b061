/*
 * Holds the JSON tables for keys and composite layers, and for the transform and chroma settings
 * that both of them nest. The two treat an unset chroma differently: a key writes it as null,
 * while a layer leaves it out. Both read a missing chroma as the default.
 */
#include "qv/records/keys.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::json {

// All four fields are required, crop included, wherever a transform appears.
template <>
struct Record<common::Transform> {
  static constexpr std::string_view name = "Transform";
  static constexpr FieldInfo fields[] = {
      field<&common::Transform::x>("x"),
      field<&common::Transform::y>("y"),
      field<&common::Transform::scale>("scale"),
      field<&common::Transform::crop>("crop"),
  };
};

template <>
struct Variant<common::KeyMode> {
  static constexpr std::string_view name = "KeyMode";
  static constexpr VariantInfo variants[] = {
      unit<common::KeyMode::Chroma>("Chroma"),
      unit<common::KeyMode::LumaDark>("LumaDark"),
      unit<common::KeyMode::LumaBright>("LumaBright"),
  };
};

// The mode is left out when it equals the default and filled in again on reading, so changing that
// default would change the meaning of text already saved.
template <>
struct Record<common::ChromaKey> {
  static constexpr std::string_view name = "ChromaKey";
  static constexpr FieldInfo fields[] = {
      field<&common::ChromaKey::color>("color"),
      field<&common::ChromaKey::similarity>("similarity"),
      field<&common::ChromaKey::smoothness>("smoothness"),
      field<&common::ChromaKey::spill>("spill"),
      field<&common::ChromaKey::mode>("mode").defaulted().omit_if_default(),
  };
};

// Only chroma and enabled may be missing, and both are always written.
template <>
struct Record<common::Key> {
  static constexpr std::string_view name = "Key";
  static constexpr FieldInfo fields[] = {
      field<&common::Key::source>("source"),
      field<&common::Key::transform>("transform"),
      field<&common::Key::opacity>("opacity"),
      field<&common::Key::on_air>("on_air"),
      field<&common::Key::mix>("mix"),
      field<&common::Key::fade_frames>("fade_frames"),
      field<&common::Key::chroma>("chroma").defaulted(),  // written as null when absent
      field<&common::Key::enabled>("enabled").defaulted(),
  };
};

// Opacity may be missing here, while a Key requires it.
template <>
struct Record<common::CompositeLayer> {
  static constexpr std::string_view name = "CompositeLayer";
  static constexpr FieldInfo fields[] = {
      field<&common::CompositeLayer::source>("source"),
      field<&common::CompositeLayer::transform>("transform"),
      field<&common::CompositeLayer::opacity>("opacity").defaulted(),
      field<&common::CompositeLayer::chroma>("chroma").defaulted().omit_if_none(),
  };
};

// The codecs come after all the tables, because Key and CompositeLayer depend on those for
// Transform and ChromaKey.
template struct TableCodec<common::Transform>;
template struct TableCodec<common::KeyMode>;
template struct TableCodec<common::ChromaKey>;
template struct TableCodec<common::Key>;
template struct TableCodec<common::CompositeLayer>;

}  // namespace qv::json
