#pragma once
// The value types for pictures and time at picture rate: frame rates, the production's video
// format, frame grids on the media clock, time-of-day timecode and the CPU pixel layouts sources
// hand over. All media-time arithmetic is exact integer nanoseconds, rounded up where a frame
// period does not divide evenly; floats appear only in the text forms.
//
// Everything here is a plain value, safe to copy between threads. Only FrameGrid::aligned_epoch,
// FrameGrid::frame_now and Timecode::time_of_day read the process-wide media clock.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv/common/time.hpp"

namespace qv::common {

// A rational frame rate, kept exactly as given (60000/1001 is never reduced). Both numbers are
// above 0: the constructor treats a zero as a programming error and aborts, so saved or typed
// rates must be checked before they get here.
struct FrameRate {
  std::uint32_t num = 50;
  std::uint32_t den = 1;

  constexpr FrameRate() = default;  // 50/1, the house default
  constexpr FrameRate(std::uint32_t n, std::uint32_t d) : num(n), den(d) {
    if (n == 0 || d == 0) detail::fail("assertion failed: num > 0 && den > 0");
  }

  // The frame period, ⌈den × 10^9 / num⌉ ns.
  Duration frame_duration() const;

  // "50" when den is 1, else num / den with two decimals ("59.94", "12.50").
  std::string to_string() const;

  friend constexpr bool operator==(const FrameRate&, const FrameRate&) = default;
};

// The house format and the format of every picture the engine renders.
struct VideoFormat {
  std::uint32_t width = 1920;  // square pixels; for anamorphic SD the display width
  std::uint32_t height = 1080;
  FrameRate rate{50, 1};  // pictures per second as rendered: the field rate when interlaced
  bool interlaced = false;
  std::optional<std::uint32_t> coded_width;  // anamorphic SD only: the stored width (720)

  // The frame rate: rate itself when progressive, half of it when interlaced.
  FrameRate frame_rate() const;
  // Interlacing is kept only for 480/576/1080 lines, wider than tall, at exactly 50/1,
  // 60000/1001 or 60/1.
  bool interlace_allowed() const;
  // A copy with interlaced cleared where it is not allowed; apply before adopting a house format.
  VideoFormat sanitised() const;
  // Pixel aspect (horizontal, vertical), reduced; 1:1 without coded_width.
  std::pair<std::uint32_t, std::uint32_t> pixel_aspect() const;
  // "1080p50", "720p59.94", "576i50 16:9".
  std::string to_string() const;

  friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// The start times of frames at one rate from an epoch (media time of frame 0).
struct FrameGrid {
  MediaTime epoch = 0;
  FrameRate rate;

  // A grid at num/den starting at the current frame start: now in FreeRun; in Aligned the start of
  // the frame containing now on the grid anchored at media time 0 (SMPTE ST 2059). Reads the clock.
  static FrameGrid aligned_epoch(std::uint32_t num, std::uint32_t den);
  // The same for a given media time and mode, without reading the clock.
  static FrameGrid aligned_epoch_at(MediaTime now, TimingMode mode, std::uint32_t num,
                                    std::uint32_t den);

  // epoch + ⌈n × den × 10^9 / num⌉; aborts with "media time overflow" past 64 bits.
  MediaTime time_of(std::uint64_t n) const;
  // ⌈n × den × 10^9 / num⌉ ns, saturating at the largest duration.
  Duration duration_of(std::uint64_t n) const;
  // The index of the frame the media clock is in now (0 before the epoch). Reads the clock.
  std::uint64_t frame_now() const;
  // The index of the frame containing media time `now` (0 before the epoch).
  std::uint64_t frame_at(MediaTime now) const;

  friend bool operator==(const FrameGrid&, const FrameGrid&) = default;
};

// Time-of-day timecode counted in a nominal integer rate, drop-frame at 30000/1001 and
// 60000/1001 (and other multiples of 30 over 1001).
struct Timecode {
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;
  std::uint32_t frames = 0;
  std::uint32_t fps = 0;
  bool drop_frame = false;

  // The timecode of a media time at num/den, shifted by `offset` seconds from UTC.
  static Timecode from_media(MediaTime media, std::uint32_t num, std::uint32_t den,
                             std::int32_t offset);
  // The same from UTC nanoseconds since 1970, without reading the clock.
  static Timecode from_utc(i128 utc_ns, std::uint32_t num, std::uint32_t den, std::int32_t offset);
  // The local wall-clock time of day of a media time (the local zone's offset at that instant).
  static Timecode time_of_day(MediaTime media, std::uint32_t num, std::uint32_t den);

  // "10:04:59:12", or "10:04:59;28" with drop_frame.
  std::string to_string() const;

  friend bool operator==(const Timecode&, const Timecode&) = default;
};

// CPU pixel layouts a source may deliver.
//   Rgba8, Bgra8: one plane, 4 bytes a pixel.
//   Nv12: luma plane, then one plane of interleaved Cb Cr at half width and half height.
//   I420: luma plane, then Cb and Cr planes at half width and half height.
//   Uyvy, Yuy2: one 4:2:2 plane, 4 bytes per pixel pair (U Y0 V Y1 / Y0 U Y1 V).
enum class PixelFormat : std::uint8_t { Rgba8, Bgra8, Nv12, I420, Uyvy, Yuy2 };

// "RGBA", "BGRA", "NV12", "I420", "UYVY", "YUY2".
std::string_view to_string(PixelFormat format);

}  // namespace qv::common

template <>
struct fmt::formatter<qv::common::FrameRate> : fmt::formatter<std::string> {
  auto format(const qv::common::FrameRate& r, format_context& ctx) const {
    return fmt::formatter<std::string>::format(r.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<qv::common::VideoFormat> : fmt::formatter<std::string> {
  auto format(const qv::common::VideoFormat& f, format_context& ctx) const {
    return fmt::formatter<std::string>::format(f.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<qv::common::Timecode> : fmt::formatter<std::string> {
  auto format(const qv::common::Timecode& t, format_context& ctx) const {
    return fmt::formatter<std::string>::format(t.to_string(), ctx);
  }
};
template <>
struct fmt::formatter<qv::common::PixelFormat> : fmt::formatter<std::string_view> {
  auto format(qv::common::PixelFormat p, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(qv::common::to_string(p), ctx);
  }
};
