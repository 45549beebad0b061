#pragma once
// Short-lived work off the caller's thread: one worker pool and one timer queue.
//
// `Workers::run` hands a job to a thread of its own at once (an idle pool thread, or a new one),
// which carries the job's name while it runs ("qv-retire", "qv-stop", ...): a slow job never holds
// up another, and the caller never waits for it. Between jobs a thread is called "qv-worker"; an
// idle one ends after `idle_for`. `Workers::after` runs a job on the pool once its delay has
// passed; the one "qv-timer" thread only keeps time, so a job that blocks delays no other timer.
//
// A job that throws ends alone: the exception is logged ("worker job failed", with the job's name)
// and its thread carries on. A job is destroyed on the thread that ran it, right after it ran.
//
// The owner shuts the pool down (`shutdown`): pending timers are dropped, jobs already handed over
// still run, and the threads are joined, waiting at most until a deadline; threads still busy then
// are left to end on their own and named in the warning "workers still busy; leaving them behind".
// Copies share one pool; the last copy shuts it down with a 3 s limit if the owner did not.
//
// Log target `qv_platform::workers`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qv/platform/thread.hpp"

namespace qv::platform {

struct WorkersOptions {
  // How long a thread waits for a next job before it ends.
  std::chrono::milliseconds idle_for{std::chrono::seconds(10)};
  // How the pool starts its threads (tests hand in one that fails).
  ThreadStarter start = start_thread;
};

class Workers {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = std::uint64_t;

  explicit Workers(WorkersOptions options = {});

  // Any thread. Runs `job` at once on a pool thread named `name`. Fails when no thread is idle
  // and none can be created (the system's error text) or after shutdown ("the workers have
  // stopped"); the job is then dropped: destroyed on the calling thread before this returns.
  std::expected<void, std::string> run(std::string name, ThreadBody job) const;

  // Any thread. Runs `job` as `run` would once `delay` has passed; timers fall due in deadline
  // order. Fails only when the timer thread cannot be started or after shutdown (the job is then
  // dropped as above). A due job that finds no thread is dropped with the warning "delayed job
  // dropped".
  std::expected<TimerId, std::string> after(std::chrono::nanoseconds delay, std::string name,
                                            ThreadBody job) const;
  // Any thread. Drops a timer that has not fallen due; false when it already has (or is unknown).
  bool cancel(TimerId id) const;

  // Any thread. Runs `job` as `after` would, at once and then `period` after each run ends, until
  // it returns false or the pool shuts down. The pending run holds no copy of the pool, so the
  // owner's drop still ends it. Fails as `after` does.
  using RepeatBody = std::move_only_function<bool()>;
  std::expected<void, std::string> every(std::chrono::nanoseconds period, std::string name,
                                         RepeatBody job) const;

  // Stops taking jobs and timers, drops the pending timers and joins the threads, waiting for
  // running jobs until `deadline`. True when every thread was joined. Later calls return at once.
  // Any thread; called from a pool job, it leaves that job's own thread out.
  bool shutdown(Clock::time_point deadline) const;

  struct Counts {
    std::size_t threads = 0;  // alive, busy or idle (the timer thread not counted)
    std::size_t busy = 0;     // running a job
    std::size_t timers = 0;   // pending
  };
  Counts counts() const;

  struct State;

 private:
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

}  // namespace qv::platform
