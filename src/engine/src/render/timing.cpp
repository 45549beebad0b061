/*
 * Times go into a sum, a maximum and 10 us buckets rather than a list, so the p99 is only as fine
 * as a bucket.
 */
#include "qv/engine/timing.hpp"

#include <algorithm>
#include <cmath>

namespace qv::engine {

void TimingStats::record(std::uint64_t us) {
  ++count_;
  sum_ += us;
  max_ = std::max(max_, us);
  ++buckets_[std::min<std::uint64_t>(us / 10, kBuckets - 1)];
}

TimingSummary TimingStats::summary() const {
  if (count_ == 0) return {0.0, 0, max_};
  TimingSummary s;
  s.mean_us = static_cast<double>(sum_) / static_cast<double>(count_);
  s.max_us = max_;
  // The rank to reach, rounded up: 149 of 150 samples.
  const auto target =
      std::max<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(0.99 * count_)), 1);
  std::uint64_t total = 0;
  std::size_t k = 0;
  for (; k < kBuckets; ++k) {
    total += buckets_[k];
    if (total >= target) break;
  }
  // The last bucket is open-ended, so the maximum stands in; bucket 3 (30 to 39 us) gives 40, or a
  // smaller maximum.
  if (k >= kBuckets - 1)
    s.p99_us = max_;
  else
    s.p99_us = std::min<std::uint64_t>(10 * (k + 1), max_);
  return s;
}

void TimingStats::reset() { *this = TimingStats{}; }

}  // namespace qv::engine
