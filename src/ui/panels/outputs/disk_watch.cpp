/*
 * Turns repeated free-space readings into a time-to-full estimate for the volumes being recorded
 * to, and keeps the shortest one under ten minutes. A measurement reads each volume once, drops
 * the histories of volumes it did not meet, then works out the rate between the oldest and newest
 * sample kept. The new estimate is set against the previous one, so a warning marks the crossing
 * of a threshold and is not repeated at each measurement.
 */
#include "panels/outputs/disk_watch.hpp"

#include <limits>
#include <set>

#include "qv/platform/log.hpp"

namespace qv::ui::disk_watch {

namespace {
log::Logger logger() { return log::target("switcher::disk_watch"); }
}  // namespace

void check(DiskWatch& watch, const std::vector<std::string>& folders, Clock::time_point now) {
  if (folders.empty()) {
    watch.histories.clear();
    watch.estimate.reset();
    watch.last_check.reset();
    return;
  }
  // Whole seconds are compared: 9.9 s truncates to 9 and still waits.
  if (watch.last_check &&
      std::chrono::duration_cast<std::chrono::seconds>(now - *watch.last_check).count() <= 9)
    return;
  watch.last_check = now;

  std::vector<std::pair<std::uint32_t, std::string>> met;  // volume and its first folder
  std::map<std::uint32_t, std::uint64_t> free;
  for (const auto& folder : folders) {
    auto space = watch.query(folder);
    // Folders on one volume share a serial, so the volume gets one sample per measurement, under
    // its first folder.
    if (!space || free.contains(space->serial)) continue;
    free[space->serial] = space->free_bytes;
    met.emplace_back(space->serial, folder);
  }
  std::erase_if(watch.histories, [&](const auto& h) { return !free.contains(h.first); });

  const auto previous = std::exchange(watch.estimate, std::nullopt);
  for (const auto& [serial, folder] : met) {
    auto& history = watch.histories[serial];
    history.push_back({now, free[serial]});
    if (history.size() > 7) history.erase(history.begin(), history.end() - 7);
    const auto& [t0, f0] = history.front();
    const auto& [t1, f1] = history.back();
    const double span = std::chrono::duration<double>(t1 - t0).count();
    // Free space must have fallen, else the unsigned f0 - f1 would wrap or give a zero rate. From
    // 10 GB to 7 GB in 60 s is 50 MB/s, which leaves 140 s.
    if (!(f1 < f0) || span < 9.0) continue;
    const double rate = double(f0 - f1) / span;
    const double left = double(f1) / rate;
    // Casting a double beyond the 64-bit range is undefined, hence the clamp at both ends.
    const std::uint64_t seconds = left <= 0.0 ? 0
                                  : left >= 1.8446744073709552e19
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : static_cast<std::uint64_t>(left);
    if (seconds < 600 && (!watch.estimate || seconds < watch.estimate->seconds))
      watch.estimate = Estimate{seconds, folder};
  }
  for (std::uint64_t threshold : {600u, 120u}) {
    // A first estimate of 90 s is below both thresholds and logs twice.
    if (watch.estimate && watch.estimate->seconds < threshold &&
        (!previous || previous->seconds >= threshold))
      logger()->warn("recording disk: about {} min left folder={}", watch.estimate->seconds / 60,
                     watch.estimate->folder);
  }
}

}  // namespace qv::ui::disk_watch
