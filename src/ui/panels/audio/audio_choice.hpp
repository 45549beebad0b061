#pragma once
// Which sink the master mix and the monitor feed play on: the environment when it names one,
// else the workstation settings over the mixer's device list. A sink is a description the mixer
// opens ("pulsesink device=\"…\""); none is no output.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qv/audio/sink.hpp"
#include "qv/records/config.hpp"

namespace qv::ui::audio_choice {

// What the environment and the machine give when the settings do not decide: QV_AUDIO_SINK and
// QV_MASTER_SINK as read (none when unset) and the mixer's own default for each.
struct Defaults {
  std::optional<std::string> audio_sink_var;
  std::optional<std::string> master_sink_var;
  std::optional<std::string> monitor;  // the default monitor sink
  std::optional<std::string> master;   // the default master sink
};

// The default audio configuration's sinks from the variables and a factory test.
Defaults defaults(const std::optional<std::string>& audio_sink_var,
                  const std::optional<std::string>& master_sink_var,
                  const std::function<bool(std::string_view)>& has_factory);

std::optional<std::string> audio_sink(const records::AudioOutput& choice, std::uint64_t pair,
                                      std::span<const audio::AudioDevice> devices,
                                      const Defaults& defaults);
std::optional<std::string> master_sink(const records::SwitcherConfig& config,
                                       std::span<const audio::AudioDevice> devices,
                                       const Defaults& defaults);
std::optional<std::string> monitor_sink(const records::SwitcherConfig& config,
                                        std::span<const audio::AudioDevice> devices,
                                        const Defaults& defaults);

}  // namespace qv::ui::audio_choice
