#pragma once
// The render loop's timing figures: a fixed histogram of microsecond values per one-second period
// and its summary, as published in the engine statistics.

#include <array>
#include <cstdint>

namespace qv::engine {

struct TimingSummary {
  double mean_us = 0.0;
  std::uint64_t p99_us = 0;
  std::uint64_t max_us = 0;
  bool operator==(const TimingSummary&) const = default;
};

// Buckets of 10 us; the last one counts every value of 20 000 us and above. Recording never
// allocates.
class TimingStats {
 public:
  static constexpr std::size_t kBuckets = 2001;

  void record(std::uint64_t us);
  // The 99th percentile is the upper edge of its bucket, never above the maximum (the maximum
  // itself when it falls in the last bucket).
  TimingSummary summary() const;
  void reset();

  std::uint64_t count() const { return count_; }
  std::uint64_t max() const { return max_; }

 private:
  std::array<std::uint32_t, kBuckets> buckets_{};
  std::uint64_t count_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace qv::engine
