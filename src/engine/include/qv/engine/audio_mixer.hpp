#pragma once
// What the engine needs of the audio mixer. The engine starts the mixer through an AudioStarter
// and then talks to it only through this interface, so the mixer (or a test's fake) plugs in
// without the engine knowing its insides.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv/common/audio_command.hpp"
#include "qv/common/audio_tap.hpp"
#include "qv/common/format.hpp"
#include "qv/common/queue.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/time.hpp"

namespace qv::engine {

using common::Duration;

// The mixer's output settings.
struct AudioConfig {
  std::string sink;  // sink element name; empty for no sound output
  std::optional<std::string> master_sink;
  Duration lead = std::chrono::milliseconds(40);  // first block this far after media time now
  Duration extra_delay{0};                        // carried only
  std::size_t block_frames = 240;

  // QV_AUDIO_SINK when set ("" or "none": no sink), else the first of the preferred sinks that
  // `has_factory` knows, else "autoaudiosink"; QV_MASTER_SINK ("" or "none": none).
  static AudioConfig make_default(const std::function<bool(std::string_view)>& has_factory);
  // The same from given variable values (nullopt = unset).
  static AudioConfig choose(const std::optional<std::string>& audio_sink_var,
                            const std::optional<std::string>& master_sink_var,
                            const std::function<bool(std::string_view)>& has_factory);

  bool operator==(const AudioConfig&) const = default;
};

// What the mixer is started with.
struct AudioStartSettings {
  std::string sink;
  std::optional<std::string> master_sink;
  Duration lead{0};
  Duration frame_period{0};
  std::size_t block_frames = 0;
};

// (left, right) in dBFS, minus infinity for silence.
using MeterPair = std::pair<float, float>;

struct AudioMeters {
  std::unordered_map<std::uint64_t, MeterPair> inputs;
  MeterPair master{};
};

// The running mixer. Every method may be called from any thread and never fails.
class AudioMixer {
 public:
  virtual ~AudioMixer() = default;

  virtual void apply(const common::AudioCommand& cmd) = 0;
  // A strip for a new input, fed from its queue, appended to the strip list.
  virtual void add_strip(std::uint64_t input, std::string name,
                         std::shared_ptr<common::AudioQueue> queue) = 0;
  virtual void remove_strip(std::uint64_t input) = 0;
  // Moves the input's strip to min(index, remaining length).
  virtual void take_strip(std::uint64_t input, std::size_t index) = 0;
  virtual void rename_strip(std::uint64_t input, std::string name) = 0;
  virtual void replace_source(std::uint64_t input, std::shared_ptr<common::AudioQueue> queue) = 0;
  // Once a rendered frame, each replacing the previous value.
  virtual void set_follow_levels(common::LevelMap levels) = 0;
  virtual void clear_level_sets(std::vector<std::pair<std::uint64_t, common::LevelMap>> sets) = 0;
  virtual void set_input_map(std::unordered_map<std::uint64_t, Duration> latencies) = 0;
  virtual AudioMeters frame_snapshot() const = 0;
  // Taps for outputs: one input's own sound, or a bus (master, an aux, a sub-mix's mix). A tap
  // of an input without a strip stays silent; the receiver closes when the mixer ends.
  virtual common::AudioTapRx subscribe(std::uint64_t input) const = 0;
  virtual common::AudioTapRx subscribe_keyed(const common::MixBus& bus) const = 0;
};

// Starts the mixer on the engine's frame grid; the error is returned by Engine::start unchanged.
using AudioStarter = std::function<std::expected<std::shared_ptr<AudioMixer>, std::string>(
    const common::FrameGrid& grid, const AudioStartSettings& settings)>;

}  // namespace qv::engine
