/*
 * Maps the steady clock to media time along a straight line of anchor and rate, shared by the
 * whole process. The first use builds the timeline and fixes its mode, so set_timing() has to come
 * before other calls to have a choice. In aligned mode a background thread measures the error
 * against TAI every 250 ms or so and bends the rate a little, without making the line jump.
 * Readers take the line under a shared lock, the thread changes it under an exclusive one.
 * Saturating arithmetic, precise waiting and random ids complete the set.
 */
#include "qv/common/time.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "qv/platform/clock.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/random.hpp"
#include "qv/platform/thread.hpp"

namespace qv::common {
namespace {

constexpr i128 kNsPerSec = 1'000'000'000;
constexpr std::int64_t kDeadBandNs = 2'000;
// At most 200,000 parts per billion, which is 0.2 ms of correction per second.
constexpr std::int64_t kMaxSlewPpb = 200'000;
constexpr i128 kI128Max = static_cast<i128>(~u128{0} >> 1);
constexpr i128 kI128Min = -kI128Max - 1;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

MediaTime clamp_media(i128 v) {
  if (v < 0) return 0;
  if (v > static_cast<i128>(kU64Max)) return kU64Max;
  return static_cast<MediaTime>(v);
}

std::int64_t clamp_i64(i128 v) {
  if (v < kI64Min) return kI64Min;
  if (v > kI64Max) return kI64Max;
  return static_cast<std::int64_t>(v);
}

// Tests the bounds before adding, because signed overflow is undefined.
i128 sat_add(i128 a, i128 b) {
  if (b > 0 && a > kI128Max - b) return kI128Max;
  if (b < 0 && a < kI128Min - b) return kI128Min;
  return a + b;
}

// The line: anchor + d × (1 + slew / 10^9), the slew term truncated toward zero.
i128 line_value(i128 anchor_media, i128 d, std::int64_t slew_ppb) {
  // With d = 1 s and a slew of 200,000 the result lies 1,000,200,000 ns past the anchor.
  return anchor_media + d + d * slew_ppb / kNsPerSec;
}

i128 since_base(Instant t, Instant base) { return static_cast<i128>((t - base).count()); }

// (tai - utc) / 10^9 rounded to the nearest second, halves away from zero.
std::int64_t rounded_offset(const Clocks& clocks) {
  const i128 diff = static_cast<i128>(clocks.tai_ns()) - static_cast<i128>(clocks.utc_ns());
  const i128 half = kNsPerSec / 2;
  // The clocks are read one after the other, so the difference is not an exact number of seconds:
  // 36.9999 s has to give 37. A negative difference is negated first so that it rounds the same
  // way.
  const i128 secs = diff >= 0 ? (diff + half) / kNsPerSec : -((-diff + half) / kNsPerSec);
  return clamp_i64(secs);
}

// A decimal number as the environment gives it: optional sign, digits, fraction, exponent,
// or inf / nan; nothing else around it.
std::optional<double> parse_number(std::string_view s) {
  // std::from_chars takes no leading plus, so it is removed here; a second sign after it is
  // refused.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

i128 saturating_i128(double v) {
  if (std::isnan(v)) return 0;
  // Converting a double outside the 128-bit range would be undefined, so both ends are pinned
  // first.
  constexpr double kLimit = 170141183460469231731687303715884105728.0;  // 2^127
  if (v >= kLimit) return kI128Max;
  if (v <= -kLimit) return kI128Min;
  return static_cast<i128>(v);
}

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// The process-wide timeline, made once.
std::atomic<MediaTimeline*> g_timeline{nullptr};
std::once_flag g_timeline_once;

// The first caller's mode wins and later ones get the existing timeline. made is set to true only
// in the call that built it.
MediaTimeline& make_timeline(TimingMode mode, bool* made) {
  if (auto* t = g_timeline.load(std::memory_order_acquire)) return *t;
  std::call_once(g_timeline_once, [&] {
    // Never destroyed: readers on any thread may outlive static destruction.
    g_timeline.store(new MediaTimeline(mode, Clocks::system()), std::memory_order_release);
    if (made) *made = true;
  });
  return *g_timeline.load(std::memory_order_acquire);
}

std::shared_mutex g_status_mutex;
MediaTimelineStatus g_status;  // guarded by g_status_mutex, written only by qv-time

std::atomic<bool> g_discipline_started{false};

// The qv-time thread: started once, stopped and joined by stop_discipline or at exit.
class DisciplineThread {
 public:
  static DisciplineThread& get() {
    // Log targets made before this object outlive it, so the thread never logs into a logger
    // that exit has already destroyed.
    (void)qv::log::target("qv_common::time");
    static DisciplineThread t;
    return t;
  }

  void start() {
    std::lock_guard lock(mutex_);
    // A second start does nothing, and since stop_ is final, a stopped thread cannot be started
    // again.
    if (thread_.joinable() || stop_) return;
    auto t = platform::start_thread("qv-time", [this] { loop(); });
    // Without the thread the clock runs on undisciplined at its last rate.
    if (t) thread_ = std::move(*t);
  }

  void halt() {
    // Destroying a joinable std::thread ends the process, so the child moves the handle into an
    // object that is deliberately leaked.
    if (owner_ != ::getpid()) {
      // A forked copy: the thread is the parent's, its handle is not ours to join.
      (void)new std::thread(std::move(thread_));
      return;
    }
    std::thread t;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      wake_.notify_all();
      // Taken out under the lock but joined after it, because loop() needs mutex_ to see stop_ and
      // return. A second halt() finds an empty handle and does nothing.
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
  }

  ~DisciplineThread() { halt(); }

 private:
  DisciplineThread() : owner_(::getpid()) {}

  void loop() {
    std::optional<Discipline> discipline;
    std::unique_lock lock(mutex_);
    // The wait ends early when stop_ is set and otherwise times out into a step, so the first step
    // comes 250 ms after the start.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
      // Released during the step, so that halt() can set stop_ while the clocks are being read.
      lock.unlock();
      // The test step is read at the first step.
      if (!discipline)
        discipline.emplace(time::timeline(), Clocks::system(), TestClockStep::from_environment());
      const MediaTimelineStatus status = discipline->step();
      {
        std::unique_lock status_lock(g_status_mutex);
        g_status = status;
      }
      lock.lock();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;   // guarded by mutex_: final once set
  std::thread thread_;  // guarded by mutex_
};

}  // namespace

namespace detail {
void fail(std::string_view message) {
  // The explicit length is needed because a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}
}  // namespace detail

std::string_view to_string(TimingMode mode) {
  return mode == TimingMode::Aligned ? "aligned" : "free-run";
}

// Reads seconds and milliseconds around a colon: "10:5" adds 5,000,000 ns to the target from 10 s
// after the timeline's start. Malformed text gives a default-built step.
TestClockStep TestClockStep::parse(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  const auto secs = parse_number(text.substr(0, colon));
  const auto ms = parse_number(text.substr(colon + 1));
  if (!secs || !ms) return {};
  return TestClockStep{true, *secs, saturating_i128(*ms * 1e6)};
}

TestClockStep TestClockStep::from_environment() {
  const char* value = std::getenv("QV_TEST_CLOCK_STEP");
  return value ? parse(value) : TestClockStep{};
}

Clocks Clocks::system() {
  return Clocks{[] { return std::chrono::steady_clock::now(); }, &platform::monotonic_ns,
                &platform::utc_ns, &platform::tai_ns};
}

MediaTimeline::MediaTimeline(TimingMode mode, const Clocks& clocks) : mode_(mode) {
  // base_ and mono_at_start_ are read back to back because the conversions treat them as the same
  // instant.
  base_ = clocks.now();
  mono_at_start_ = clocks.monotonic_ns();
  utc_at_start_ = clocks.utc_ns();
  const std::int64_t offset = rounded_offset(clocks);
  // An offset of zero or less is not taken as known, and tai_utc_ keeps its initial value.
  if (offset > 0) {
    tai_utc_.store(offset, std::memory_order_relaxed);
    tai_utc_from_kernel_.store(true, std::memory_order_relaxed);
  }
  // Aligned time starts at UTC plus the TAI offset, free-run time at the monotonic clock's own
  // count.
  const i128 start =
      mode == TimingMode::Aligned
          ? static_cast<i128>(utc_at_start_) +
                static_cast<i128>(tai_utc_.load(std::memory_order_relaxed)) * kNsPerSec
          : static_cast<i128>(mono_at_start_);
  media_at_start_ = clamp_media(start);
  anchor_media_ = media_at_start_;
  anchor_mono_ = 0;
  slew_ppb_ = 0;
}

MediaTime MediaTimeline::value_at(i128 since_base_ns) const {
  std::shared_lock lock(line_mutex_);
  return clamp_media(line_value(anchor_media_, since_base_ns - anchor_mono_, slew_ppb_));
}

MediaTime MediaTimeline::media_now() const {
  std::shared_lock lock(line_mutex_);
  // The instant is read inside the lock so that a re-anchor cannot fall between the reading and
  // the line it is applied to: reads are then ordered with re-anchors, and media time seen by any
  // thread after another thread's read is never smaller.
  const i128 d = since_base(std::chrono::steady_clock::now(), base_) - anchor_mono_;
  return clamp_media(line_value(anchor_media_, d, slew_ppb_));
}

MediaTime MediaTimeline::media_at(Instant t) const { return value_at(since_base(t, base_)); }

MediaTime MediaTimeline::media_from_mono(std::uint64_t mono_ns) const {
  // A reading from before the timeline was made gives a negative distance, which the line handles
  // as well.
  return value_at(static_cast<i128>(mono_ns) - static_cast<i128>(mono_at_start_));
}

Instant MediaTimeline::instant_for(MediaTime media) const {
  i128 d;
  {
    std::shared_lock lock(line_mutex_);
    // The line solved for time. At a slew of 200,000, media time 1,000,200 ns past the anchor lies
    // 1,000,000 ns after it on the steady clock. The slew limit keeps the divisor positive.
    d = anchor_mono_ +
        (static_cast<i128>(media) - anchor_media_) * kNsPerSec / (kNsPerSec + slew_ppb_);
  }
  const i128 total = static_cast<i128>(base_.time_since_epoch().count()) + d;
  // An instant the clock cannot represent becomes base_, which has already passed, so a wait for
  // it returns at once.
  if (total < kI64Min || total > kI64Max) return base_;
  return Instant(Duration(static_cast<std::int64_t>(total)));
}

// The same inversion as in instant_for(), but given as a monotonic clock count and clamped to its
// range.
std::uint64_t MediaTimeline::instant_at(MediaTime media) const {
  i128 d;
  {
    std::shared_lock lock(line_mutex_);
    d = anchor_mono_ +
        (static_cast<i128>(media) - anchor_media_) * kNsPerSec / (kNsPerSec + slew_ppb_);
  }
  return clamp_media(static_cast<i128>(mono_at_start_) + d);
}

i128 MediaTimeline::media_to_utc(MediaTime media) const {
  // Aligned time is TAI, so the offset known now is taken off. Free-run time uses the distance
  // between the clocks at the start, so later changes to the system's UTC do not show.
  if (mode_ == TimingMode::Aligned)
    return static_cast<i128>(media) -
           static_cast<i128>(tai_utc_.load(std::memory_order_relaxed)) * kNsPerSec;
  return static_cast<i128>(media) + static_cast<i128>(utc_at_start_) -
         static_cast<i128>(media_at_start_);
}

i128 MediaTimeline::media_to_tai(MediaTime media) const {
  if (mode_ == TimingMode::Aligned) return static_cast<i128>(media);
  return media_to_utc(media) +
         static_cast<i128>(tai_utc_.load(std::memory_order_relaxed)) * kNsPerSec;
}

std::pair<std::int64_t, bool> MediaTimeline::tai_offset() const {
  return {tai_utc_.load(std::memory_order_relaxed),
          tai_utc_from_kernel_.load(std::memory_order_relaxed)};
}

void MediaTimeline::relearn_offset(const Clocks& clocks) {
  const std::int64_t offset = rounded_offset(clocks);
  // A reading without a usable offset leaves the last good one in place.
  if (offset <= 0) return;
  tai_utc_.store(offset, std::memory_order_relaxed);
  tai_utc_from_kernel_.store(true, std::memory_order_relaxed);
}

// Measures how far the line is from TAI and sets a new rate that shrinks the error. The line stays
// continuous: it is re-anchored at its present value and only its slope changes.
MediaTimeline::Step MediaTimeline::discipline_step(const Clocks& clocks,
                                                   const TestClockStep& test_step) {
  std::unique_lock lock(line_mutex_);
  // The instant and the target are read under the lock, for the ordering media_now relies on.
  const Instant t = clocks.now();
  const i128 since = since_base(t, base_);
  i128 target = static_cast<i128>(clocks.utc_ns()) +
                static_cast<i128>(tai_utc_.load(std::memory_order_relaxed)) * kNsPerSec;
  if (test_step.present && std::chrono::duration<double>(t - base_).count() >= test_step.after_secs)
    target = sat_add(target, test_step.step_ns);
  // Worked out from the old anchor and slew, so it has to come before they are replaced.
  const i128 current = line_value(anchor_media_, since - anchor_mono_, slew_ppb_);
  const i128 error = sat_add(target, -current);
  std::int64_t slew = 0;
  // Errors under 2 µs are left alone, and the line then runs at the plain clock rate.
  if (error >= kDeadBandNs || error <= -kDeadBandNs) {
    // The rate is a tenth of the error: 1 ms gives 100,000 ppb, or 0.1 ms per second. From 2 ms
    // on, the limit applies in either direction.
    const i128 wanted = error / 10;
    slew = wanted > kMaxSlewPpb    ? kMaxSlewPpb
           : wanted < -kMaxSlewPpb ? -kMaxSlewPpb
                                   : static_cast<std::int64_t>(wanted);
  }
  // All three change together under the exclusive lock, since a reader mixing an old anchor with a
  // new slew would see a jump. The slew limit keeps the slope positive, so media time does not run
  // backwards.
  anchor_mono_ = since;
  anchor_media_ = current;
  slew_ppb_ = slew;
  return Step{clamp_i64(error), slew, t};
}

Discipline::Discipline(MediaTimeline& timeline, Clocks clocks, TestClockStep test_step)
    : timeline_(timeline), clocks_(std::move(clocks)), test_step_(test_step) {}

// The offset is relearned first, so the target of this step already reflects a change to it.
MediaTimelineStatus Discipline::step() {
  timeline_.relearn_offset(clocks_);
  const MediaTimeline::Step s = timeline_.discipline_step(clocks_, test_step_);
  auto log = qv::log::target("qv_common::time");
  const auto warn = [&] {
    log->warn("media timeline off the system's TAI: slewing back error_ms={} slew_ppm={}",
              static_cast<double>(s.error_ns) / 1e6, s.slew_ppb / 1000);
    last_log_ = s.at;
  };
  // Logs changes, not each step: once when the slew starts, once when it is back to 0, and in
  // between a reminder at least 30 s after the last message.
  if (s.slew_ppb == 0) {
    if (off_tai_) {
      log->info("media timeline on the system's TAI error_ns={}", s.error_ns);
      off_tai_ = false;
      last_log_ = s.at;
    }
  } else if (!off_tai_) {
    off_tai_ = true;
    warn();
  } else if (!last_log_ || s.at - *last_log_ >= std::chrono::seconds(30)) {
    warn();
  }
  return MediaTimelineStatus{true, s.error_ns, s.slew_ppb};
}

std::string new_id() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  id.reserve(12);
  // Skipped bytes can leave a block of 16 short, so blocks are drawn until there are 12
  // characters.
  while (id.size() < 12) {
    std::uint8_t bytes[16];
    platform::secure_random(bytes);
    for (unsigned char b : bytes) {
      if (id.size() == 12) break;
      if (b > 247) continue;  // keeps every character equally likely (248 = 4 × 62)
      id.push_back(kAlphabet[b % 62]);
    }
  }
  return id;
}

namespace time {

// Without an earlier set_timing(), the first use of any function that comes through here fixes the
// mode to free-run.
MediaTimeline& timeline() { return make_timeline(TimingMode::FreeRun, nullptr); }

MediaTime media_now() { return timeline().media_now(); }

i128 media_to_utc(MediaTime media) { return timeline().media_to_utc(media); }
i128 media_to_tai(MediaTime media) { return timeline().media_to_tai(media); }

// The sum is formed in 128 bits, so a result below 0 or above the 64-bit range is seen before the
// cast.
std::expected<MediaTime, std::string> checked_add(MediaTime media, Duration d) {
  const i128 sum = static_cast<i128>(media) + d.count();
  if (sum < 0 || sum > static_cast<i128>(kU64Max))
    return std::unexpected(std::string("media time overflow"));
  return static_cast<MediaTime>(sum);
}

// Ends the process on overflow. Where a stamp may be out of range, use checked_add() or
// saturating_add().
MediaTime add(MediaTime media, Duration d) {
  const auto sum = checked_add(media, d);
  if (!sum) detail::fail(sum.error());
  return *sum;
}

MediaTime saturating_add(MediaTime media, Duration d) {
  return clamp_media(static_cast<i128>(media) + d.count());
}

MediaTime sub(MediaTime media, Duration d) {
  // Subtracting in 128 bits also covers the most negative duration, which could not be negated in
  // 64.
  return clamp_media(static_cast<i128>(media) - d.count());
}

Duration since(MediaTime media) {
  const MediaTime now = media_now();
  // A media time still to come counts as zero elapsed, not as a negative duration.
  if (now <= media) return Duration::zero();
  return Duration(clamp_i64(static_cast<i128>(now) - static_cast<i128>(media)));
}

// Sleeps until spin_margin before the deadline and spins through the rest: with 10 ms left and a
// margin of 1 ms it sleeps 9 ms. Returns the first clock reading at or past the deadline.
Instant spin_until(Instant deadline, Duration spin_margin) {
  // A negative margin would lengthen the sleep beyond the deadline.
  if (spin_margin < Duration::zero()) spin_margin = Duration::zero();
  for (;;) {
    // Read again after each sleep, because the sleep may overrun.
    const Instant now = std::chrono::steady_clock::now();
    if (now >= deadline) return now;
    const auto left = deadline - now;
    if (left > spin_margin)
      std::this_thread::sleep_for(left - spin_margin);
    else
      cpu_pause();
  }
}

Instant sleep_until(MediaTime media, Duration spin_margin) {
  // The deadline is converted once, so a rate change during the wait does not move it.
  return spin_until(timeline().instant_for(media), spin_margin);
}

// Succeeds if this call builds the timeline or its mode already matches; otherwise the error
// carries the mode in force.
std::expected<void, TimingMode> set_timing(TimingMode mode) {
  bool made = false;
  MediaTimeline& t = make_timeline(mode, &made);
  if (made || t.mode() == mode) return {};
  return std::unexpected(t.mode());
}

TimingMode timing() { return timeline().mode(); }

void start_discipline() {
  // Asking for the mode builds a free-run timeline if there is none yet, so set_timing() must come
  // first.
  if (timing() != TimingMode::Aligned) return;
  // The exchange lets one caller through, even when several arrive at once.
  if (g_discipline_started.exchange(true)) return;
  DisciplineThread::get().start();
}

void stop_discipline() {
  // Returns early so that stopping does not create the thread object when nothing was started.
  if (!g_discipline_started.load()) return;
  DisciplineThread::get().halt();
}

std::pair<std::int64_t, bool> tai_offset() { return timeline().tai_offset(); }

MediaTimelineStatus timeline_status() {
  // Holds a default-built status until the thread has finished its first step.
  std::shared_lock lock(g_status_mutex);
  return g_status;
}

}  // namespace time
}  // namespace qv::common
