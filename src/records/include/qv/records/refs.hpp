#pragma once
// Input references of a saved production. While a show runs, records name inputs by run-time
// id; the file names them by their position in Production::inputs (the profanity delay's input,
// which that list does not hold, by delay_input_position). The *_to_positions functions are the
// snapshot's rewrite before saving, the *_from_positions ones the opening step's rewrite after
// the inputs were made again. Nothing fails: a reference that cannot be resolved falls back
// (Black for a bus source, Mix for a stinger, Auto for a multiview cell, dropped from a
// mix-minus list, absent for a cover input or an output's input sound, Program for an output's
// picture, Master for its sound).
//
// Pure functions on values; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv/common/dsp.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/audio.hpp"
#include "qv/records/production.hpp"

namespace qv::records {

// The ids of the inputs in the order they are written, and the delay input's id if it runs.
struct SavedIds {
  std::span<const std::uint64_t> inputs;
  std::optional<std::uint64_t> delay_input;
};

// The made-input table of an opened production and the delay input's id if it runs.
struct MadeIds {
  MadeInputs inputs;
  std::optional<std::uint64_t> delay_input;
};

// Programme, preview, the ten supers' sources and a stinger's clip.
void state_to_positions(common::SwitcherState& state, std::span<const std::uint64_t> inputs);
void state_from_positions(common::SwitcherState& state, MadeInputs made);
// Files before format 5 counted the switcher's stinger clip from 1: lowers it by one (not
// below 0).
void lower_old_stinger(common::SwitcherState& state);

// The mix-minus lists of the buses.
void buses_to_positions(std::vector<common::BusDef>& buses, std::span<const std::uint64_t> inputs);
// The buses for the running mixer: a copy of the saved ones, or the default pair "Aux 1" and
// "Aux 2" taking their levels from the older aux_db list, with mix-minus positions made ids.
std::vector<common::BusDef> buses_from_saved(const SavedAudio& audio, MadeInputs made);

// Every reference of a production: its switcher, each input's layers and sub-mix state, the
// multiview cells, the custom take buttons' stingers, the outputs' and screens' pictures and
// sounds, the delay's cover input, the buses and the monitor.
void production_to_positions(Production& p, const SavedIds& ids);
// The reverse after opening; applies the older stinger counting for files before format 5.
void production_from_positions(Production& p, const MadeIds& made);

}  // namespace qv::records
