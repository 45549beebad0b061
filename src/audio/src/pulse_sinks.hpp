#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::audio::audio {

struct PulseSink {
  std::string name;         // the server's sink name, what a pulse sink element's device takes
  std::string description;  // what the desktop shows
  std::uint32_t channels = 2;
};

// The sound server's sinks; none when no server answers within `limit`.
std::optional<std::vector<PulseSink>> pulse_sinks(std::chrono::milliseconds limit);

}  // namespace qv::audio::audio
