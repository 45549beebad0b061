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

QV_JSON_TABLE_CODEC(common::BusKind);
QV_JSON_TABLE_CODEC(common::BusDef);
QV_JSON_TABLE_CODEC(common::MixBus);
QV_JSON_TABLE_CODEC(records::SavedAudio);
}  // namespace qv::json
