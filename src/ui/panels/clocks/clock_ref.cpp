/*
 * Finds out what steers the system clock and hands the answer from a background thread to its
 * readers. A probe gathers process names and tool output into ProbeFacts, and read_clock_status
 * judges those facts without touching the system. The thread started by start() repeats the probe
 * and passes each result through Watch into the Cell. Readers share ownership of that Cell, and
 * through it of the thread.
 */
#include "panels/clocks/clock_ref.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "panels/clocks/clock_probe.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/thread.hpp"

namespace qv::ui {

namespace {

// The rest of the first line of `text` that begins with `key` after trimming, trimmed.
std::optional<std::string_view> line_value(std::string_view text, std::string_view key) {
  // The match is on the start of the trimmed line, so "  gmPresent   true" with the key
  // "gmPresent" gives "true". A last line without a newline is still searched.
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = common::trim(text.substr(0, end));
    if (line.starts_with(key)) return common::trim(line.substr(key.size()));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// from_chars accepts a minus but no plus, so the plus is removed first, and "+-5" has to be
// refused by hand. "+12" gives 12; "12ns", an empty text and a number too big for 64 bits give
// nothing.
std::optional<std::int64_t> whole_number(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;  // one sign at most
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

bool runs(const std::vector<std::string>& daemons, std::string_view name) {
  return std::find(daemons.begin(), daemons.end(), name) != daemons.end();
}

// Empty fields are kept, because read_chrony picks its values by position: "a,,b" gives three
// fields, and an empty line gives one empty field.
std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  line = common::trim(line.substr(0, line.find('\n')));
  while (true) {
    const auto comma = line.find(',');
    out.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return out;
}

struct Chrony {
  std::string reference;
  double offset_s = 0;
  std::string leap;
};

std::optional<Chrony> read_chrony(const misc_ui::ProbeFacts& facts) {
  if (!facts.chronyc || !runs(facts.daemons, "chronyd")) return std::nullopt;
  auto f = fields(*facts.chronyc);
  // The highest index read below is 13, so a shorter line is refused whole.
  if (f.size() < 14) return std::nullopt;
  Chrony c{f[1], 0.0, std::string(common::trim(f[13]))};
  double v = 0;
  const auto t = common::trim(f[4]);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc{} && p == t.data() + t.size() && std::isfinite(v)) c.offset_s = v;
  return c;
}

}  // namespace

std::string_view to_string(ClockSource source) {
  switch (source) {
    case ClockSource::Ptp:
      return "Ptp";
    case ClockSource::Ntp:
      return "Ntp";
    case ClockSource::None:
      break;
  }
  return "None";
}

bool ClockStatus::locked() const {
  if (source == ClockSource::None || !synced) return false;
  // With no measured offset the daemon's own word decides.
  if (!error_us) return true;
  // Both limits are in microseconds and exclusive. An offset of 12500 ns is 12.5 us: too far off
  // for PTP, well within the limit for NTP.
  const double limit = source == ClockSource::Ptp ? 10.0 : 10000.0;
  return std::abs(*error_us) < limit;
}

std::string_view ClockStatus::label() const {
  switch (source) {
    case ClockSource::Ptp:
      return locked() ? "PTP LOCKED" : "PTP UNLOCKED";
    case ClockSource::Ntp:
      return locked() ? "NTP" : "NTP UNLOCKED";
    case ClockSource::None:
      break;
  }
  return "FREE-RUN CLOCK";
}

namespace clock_ref {

std::optional<ClockStatus> Cell::get() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void Cell::set(ClockStatus status) {
  // Declared outside the locked block so that the previous status, with its string, is freed after
  // the mutex is released and readers don't wait for that.
  std::optional<ClockStatus> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(status_, std::move(status));
  }
}

void Watch::publish(Cell& cell, ClockStatus status) {
  // The offset and detail are left out of the key, since they can differ on every probe and would
  // log a line each time.
  const std::pair key{status.source, status.locked()};
  if (logged_ != key) {
    log::target("switcher::clock_ref")
        ->info("clock reference reference={} detail={}", status.label(), status.detail);
    logged_ = key;
  }
  cell.set(std::move(status));
}

namespace {

// The cell and the thread that fills it, gone together: the last holder of the cell stops the
// thread and waits for its probe to finish.
struct Watched {
  Cell cell;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;  // guarded by mutex
  std::thread thread;

  ~Watched() {
    {
      // Setting the flag under the mutex keeps the thread from missing the wake-up between testing
      // `stop` and going to sleep.
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }

  void run(Probe probe, std::chrono::milliseconds period) {
    Watch w;
    for (;;) {
      // The probe runs without the mutex, so the destructor can set `stop` meanwhile. wait_for
      // tests the flag before it sleeps, so the loop then ends without waiting out the period.
      w.publish(cell, probe());
      std::unique_lock lock(mutex);
      if (wake.wait_for(lock, period, [&] { return stop; })) return;
    }
  }
};

}  // namespace

std::shared_ptr<Cell> start(Probe probe, std::chrono::milliseconds period) {
  auto watched = std::make_shared<Watched>();
  // The thread gets a plain pointer: a shared one would make it an owner of its own Watched, whose
  // destructor would then never run to stop it. The join in that destructor keeps the pointer
  // valid for as long as the thread runs.
  auto thread =
      platform::start_thread("clock-ref", [w = watched.get(), probe = std::move(probe),
                                           period]() mutable { w->run(std::move(probe), period); });
  if (thread) watched->thread = std::move(*thread);
  Cell* cell = &watched->cell;
  // The returned pointer addresses the cell but owns the whole Watched, so dropping the last copy
  // runs ~Watched.
  return std::shared_ptr<Cell>(std::move(watched), cell);
}

}  // namespace clock_ref

namespace misc_ui {

ClockStatus read_clock_status(const ProbeFacts& facts) {
  ClockStatus s;
  const auto chrony = read_chrony(facts);
  // PTP daemons are looked at first, so a chronyd running beside them doesn't decide the source;
  // it only counts further down as a possible link from the card to the system clock.
  if (runs(facts.daemons, "ptp4l") || runs(facts.daemons, "timemaster")) {
    s.source = ClockSource::Ptp;
    std::optional<std::int64_t> offset;
    if (facts.pmc)
      if (auto v = line_value(*facts.pmc, "master_offset")) offset = whole_number(*v);
    // An offset can only have come from pmc's output, so reading *facts.pmc in this branch is
    // valid.
    if (offset) {
      s.error_us = double(*offset) / 1000.0;
      const auto id = line_value(*facts.pmc, "gmIdentity").value_or("");
      // A missing gmPresent line compares unequal to "true" and so counts as no grandmaster.
      const bool present = line_value(*facts.pmc, "gmPresent") == std::string_view("true");
      // A grandmaster that ptp4l follows is what "synchronised" means here.
      s.synced = present;
      s.detail = present ? fmt::format("PTP grandmaster {}, offset {} ns", id, *offset)
                         : std::string("PTP: no grandmaster");
    } else {
      s.ptp_unreadable = true;
      std::string names;
      for (const auto& d : facts.daemons) names += (names.empty() ? "" : ", ") + d;
      s.detail =
          fmt::format("PTP ({}): ptp4l's state isn't readable here (pmc needs its socket)", names);
    }
    // ptp4l may be locked while the system clock still drifts. phc2sys, timemaster or a chronyd
    // whose reference name starts with "PHC" is accepted as carrying the time over; without one of
    // them, `synced` is withdrawn whatever pmc said.
    if (!runs(facts.daemons, "phc2sys") && !runs(facts.daemons, "timemaster") &&
        !(chrony && chrony->reference.starts_with("PHC"))) {
      s.detail += " \u2014 nothing copies the card's clock to the system clock (run phc2sys)";
      s.synced = false;  // the system clock, which media time reads, follows no grandmaster
    }
    return s;
  }
  if (chrony) {
    // Reached only without ptp4l and timemaster. A card clock read by chrony still counts as PTP,
    // and so must meet the tighter limit in locked().
    s.source = chrony->reference.starts_with("PHC") ? ClockSource::Ptp : ClockSource::Ntp;
    // Seconds to microseconds: 0.0000042 s is stored as 4.2 and shown in the detail as +0.004 ms.
    s.error_us = chrony->offset_s * 1e6;
    s.synced = chrony->leap == "Normal";
    s.detail = fmt::format("{} {} (chrony), offset {:+.3f} ms",
                           s.source == ClockSource::Ptp ? "PTP card" : "NTP", chrony->reference,
                           chrony->offset_s * 1000.0);
    return s;
  }
  s.detail = "Nothing keeps this machine's clock right: install chrony (NTP) or linuxptp (PTP).";
  return s;
}

ClockStatus ptp_status(std::chrono::milliseconds limit) {
  return ptp_status_with(
      {[](const std::vector<std::string>& names) { return platform::running_processes(names); },
       limit});
}

ClockStatus ptp_status_with(const ProbeTools& tools) {
  const auto limit = tools.limit;
  ProbeFacts facts;
  // Linux keeps only the first 15 characters of a process name, hence "systemd-timesyn".
  facts.daemons =
      tools.running({"ptp4l", "phc2sys", "timemaster", "chronyd", "ntpd", "systemd-timesyn"});
  // A tool that fails to run or exits with a non-zero status gives nothing, so its partial output
  // is never parsed.
  auto output = [&](std::string program, std::vector<std::string> args) {
    platform::Command cmd;
    cmd.program = std::move(program);
    cmd.args = std::move(args);
    auto run = platform::run_tool(std::move(cmd), limit);
    return run && run->status == 0 ? std::optional<std::string>(run->out) : std::nullopt;
  };
  // Each tool is asked only when a daemon it reports on is running. They run one after the other,
  // so with both daemons up the waits add: a limit of 2 s allows about 4 s in all.
  if (runs(facts.daemons, "ptp4l") || runs(facts.daemons, "timemaster"))
    facts.pmc = output("pmc", {"-u", "-b", "0", "-t", "1", "GET TIME_STATUS_NP"});
  if (runs(facts.daemons, "chronyd")) facts.chronyc = output("chronyc", {"-c", "-n", "tracking"});
  return read_clock_status(facts);
}

}  // namespace misc_ui

}  // namespace qv::ui
