/*
 * Tells the JSON codecs how the channel strip is laid out: the EQ bands, gate, compressor and
 * limiter, the chain that holds them, the strip itself and the audio behaviour. A table pairs a
 * member with its key, and TableCodec uses the same table for reading and writing, so the two
 * directions cannot drift apart. Table order matters too, since it sets the order of keys in the
 * text and of elements in the array form. Renaming a key or variant here changes what existing
 * production files mean.
 */
#include "qv/records/strip.hpp"

#include "qv/common/json/table_codec.hpp"

namespace qv::json {

template <>
struct Variant<common::BandKind> {
  static constexpr std::string_view name = "BandKind";
  static constexpr VariantInfo variants[] = {
      unit<common::BandKind::Peak>("Peak"),
      unit<common::BandKind::LowShelf>("LowShelf"),
      unit<common::BandKind::HighShelf>("HighShelf"),
  };
};

template <>
struct Record<common::EqBand> {
  static constexpr std::string_view name = "EqBand";
  // No member is defaulted, so a band that lacks `q`, for example, is refused with a missing field
  // error.
  static constexpr FieldInfo fields[] = {
      field<&common::EqBand::on>("on"),     field<&common::EqBand::kind>("kind"),
      field<&common::EqBand::freq>("freq"), field<&common::EqBand::gain_db>("gain_db"),
      field<&common::EqBand::q>("q"),
  };
};

template <>
struct Record<common::Gate> {
  static constexpr std::string_view name = "Gate";
  static constexpr FieldInfo fields[] = {
      field<&common::Gate::on>("on"),
      field<&common::Gate::threshold_db>("threshold_db"),
      field<&common::Gate::range_db>("range_db"),
      field<&common::Gate::attack_ms>("attack_ms"),
      field<&common::Gate::hold_ms>("hold_ms"),
      field<&common::Gate::release_ms>("release_ms"),
  };
};

template <>
struct Record<common::Compressor> {
  static constexpr std::string_view name = "Compressor";
  static constexpr FieldInfo fields[] = {
      field<&common::Compressor::on>("on"),
      field<&common::Compressor::threshold_db>("threshold_db"),
      field<&common::Compressor::ratio>("ratio"),
      field<&common::Compressor::attack_ms>("attack_ms"),
      field<&common::Compressor::release_ms>("release_ms"),
      field<&common::Compressor::knee_db>("knee_db"),
      field<&common::Compressor::makeup_db>("makeup_db"),
  };
};

template <>
struct Record<common::Limiter> {
  static constexpr std::string_view name = "Limiter";
  static constexpr FieldInfo fields[] = {
      field<&common::Limiter::on>("on"),
      field<&common::Limiter::ceiling_db>("ceiling_db"),
      field<&common::Limiter::release_ms>("release_ms"),
  };
};

// Each missing member takes the default chain's; a stage that is given must be complete.
template <>
struct Record<common::Dsp> {
  static constexpr std::string_view name = "Dsp";
  static constexpr FieldInfo fields[] = {
      field<&common::Dsp::hpf>("hpf").defaulted(),
      field<&common::Dsp::lpf>("lpf").defaulted(),
      field<&common::Dsp::eq>("eq").defaulted(),
      field<&common::Dsp::gate>("gate").defaulted(),
      field<&common::Dsp::comp>("comp").defaulted(),
      field<&common::Dsp::limiter>("limiter").defaulted(),
  };
};

template <>
struct Record<records::StripSettings> {
  using S = records::StripSettings;
  static constexpr std::string_view name = "StripSettings";
  // The first six members are required, while `master`, `dsp` and `mic` may be missing. SendsCodec
  // fits a list of another length to the fixed array, and `mic` is written only when true, so an
  // unmarked strip has no such key in its text.
  static constexpr FieldInfo fields[] = {
      field<&S::gain_db>("gain_db"),
      field<&S::mute>("mute"),
      field<&S::pan>("pan"),
      field<&S::follow_video>("follow_video"),
      field<&S::delay_ms>("delay_ms"),
      field<&S::sends, records::SendsCodec>("sends"),
      field<&S::master>("master").defaulted(),
      field<&S::dsp>("dsp").defaulted(),
      field<&S::mic>("mic").defaulted().omit_if_false(),
  };
};

template <>
struct Record<records::AudioBehaviour> {
  using A = records::AudioBehaviour;
  static constexpr std::string_view name = "AudioBehaviour";
  // With both members defaulted, `[false]` reads as `follow_video` false and `ftb_audio` at its
  // default of true.
  static constexpr FieldInfo fields[] = {
      field<&A::follow_video>("follow_video").defaulted(),
      field<&A::ftb_audio>("ftb_audio").defaulted(),
  };
};

// The tables are specialisations that sit in this source, so the codecs are instantiated here and
// below them; a specialisation has to be declared before the first use that would instantiate it.
template struct TableCodec<common::BandKind>;
template struct TableCodec<common::EqBand>;
template struct TableCodec<common::Gate>;
template struct TableCodec<common::Compressor>;
template struct TableCodec<common::Limiter>;
template struct TableCodec<common::Dsp>;
template struct TableCodec<records::StripSettings>;
template struct TableCodec<records::AudioBehaviour>;

}  // namespace qv::json
