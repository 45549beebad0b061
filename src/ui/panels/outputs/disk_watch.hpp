#pragma once
// The recording disk watch: while anything records, the falling free space of each disk gives
// an estimate of how long it lasts, and a warning is logged as a disk gets within 10 and 2
// minutes of full. Called by the refresh with the folders being recorded to; the status bar reads
// the estimate.
//
// GUI thread only (log target `switcher::disk_watch`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/platform/fs.hpp"

namespace qv::ui::disk_watch {

using Clock = std::chrono::steady_clock;
using FreeQuery =
    std::function<std::expected<platform::fs::FreeSpace, std::string>(std::string_view)>;

struct Sample {
  Clock::time_point at;
  std::uint64_t free = 0;
};

struct Estimate {
  std::uint64_t seconds = 0;
  std::string folder;
  bool operator==(const Estimate&) const = default;
};

struct DiskWatch {
  std::optional<Clock::time_point> last_check;
  std::map<std::uint32_t, std::vector<Sample>> histories;  // by volume serial, oldest first
  std::optional<Estimate> estimate;
  FreeQuery query = platform::fs::free_space;
};

// One tick: an empty list resets the watch; otherwise at most one measurement per 10 s.
void check(DiskWatch& watch, const std::vector<std::string>& folders, Clock::time_point now);

}  // namespace qv::ui::disk_watch
