// The producers told of the loop's next picks.
#include "render/picks.hpp"

#include <algorithm>

#include "render/conversion.hpp"

namespace qv::engine::render {

// The next tick's due time on the grid, or, while ticks take longer than a frame, the due time
// of the frame after this one's end, foreseen from the last tick's length (ticks in a row do much
// the same work).
void Picks::start(std::uint64_t n, std::uint64_t rendered, const StageClock& stages) {
  const auto last = recent_ticks_[(rendered + recent_ticks_.size() - 1) % recent_ticks_.size()];
  next_ = next_picks(grid_, n, common::time::timeline().media_at(stages.started()), last,
                     shortest_tick(), behind_);
}

// The pick told at the tick's start, or another when this tick has gone on longer or shorter
// than that foresaw (its end as far away as the last tick's from the stage).
void Picks::after(StageClock::Stage s, std::uint64_t n, const StageClock& stages,
                  const std::vector<std::unique_ptr<InputRuntime>>& inputs) {
  const auto p = next_picks(grid_, n, common::time::timeline().media_at(stages.last_mark()),
                            rests_.after(s), shortest_tick(), behind_);
  if (p == next_) return;
  next_ = p;
  for (auto& rt : inputs) tell(*rt, next_);
}

void Picks::record(std::uint64_t rendered, Duration took, const StageClock& stages) {
  recent_ticks_[rendered % recent_ticks_.size()] = took;
  rests_.record(stages.ends(), std::chrono::steady_clock::now() - stages.started());
}

void Picks::tell(const InputRuntime& rt, const NextPicks& p) const {
  auto* stage = stage_of(rt);
  if (stage == nullptr) return;
  const auto delay = static_cast<MediaTime>(std::max<std::int64_t>(rt.picker.delay.count(), 0));
  const auto less_delay = [&](MediaTime t) { return t > delay ? t - delay : 0; };
  stage->set_next_pick(less_delay(p.next), less_delay(p.after), rt.picker.delay);
}

Duration Picks::shortest_tick() const {
  return *std::min_element(recent_ticks_.begin(), recent_ticks_.end());
}

}  // namespace qv::engine::render
