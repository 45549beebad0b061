/*
 * Reads and writes the switcher's state as JSON and adjusts that state around a load. An old
 * production keeps its supers in two lists, so upgrade_old_supers works on the parsed tree and
 * joins them under `supers`; it has to run before the tables read the state, because that member
 * is required there. SupersCodec then fits the list to the fixed array. without_live_state gives a
 * copy with the on-air part at rest, and the tables in the second half hold the keys and variant
 * names.
 */
#include "qv/records/switcher.hpp"

#include "qv/common/json/native.hpp"
#include "qv/common/json/table_codec.hpp"

namespace qv::records {

common::Key default_super() { return common::Key{}; }

// Goes through text so that the result is the very tree a written super parses to, which lets it
// stand beside supers taken from a file.
json::Value default_super_value() {
  auto text = json::to_compact_text(default_super());
  // The default super is finite and holds no path: writing it cannot fail.
  return *json::value_from_text(*text);
}

// Accepts a list of whatever length: a short one is filled up with default supers, and entries
// past the array's end are dropped. Those extra entries are still parsed first, so a malformed one
// fails the read. On failure `out` is left as it was.
json::Status SupersCodec::read(json::Source& s, std::array<common::Key, common::super_count>& out) {
  std::vector<common::Key> all;
  if (auto st = json::Codec<std::vector<common::Key>>::read(s, all); !st) return st;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < all.size() ? all[i] : default_super();
  return {};
}

// Writes the whole array, so a short list that was read comes back at full length.
json::WriteStatus SupersCodec::write(json::Writer& w,
                                     const std::array<common::Key, common::super_count>& v) {
  return json::Codec<std::array<common::Key, common::super_count>>::write(w, v);
}

// Leaves the tree alone when the root or `switcher` is not an object or when `supers` is already
// there, so a second run changes nothing. Entries keep their order, `layers` before `dsks`: layers
// [a, b] and dsks [c] give a, b, c and then default supers up to super_count. When there are too
// many, the last ones are dropped.
void upgrade_old_supers(json::Value& production_root) {
  auto& root = production_root.native();
  if (!root.is_object()) return;
  auto it = root.find("switcher");
  if (it == root.end() || !it->is_object() || it->contains("supers")) return;
  auto& sw = *it;
  nlohmann::json supers = nlohmann::json::array();
  for (const char* name : {"layers", "dsks"}) {
    auto m = sw.find(name);
    if (m == sw.end()) continue;
    if (m->is_array())
      for (auto& e : *m) supers.push_back(e);
    // The old key goes even when its value is not an array. Erasing invalidates `m`, so its
    // entries are copied out first.
    sw.erase(m);
  }
  while (supers.size() > common::super_count) supers.erase(supers.size() - 1);
  const json::Value pad = default_super_value();
  while (supers.size() < common::super_count) supers.push_back(pad.native());
  sw["supers"] = std::move(supers);
}

// Takes the state by value, so the caller's own stays untouched. The transition settings,
// `ftb_frames` and the supers' other members are kept.
common::SwitcherState without_live_state(common::SwitcherState state) {
  state.program = common::bus_source::Black{};
  state.preview = common::bus_source::Black{};
  state.position = 0.0f;
  state.ftb = 0.0f;
  state.auto_running = false;
  state.ftb_on = false;
  for (auto& k : state.supers) {
    k.mix = 0.0f;
    k.on_air = false;
  }
  return state;
}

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
  // Marks the record as the body of a variant, held under the variant's name as in `{"Dip":
  // {"color": ...}}`, and not as a record that stands alone.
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
  // Mix and Merge carry no fields and are written as plain strings; the other three are written as
  // an object with the variant's name as its key.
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
  // `ftb_frames` is the one member that may be missing. `supers` goes through SupersCodec, so its
  // list may be shorter or longer than the array.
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

template struct TableCodec<common::WipePattern>;
template struct TableCodec<common::TransitionKind>;
template struct TableCodec<common::Transition>;
template struct TableCodec<common::SwitcherState>;

}  // namespace qv::json
