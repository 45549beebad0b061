#pragma once
// A simulated clock that runs the mixing thread in lockstep with a test: the mixer sleeps until
// the test lets time pass, so minutes of sound mix in moments and every block is deterministic.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "qv/audio/engine.hpp"

namespace qv::audio::testing {

class StepClock {
 public:
  explicit StepClock(common::MediaTime start) : now_(start), allowed_(start) {}

  MixClock clock() {
    return MixClock{[this] { return now(); }, [this](common::MediaTime t) { sleep_until(t); }};
  }

  common::MediaTime now() {
    std::lock_guard lock(m_);
    return now_;
  }

  // Lets the mixer run every block whose wake time is at or before t, and waits until it has.
  void run_until(common::MediaTime t) {
    std::unique_lock lock(m_);
    allowed_ = std::max(allowed_, t);
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_for_ > t || released_; });
  }

  // Moves the clock past the mixer without letting it mix in between (a late thread).
  void jump(common::MediaTime t) {
    std::lock_guard lock(m_);
    now_ = t;
  }

  // Lets the mixer go (before stopping the engine).
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void sleep_until(common::MediaTime t) {
    std::unique_lock lock(m_);
    waiting_for_ = t;
    cv_.notify_all();
    cv_.wait(lock, [&] { return allowed_ >= t || released_; });
    now_ = std::max(now_, t);
  }

  std::mutex m_;
  std::condition_variable cv_;
  common::MediaTime now_;
  common::MediaTime allowed_;
  common::MediaTime waiting_for_ = 0;
  bool released_ = false;
};

}  // namespace qv::audio::testing
