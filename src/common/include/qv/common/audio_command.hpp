#pragma once
// The audio mixer's commands and the choice of one mix. The engine forwards the commands to the
// mixer unchanged; the mixer gives them their meaning.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qv/common/dsp.hpp"
#include "qv/common/switcher.hpp"

namespace qv::common {

// One mix: the master, a bus by its position, or a sub-mix's own bus.
namespace mix_bus {
struct Master {
  bool operator==(const Master&) const = default;
};
// The bus at this position of the production's bus list (0 = first).
struct Aux {
  std::uint64_t number = 0;
  bool operator==(const Aux&) const = default;
};
// The own bus of the sub-mix input with this id.
struct Mix {
  std::uint64_t id = 0;
  bool operator==(const Mix&) const = default;
};
}  // namespace mix_bus

using MixBus = std::variant<mix_bus::Master, mix_bus::Aux, mix_bus::Mix>;

// `input` is an input id, `aux` a bus position.
namespace audio_command {
struct Gain {
  std::uint64_t input = 0;
  float db = 0.0f;
  bool operator==(const Gain&) const = default;
};
struct Mute {
  std::uint64_t input = 0;
  bool mute = false;
  bool operator==(const Mute&) const = default;
};
struct Pan {
  std::uint64_t input = 0;
  float pan = 0.0f;
  bool operator==(const Pan&) const = default;
};
struct FollowVideo {
  std::uint64_t input = 0;
  bool on = false;
  bool operator==(const FollowVideo&) const = default;
};
struct Mic {
  std::uint64_t input = 0;
  bool on = false;
  bool operator==(const Mic&) const = default;
};
struct Delay {
  std::uint64_t input = 0;
  float ms = 0.0f;
  bool operator==(const Delay&) const = default;
};
struct Send {
  std::uint64_t input = 0;
  std::size_t aux = 0;
  float level = 0.0f;
  bool operator==(const Send&) const = default;
};
struct MasterGain {
  float db = 0.0f;
  bool operator==(const MasterGain&) const = default;
};
struct ToMaster {
  std::uint64_t input = 0;
  bool on = false;
  bool operator==(const ToMaster&) const = default;
};
struct AuxGain {
  std::size_t aux = 0;
  float db = 0.0f;
  bool operator==(const AuxGain&) const = default;
};
struct AuxMute {
  std::size_t aux = 0;
  bool mute = false;
  bool operator==(const AuxMute&) const = default;
};
struct Buses {
  std::vector<BusDef> buses;
  bool operator==(const Buses&) const = default;
};
struct RemoveBus {
  std::size_t aux = 0;
  bool operator==(const RemoveBus&) const = default;
};
struct Monitor {
  MixBus bus = mix_bus::Master{};
  float db = 0.0f;
  bool mute = false;
  bool operator==(const Monitor&) const = default;
};
struct Dsp {
  std::uint64_t input = 0;
  common::Dsp dsp;
  bool operator==(const Dsp&) const = default;
};
struct MasterDsp {
  common::Dsp dsp;
  bool operator==(const MasterDsp&) const = default;
};
}  // namespace audio_command

using AudioCommandVariant = std::variant<
    audio_command::Gain, audio_command::Mute, audio_command::Pan, audio_command::FollowVideo,
    audio_command::Mic, audio_command::Delay, audio_command::Send, audio_command::MasterGain,
    audio_command::ToMaster, audio_command::AuxGain, audio_command::AuxMute, audio_command::Buses,
    audio_command::RemoveBus, audio_command::Monitor, audio_command::Dsp, audio_command::MasterDsp>;

// Completes the type that the switcher's Command names; it is the variant itself, so
// std::visit and std::get work on it directly.
struct AudioCommand : AudioCommandVariant {
  using AudioCommandVariant::AudioCommandVariant;
  const AudioCommandVariant& variant() const { return *this; }
  bool operator==(const AudioCommand& other) const { return variant() == other.variant(); }
};

// Wraps an audio command as a switcher Command.
Command make_audio(AudioCommand cmd);

// The debug text of a command, with its variant and field names: `Gain { input: 3, db: -6 }`.
std::string debug_text(const AudioCommand& cmd);
std::string debug_text(const MixBus& bus);

}  // namespace qv::common
