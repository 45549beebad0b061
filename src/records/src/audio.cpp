/*
 * Defines the saved JSON form of the mixer's sends, buses, monitor choice and master settings.
 * SendsCodec is written by hand because a saved list may differ in length from the fixed array;
 * the other types are described by constant tables, which the TableCodec instantiations at the end
 * turn into readers and writers. The strings in those tables are the file's own names, so changing
 * one changes the format, while renaming a C++ member does not.
 */
#include "qv/records/audio.hpp"

#include <variant>

#include "qv/common/json/table_codec.hpp"

namespace qv::records {

// Fills a zeroed local array and copies it to v only after the whole list has been read, so a
// failed read leaves v as it was. For example, [0.5, 0.25] gives those two values followed by
// zeros.
json::Status SendsCodec::read(json::Source& s, Sends& v) {
  Sends out{};
  json::SeqSpec spec{"a sequence",
                     0,
                     SIZE_MAX,
                     {},
                     [](void* ctx, json::Source& src, std::size_t i) -> json::Status {
                       // Numbers past the last bus are still read before being dropped: the source
                       // has to move past them, and one that is not a number still fails the list.
                       double x = 0;
                       if (auto st = src.read_float(true, x); !st) return st;
                       if (i < max_buses) (*static_cast<Sends*>(ctx))[i] = static_cast<float>(x);
                       return {};
                     }};
  if (auto st = s.read_seq(spec, &out); !st) return st;
  v = out;
  return {};
}

json::WriteStatus SendsCodec::write(json::Writer& w, const Sends& v) {
  return json::Codec<Sends>::write(w, v);
}

}  // namespace qv::records

namespace qv::json {

template <>
struct Record<common::bus_kind::MixMinus> {
  using M = common::bus_kind::MixMinus;
  static constexpr std::string_view name = "BusKind::MixMinus";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&M::exclude>("exclude"),
      field<&M::include>("include").defaulted().omit_if_empty(),
  };
};

template <>
struct Variant<common::BusKind> {
  static constexpr std::string_view name = "BusKind";
  static constexpr VariantInfo variants[] = {
      unit<common::BusKind, common::bus_kind::Sends>("Sends"),
      with_fields<common::BusKind, common::bus_kind::MixMinus>("MixMinus"),
  };
};

template <>
struct Record<common::BusDef> {
  using B = common::BusDef;
  static constexpr std::string_view name = "BusDef";
  static constexpr FieldInfo fields[] = {
      field<&B::name>("name"),
      field<&B::kind>("kind"),
      field<&B::gain_db>("gain_db").defaulted(),
      field<&B::mute>("mute").defaulted(),
  };
};

template <>
struct Variant<common::MixBus> {
  static constexpr std::string_view name = "MixBus";
  // Master carries no data, whereas Aux and Mix each wrap a single member, its number or its id.
  static constexpr VariantInfo variants[] = {
      unit<common::MixBus, common::mix_bus::Master>("Master"),
      newtype<common::MixBus, &common::mix_bus::Aux::number>("Aux"),
      newtype<common::MixBus, &common::mix_bus::Mix::id>("Mix"),
  };
};

template <>
struct Record<records::SavedAudio> {
  using A = records::SavedAudio;
  static constexpr std::string_view name = "SavedAudio";
  // aux_db is the older list of levels, from which buses_from_saved() takes the levels of the
  // default pair.
  static constexpr FieldInfo fields[] = {
      field<&A::master_db>("master_db"),
      field<&A::aux_db>("aux_db").defaulted().omit_if_empty(),
      field<&A::buses>("buses").defaulted().omit_if_empty(),
      field<&A::monitor>("monitor"),
      field<&A::monitor_db>("monitor_db"),
      field<&A::monitor_mute>("monitor_mute"),
      field<&A::master_dsp>("master_dsp").defaulted(),
  };
};

template struct TableCodec<common::BusKind>;
template struct TableCodec<common::BusDef>;
template struct TableCodec<common::MixBus>;
template struct TableCodec<records::SavedAudio>;

}  // namespace qv::json
