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

QV_JSON_TABLE_CODEC(common::WipePattern);
QV_JSON_TABLE_CODEC(common::TransitionKind);
QV_JSON_TABLE_CODEC(common::Transition);
QV_JSON_TABLE_CODEC(common::SwitcherState);
}  // namespace qv::json
