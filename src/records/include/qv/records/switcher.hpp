#pragma once
// Saved form of the switcher state: buses, transition, T-bar, the ten supers and the fade to
// black; also an input's sub-mix state. The state is written with its live members as they are;
// the change fingerprint clears them first (see production.hpp).

#include <array>
#include <vector>

#include "qv/common/json/codec.hpp"
#include "qv/common/json/value.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/bus.hpp"
#include "qv/records/keys.hpp"

namespace qv::records {

// Any number of supers: the first ten fill the slots, missing slots take the default super;
// every element is read (a bad eleventh still fails).
struct SupersCodec {
  static json::Status read(json::Source& s, std::array<common::Key, common::super_count>& out);
  static json::WriteStatus write(json::Writer& w,
                                 const std::array<common::Key, common::super_count>& v);
};

// The older production form: a `switcher` object without `supers` had `layers` and `dsks`; they
// are joined (layers first), cut or padded to ten with the default super, and stored as
// `supers`. Touches only a root object's `switcher` object that lacks `supers`.
void upgrade_old_supers(json::Value& production_root);

// The live members cleared (buses Black, T-bar and fade at rest, supers off air with mix 0),
// as the change fingerprint writes a state.
common::SwitcherState without_live_state(common::SwitcherState state);

}  // namespace qv::records

namespace qv::json {

template <>
struct Variant<common::WipePattern> {
  static constexpr std::string_view name = "WipePattern";
  static constexpr VariantInfo variants[] = {
      unit<common::WipePattern::Horizontal>("Horizontal"),
      unit<common::WipePattern::Vertical>("Vertical"),
      unit<common::WipePattern::Diagonal>("Diagonal"),
      unit<common::WipePattern::Circle>("Circle"),
      unit<common::WipePattern::Box>("Box"),
  };
};

template <>
struct Record<common::transition_kind::Dip> {
  static constexpr std::string_view name = "TransitionKind::Dip";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {field<&common::transition_kind::Dip::color>("color")};
};

template <>
struct Record<common::transition_kind::Wipe> {
  static constexpr std::string_view name = "TransitionKind::Wipe";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&common::transition_kind::Wipe::pattern>("pattern"),
      field<&common::transition_kind::Wipe::softness>("softness"),
      field<&common::transition_kind::Wipe::reverse>("reverse"),
  };
};

template <>
struct Record<common::transition_kind::Stinger> {
  static constexpr std::string_view name = "TransitionKind::Stinger";
  static constexpr bool struct_variant = true;
  static constexpr FieldInfo fields[] = {
      field<&common::transition_kind::Stinger::input>("input"),
      field<&common::transition_kind::Stinger::cut>("cut"),
  };
};

template <>
struct Variant<common::TransitionKind> {
  static constexpr std::string_view name = "TransitionKind";
  static constexpr VariantInfo variants[] = {
      unit<common::TransitionKind, common::transition_kind::Mix>("Mix"),
      with_fields<common::TransitionKind, common::transition_kind::Dip>("Dip"),
      with_fields<common::TransitionKind, common::transition_kind::Wipe>("Wipe"),
      with_fields<common::TransitionKind, common::transition_kind::Stinger>("Stinger"),
      unit<common::TransitionKind, common::transition_kind::Merge>("Merge"),
  };
};

template <>
struct Record<common::Transition> {
  static constexpr std::string_view name = "Transition";
  static constexpr FieldInfo fields[] = {
      field<&common::Transition::kind>("kind"),
      field<&common::Transition::frames>("frames"),
  };
};

template <>
struct Record<common::SwitcherState> {
  static constexpr std::string_view name = "SwitcherState";
  static constexpr FieldInfo fields[] = {
      field<&common::SwitcherState::program>("program"),
      field<&common::SwitcherState::preview>("preview"),
      field<&common::SwitcherState::transition>("transition"),
      field<&common::SwitcherState::position>("position"),
      field<&common::SwitcherState::auto_running>("auto_running"),
      field<&common::SwitcherState::supers, records::SupersCodec>("supers"),
      field<&common::SwitcherState::ftb_on>("ftb_on"),
      field<&common::SwitcherState::ftb>("ftb"),
      field<&common::SwitcherState::ftb_frames>("ftb_frames").defaulted(),
  };
};

}  // namespace qv::json
