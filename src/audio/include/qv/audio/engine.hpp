#pragma once
// The audio mixer's handle. It owns the shared state and the qv-audio thread that mixes every
// input's sound in 5 ms blocks through channel strips into the master, the buses and the
// sub-mixes, plays the master and monitor outputs and feeds the taps.
//
// Every method may be called from any thread. Each takes one of the state's locks briefly (the
// strip list is a read-write lock; each strip has its own name and settings locks), so a
// command, a tap registration and the render loop's per-frame hand-over never wait on each
// other for long. Nothing fails except start: unknown input ids and bus positions are ignored,
// out-of-range values are clamped, and values that are not finite are refused with a warning.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv/audio/meter.hpp"
#include "qv/audio/sink.hpp"
#include "qv/common/audio_command.hpp"
#include "qv/common/audio_tap.hpp"
#include "qv/common/dsp.hpp"
#include "qv/common/format.hpp"
#include "qv/common/queue.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/time.hpp"

namespace qv::audio {

using common::AudioBlock;
using common::AudioCommand;
using common::AudioTapRx;
using common::AudioTapTx;
using common::BusDef;
using common::Dsp;
using common::make_tap;
using common::MixBus;
using common::SendResult;

inline constexpr std::size_t kMaxBuses = common::max_buses;
using common::StripSettings;

struct MixSettings {
  MixBus monitor = common::mix_bus::Master{};
  std::vector<BusDef> buses = BusDef::default_aux();  // at most 20
  Dsp master_dsp;
  float master_db = 0.0f;
  float monitor_db = 0.0f;
  bool monitor_mute = false;
};

struct StripView {
  std::string name;
  StripSettings settings;
  std::uint64_t id = 0;
  Meter meter;        // after the fader
  Meter input_meter;  // before the fader
  float follow = 0.0f;
  float gr_db = 0.0f;  // largest reduction since the last publication
  bool has_audio = false;
  // Why the strip is out of the mix (one of its stages failed), empty while it mixes. A new
  // source for the input gives it another try.
  std::string error;
};

struct AudioView {
  MixBus monitor = common::mix_bus::Master{};
  std::vector<StripView> strips;
  std::vector<BusDef> buses;
  std::vector<Meter> bus_meters;
  Dsp master_dsp;
  Meter master_meter;
  float master_db = 0.0f;
  float master_gr_db = 0.0f;
  float monitor_db = 0.0f;
  bool monitor_mute = false;
};

// (left, right) peak in dB, minus infinity for silence.
using PeakPair = std::pair<float, float>;

struct FrameSnapshot {
  std::unordered_map<std::uint64_t, PeakPair> inputs;  // strips that have had sound
  PeakPair master{kMinusInfinity, kMinusInfinity};
};

using DelayMap = std::unordered_map<std::uint64_t, common::Duration>;
using LevelSets = std::vector<std::pair<std::uint64_t, common::LevelMap>>;

// What the mixing thread paces itself on. The default is the process media clock; tests pass
// a simulated one so that a minute of sound mixes in a moment.
struct MixClock {
  std::function<common::MediaTime()> now;
  // Returns once media time `t` has come (at once when it has).
  std::function<void(common::MediaTime t)> sleep_until;

  static MixClock media();
};

struct AudioShared;

class AudioEngine {
 public:
  // Builds the state with its defaults and starts the qv-audio thread on the house format's
  // grid. Fails only when the thread cannot be created.
  static std::expected<AudioEngine, std::string> start(const common::FrameGrid& grid,
                                                       const AudioConfig& config,
                                                       MixClock clock = MixClock::media());
  // The state alone, with no mixing thread: a Mixer is then driven by hand (benchmarks).
  static AudioEngine detached();

  // Ends the mixing thread and waits for it; a second call does nothing. The last handle's
  // drop does the same.
  void stop() const;
  // The mixing thread exists and has not ended.
  bool is_running() const;

  // Strips, addressed by input id (an id without a strip is ignored).
  void add_strip(std::uint64_t input, std::string name,
                 std::shared_ptr<common::AudioQueue> queue) const;
  // Moves the strip to min(index, remaining length).
  void move_strip(std::uint64_t input, std::size_t index) const;
  void take_strip(std::uint64_t input, std::size_t index) const { move_strip(input, index); }
  void remove_strip(std::uint64_t input) const;
  void rename_strip(std::uint64_t input, std::string name) const;
  // A new queue for the strip, keeping its name, settings, position and running state.
  void replace_source(std::uint64_t input, std::shared_ptr<common::AudioQueue> queue) const;

  void apply(const AudioCommand& cmd) const;

  // The render loop's per-frame hand-overs, each replacing the previous one whole.
  void set_follow_levels(common::LevelMap levels) const;
  void set_video_delays(DelayMap delays) const;
  void set_input_map(DelayMap latencies) const { set_video_delays(std::move(latencies)); }
  void set_sub_mix_levels(LevelSets sets) const;
  void clear_level_sets(LevelSets sets) const { set_sub_mix_levels(std::move(sets)); }
  FrameSnapshot frame_snapshot() const;

  // The view as the mixing thread last published it, and one built from the settings now.
  AudioView snapshot() const;
  AudioView settings_view() const;

  void set_pfl(std::uint64_t input, bool on) const;
  std::set<std::uint64_t> pfl_set() const;
  void set_follow_enabled(bool on) const;
  // The output's next sink (none switches it off), taken by the mixing thread after a block.
  void set_monitor_sink(std::optional<std::string> sink) const;
  void set_master_sink(std::optional<std::string> sink) const;

  // Taps (bounded at 400 blocks; a slow consumer loses blocks, never delays the mixer).
  AudioTapRx subscribe(std::uint64_t input) const;
  AudioTapRx subscribe_keyed(MixBus bus) const;

  const std::shared_ptr<AudioShared>& shared() const;

 private:
  struct Core;
  explicit AudioEngine(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

// The mixing loop's body over an engine's state. The qv-audio thread runs one; a benchmark may
// drive one by hand over a detached engine. One thread only.
//
// A stage that throws is contained where it runs: a strip leaves the mix (its StripView says
// why) until its input's source changes, an output is closed, the taps miss that block; a
// block that fails otherwise is lost and the loop mixes the next one.
class Mixer {
 public:
  // Opens the outputs of the configuration. In Aligned timing block times are whole block
  // periods since the media clock's epoch.
  Mixer(std::shared_ptr<AudioShared> shared, const common::FrameGrid& grid,
        const AudioConfig& config, common::TimingMode mode);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Block k's media time.
  common::MediaTime block_time(std::uint64_t k) const;
  // Mixes block k at `now` (publication is due by this clock).
  void mix_block(std::uint64_t k, common::MediaTime now);
  // Paces and mixes until the state's running flag clears, then closes the outputs.
  void run(const MixClock& clock);

 private:
  struct State;
  struct Block;
  std::unique_ptr<State> s_;
};

}  // namespace qv::audio
