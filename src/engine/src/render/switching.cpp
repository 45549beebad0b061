// The switcher's part of a tick: the switcher and sub-mixes stepped, the clips' transport, the
// audio's levels.
#include "render/switching.hpp"

#include <algorithm>

namespace qv::engine::render {

namespace bs = common::bus_source;
namespace tk = common::transition_kind;

void Switching::tick(std::uint64_t n, const std::shared_ptr<EngineShared>& shared,
                     AudioMixer* audio, const std::vector<std::unique_ptr<InputRuntime>>& inputs,
                     const FramesOf& frames_of, Stage& audio_stage) {
  auto& sh = *shared;
  // One hold of the state for the stinger decision, the tick and the copy.
  sh.state.with([&](common::SwitcherState& state) {
    if (stinger_wait_.should_tick(state, frames_of))
      advance_switcher(state, switcher_frames(state, last_switcher_frame_, n));
    snapshot = state;
  });
  sh.verticals.refresh(verticals, seen_.verticals);
  sh.sub_mixes.with([&](std::vector<SubMix>& list) {
    for (auto& mix : list) update_sub_mix(mix, n);
    sub_mixes = list;
  });
  last_switcher_frame_ = n;
  sub_mix_ids.clear();
  for (const auto& m : sub_mixes) sub_mix_ids.insert(m.id);
  const bool layers_changed = sh.composites.refresh(composites, seen_.composites) |
                              sh.input_layers.refresh(input_layers, seen_.input_layers);
  if (layers_changed) {
    // The layer map of the tally: composites, then inputs with layers less their own picture.
    layer_map = composites;
    for (const auto& [id, layers] : input_layers) {
      if (layer_map.contains(id)) continue;
      auto& out = layer_map[id];
      for (const auto& l : layers)
        if (common::input_id(l.source) != id) out.push_back(l);
    }
  }

  find_shown();
  clip_transport(shared, inputs);
  // The cue sends words through the clip's control hook, which may block: never on this thread.
  if (auto recue = stinger_recue_.after(snapshot))
    shared->spawn("qv-stinger", [sh = shared, id = *recue] { engine::cue_stinger(sh, id); });
  if (audio) audio_stage.run([&] { levels(sh, *audio, inputs); });
}

void Switching::update_sub_mix(SubMix& mix, std::uint64_t n) {
  if (mix.vertical) {
    mix.state = snapshot;
    const auto partner = [&](common::BusSource& src) {
      const auto id = common::input_id(src);
      if (!id) return;
      auto it = verticals.find(*id);
      if (it != verticals.end() && it->second.partner) src = bs::Input{*it->second.partner};
    };
    partner(mix.state.program);
    partner(mix.state.preview);
    for (auto& k : mix.state.supers) partner(k.source);
    if (std::holds_alternative<tk::Stinger>(mix.state.transition.kind) ||
        std::holds_alternative<tk::Merge>(mix.state.transition.kind))
      mix.state.transition.kind = tk::Mix{};
    return;
  }
  // Schedule frames are signed: one before the grid's start is simply due.
  while (!mix.schedule.empty() && (mix.schedule.front().first < 0 ||
                                   static_cast<std::uint64_t>(mix.schedule.front().first) <= n)) {
    mix.state.program = mix.schedule.front().second;
    mix.state.position = 0.0f;
    mix.state.auto_running = false;
    mix.schedule.erase(mix.schedule.begin());
  }
  advance_switcher(mix.state, switcher_frames(mix.state, last_switcher_frame_, n));
}

// What this tick's programmes (of the engine and of every sub-mix) and previews show,
// directly or through composites and layers: found once, read by the clip transport.
void Switching::find_shown() {
  program_shown_.clear();
  const auto add = [&](const common::SwitcherState& st) {
    auto lists = common::switcher::id_set_diff(st.on_air_inputs(), layer_map);
    program_shown_.insert(lists.first.begin(), lists.first.end());
  };
  add(snapshot);
  for (const auto& m : sub_mixes) add(m.state);
}

void Switching::clip_transport(const std::shared_ptr<EngineShared>& shared,
                               const std::vector<std::unique_ptr<InputRuntime>>& inputs) {
  auto on_air = program_shown_;
  if (const auto* st = std::get_if<tk::Stinger>(&snapshot.transition.kind)) on_air.erase(st->input);
  // Before the workers below start: they read it.
  if (on_air != on_air_) shared->shown.with([&](auto& s) { s = on_air; });
  for (const auto& rt : inputs) {
    if (!rt->shared->play_on_take()) continue;
    const auto id = rt->shared->id();
    const bool now = on_air.contains(id), before = on_air_.contains(id);
    if (now && !before)
      workers::start(shared, id);
    else if (before && !now)
      workers::cue(shared, id);
  }
  // A clip that played out on a super and is then cut to the programme bus plays again there:
  // it was on air all along, so the change above never saw it come on.
  std::optional<std::uint64_t> bus;
  if (const auto* in = std::get_if<common::bus_source::Input>(&snapshot.program)) bus = in->id;
  if (bus && bus != program_bus_ && on_air.contains(*bus) && on_air_.contains(*bus))
    for (const auto& rt : inputs)
      if (rt->shared->id() == *bus && rt->shared->play_on_take() &&
          rt->shared->info().status.kind == InputStatus::Kind::Ended)
        workers::start(shared, *bus);
  program_bus_ = bus;
  on_air_ = std::move(on_air);
}

void Switching::levels(EngineShared& sh, AudioMixer& audio,
                       const std::vector<std::unique_ptr<InputRuntime>>& inputs) {
  auto levels = snapshot.input_levels(sh.ftb_audio.load(std::memory_order_relaxed));
  for (const auto& mix : sub_mixes) {
    auto it = levels.find(mix.id);
    if (it == levels.end()) continue;
    const float level = it->second;
    levels.erase(it);
    const auto inner = common::switcher::apply_levels(mix.state.input_levels_ftb(), layer_map);
    for (const auto& [id, l] : inner) {
      const float v = level * l;
      auto [slot, added] = levels.try_emplace(id, 0.0f);
      if (v > slot->second) slot->second = v;
    }
  }
  if (handed_.audio != &audio) handed_ = Handed{&audio};
  // Each kept only once handed over: a hand-off that throws is tried again next tick.
  const auto hand = [](auto& last, auto value, auto&& to) {
    if (last == value) return;
    to(value);
    last = std::move(value);
  };
  hand(handed_.follow, common::switcher::apply_levels(std::move(levels), layer_map),
       [&](const auto& v) { audio.set_follow_levels(v); });
  std::vector<std::pair<std::uint64_t, common::LevelMap>> sets;
  for (const auto& mix : sub_mixes)
    sets.emplace_back(mix.id,
                      common::switcher::apply_levels(mix.state.input_levels_ftb(), layer_map));
  hand(handed_.sets, std::move(sets), [&](const auto& v) { audio.clear_level_sets(v); });
  std::unordered_map<std::uint64_t, Duration> latencies;
  for (const auto& rt : inputs)
    if (rt->latency)
      latencies.emplace(rt->shared->id(), std::chrono::duration_cast<Duration>(
                                              std::chrono::duration<double>(*rt->latency)));
  hand(handed_.latencies, std::move(latencies), [&](const auto& v) { audio.set_input_map(v); });
}

}  // namespace qv::engine::render
