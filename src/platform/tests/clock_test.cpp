/*
 * Checks the platform clocks against the standard ones, and the local UTC offset against time
 * zones with known answers. The offset tests change TZ for the whole process, so their fixture
 * puts it back.
 */
#include "qv/platform/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

constexpr std::int64_t kNs = 1'000'000'000;

TEST(PlatformClock, MonotonicIsTheSteadyClockScale) {
  const std::uint64_t a = qv::platform::monotonic_ns();
  // Read between the other two, so the order below fails if the scales or origins differ.
  const auto steady = std::chrono::steady_clock::now().time_since_epoch();
  const std::uint64_t b = qv::platform::monotonic_ns();
  const auto s = static_cast<std::uint64_t>(std::chrono::nanoseconds(steady).count());
  EXPECT_LE(a, s);
  EXPECT_LE(s, b);
}

TEST(PlatformClock, UtcIsTheSystemTime) {
  const auto sys = std::chrono::system_clock::now().time_since_epoch();
  const auto utc = static_cast<std::int64_t>(qv::platform::utc_ns());
  EXPECT_LT(std::abs(utc - std::chrono::nanoseconds(sys).count()), 5 * kNs);
}

TEST(PlatformClock, TaiDiffersFromUtcByTheKernelOffset) {
  const auto utc = static_cast<std::int64_t>(qv::platform::utc_ns());
  const auto tai = static_cast<std::int64_t>(qv::platform::tai_ns());
  const std::int64_t offset = qv::platform::kernel_tai_offset();
  // Zero is allowed: a kernel that was never told the offset reports it.
  EXPECT_GE(offset, 0);
  // Two reads a moment apart: within a second of the whole-second offset.
  EXPECT_LT(std::abs(tai - utc - offset * kNs), kNs);
}

class LocalOffset : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  // A TZ that was not set is removed again rather than left empty, and tzset makes the C library
  // notice.
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static std::int32_t in_zone(const char* zone, std::int64_t utc_secs) {
    setenv("TZ", zone, 1);
    tzset();
    return qv::platform::local_utc_offset(utc_secs);
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalOffset, EastIsPositiveWestNegativeDaylightSavingIncluded) {
  constexpr std::int64_t kJanuary = 1'704'110'400;  // 2024-01-01 12:00 UTC
  constexpr std::int64_t kJuly = 1'719'835'200;     // 2024-07-01 12:00 UTC
  // One hour east of UTC, two from the last Sunday in March to the last in October, so January
  // expects 3600 and July 7200.
  const char* cet = "CET-1CEST,M3.5.0,M10.5.0/3";
  struct Case {
    const char* zone;
    std::int64_t at;
    std::int32_t want;
  };
  // POSIX zone texts count westward: QVT-3 lies three hours east and gives +10800, QVT+5 gives
  // -18000.
  const Case cases[] = {
      {"UTC0", kJanuary, 0},
      {"QVT-3", kJanuary, 3 * 3600},
      {"QVT+5", kJanuary, -5 * 3600},
      {"QVT-5:30", kJuly, 5 * 3600 + 1800},
      {cet, kJanuary, 3600},
      {cet, kJuly, 7200},
      {"QVT+9:30", 0, -(9 * 3600 + 1800)},
  };
  for (const auto& c : cases) EXPECT_EQ(in_zone(c.zone, c.at), c.want) << c.zone << " " << c.at;
}

// As seconds these limits lie billions of years away, beyond the int year of a tm. The zone is off
// UTC, so 0 can only be the fallback.
TEST_F(LocalOffset, UnrepresentableInstantsGiveZero) {
  EXPECT_EQ(in_zone("QVT-3", std::numeric_limits<std::int64_t>::max()), 0);
  EXPECT_EQ(in_zone("QVT-3", std::numeric_limits<std::int64_t>::min()), 0);
}

}  // namespace
