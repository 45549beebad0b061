#pragma once
// Helpers of the controller tests: a thread starter that can hold each new worker at its start
// (so commands pile up before it takes any) and counts starts and ends, and an NDI hook that
// records the texts it is given.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv/platform/thread.hpp"
#include "qv/ptz/ptz.hpp"

namespace qv::ptz::testing {

class Workers : public std::enable_shared_from_this<Workers> {
 public:
  static std::shared_ptr<Workers> make() { return std::shared_ptr<Workers>(new Workers); }

  // New workers wait at their start until open() (default: they run at once).
  void hold() { held_ = true; }
  void open();
  // The next start fails as at the system's thread limit.
  void refuse_next() { refuse_ = true; }

  platform::ThreadStarter starter();
  int started() const { return started_; }
  int ended() const { return ended_; }
  std::vector<std::string> names() const;         // as asked for
  std::vector<std::string> thread_names() const;  // as the system shows them
  bool wait_ended(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  Workers() = default;
  std::atomic<bool> held_{false}, refuse_{false};
  std::atomic<int> started_{0}, ended_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::string> names_, thread_names_;
};

// An NDI hook that keeps every text; it can fail texts that start with a given prefix.
class NdiLog {
 public:
  NdiPtzHook hook();
  std::vector<std::string> texts() const;
  void fail_on(std::string prefix, std::string error);

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    std::string fail_prefix, error;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The error of a result, "" for a success.
inline std::string error_of(const std::expected<void, std::string>& r) {
  return r ? std::string() : r.error();
}

// Waits until the camera's status has counted `n` sent commands.
bool wait_sent(const Ptz& ptz, std::uint64_t input, std::uint64_t n,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace qv::ptz::testing
