#pragma once
// The production's audio mixer as saved (master, buses, monitor), the bus records and the choice
// of one mix, with their JSON tables.
//
// In a production file every input reference is a position in the file's `inputs` list: the
// mix-minus lists of a bus and, for a monitor on a sub-mix, the `Mix` number. The running mixer
// holds input ids instead; qv/records/refs.hpp turns one into the other.
//
// Plain values; the functions are pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv/common/audio_command.hpp"
#include "qv/common/dsp.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/records/strip.hpp"

namespace qv::records {

struct SavedAudio {
  float master_db = 0.0f;
  std::vector<float> aux_db;  // older bus levels, read when `buses` is empty
  std::vector<common::BusDef> buses;
  common::MixBus monitor = common::mix_bus::Master{};
  float monitor_db = 0.0f;
  bool monitor_mute = false;
  common::Dsp master_dsp;

  friend bool operator==(const SavedAudio&, const SavedAudio&) = default;
};

// The made-input table of an opened production: for each position of its `inputs` list, the id
// of the input made from it, or none when making it failed.
using MadeInputs = std::span<const std::optional<std::uint64_t>>;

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

}  // namespace qv::json
