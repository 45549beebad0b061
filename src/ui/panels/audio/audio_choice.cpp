/*
 * Turns the environment's sink variables and the saved output settings into the sink description
 * that the master and the monitor each play on. The defaults are worked out first and passed into
 * every later choice, and no state is kept here. Both outputs share one resolver for the settings,
 * which they reach only when their own variable is unset.
 */
#include "panels/audio/audio_choice.hpp"

#include "qv/engine/audio_mixer.hpp"

namespace qv::ui::audio_choice {

Defaults defaults(const std::optional<std::string>& audio_sink_var,
                  const std::optional<std::string>& master_sink_var,
                  const std::function<bool(std::string_view)>& has_factory) {
  const auto chosen = engine::AudioConfig::choose(audio_sink_var, master_sink_var, has_factory);
  Defaults d;
  d.audio_sink_var = audio_sink_var;
  d.master_sink_var = master_sink_var;
  // An empty chosen sink leaves the monitor at none, so no output is not mistaken for a
  // description.
  if (!chosen.sink.empty()) d.monitor = chosen.sink;
  d.master = chosen.master_sink;
  return d;
}

// Off gives none. A listed device gives the sink for its channel pair, while an unlisted one is
// opened by id alone, without the pair.
std::optional<std::string> audio_sink(const records::AudioOutput& choice, std::uint64_t pair,
                                      std::span<const audio::AudioDevice> devices,
                                      const Defaults& defaults) {
  if (std::holds_alternative<records::audio_output::Off>(choice)) return std::nullopt;
  const auto* device = std::get_if<records::audio_output::Device>(&choice);
  if (!device) return defaults.monitor;  // System, for the master as well
  for (const auto& d : devices)
    if (d.id == device->id)
      return audio::audio::device_pair_sink(d, static_cast<std::uint32_t>(pair));
  // Not connected now: still tried by its saved id.
  return audio::audio::device_sink(device->id);
}

std::optional<std::string> master_sink(const records::SwitcherConfig& config,
                                       std::span<const audio::AudioDevice> devices,
                                       const Defaults& defaults) {
  // The variable being set decides, not its result: the settings stay unread even if the default
  // is none.
  if (defaults.master_sink_var) return defaults.master;
  return audio_sink(config.master_output, config.master_pair, devices, defaults);
}

std::optional<std::string> monitor_sink(const records::SwitcherConfig& config,
                                        std::span<const audio::AudioDevice> devices,
                                        const Defaults& defaults) {
  if (defaults.audio_sink_var) return defaults.monitor;
  return audio_sink(config.audio_output, config.monitor_pair, devices, defaults);
}

}  // namespace qv::ui::audio_choice
