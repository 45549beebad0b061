#pragma once
// The clock reference monitor: what keeps this machine's system clock right (a PTP or NTP
// daemon, or nothing), asked every 3 s on the "clock-ref" thread while the media clock runs
// aligned to TAI, published in a cell the title bar, the settings and the control API read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui {

enum class ClockSource : std::uint8_t { Ptp = 0, Ntp = 1, None = 2 };

// "Ptp", "Ntp", "None".
std::string_view to_string(ClockSource source);

struct ClockStatus {
  std::optional<double> error_us;  // offset from the reference; none when the daemon gave none
  std::string detail;
  bool synced = false;
  bool ptp_unreadable = false;
  ClockSource source = ClockSource::None;

  // Synced and within 10 us of a PTP reference or 10 ms of an NTP one.
  bool locked() const;
  // "PTP LOCKED", "PTP UNLOCKED", "NTP", "NTP UNLOCKED" or "FREE-RUN CLOCK".
  std::string_view label() const;
  bool operator==(const ClockStatus&) const = default;
};

namespace clock_ref {

// The shared status: empty until the first probe result. Any thread; the lock is held only to
// copy or swap a status.
class Cell {
 public:
  std::optional<ClockStatus> get() const;
  void set(ClockStatus status);

 private:
  mutable std::mutex mutex_;
  std::optional<ClockStatus> status_;  // guarded by mutex_
};

using Probe = std::function<ClockStatus()>;

// One turn of the monitor: logs "clock reference" when the source or the lock state changed
// (always the first time), then publishes. The monitor thread's state.
class Watch {
 public:
  void publish(Cell& cell, ClockStatus status);

 private:
  std::optional<std::pair<ClockSource, bool>> logged_;
};

// Makes the cell and starts "clock-ref" with it: it probes, publishes and sleeps `period`, until
// the last holder of the cell lets it go, who then waits for a probe under way. A thread that
// cannot start leaves the cell empty, without a message.
std::shared_ptr<Cell> start(Probe probe,
                            std::chrono::milliseconds period = std::chrono::seconds(3));

}  // namespace clock_ref

namespace misc_ui {

// What the probe found, as plain texts, so the reading is tested without the daemons.
struct ProbeFacts {
  std::vector<std::string> daemons;    // running, among ptp4l, phc2sys, timemaster, chronyd, ntpd,
                                       // systemd-timesyn; sorted
  std::optional<std::string> pmc;      // pmc's output when it ran and succeeded
  std::optional<std::string> chronyc;  // chronyc -c -n tracking's output likewise
};

ClockStatus read_clock_status(const ProbeFacts& facts);

// The real probe: lists the daemons and runs pmc and chronyc, each with a time limit of
// `limit`, so a hung daemon socket cannot stall the monitor. Blocks while the tools run.
ClockStatus ptp_status(std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace misc_ui

}  // namespace qv::ui
