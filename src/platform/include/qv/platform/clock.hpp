#pragma once
// The system's clock reads. Every function may be called from any thread and never fails:
// a reading the system cannot give comes back as 0.

#include <cstdint>

namespace qv::platform {

// CLOCK_MONOTONIC in nanoseconds: the scale of std::chrono::steady_clock and of the media
// framework's pipeline clock.
std::uint64_t monotonic_ns();

// The system time in nanoseconds since the Unix epoch; a time before the epoch reads 0.
std::uint64_t utc_ns();

// CLOCK_TAI in nanoseconds since the 1970 TAI epoch. The kernel keeps it as the system time plus
// its TAI - UTC offset, which stays 0 (so this reads as utc_ns) until a PTP or NTP daemon sets it.
std::uint64_t tai_ns();

// The kernel's TAI - UTC offset in whole seconds (ntp_adjtime), 0 when none is set.
std::int64_t kernel_tai_offset();

// The local time zone's offset from UTC at that instant (UTC seconds since the Unix epoch), in
// whole seconds, positive east of Greenwich, daylight saving included. 0 when the conversion fails
// or the instant cannot be represented.
std::int32_t local_utc_offset(std::int64_t utc_secs);

}  // namespace qv::platform
