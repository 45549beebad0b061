#pragma once
// How long a stopping output waits for end of stream. Data still moving toward the sinks, or the
// pipeline's threads still working (an encoder through the frames queued before it, however
// slowly a machine busy on every core lets it), keeps the wait going, so a recording holds every
// frame it took; the wait ends once nothing has moved or worked anywhere in the pipeline for
// kStall (a sink that never finishes) or, whatever moves, after kLimit.

#include <chrono>
#include <cstdint>

namespace qv::outputs {

class StopWait {
 public:
  static constexpr std::chrono::seconds kStall{5};
  static constexpr std::chrono::seconds kLimit{60};

  enum class Verdict : std::uint8_t { Waiting = 1, Stalled, OverLimit };

  // `moved`: a count that grows while data moves or the pipeline's threads work.
  StopWait(std::chrono::steady_clock::time_point start, std::uint64_t moved)
      : start_(start), last_move_(start), moved_(moved) {}

  Verdict check(std::chrono::steady_clock::time_point now, std::uint64_t moved) {
    if (moved != moved_) {
      moved_ = moved;
      last_move_ = now;
    }
    if (now - start_ > kLimit) return Verdict::OverLimit;
    if (now - last_move_ > kStall) return Verdict::Stalled;
    return Verdict::Waiting;
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_move_;
  std::uint64_t moved_;
};

}  // namespace qv::outputs
