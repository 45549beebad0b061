#pragma once
// Keeping the machine and its display awake while the switcher runs.
//
// On Linux this is a logind inhibitor ("sleep:idle", mode "block") taken over the system bus;
// the inhibitor lasts exactly as long as the file descriptor logind hands back is open. Without a
// system bus or logind, or when logind refuses, a warning is logged and the guard is inactive:
// the program runs on without it. Log target `qv_platform::power`.

namespace qv::platform {

class KeepAwake {
 public:
  // Asks for the inhibitor; never fails. May block for the bus round trip (a few seconds at
  // most). Call from any thread.
  static KeepAwake start();

  KeepAwake() = default;  // inactive
  ~KeepAwake();           // withdraws the request when active
  KeepAwake(KeepAwake&& other) noexcept;
  KeepAwake& operator=(KeepAwake&& other) noexcept;
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  bool active() const { return fd_ >= 0; }

 private:
  explicit KeepAwake(int fd) : fd_(fd) {}
  int fd_ = -1;  // the inhibitor's descriptor
};

}  // namespace qv::platform
