/*
 * Gives the controller tests a thread starter they can hold and count, a recorder of NDI texts,
 * and a polling wait on a camera's sent count. The starter and each thread it launches share
 * ownership of one Workers, so a worker can still record its end after the test has dropped its
 * handle. A thread logs its system name, waits if it was held, runs its body, then counts its end
 * and wakes the waiters.
 */
#include "support/workers.hpp"

#include <thread>

#include "qv/test_support/threads.hpp"

namespace qv::ptz::testing {

void Workers::open() {
  {
    std::lock_guard l(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

platform::ThreadStarter Workers::starter() {
  return [self = shared_from_this()](
             std::string name,
             platform::ThreadBody body) -> std::expected<std::thread, std::string> {
    // The exchange clears the request, so one refuse_next() fails one start, and that start leaves
    // names_ and started_ as they were.
    if (self->refuse_.exchange(false))
      return std::unexpected(std::string("Resource temporarily unavailable"));
    {
      std::lock_guard l(self->mutex_);
      self->names_.push_back(name);
    }
    ++self->started_;
    // Read here, not on the new thread, so a later hold() does not catch a worker already started.
    const bool held = self->held_;
    return platform::start_thread(std::move(name), [self, held, body = std::move(body)]() mutable {
      {
        std::lock_guard l(self->mutex_);
        self->thread_names_.push_back(test_support::this_thread_name());
      }
      self->changed_.notify_all();
      if (held) {
        std::unique_lock l(self->mutex_);
        self->changed_.wait(l, [&] { return self->open_; });
      }
      body();
      {
        std::lock_guard l(self->mutex_);
        ++self->ended_;
      }
      self->changed_.notify_all();
    });
  };
}

std::vector<std::string> Workers::names() const {
  std::lock_guard l(mutex_);
  return names_;
}

std::vector<std::string> Workers::thread_names() const {
  std::unique_lock l(mutex_);
  // A name is listed before its thread runs, so this lets the threads catch up; after 10 seconds
  // it gives up and returns what was recorded.
  changed_.wait_for(l, std::chrono::seconds(10),
                    [&] { return thread_names_.size() >= names_.size(); });
  return thread_names_;
}

bool Workers::wait_ended(int n, std::chrono::milliseconds limit) const {
  std::unique_lock l(mutex_);
  return changed_.wait_for(l, limit, [&] { return ended_ >= n; });
}

NdiPtzHook NdiLog::hook() {
  return [s = state_](std::string_view text) -> std::expected<void, std::string> {
    std::lock_guard l(s->mutex);
    s->texts.emplace_back(text);
    // The text is already kept, so refused texts show in texts() too. An empty prefix would match
    // every text, hence the first check.
    if (!s->fail_prefix.empty() && text.starts_with(s->fail_prefix))
      return std::unexpected(s->error);
    return {};
  };
}

std::vector<std::string> NdiLog::texts() const {
  std::lock_guard l(state_->mutex);
  return state_->texts;
}

void NdiLog::fail_on(std::string prefix, std::string error) {
  std::lock_guard l(state_->mutex);
  state_->fail_prefix = std::move(prefix);
  state_->error = std::move(error);
}

bool wait_sent(const Ptz& ptz, std::uint64_t input, std::uint64_t n,
               std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto s = ptz.status(input);
    if (s && s->sent >= n) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace qv::ptz::testing
