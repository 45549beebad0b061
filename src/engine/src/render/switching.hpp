#pragma once
// The switcher's part of a tick: the switcher and the sub-mixes advanced by the frames since the
// last tick, the tick's copies of what it draws by, the clips played and cued as they come on
// and go off air, and the audio's levels. Render thread; kept from tick to tick.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compose/scene.hpp"
#include "engine_shared.hpp"
#include "render/loop_parts.hpp"

namespace qv::engine::render {

class Switching {
 public:
  // An input's lifetime frame count; none without a runtime.
  using FramesOf = std::function<std::optional<std::uint64_t>(std::uint64_t)>;

  // The tick of frame `n` over the loop's inputs; a failure of the levels is `audio_stage`'s.
  void tick(std::uint64_t n, const std::shared_ptr<EngineShared>& shared, AudioMixer* audio,
            const std::vector<std::unique_ptr<InputRuntime>>& inputs, const FramesOf& frames_of,
            Stage& audio_stage);
  // Whether the stinger clip's picture is drawn this tick (StingerWait::clip_shown).
  bool clip_shown(const FramesOf& frames_of) const {
    return stinger_wait_.clip_shown(snapshot, frames_of);
  }

  // The tick's copies.
  common::SwitcherState snapshot;
  std::unordered_map<std::uint64_t, Vertical> verticals;
  std::vector<SubMix> sub_mixes;
  compose::IdSet sub_mix_ids;
  common::LayerMap composites;
  common::LayerMap input_layers;
  // The layer map of the tally: composites, then inputs with layers less their own picture.
  common::LayerMap layer_map;

 private:
  void update_sub_mix(SubMix& mix, std::uint64_t n);
  void find_shown();
  void clip_transport(const std::shared_ptr<EngineShared>& shared,
                      const std::vector<std::unique_ptr<InputRuntime>>& inputs);
  void levels(EngineShared& sh, AudioMixer& audio,
              const std::vector<std::unique_ptr<InputRuntime>>& inputs);

  // The versions of the shared values the copies were taken at.
  struct Seen {
    std::uint64_t verticals = never_seen;
    std::uint64_t composites = never_seen;
    std::uint64_t input_layers = never_seen;
  } seen_;
  StingerWait stinger_wait_;
  // The frame of the last tick that advanced the switcher: the next advances by every frame since.
  std::optional<std::uint64_t> last_switcher_frame_;
  StingerRecue stinger_recue_;
  std::unordered_set<std::uint64_t> on_air_;
  std::optional<std::uint64_t> program_bus_;         // the input on the programme bus, last tick
  std::unordered_set<std::uint64_t> program_shown_;  // this tick's, from find_shown()
  // What the audio was last handed, and which audio: the same again is not handed over (each
  // hand-off is a new shared copy every tick).
  struct Handed {
    const AudioMixer* audio = nullptr;
    std::optional<common::LevelMap> follow;
    std::optional<std::vector<std::pair<std::uint64_t, common::LevelMap>>> sets;
    std::optional<std::unordered_map<std::uint64_t, Duration>> latencies;
  } handed_;
};

}  // namespace qv::engine::render
