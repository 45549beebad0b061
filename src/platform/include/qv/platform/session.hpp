#pragma once
// The desktop session as the program sees it: its end, whether the operator's screen can be seen,
// and the system check's camera-consent and version questions.
//
// Log target `qv_platform::win`.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace qv::platform::win {

// Sets the flag when the session or the machine is ending: on SIGTERM, and on logind's
// PrepareForShutdown(true). While it lives it also holds a logind "shutdown" delay inhibitor, so a
// shutdown waits (up to logind's InhibitDelayMaxSec) while the program stops cleanly; dropping
// the watch, after that clean stop, lets the shutdown go on. A watch that cannot reach logind
// logs "couldn't watch for logging off and shutting down" and still watches SIGTERM.
//
// One watch per process. Its `qv-session` thread only sets the flag (release order); the shell
// polls it. Create and destroy from the same thread.
class SessionWatch {
 public:
  SessionWatch();
  ~SessionWatch();
  SessionWatch(SessionWatch&&) noexcept;
  SessionWatch& operator=(SessionWatch&&) noexcept;
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  // Whether logind's shutdown signal and delay inhibitor are in place (SIGTERM always is).
  bool watching_logind() const;

  struct State;

 private:
  friend SessionWatch watch_session_end(std::shared_ptr<std::atomic<bool>> flag);
  std::unique_ptr<State> state_;
};

SessionWatch watch_session_end(std::shared_ptr<std::atomic<bool>> flag);

// Whether the operator's screen can be seen: false while logind says our session is locked
// (its LockedHint), true otherwise, also when logind cannot be asked. The answer is kept for
// 250 ms. Any thread; may block for one short bus round trip.
bool input_desktop_is_default();

// Camera privacy consent: Linux has no such setting, so access is always allowed.
bool camera_consent();

// The Windows version text; none on Linux (the system check reads /etc/os-release instead).
std::optional<std::string> windows_version();

}  // namespace qv::platform::win
