#pragma once
// Sound devices: which sink the monitor and master outputs use, descriptions for a device and a
// channel pair, the device list, and the output pipeline itself (AudioMonitor), which plays
// blocks on the media clock. The media framework stays behind this header.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/time.hpp"

namespace qv::audio {

// The mixer's start-up settings.
struct AudioConfig {
  std::optional<std::string> monitor_sink;  // sink description of the monitor output
  std::optional<std::string> master_sink;   // sink description of the master output
  common::Duration latency = std::chrono::milliseconds(40);  // the mixer's lead on the clock
  common::Duration video_delay{0};  // sound delay of an input without a video delay of its own
  std::uint32_t block_frames = 240;

  friend bool operator==(const AudioConfig&, const AudioConfig&) = default;
};

// One output device of the platform.
struct AudioDevice {
  std::string id;
  std::string name;
  std::vector<std::string> channels;  // "FL", "FR" up to 2 channels; AUX0.. from 3 on

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

namespace audio {

// QV_AUDIO_SINK ("" or "none": no monitor sink, anything else as written), else the first sink
// element the media framework has; QV_MASTER_SINK ("" or "none": none).
AudioConfig choose_sink();
// The same from given variable values (nullopt = unset) and a factory test.
AudioConfig choose_sink_from(const std::optional<std::string>& audio_sink,
                             const std::optional<std::string>& master_sink,
                             bool (*has_factory)(std::string_view));

// The platform's sink element for one device id, double quotes removed from the id.
std::string device_sink(std::string_view id);

// Channel names for a device of n channels.
std::vector<std::string> channel_names(std::uint32_t channels);

// The device's sink with the channel pair `pair` routed to its two channels (pair 0, or one the
// device does not have, is the plain device sink).
std::string device_pair_sink(const AudioDevice& device, std::uint32_t pair);

// Output devices of the platform's device provider; empty when there is none.
std::vector<AudioDevice> list_devices();

}  // namespace audio

// One sound output pipeline: an app source on the media framework's monotonic system clock
// feeding the sink description. Used by the qv-audio thread (push) and a closing thread.
class AudioMonitor {
 public:
  // Starts "appsrc … ! audioconvert ! audioresample ! " + the sink description, PLAYING.
  static std::expected<AudioMonitor, std::string> start(const std::string& sink);

  AudioMonitor(AudioMonitor&&) noexcept;
  AudioMonitor& operator=(AudioMonitor&&) noexcept;
  ~AudioMonitor();

  // One block of interleaved stereo f32 at 48 kHz whose first frame falls at media time `t`.
  // Dropped while the pipeline has no base time yet, or when `t` lies before it.
  void push(std::span<const float> samples, common::MediaTime t);
  // End of stream, then waits at most 500 ms for it (or an error) before stopping.
  void close();

  // The launch text for a sink description.
  static std::string launch_text(const std::string& sink);

 private:
  struct Pipeline;
  explicit AudioMonitor(std::unique_ptr<Pipeline> p);
  std::unique_ptr<Pipeline> p_;
};

namespace audio {
// Starts an output on the description; on failure logs "sound output unavailable ({}): {}"
// and gives none, so the mixer runs on without it.
std::optional<AudioMonitor> open_output(const std::optional<std::string>& sink);
}  // namespace audio

}  // namespace qv::audio
