/*
 * Runs named jobs on threads that are started on demand and reused while idle. submit hands a job
 * to an idle thread or starts a new one in work, which loops over jobs until it has been idle for
 * idle_for or the pool stops. Delayed jobs wait in a map sorted by due time, and a timer thread
 * passes each due one to submit; a repeating job arms itself again after a run. One mutex guards
 * the shared state, but jobs run and threads are joined outside it. shut_down ends all this once
 * and detaches what outlasts its deadline.
 */
#include "qv/platform/workers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qv/platform/log.hpp"

namespace qv::platform {

namespace {
const log::Logger& logger() {
  static const auto l = log::target("qv_platform::workers");
  return l;
}
constexpr std::string_view kIdleName = "qv-worker";
constexpr std::string_view kTimerName = "qv-timer";
const std::string kStopped = "the workers have stopped";
}  // namespace

// Each pool thread shares ownership of this, so one left behind by a shutdown can still finish its
// bookkeeping after the owner is gone.
struct Workers::State {
  explicit State(WorkersOptions o) : options(std::move(o)) {}

  const WorkersOptions options;

  std::mutex mutex;
  std::condition_variable work;        // idle threads wait for a handed job
  std::condition_variable done;        // shutdown waits for threads to end
  std::condition_variable timer_wake;  // the timer thread waits for the next deadline

  // Everything below is guarded by mutex.
  std::deque<std::pair<std::string, ThreadBody>> handed;  // jobs waiting for an idle thread
  std::size_t idle = 0;
  std::size_t busy = 0;
  std::size_t alive = 0;  // started and not yet past their last job
  std::unordered_map<std::thread::id, std::thread> handles;
  std::unordered_map<std::thread::id, std::string> running;  // the job each busy thread runs
  std::vector<std::thread::id> ended;                        // past their last job, to join
  bool stopping = false;
  bool joined_all = false;  // shutdown has taken every handle: later ones are detached
  bool shutdown_result = true;

  struct Timer {
    TimerId id = 0;
    std::string name;
    ThreadBody job;
  };
  // begin() is the next timer due; equal times keep the order in which they were armed.
  std::multimap<Clock::time_point, Timer> timers;
  TimerId next_timer = 1;
  std::optional<std::thread> timer_thread;
};

namespace {

using State = Workers::State;

// The threads that have ended, taken out of the handles to be joined outside the lock.
std::vector<std::thread> take_ended(State& s) {
  std::vector<std::thread> out;
  std::erase_if(s.ended, [&](std::thread::id id) {
    auto it = s.handles.find(id);
    if (it == s.handles.end()) return false;  // its starter has not filed it yet
    out.push_back(std::move(it->second));
    s.handles.erase(it);
    return true;
  });
  return out;
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
}

void run_one(const std::string& name, ThreadBody& job) {
  // An exception that left a thread's function would terminate the process, so a throwing job ends
  // here as a log line and the thread lives on.
  try {
    job();
  } catch (const std::exception& e) {
    logger()->error("worker job failed job={} error={}", name, e.what());
  } catch (...) {
    logger()->error("worker job failed job={} error=unknown exception", name);
  }
}

// submit has already counted this thread in alive and busy, so the loop starts with a job in hand
// and only lowers those counts.
void work(std::shared_ptr<State> s, std::string name, ThreadBody job) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(s->mutex);
    s->running[self] = name;
  }
  std::unique_lock lock(s->mutex, std::defer_lock);
  for (;;) {
    name_this_thread(name);
    run_one(name, job);
    job = nullptr;  // whatever the job owned goes here, on its own thread
    name_this_thread(kIdleName);
    lock.lock();
    --s->busy;
    s->running.erase(self);
    ++s->idle;
    s->work.wait_for(lock, s->options.idle_for, [&] { return !s->handed.empty() || s->stopping; });
    --s->idle;
    // The queue decides, not the reason for waking: a job handed over just before the timeout or
    // the stop is still run.
    if (s->handed.empty()) break;  // idle long enough, or shutting down
    name = std::move(s->handed.front().first);
    job = std::move(s->handed.front().second);
    s->handed.pop_front();
    ++s->busy;
    s->running[self] = name;
    lock.unlock();
  }
  // The break leaves the lock held, so alive drops and the id reaches ended in one step; shutdown
  // cannot see one without the other.
  --s->alive;
  s->ended.push_back(self);
  s->done.notify_all();
}

std::expected<void, std::string> submit(const std::shared_ptr<State>& s, std::string name,
                                        ThreadBody job) {
  std::vector<std::thread> reaped;
  {
    std::unique_lock lock(s->mutex);
    reaped = take_ended(*s);
    if (s->stopping) {
      lock.unlock();
      // Destroyed after the unlock, because what the job owns may call back into the pool, and the
      // mutex is not recursive.
      job = nullptr;
      join_all(reaped);
      return std::unexpected(kStopped);
    }
    // Each handed job needs an idle thread of its own. With two idle and one job waiting, 2 > 1
    // and this one is handed over; the next finds 2 > 2 false and starts a thread.
    if (s->idle > s->handed.size()) {
      s->handed.emplace_back(std::move(name), std::move(job));
      s->work.notify_one();
      lock.unlock();
      join_all(reaped);
      return {};
    }
    // Counted before the start, so a shutdown in between waits for this thread too.
    ++s->alive;
    ++s->busy;
  }
  join_all(reaped);
  auto thread_name = name;
  auto started = s->options.start(std::move(thread_name),
                                  [s, name = std::move(name), job = std::move(job)]() mutable {
                                    work(std::move(s), std::move(name), std::move(job));
                                  });
  std::lock_guard lock(s->mutex);
  if (!started) {
    // Takes the early count back and wakes a shutdown that may be waiting on it.
    --s->alive;
    --s->busy;
    s->done.notify_all();
    return std::unexpected(started.error());
  }
  // A shutdown during the start has already collected the handles, so nobody would join this one,
  // and destroying a joinable std::thread terminates the process.
  if (s->joined_all) {
    started->detach();
  } else {
    const auto id = started->get_id();
    s->handles.emplace(id, std::move(*started));
  }
  return {};
}

void keep_time(std::shared_ptr<State> s) {
  std::unique_lock lock(s->mutex);
  // Each wake returns to the top and looks up the earliest timer again, since a nearer one may
  // have been armed or the awaited one cancelled.
  while (!s->stopping) {
    if (s->timers.empty()) {
      s->timer_wake.wait(lock);
      continue;
    }
    auto first = s->timers.begin();
    if (first->first > Workers::Clock::now()) {
      s->timer_wake.wait_until(lock, first->first);
      continue;
    }
    auto timer = std::move(first->second);
    s->timers.erase(first);
    // submit locks the same mutex, so it has to be free here.
    lock.unlock();
    if (auto r = submit(s, timer.name, std::move(timer.job)); !r)
      logger()->warn("delayed job dropped job={} error={}", timer.name, r.error());
    lock.lock();
  }
}

bool shut_down(const std::shared_ptr<State>& s, Workers::Clock::time_point deadline) {
  std::unique_lock lock(s->mutex);
  if (s->stopping) {
    // A second caller waits for nothing; the first one's answer stands once it is known.
    return s->shutdown_result;
  }
  s->stopping = true;
  auto timers = std::move(s->timers);
  s->timers.clear();
  auto timer_thread = std::move(s->timer_thread);
  s->timer_thread.reset();
  s->work.notify_all();
  s->timer_wake.notify_all();
  lock.unlock();
  timers.clear();  // the pending jobs are dropped here, outside the lock
  const auto self = std::this_thread::get_id();
  // Goes first because this thread may still be inside submit. A thread cannot join itself, so if
  // it is the caller it is detached.
  if (timer_thread && timer_thread->joinable()) {
    if (timer_thread->get_id() == self)
      timer_thread->detach();
    else
      timer_thread->join();
  }

  lock.lock();
  // A job may itself call shutdown; its own thread cannot end meanwhile, so the wait stops at one
  // alive instead of none.
  const std::size_t mine = s->running.contains(self) ? 1 : 0;
  s->done.wait_until(lock, deadline, [&] { return s->alive <= mine; });
  // Past the deadline only the busy ones are left behind: idle ones end at once.
  s->done.wait(lock, [&] { return s->alive <= s->busy; });
  std::vector<std::thread> join_now, leave;
  std::vector<std::string> busy;
  for (auto& [id, t] : s->handles) {
    const bool ended = std::find(s->ended.begin(), s->ended.end(), id) != s->ended.end();
    if (ended) {
      join_now.push_back(std::move(t));
      continue;
    }
    // The caller's own thread is detached like the other unfinished ones but not reported, so it
    // does not turn the result to false.
    if (id != self) {
      auto it = s->running.find(id);
      busy.push_back(it == s->running.end() ? std::string(kIdleName) : it->second);
    }
    leave.push_back(std::move(t));
  }
  s->handles.clear();
  s->ended.clear();
  s->joined_all = true;
  s->shutdown_result = busy.empty();
  lock.unlock();
  join_all(join_now);
  for (auto& t : leave) t.detach();
  if (!busy.empty())
    logger()->warn("workers still busy; leaving them behind jobs=[{}]", fmt::join(busy, ", "));
  return busy.empty();
}

}  // namespace

// Threads hold the State and not this, so dropping the last reference shuts the pool down even
// while jobs run. They then get three seconds.
struct Workers::Owner {
  explicit Owner(WorkersOptions options) : state(std::make_shared<State>(std::move(options))) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  std::shared_ptr<State> state;
  ~Owner() { shut_down(state, Clock::now() + std::chrono::seconds(3)); }
};

Workers::Workers(WorkersOptions options) : owner_(std::make_shared<Owner>(std::move(options))) {}

std::expected<void, std::string> Workers::run(std::string name, ThreadBody job) const {
  return submit(owner_->state, std::move(name), std::move(job));
}

namespace {

std::expected<Workers::TimerId, std::string> arm(const std::shared_ptr<State>& s,
                                                 Workers::Clock::time_point due, std::string name,
                                                 ThreadBody job) {
  std::unique_lock lock(s->mutex);
  if (s->stopping) {
    lock.unlock();
    job = nullptr;
    return std::unexpected(kStopped);
  }
  // The new thread blocks on the mutex held here, so its handle and the first timer are in place
  // before it looks at the queue.
  if (!s->timer_thread) {
    auto started = s->options.start(std::string(kTimerName), [s]() mutable { keep_time(s); });
    if (!started) {
      lock.unlock();
      job = nullptr;
      return std::unexpected(started.error());
    }
    s->timer_thread = std::move(*started);
  }
  const auto id = s->next_timer++;
  s->timers.emplace(due, State::Timer{id, std::move(name), std::move(job)});
  s->timer_wake.notify_one();
  return id;
}

// One run of a repeating job, the next armed after it. The pending run keeps the pool's state
// only weakly: the state holds it, and the owner's drop must still shut the pool down.
struct Repeat {
  std::weak_ptr<State> state;
  std::chrono::nanoseconds period;
  std::string name;
  std::shared_ptr<Workers::RepeatBody> job;

  void operator()() {
    // False from the job ends the repetition.
    if (!(*job)()) return;
    auto s = state.lock();
    if (!s) return;
    auto next = *this;
    // Counted from the end of the run, so runs do not overlap: a 30 ms job with a 100 ms period
    // starts about every 130 ms. The copy shares the job object, whose state carries over.
    auto due = Workers::Clock::now() + period;
    auto name_copy = name;
    (void)arm(s, due, std::move(name_copy), std::move(next));
  }
};

}  // namespace

std::expected<Workers::TimerId, std::string> Workers::after(std::chrono::nanoseconds delay,
                                                            std::string name,
                                                            ThreadBody job) const {
  return arm(owner_->state, Clock::now() + delay, std::move(name), std::move(job));
}

// The first run is due at once, not after a period. No id is returned, so the job stops by
// returning false or with the pool.
std::expected<void, std::string> Workers::every(std::chrono::nanoseconds period, std::string name,
                                                RepeatBody job) const {
  const auto& s = owner_->state;
  Repeat first{s, period, name, std::make_shared<RepeatBody>(std::move(job))};
  auto r = arm(s, Clock::now(), std::move(name), std::move(first));
  if (!r) return std::unexpected(r.error());
  return {};
}

// Reaches only timers still pending; one already passed to submit gives false.
bool Workers::cancel(TimerId id) const {
  const auto& s = owner_->state;
  // Declared before the lock, so the cancelled job is destroyed after the mutex is released.
  ThreadBody dropped;
  std::lock_guard lock(s->mutex);
  for (auto it = s->timers.begin(); it != s->timers.end(); ++it) {
    if (it->second.id != id) continue;
    dropped = std::move(it->second.job);
    s->timers.erase(it);
    return true;
  }
  return false;
}

bool Workers::shutdown(Clock::time_point deadline) const {
  return shut_down(owner_->state, deadline);
}

Workers::Counts Workers::counts() const {
  const auto& s = owner_->state;
  std::lock_guard lock(s->mutex);
  // The timer thread is not part of alive.
  return Counts{s->alive, s->busy, s->timers.size()};
}

}  // namespace qv::platform
