#pragma once
// What the loop tells the producers of its next picks of frames: foreseen at the start of a tick
// from the last ticks' lengths, told again after a stage when the tick has gone on longer or
// shorter than that foresaw, so that they stage the frames the picks take. Render thread; kept
// from tick to tick.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine_shared.hpp"
#include "render/loop_parts.hpp"

namespace qv::engine::render {

class Picks {
 public:
  explicit Picks(const common::FrameGrid& grid) : grid_(grid) {}
  // How far past a frame's due time the loop may end its tick.
  void set_behind(Duration behind) { behind_ = behind; }

  // Tick `n` began at `stages.started()`, `rendered` ticks after the first: the next ticks'
  // picks as foreseen now, told to each input by `tell` as the tick takes its frame.
  void start(std::uint64_t n, std::uint64_t rendered, const StageClock& stages);
  void tell(const InputRuntime& rt) const { tell(rt, next_); }
  // After stage `s` of tick `n`: the inputs told again when the picks have moved.
  void after(StageClock::Stage s, std::uint64_t n, const StageClock& stages,
             const std::vector<std::unique_ptr<InputRuntime>>& inputs);
  // Tick number `rendered` took `took` from its wake to its end.
  void record(std::uint64_t rendered, Duration took, const StageClock& stages);

 private:
  void tell(const InputRuntime& rt, const NextPicks& p) const;
  // The shortest of the last few ticks: the soonest the pick after the next one may come.
  Duration shortest_tick() const;

  const common::FrameGrid& grid_;
  Duration behind_{};
  std::array<Duration, 4> recent_ticks_{};  // how long the last ticks took, wake to end
  TickRests rests_;                         // how long they went on after each stage
  NextPicks next_;                          // the next ticks' picks as last told the producers
};

}  // namespace qv::engine::render
