/*
 * Plain value types come first, then the tables that tell the JSON codecs how to read and write
 * them. A table names members by pointer and gives their JSON keys, and the codec templates find
 * it through its Record or Variant specialisation. Two hand-written codecs sit between the tables,
 * because they use the ones above them and are named by the ones below. Keep that order when
 * adding types: a specialisation must be declared before anything instantiates it. The defaulted
 * comparisons let a record be checked for equality after a round trip.
 */
#pragma once
// Small records in the shape of the switcher-state and output records, with their tables: enough
// members of every kind (required, defaulted, optional, omitted on writing; plain enums, variants
// with a value and with fields, an untagged type, a fixed list, a pair, a path, a free value) to
// exercise the JSON layer in its tests and benchmarks.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/common/json/codec.hpp"

namespace qv::json_test {

// What a bus shows.
namespace bus {
// Has no members, so two of them compare equal; in a BusSource the choice of alternative is all it
// says.
struct Black {
  friend bool operator==(const Black&, const Black&) = default;
};
struct Bars {
  friend bool operator==(const Bars&, const Bars&) = default;
};
struct Input {
  std::uint64_t input = 0;
  friend bool operator==(const Input&, const Input&) = default;
};
}  // namespace bus
using BusSource = std::variant<bus::Black, bus::Bars, bus::Input>;

// The constants are repeated by name in the Variant<WipePattern> table below, so a new one needs
// an entry there.
enum class WipePattern { Horizontal, Vertical, Diagonal, Circle, Box };

namespace kind {
struct Mix {
  friend bool operator==(const Mix&, const Mix&) = default;
};
struct Dip {
  // Value-initialised, so a default Dip has three zeros rather than indeterminate floats.
  std::array<float, 3> color{};
  friend bool operator==(const Dip&, const Dip&) = default;
};
struct Wipe {
  WipePattern pattern = WipePattern::Horizontal;
  float softness = 0;
  bool reverse = false;
  friend bool operator==(const Wipe&, const Wipe&) = default;
};
struct Stinger {
  std::uint64_t input = 0;
  std::uint32_t cut = 0;
  friend bool operator==(const Stinger&, const Stinger&) = default;
};
struct Merge {
  friend bool operator==(const Merge&, const Merge&) = default;
};
}  // namespace kind
using TransitionKind = std::variant<kind::Mix, kind::Dip, kind::Wipe, kind::Stinger, kind::Merge>;

// A default Transition is a Mix over 25 frames, since a std::variant starts out as its first
// alternative. Reordering TransitionKind would change that.
struct Transition {
  TransitionKind kind;
  std::uint32_t frames = 25;
  friend bool operator==(const Transition&, const Transition&) = default;
};

// By default a super shows Black at full opacity and is off air. SupersCodec fills missing slots
// with this value, so a change to these initialisers also changes what a short list reads as.
struct Super {
  BusSource source;
  float opacity = 1;
  bool on_air = false;
  std::uint32_t fade_frames = 25;
  friend bool operator==(const Super&, const Super&) = default;
};

struct SwitcherState {
  BusSource program;
  BusSource preview;
  Transition transition;
  float position = 0;
  bool auto_running = false;
  // The size is fixed in memory but not in the text that is read: SupersCodec adapts lists of
  // other lengths.
  std::array<Super, 10> supers{};
  bool ftb_on = false;
  float ftb = 0;
  std::uint32_t ftb_frames = 25;
  friend bool operator==(const SwitcherState&, const SwitcherState&) = default;
};

enum class CoverKind { Black, Slate, Input };

struct SavedDelay {
  bool enabled = false;
  double seconds = 0;
  CoverKind cover = CoverKind::Black;
  // Separate from the cover kind, which is a plain enum and so cannot carry the number itself.
  std::optional<std::uint64_t> cover_input;
  std::uint32_t dumps = 0;
  bool dump_all = false;
  friend bool operator==(const SavedDelay&, const SavedDelay&) = default;
};

// Where an output takes its picture: read untagged, the older form a bare "Multiview".
namespace src {
struct Program {
  friend bool operator==(const Program&, const Program&) = default;
};
struct Preview {
  friend bool operator==(const Preview&, const Preview&) = default;
};
// Carries a number in the current form; a bare "Multiview" is read as number 0 by
// OutputSourceCodec.
struct Multiview {
  std::uint32_t number = 0;
  friend bool operator==(const Multiview&, const Multiview&) = default;
};
struct Input {
  std::uint64_t id = 0;
  friend bool operator==(const Input&, const Input&) = default;
};
// Exists for reading alone: it is turned into Multiview before it reaches an OutputConfig, so it
// needs no comparison.
struct OldMultiview {};
}  // namespace src
using OutputSource = std::variant<src::Program, src::Preview, src::Multiview, src::Input>;
using OldOutputSource = std::variant<src::OldMultiview>;

struct OutputConfig {
  std::string name;
  OutputSource source;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  // The value for a config built in code. A record read without "kbps" gets 4500 from its table
  // instead, so the tests can tell the two sources of a default apart.
  std::uint32_t kbps = 6000;
  std::optional<std::filesystem::path> folder;
  std::vector<std::string> tags;
  std::optional<float> gain;
  friend bool operator==(const OutputConfig&, const OutputConfig&) = default;
};

// A control-surface control: a variant with fields, which text files may give in array form.
namespace control {
// The members are plain bytes, and nothing in this type limits them to a narrower range than 0 to
// 255.
struct Note {
  std::string device;
  std::uint8_t channel = 0;
  std::uint8_t note = 0;
  friend bool operator==(const Note&, const Note&) = default;
};
struct Key {
  std::string name;
  friend bool operator==(const Key&, const Key&) = default;
};
}  // namespace control
using Control = std::variant<control::Note, control::Key>;

struct Binding {
  Control control;
  std::string action;
  std::string label;
  std::int32_t offset = 0;
  std::uint64_t count = 0;
  // Holds JSON of no fixed shape, so a binding can carry data this record knows nothing about.
  json::Value data;
  friend bool operator==(const Binding&, const Binding&) = default;
};

}  // namespace qv::json_test

namespace qv::json {

using namespace qv::json_test;

// Black and Bars are bare names, while Input has its number as the value itself, through the
// pointer to its one member, rather than as an object with an "input" key. A new alternative of
// BusSource needs an entry here.
template <>
struct Variant<BusSource> {
  static constexpr std::string_view name = "BusSource";
  static constexpr VariantInfo variants[] = {
      unit<BusSource, bus::Black>("Black"),
      unit<BusSource, bus::Bars>("Bars"),
      newtype<BusSource, &bus::Input::input>("Input"),
  };
};

template <>
struct Variant<WipePattern> {
  static constexpr std::string_view name = "WipePattern";
  static constexpr VariantInfo variants[] = {
      unit<WipePattern::Horizontal>("Horizontal"),
      unit<WipePattern::Vertical>("Vertical"),
      unit<WipePattern::Diagonal>("Diagonal"),
      unit<WipePattern::Circle>("Circle"),
      unit<WipePattern::Box>("Box"),
  };
};

// struct_variant marks this as the fields of one alternative of TransitionKind, not a record of
// its own, and the name is qualified to match. Wipe and Stinger below are set up alike.
template <>
struct Record<kind::Dip> {
  static constexpr std::string_view name = "TransitionKind::Dip";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&kind::Dip::color>("color")};
};
template <>
struct Record<kind::Wipe> {
  static constexpr std::string_view name = "TransitionKind::Wipe";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&kind::Wipe::pattern>("pattern"),
      field<&kind::Wipe::softness>("softness"),
      field<&kind::Wipe::reverse>("reverse"),
  };
};
template <>
struct Record<kind::Stinger> {
  static constexpr std::string_view name = "TransitionKind::Stinger";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&kind::Stinger::input>("input"),
      field<&kind::Stinger::cut>("cut"),
  };
};

// The with_fields entries take their members from the Record tables above, which is why those come
// first. Mix and Merge have no members and need no such table.
template <>
struct Variant<TransitionKind> {
  static constexpr std::string_view name = "TransitionKind";
  static constexpr VariantInfo variants[] = {
      unit<TransitionKind, kind::Mix>("Mix"),
      with_fields<TransitionKind, kind::Dip>("Dip"),
      with_fields<TransitionKind, kind::Wipe>("Wipe"),
      with_fields<TransitionKind, kind::Stinger>("Stinger"),
      unit<TransitionKind, kind::Merge>("Merge"),
  };
};

template <>
struct Record<Transition> {
  static constexpr std::string_view name = "Transition";
  static constexpr FieldInfo fields[] = {
      field<&Transition::kind>("kind"),
      field<&Transition::frames>("frames"),
  };
};

// fade_frames may be absent from the text; the other members have no such allowance.
template <>
struct Record<Super> {
  // The name differs from the C++ type's, so code or messages that use the table's name say "Key",
  // not "Super".
  static constexpr std::string_view name = "Key";
  static constexpr FieldInfo fields[] = {
      field<&Super::source>("source"),
      field<&Super::opacity>("opacity"),
      field<&Super::on_air>("on_air"),
      field<&Super::fade_frames>("fade_frames").defaulted(),
  };
};

}  // namespace qv::json

namespace qv::json_test {
// Reads any number of supers: the first ten are used, missing slots take the default super.
struct SupersCodec {
  // Goes through a vector because the list may be shorter or longer than the array. With 3 supers
  // read, slots 0 to 2 take them and 3 to 9 become Super{}; with 12, the last two are parsed and
  // then dropped. An entry that does not read fails the whole list, even one past the tenth, and
  // leaves the array as it was.
  static json::Status read(json::Source& s, std::array<Super, 10>& out) {
    std::vector<Super> all;
    if (auto st = json::Codec<std::vector<Super>>::read(s, all); !st) return st;
    // Writes every slot, so nothing from an earlier value of the array survives a short list.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < all.size() ? all[i] : Super{};
    return {};
  }
  // Writes the full array, so a state read from a shorter list is written back with ten supers.
  static json::WriteStatus write(json::Writer& w, const std::array<Super, 10>& v) {
    return json::Codec<std::array<Super, 10>>::write(w, v);
  }
};

}  // namespace qv::json_test

namespace qv::json {

// The supers go through SupersCodec instead of the array's own codec, which is what lets a list of
// another length be read. ftb_frames is the one member marked as defaulted.
template <>
struct Record<SwitcherState> {
  static constexpr std::string_view name = "SwitcherState";
  static constexpr FieldInfo fields[] = {
      field<&SwitcherState::program>("program"),
      field<&SwitcherState::preview>("preview"),
      field<&SwitcherState::transition>("transition"),
      field<&SwitcherState::position>("position"),
      field<&SwitcherState::auto_running>("auto_running"),
      field<&SwitcherState::supers, SupersCodec>("supers"),
      field<&SwitcherState::ftb_on>("ftb_on"),
      field<&SwitcherState::ftb>("ftb"),
      field<&SwitcherState::ftb_frames>("ftb_frames").defaulted(),
  };
};

template <>
struct Variant<CoverKind> {
  static constexpr std::string_view name = "CoverKind";
  static constexpr VariantInfo variants[] = {
      unit<CoverKind::Black>("Black"),
      unit<CoverKind::Slate>("Slate"),
      unit<CoverKind::Input>("Input"),
  };
};

// cover_input is both optional and defaulted, so a record without the key can be read.
template <>
struct Record<SavedDelay> {
  static constexpr std::string_view name = "SavedDelay";
  static constexpr FieldInfo fields[] = {
      field<&SavedDelay::enabled>("enabled"),
      field<&SavedDelay::seconds>("seconds"),
      field<&SavedDelay::cover>("cover"),
      field<&SavedDelay::cover_input>("cover_input").defaulted(),
      field<&SavedDelay::dumps>("dumps"),
      field<&SavedDelay::dump_all>("dump_all"),
  };
};

template <>
struct Variant<OutputSource> {
  static constexpr std::string_view name = "OutputSource";
  static constexpr VariantInfo variants[] = {
      unit<OutputSource, src::Program>("Program"),
      unit<OutputSource, src::Preview>("Preview"),
      newtype<OutputSource, &src::Multiview::number>("Multiview"),
      newtype<OutputSource, &src::Input::id>("Input"),
  };
};
// Has the same name and the same "Multiview" tag as the current table, but as a bare name without
// a number. One table cannot hold both forms under one tag, hence the second variant type.
template <>
struct Variant<OldOutputSource> {
  static constexpr std::string_view name = "OutputSource";
  static constexpr VariantInfo variants[] = {
      unit<OldOutputSource, src::OldMultiview>("Multiview"),
  };
};

}  // namespace qv::json

namespace qv::json_test {
// Accepts both forms of an output's source and writes the current one. A record in the older form
// is thus converted the next time it is written.
struct OutputSourceCodec {
  static json::Status read(json::Source& s, OutputSource& out) {
    // Both readers take a parsed value rather than the stream, so the second can look at the same
    // input as the first. A bare "Multiview" does not fit the current table, which wants a number,
    // but fits the older one.
    return json::read_untagged(
        s, out, "OutputSourceRepr",
        [](const json::Value& v) { return json::from_value<OutputSource>(v); },
        [](const json::Value& v) -> std::expected<OutputSource, json::JsonError> {
          // The result serves only to show that the text has the older form. That variant has a
          // single alternative, so there is nothing to tell apart afterwards.
          auto old = json::from_value<OldOutputSource>(v);
          if (!old) return std::unexpected(old.error());
          // The older form had no number, so it becomes multiview 0, equal to a default Multiview.
          return src::Multiview{0};
        });
  }
  static json::WriteStatus write(json::Writer& w, const OutputSource& v) {
    return json::Codec<OutputSource>::write(w, v);
  }
};

}  // namespace qv::json_test

namespace qv::json {

template <>
struct Record<OutputConfig> {
  static constexpr std::string_view name = "OutputConfig";
  // The name is also accepted under the key "label". A missing kbps becomes 4500, not the member's
  // initialiser of 6000. Empty tags are left out on writing, and this works only together with
  // defaulted(): without it, a config written with no tags could not be read back.
  static constexpr FieldInfo fields[] = {
      field<&OutputConfig::name>("name").also("label"),
      field<&OutputConfig::source, OutputSourceCodec>("source"),
      field<&OutputConfig::size>("size"),
      field<&OutputConfig::kbps>("kbps").otherwise([] { return std::uint32_t{4500}; }),
      field<&OutputConfig::folder>("folder").defaulted(),
      field<&OutputConfig::tags>("tags").defaulted().omit_if_empty(),
      field<&OutputConfig::gain>("gain").defaulted(),
  };
};

template <>
struct Record<control::Note> {
  static constexpr std::string_view name = "Control::Note";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&control::Note::device>("device"),
      field<&control::Note::channel>("channel"),
      field<&control::Note::note>("note"),
  };
};
template <>
struct Record<control::Key> {
  static constexpr std::string_view name = "Control::Key";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&control::Key::name>("name")};
};
// Both alternatives have fields, so each needs its struct_variant Record above; there is no
// bare-name form of a Control.
template <>
struct Variant<Control> {
  static constexpr std::string_view name = "Control";
  static constexpr VariantInfo variants[] = {
      with_fields<Control, control::Note>("Note"),
      with_fields<Control, control::Key>("Key"),
  };
};

template <>
struct Record<Binding> {
  static constexpr std::string_view name = "Binding";
  // An empty label is left out on writing and must therefore be defaulted on reading. offset,
  // count and data may be missing too but carry no such omission, so their defaults are written
  // out. count uses UsizeCodec in place of the codec its type would get.
  static constexpr FieldInfo fields[] = {
      field<&Binding::control>("control"),
      field<&Binding::action>("action"),
      field<&Binding::label>("label").defaulted().omit_if_default(),
      field<&Binding::offset>("offset").defaulted(),
      field<&Binding::count, UsizeCodec>("count").defaulted(),
      field<&Binding::data>("data").defaulted(),
  };
};

}  // namespace qv::json
