#pragma once
// Shared fixtures of the platform tests: environment changes, work in a forked child, and a
// private D-Bus daemon with a stand-in for logind (temporary folders from qv::test_support).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/platform/process.hpp"
#include "qv/test_support/child.hpp"
#include "qv/test_support/files.hpp"

namespace qv::test {

using test_support::read_file;
using test_support::TempDir;

// Sets (or with nullopt unsets) a variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void write_file(const std::filesystem::path& p, const std::string& text, bool executable = false);
// Names in the folder ending in ".tmp".
std::vector<std::string> tmp_files(const std::filesystem::path& dir);

using test_support::in_child;

// Reads one line from the descriptor, waiting at most `seconds`.
std::optional<std::string> read_line(int fd, double seconds);

// A private message bus on a socket in `dir`.
class DbusDaemon {
 public:
  static std::unique_ptr<DbusDaemon> start(const std::filesystem::path& dir);
  const std::string& address() const { return address_; }

 private:
  qv::platform::Child child_;
  std::string address_;
};

// Owns org.freedesktop.login1 on a bus and answers Inhibit, the session's LockedHint, and emits
// PrepareForShutdown on request.
class FakeLogind {
 public:
  struct Inhibitor {
    std::string what, who, why, mode;
    int held_fd = -1;  // our end of the descriptor handed out: it hangs up when released
  };

  explicit FakeLogind(const std::string& address);
  ~FakeLogind();
  bool ready() const { return ready_; }

  std::vector<Inhibitor> inhibitors() const;
  // Whether the client closed every copy of inhibitor i's descriptor within the time.
  bool released(std::size_t i, double seconds) const;
  void prepare_for_shutdown(bool starting);
  void set_locked(bool locked) { locked_ = locked; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  bool ready_ = false;
  std::atomic<bool> locked_{false};
  friend struct Impl;
};

// Polls `done` every few milliseconds until it holds or the time is up.
bool eventually(const std::function<bool()>& done, double seconds = 10.0);

}  // namespace qv::test
