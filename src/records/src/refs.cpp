/*
 * Rewrites references to inputs, in place, between ids and positions in the input list. A Mapper
 * resolves one reference in one direction, and the map functions walk the sources, transitions,
 * buses and outputs that hold references and hand each one to it. A reference that does not
 * resolve is replaced by a neutral choice or dropped. Nothing marks a value as already rewritten,
 * so a structure must be mapped just once per direction: a second pass would take positions for
 * ids.
 */
#include "qv/records/refs.hpp"

#include <functional>

namespace qv::records {

namespace {

using common::BusSource;
namespace bs = common::bus_source;
namespace tk = common::transition_kind;

// The first match wins: in {7, 9, 9} the id 9 gives position 1.
std::optional<std::uint64_t> position_of(std::uint64_t id, std::span<const std::uint64_t> inputs) {
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] == id) return i;
  return std::nullopt;
}

// A position past the end is unresolved rather than an error: with two entries, 0 and 1 are looked
// up and 2 gives nothing.
std::optional<std::uint64_t> id_at(std::uint64_t pos, MadeInputs made) {
  if (pos >= made.size()) return std::nullopt;
  return made[pos];
}

// One direction of the rewrite: a reference in, the other form out (none: unresolved).
struct Mapper {
  virtual ~Mapper() = default;
  virtual std::optional<std::uint64_t> operator()(std::uint64_t ref) const = 0;
};

// Keeps a reference to the SavedIds, which must outlive the mapper.
struct ToPositions final : Mapper {
  const SavedIds& ids;
  explicit ToPositions(const SavedIds& i) : ids(i) {}
  std::optional<std::uint64_t> operator()(std::uint64_t id) const override {
    // The list is tried first. Only an id missing from it is compared with the delay input, which
    // then gets the reserved delay_input_position instead of an index.
    if (auto pos = position_of(id, ids.inputs)) return pos;
    if (ids.delay_input && id == *ids.delay_input) return delay_input_position;
    return std::nullopt;
  }
};

struct FromPositions final : Mapper {
  const MadeIds& made;
  explicit FromPositions(const MadeIds& m) : made(m) {}
  std::optional<std::uint64_t> operator()(std::uint64_t pos) const override {
    // The reserved position has to be tested before the lookup, which would take it for an
    // ordinary index.
    if (pos == delay_input_position) return made.delay_input;
    return id_at(pos, made.inputs);
  }
};

// Adapts a callable for callers that have only a list of inputs and no delay input. Set fn before
// the first use, as calling an empty std::function throws.
struct Plain final : Mapper {
  std::function<std::optional<std::uint64_t>(std::uint64_t)> fn;
  std::optional<std::uint64_t> operator()(std::uint64_t ref) const override { return fn(ref); }
};

// Sources other than Input pass through untouched. Assigning Black destroys the alternative that
// the pointer refers to, so the pointer must not be used after it.
void map_source(BusSource& s, const Mapper& m) {
  if (auto* in = std::get_if<bs::Input>(&s)) {
    if (auto to = m(in->id))
      in->id = *to;
    else
      s = bs::Black{};
  }
}

// Only a stinger refers to an input. When its clip does not resolve, just the kind becomes Mix and
// the rest of the transition is kept.
void map_transition(common::Transition& t, const Mapper& m) {
  if (auto* st = std::get_if<tk::Stinger>(&t.kind)) {
    if (auto to = m(st->input))
      st->input = *to;
    else
      t.kind = tk::Mix{};
  }
}

void map_state(common::SwitcherState& state, const Mapper& m) {
  map_source(state.program, m);
  map_source(state.preview, m);
  for (auto& k : state.supers) map_source(k.source, m);
  map_transition(state.transition, m);
}

// Unresolved entries are left out and the others keep their order: with inputs {7, 9}, the ids {9,
// 8, 7} become {1, 0}.
void map_list(std::vector<std::uint64_t>& list, const Mapper& m) {
  std::vector<std::uint64_t> out;
  out.reserve(list.size());
  for (auto ref : list)
    if (auto to = m(ref)) out.push_back(*to);
  list = std::move(out);
}

void map_buses(std::vector<common::BusDef>& buses, const Mapper& m) {
  for (auto& b : buses)
    if (auto* mm = std::get_if<common::bus_kind::MixMinus>(&b.kind)) {
      map_list(mm->exclude, m);
      map_list(mm->include, m);
    }
}

void map_mix_bus(common::MixBus& bus, const Mapper& m) {
  if (auto* mix = std::get_if<common::mix_bus::Mix>(&bus)) {
    if (auto to = m(mix->id))
      mix->id = *to;
    else
      bus = common::mix_bus::Master{};
  }
}

void map_output_source(OutputSource& s, const Mapper& m) {
  if (auto* in = std::get_if<output_source::Input>(&s)) {
    if (auto to = m(in->input))
      in->input = *to;
    else
      s = output_source::Program{};
  }
}

// An unresolved reference leaves the optional empty, the same as one that was never set.
void map_optional(std::optional<std::uint64_t>& ref, const Mapper& m) {
  if (ref) ref = m(*ref);
}

// Everything but the production's own switcher and the sub-mix states, which each direction
// treats on its own.
void map_common(Production& p, const Mapper& m) {
  for (auto& in : p.inputs)
    if (in.layers)
      for (auto& layer : *in.layers) map_source(layer.source, m);
  for (auto& mv : p.multiviews)
    for (auto& cell : mv.cells)
      if (auto* in = std::get_if<common::MvSource::Input>(&cell.value)) {
        if (auto to = m(in->id))
          in->id = *to;
        else
          cell = common::MvSource::Auto{};
      }
  for (auto& b : p.buttons)
    if (auto* t = std::get_if<take_action::Transition>(&b.action)) map_transition(t->transition, m);
  for (auto& out : p.outputs) {
    map_output_source(out.config.source, m);
    map_mix_bus(out.config.audio, m);
    map_optional(out.config.input_audio, m);
  }
  for (auto& s : p.screens) map_output_source(s.source, m);
  if (p.delay) map_optional(p.delay->cover_input, m);
  map_mix_bus(p.audio.monitor, m);
}

}  // namespace

void state_to_positions(common::SwitcherState& state, std::span<const std::uint64_t> inputs) {
  Plain m;
  m.fn = [inputs](std::uint64_t id) { return position_of(id, inputs); };
  map_state(state, m);
}

void state_from_positions(common::SwitcherState& state, MadeInputs made) {
  Plain m;
  m.fn = [made](std::uint64_t pos) { return id_at(pos, made); };
  map_state(state, m);
}

namespace {
// Old files counted the stinger clip from 1.
void lower_stinger(common::Transition& t) {
  // Clip 3 becomes 2, while 0 stays 0 because the unsigned value would otherwise wrap round to a
  // huge number.
  if (auto* st = std::get_if<tk::Stinger>(&t.kind))
    if (st->input > 0) --st->input;
}
}  // namespace

void lower_old_stinger(common::SwitcherState& state) { lower_stinger(state.transition); }

void buses_to_positions(std::vector<common::BusDef>& buses, std::span<const std::uint64_t> inputs) {
  Plain m;
  m.fn = [inputs](std::uint64_t id) { return position_of(id, inputs); };
  map_buses(buses, m);
}

// Works on a copy, so audio keeps its positions. When no buses were saved, the default aux buses
// take their gains from aux_db by index as far as both lists reach: two gains set the first two
// buses and any further ones keep their default.
std::vector<common::BusDef> buses_from_saved(const SavedAudio& audio, MadeInputs made) {
  std::vector<common::BusDef> buses = audio.buses;
  if (buses.empty()) {
    buses = common::BusDef::default_aux();
    for (std::size_t i = 0; i < buses.size() && i < audio.aux_db.size(); ++i)
      buses[i].gain_db = audio.aux_db[i];
  }
  Plain m;
  m.fn = [made](std::uint64_t pos) { return id_at(pos, made); };
  map_buses(buses, m);
  return buses;
}

void production_to_positions(Production& p, const SavedIds& ids) {
  ToPositions m(ids);
  map_state(p.switcher, m);
  for (auto& in : p.inputs)
    if (in.mix) map_state(*in.mix, m);
  map_buses(p.audio.buses, m);
  map_common(p, m);
}

void production_from_positions(Production& p, const MadeIds& made) {
  FromPositions m(made);
  // The count from 1 must be lowered while the clip is still a position. After mapping it is an
  // id, and taking 1 away would point at another input.
  if (p.version < production_version) {
    lower_old_stinger(p.switcher);
    for (auto& b : p.buttons)
      if (auto* t = std::get_if<take_action::Transition>(&b.action)) lower_stinger(t->transition);
  }
  map_state(p.switcher, m);
  // A sub-mix is mapped only when its own input has an id in made; otherwise its state still holds
  // positions.
  for (std::size_t i = 0; i < p.inputs.size(); ++i)
    if (p.inputs[i].mix && id_at(i, made.inputs)) map_state(*p.inputs[i].mix, m);
  // The T-bar never runs a stinger from a file: its clip may be anything now.
  if (const auto* t = std::get_if<take_action::Transition>(&p.tbar_button.action);
      t && std::holds_alternative<tk::Stinger>(t->transition.kind))
    p.tbar_button = TakeButton::default_fade();
  // The list is rebuilt instead of mapped in place so that an empty one is filled with the default
  // aux buses.
  p.audio.buses = buses_from_saved(p.audio, made.inputs);
  map_common(p, m);
}

}  // namespace qv::records
