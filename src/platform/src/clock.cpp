/*
 * Reads the system's clocks as whole nanoseconds and works out the local zone's offset from UTC.
 * The clock readers share one helper, and nothing here reports an error: a failed or out-of-range
 * answer comes back as 0, which callers cannot tell from a true zero.
 */
#include "qv/platform/clock.hpp"

#include <sys/timex.h>
#include <time.h>

#include <limits>

namespace qv::platform {
namespace {

std::uint64_t read_ns(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0 || ts.tv_sec < 0) return 0;
  // Formed in 128 bits so that the product cannot wrap; a reading beyond 64 bits is then held at
  // the largest value.
  const unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1'000'000'000u +
                               static_cast<unsigned>(ts.tv_nsec);
  if (ns > std::numeric_limits<std::uint64_t>::max())
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ns);
}

}  // namespace

std::uint64_t monotonic_ns() { return read_ns(CLOCK_MONOTONIC); }

std::uint64_t utc_ns() { return read_ns(CLOCK_REALTIME); }

std::uint64_t tai_ns() { return read_ns(CLOCK_TAI); }

std::int64_t kernel_tai_offset() {
  timex tx{};  // modes 0: read only, allowed without privileges
  if (ntp_adjtime(&tx) == -1) return 0;
  return tx.tai;
}

std::int32_t local_utc_offset(std::int64_t utc_secs) {
  if (utc_secs < std::numeric_limits<time_t>::min() ||
      utc_secs > std::numeric_limits<time_t>::max())
    return 0;
  const time_t t = static_cast<time_t>(utc_secs);
  tm utc{};
  tm local{};
  if (gmtime_r(&t, &utc) == nullptr || localtime_r(&t, &local) == nullptr) return 0;
  // Treat the local calendar fields as if they were UTC: the difference is the zone's offset.
  local.tm_isdst = 0;
  utc.tm_isdst = 0;
  // At 12:00 UTC in a zone two hours ahead the local fields say 14:00, so this comes out 7200
  // larger than as_utc.
  const time_t as_local = timegm(&local);
  const time_t as_utc = timegm(&utc);
  if (as_local == static_cast<time_t>(-1) || as_utc == static_cast<time_t>(-1)) return 0;
  const long long diff = static_cast<long long>(as_local) - static_cast<long long>(as_utc);
  if (diff < std::numeric_limits<std::int32_t>::min() ||
      diff > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(diff);
}

}  // namespace qv::platform
