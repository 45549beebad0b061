#pragma once
// The GUI's long-lived background threads: the device scan, the exit watchdog and the one-shot
// test-drop value. None touches the App; they post or end the process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qv/platform/workers.hpp"
#include "qv/sources/devices.hpp"

namespace qv::ui {

class Sender;

// qv-devices: lists the discoverable sources at once, then every 2 s, posting each list, as a
// repeating job on `workers`; ends when a post fails (the loop has ended) or the pool shuts down.
void start_device_scan(const platform::Workers& workers, std::shared_ptr<Sender> sender,
                       std::function<std::vector<sources::devices::CatalogueEntry>()> list,
                       std::chrono::milliseconds period = std::chrono::seconds(2));

// qv-log-devices (QV_LOG_DEVICES): after `delay`, on the workers, lists the discoverable sources
// once and logs one "device" line each with its kind and spec. False when the timer could not be
// set.
bool start_device_log(const platform::Workers& workers,
                      std::function<std::vector<sources::devices::CatalogueEntry>()> list,
                      std::chrono::milliseconds delay = std::chrono::seconds(10));

// qv-exit-watchdog: once armed, after `delay` logs "shutdown still not finished after 30 s;
// exiting anyway" and calls `exit` with status 1 (a hung shutdown is a failure). The thread
// waits on its deadline, not for anyone: a shutdown that finishes disarms it (or destroys it),
// which wakes and joins it at once.
using ExitFn = std::function<void(int)>;
class ExitWatchdog {
 public:
  ExitWatchdog() = default;
  ~ExitWatchdog();
  ExitWatchdog(const ExitWatchdog&) = delete;
  ExitWatchdog& operator=(const ExitWatchdog&) = delete;

  // Starts the countdown; armed already, it keeps the first. False when the thread could not
  // start.
  bool arm(std::chrono::milliseconds delay = std::chrono::seconds(30), ExitFn exit = {});
  // The shutdown finished: the countdown ends unfired and its thread is joined. Idempotent.
  void disarm();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

// The test-drop text (QV_TEST_DROP), read once on first use; taken at most once, more than 5 s
// after that first use.
class TestDrop {
 public:
  explicit TestDrop(const char* value, std::chrono::steady_clock::time_point now);
  std::optional<std::string> take(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::string> text_;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace qv::ui
