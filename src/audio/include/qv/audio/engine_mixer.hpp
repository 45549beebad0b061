/*
 * Adapts an AudioEngine handle to the engine's AudioMixer interface. The function from starter()
 * turns the start settings into an AudioConfig, starts the mixing thread and wraps the handle in
 * an EngineMixer. Calls then forward to that handle, whose own locks do the synchronising.
 */
#pragma once
// The engine's mixer interface served by the real mixer: what the shell hands Engine::start as
// its AudioStarter.

#include <memory>

#include "qv/audio/engine.hpp"
#include "qv/engine/audio_mixer.hpp"

namespace qv::audio {

class EngineMixer final : public engine::AudioMixer {
 public:
  explicit EngineMixer(AudioEngine mixer) : mixer_(std::move(mixer)) {}

  void apply(const common::AudioCommand& cmd) override { mixer_.apply(cmd); }
  void add_strip(std::uint64_t input, std::string name,
                 std::shared_ptr<common::AudioQueue> queue) override {
    mixer_.add_strip(input, std::move(name), std::move(queue));
  }
  void remove_strip(std::uint64_t input) override { mixer_.remove_strip(input); }
  // The index is clamped to the strips left once this one is taken out: with four strips, index 9
  // becomes 3, the last place.
  void take_strip(std::uint64_t input, std::size_t index) override {
    mixer_.take_strip(input, index);
  }
  void rename_strip(std::uint64_t input, std::string name) override {
    mixer_.rename_strip(input, std::move(name));
  }
  void replace_source(std::uint64_t input, std::shared_ptr<common::AudioQueue> queue) override {
    mixer_.replace_source(input, std::move(queue));
  }
  void set_follow_levels(common::LevelMap levels) override {
    mixer_.set_follow_levels(std::move(levels));
  }
  void clear_level_sets(std::vector<std::pair<std::uint64_t, common::LevelMap>> sets) override {
    mixer_.clear_level_sets(std::move(sets));
  }
  // Replaces the whole map, so an input left out falls back to the configured video_delay.
  void set_input_map(std::unordered_map<std::uint64_t, engine::Duration> latencies) override {
    mixer_.set_input_map(std::move(latencies));
  }
  // Strips that have had no sound are absent from inputs, so a missing id means no reading yet.
  engine::AudioMeters frame_snapshot() const override {
    const auto s = mixer_.frame_snapshot();
    engine::AudioMeters m;
    m.inputs.insert(s.inputs.begin(), s.inputs.end());
    m.master = s.master;
    return m;
  }
  AudioTapRx subscribe(std::uint64_t input) const override { return mixer_.subscribe(input); }
  AudioTapRx subscribe_keyed(const common::MixBus& bus) const override {
    return mixer_.subscribe_keyed(bus);
  }

  // A copy of this handle shares the mixer's state and keeps its thread running after this object
  // is gone.
  const AudioEngine& mixer() const { return mixer_; }

 private:
  AudioEngine mixer_;
};

// The engine's start settings as the mixer's: an empty sink name is no monitor output, and the
// house frame period is the sound delay of inputs without a video latency of their own.
inline AudioConfig config_from(const engine::AudioStartSettings& s) {
  AudioConfig c;
  if (!s.sink.empty()) c.monitor_sink = s.sink;
  c.master_sink = s.master_sink;
  c.latency = s.lead;
  c.video_delay = s.frame_period;
  c.block_frames = static_cast<std::uint32_t>(s.block_frames);
  return c;
}

inline engine::AudioStarter starter(MixClock clock = MixClock::media()) {
  // The clock is captured by value because the returned function outlives this call.
  return [clock](const common::FrameGrid& grid, const engine::AudioStartSettings& settings)
             -> std::expected<std::shared_ptr<engine::AudioMixer>, std::string> {
    auto mixer = AudioEngine::start(grid, config_from(settings), clock);
    if (!mixer) return std::unexpected(mixer.error());
    // Moving leaves the EngineMixer with the only handle, so dropping it ends the mixing thread.
    return std::make_shared<EngineMixer>(std::move(*mixer));
  };
}

}  // namespace qv::audio
