/*
 * Converts between frame numbers and nanoseconds in exact integer arithmetic, and builds on that
 * the frame grid, timecodes and format texts. frames_to_ns rounds up and ns_to_frames rounds down;
 * the pair must stay that way so that the start time of frame n maps back to n. A FrameGrid is an
 * epoch plus a rate, and its methods go through these two helpers. Timecode takes UTC, finds the
 * frame within the local day and then numbers it, with drop-frame where the rate calls for it.
 */
#include "qv/common/format.hpp"

#include <limits>
#include <numeric>

#include "qv/platform/clock.hpp"

namespace qv::common {
namespace {

constexpr u128 kNsPerSec = 1'000'000'000;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Tests the remainder instead of adding b - 1 to a, which could overflow for a large a.
u128 ceil_div(u128 a, u128 b) { return a / b + (a % b != 0 ? 1 : 0); }

// Both parts serve as divisors: num in frames_to_ns, den in ns_to_frames.
void check_rate(std::uint32_t num, std::uint32_t den) {
  if (num == 0 || den == 0) detail::fail("assertion failed: num > 0 && den > 0");
}

// ⌈n × den × 10^9 / num⌉: n < 2^64, den < 2^32 and 10^9 < 2^30 stay inside 128 bits.
u128 frames_to_ns(std::uint64_t n, std::uint32_t num, std::uint32_t den) {
  return ceil_div(u128{n} * den * kNsPerSec, num);
}

// ⌊t × num / (den × 10^9)⌋
std::uint64_t ns_to_frames(u128 t, std::uint32_t num, std::uint32_t den) {
  // At 30000/1001, frame 1 starts at 33366666.67 ns, stored as 33366667, which gives 1 here. Had
  // the start been rounded down, this would give 0.
  const u128 f = t * num / (u128{den} * kNsPerSec);
  return f > kU64Max ? kU64Max : static_cast<std::uint64_t>(f);
}

// Duration counts in a signed type, so a larger value stops at its maximum instead of turning
// negative.
Duration clamp_duration(u128 ns) {
  constexpr auto kMax = static_cast<u128>(std::numeric_limits<Duration::rep>::max());
  return Duration(static_cast<Duration::rep>(ns > kMax ? kMax : ns));
}

// 1.5 lies between 4:3 (1.33) and 16:9 (1.78), so sizes that are slightly off still fall on the
// right side.
bool wide(std::uint32_t width, std::uint32_t height) {
  return static_cast<float>(width) / static_cast<float>(height) > 1.5f;
}

}  // namespace

Duration FrameRate::frame_duration() const {
  check_rate(num, den);
  return clamp_duration(frames_to_ns(1, num, den));
}

// 25/1 gives "25" and 60000/1001 gives "59.94".
std::string FrameRate::to_string() const {
  if (den == 1) return fmt::format("{}", num);
  return fmt::format("{:.2f}", static_cast<double>(num) / static_cast<double>(den));
}

// An interlaced rate counts fields, two to a frame. Halving an even num keeps den as it is:
// 60000/1001 becomes 30000/1001, still with the 1001 that from_utc looks for. An odd num doubles
// den instead.
FrameRate VideoFormat::frame_rate() const {
  if (!interlaced) return rate;
  if (rate.num % 2 == 0) return FrameRate(rate.num / 2, rate.den);
  return FrameRate(rate.num, rate.den * 2);
}

bool VideoFormat::interlace_allowed() const {
  const bool lines = height == 480 || height == 576 || height == 1080;
  const bool rate_ok =
      rate == FrameRate(50, 1) || rate == FrameRate(60000, 1001) || rate == FrameRate(60, 1);
  return lines && width > height && rate_ok;
}

VideoFormat VideoFormat::sanitised() const {
  VideoFormat f = *this;
  if (!interlace_allowed()) f.interlaced = false;
  return f;
}

// The shape of one stored pixel when coded_width samples fill a 16:9 or 4:3 picture. For 1024x576
// with a coded width of 720 it is 576*16 : 720*9 = 9216:6480, reduced by 144 to 64:45.
std::pair<std::uint32_t, std::uint32_t> VideoFormat::pixel_aspect() const {
  if (!coded_width) return {1, 1};
  const bool sixteen_nine = wide(width, height);
  std::uint64_t h = std::uint64_t{height} * (sixteen_nine ? 16 : 4);
  std::uint64_t v = std::uint64_t{*coded_width} * (sixteen_nine ? 9 : 3);
  const std::uint64_t g = std::gcd(h, v);
  if (g == 0) return {1, 1};  // a zero height and coded width: no ratio to reduce
  h /= g;
  v /= g;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return {static_cast<std::uint32_t>(std::min(h, kMax)),
          static_cast<std::uint32_t>(std::min(v, kMax))};
}

// An interlaced format shows its field rate, as in "1080i50".
std::string VideoFormat::to_string() const {
  std::string text = fmt::format("{}{}{}", height, interlaced ? 'i' : 'p', rate.to_string());
  if (coded_width) text += wide(width, height) ? " 16:9" : " 4:3";
  return text;
}

FrameGrid FrameGrid::aligned_epoch(std::uint32_t num, std::uint32_t den) {
  check_rate(num, den);
  const MediaTime now = time::media_now();
  return aligned_epoch_at(now, time::timing(), num, den);
}

FrameGrid FrameGrid::aligned_epoch_at(MediaTime now, TimingMode mode, std::uint32_t num,
                                      std::uint32_t den) {
  const FrameRate rate(num, den);
  // A free-running grid starts at this very moment and is not aligned to any shared instant.
  if (mode == TimingMode::FreeRun) return FrameGrid{now, rate};
  // The start of the frame containing now on the grid anchored at media time 0 (TAI 1970): the
  // same instants on every machine that keeps TAI. Never later than now.
  const std::uint64_t k = ns_to_frames(now, num, den);
  // Rounding up cannot pass now, which is a whole number at or beyond the exact start; the cast
  // back to MediaTime therefore fits.
  const u128 epoch = frames_to_ns(k, num, den);
  return FrameGrid{static_cast<MediaTime>(epoch), rate};
}

// A time beyond 64 bits is reported as a failure, whereas duration_of clamps.
MediaTime FrameGrid::time_of(std::uint64_t n) const {
  check_rate(rate.num, rate.den);
  const u128 t = u128{epoch} + frames_to_ns(n, rate.num, rate.den);
  if (t > kU64Max) detail::fail("media time overflow");
  return static_cast<MediaTime>(t);
}

Duration FrameGrid::duration_of(std::uint64_t n) const {
  check_rate(rate.num, rate.den);
  return clamp_duration(frames_to_ns(n, rate.num, rate.den));
}

std::uint64_t FrameGrid::frame_now() const { return frame_at(time::media_now()); }

std::uint64_t FrameGrid::frame_at(MediaTime now) const {
  check_rate(rate.num, rate.den);
  // Times before the epoch read as frame 0; the unsigned subtraction would wrap.
  const MediaTime elapsed = now > epoch ? now - epoch : 0;
  return ns_to_frames(elapsed, rate.num, rate.den);
}

Timecode Timecode::from_utc(i128 utc_ns, std::uint32_t num, std::uint32_t den,
                            std::int32_t offset) {
  check_rate(num, den);
  constexpr i128 kDay = i128{86'400} * 1'000'000'000;
  const i128 local = utc_ns + i128{offset} * 1'000'000'000;
  i128 time_of_day = local % kDay;
  // % keeps the sign of the dividend: one second before midnight UTC on the epoch day is -1 s and
  // becomes 86399 s.
  if (time_of_day < 0) time_of_day += kDay;
  std::uint64_t f = ns_to_frames(static_cast<u128>(time_of_day), num, den);

  // The nearest whole rate, used for numbering: 30000/1001 gives 30 and 24000/1001 gives 24. Rates
  // below one half would give 0 and divide by zero below.
  std::uint64_t fps = (std::uint64_t{num} + den / 2) / den;
  if (fps == 0) fps = 1;
  // 24000/1001 has the 1001 but is not a multiple of 30, so it is numbered without drops.
  const bool drop = den == 1001 && fps % 30 == 0;
  if (drop) {
    f %= std::uint64_t{num} * 86'400 / 1001;  // the real frames in a day
    const std::uint64_t d = fps / 15;         // frame numbers dropped each minute
    // Ten minutes lose numbers in nine of them: at 30, d is 2 and per10 is 18000 - 18 = 17982.
    const std::uint64_t per10 = fps * 600 - 9 * d;
    const std::uint64_t q = f / per10;
    const std::uint64_t r = f % per10;
    // Adds back the skipped numbers. Frame 1800 becomes 1802, shown as 00:01:00;02, and frame
    // 17982 becomes 18000, shown as 00:10:00;00, since each tenth minute drops none. The r > d
    // test keeps r - d from wrapping.
    f += 9 * d * q + (r > d ? d * ((r - d) / (fps * 60 - d)) : 0);
  }
  f %= fps * 86'400;
  const std::uint64_t s = f / fps;
  Timecode tc;
  tc.frames = static_cast<std::uint32_t>(f % fps);
  tc.hours = static_cast<std::uint32_t>(s / 3600);
  tc.minutes = static_cast<std::uint32_t>(s / 60 % 60);
  tc.seconds = static_cast<std::uint32_t>(s % 60);
  tc.fps = static_cast<std::uint32_t>(fps);
  tc.drop_frame = drop;
  return tc;
}

Timecode Timecode::from_media(MediaTime media, std::uint32_t num, std::uint32_t den,
                              std::int32_t offset) {
  return from_utc(time::media_to_utc(media), num, den, offset);
}

// Looks up the machine's UTC offset for the instant itself, so it follows daylight saving. Seconds
// outside the 64-bit range use an offset of 0.
Timecode Timecode::time_of_day(MediaTime media, std::uint32_t num, std::uint32_t den) {
  const i128 utc = time::media_to_utc(media);
  const i128 secs = utc / 1'000'000'000;
  constexpr i128 kMax = std::numeric_limits<std::int64_t>::max();
  const std::int32_t offset =
      secs > kMax || secs < -kMax ? 0 : platform::local_utc_offset(static_cast<std::int64_t>(secs));
  return from_utc(utc, num, den, offset);
}

// The semicolon before the frames marks drop-frame, as in "00:01:00;02".
std::string Timecode::to_string() const {
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", hours, minutes, seconds, drop_frame ? ';' : ':',
                     frames);
}

std::string_view to_string(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgba8:
      return "RGBA";
    case PixelFormat::Bgra8:
      return "BGRA";
    case PixelFormat::Nv12:
      return "NV12";
    case PixelFormat::I420:
      return "I420";
    case PixelFormat::Uyvy:
      return "UYVY";
    case PixelFormat::Yuy2:
      return "YUY2";
  }
  // Reached only by a value that is none of the enumerators; with no default case, compilers can
  // warn about one left out above.
  return "?";
}

}  // namespace qv::common
