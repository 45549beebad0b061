/*
 * Holds timed video frames and audio chunks between producer and consumer threads, and maps clip
 * timestamps to media time. Both queues are rings under a mutex: a producer either pushes and lets
 * the oldest entries go, or waits for room while its running flag stays set. Consumers take
 * entries whose media time has come and then signal room_, which ends such a wait. A hold flag
 * stops the taking but not the pushing.
 */
#include "qv/common/queue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace qv::common {
namespace {

using namespace std::chrono_literals;

// A blocked producer looks at its running flag at least this often, even if nobody wakes it.
constexpr auto kRoomWait = 50ms;
// A frame this far ahead of its target is taken at once: its source's stamps jumped.
constexpr Duration kJumpAhead = 5s;
constexpr double kSampleRate = 48000.0;
// Audio chunk slots made at creation: enough for the limit in 5 ms chunks.
constexpr std::uint64_t kSmallChunkFrames = 240;

constexpr MediaTime kMaxMedia = std::numeric_limits<MediaTime>::max();

MediaTime clamp_media(i128 v) {
  if (v < 0) return 0;
  if (v > static_cast<i128>(kMaxMedia)) return kMaxMedia;
  return static_cast<MediaTime>(v);
}

// Whole sample frames that fit in maximum, rounded down: 500 ms gives 0.5 × 48000 = 24000. A zero
// or negative duration, or one shorter than a frame, gives 0.
std::uint64_t frames_for(Duration maximum) {
  const double seconds = static_cast<double>(maximum.count()) / 1e9;
  const double frames = std::floor(seconds * kSampleRate);
  if (!(frames > 0.0)) return 0;
  if (frames >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FrameQueue

std::shared_ptr<FrameQueue> FrameQueue::create(std::size_t capacity) {
  return std::make_shared<FrameQueue>(capacity);
}

// At least one slot, because the head index is taken modulo the ring size.
FrameQueue::FrameQueue(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

SourceFrame FrameQueue::pop_front_locked() {
  SourceFrame frame = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return frame;
}

// Needs a free slot, so both push methods check count_ against the ring size first.
void FrameQueue::push_back_locked(SourceFrame frame) {
  slot(count_) = std::move(frame);
  ++count_;
}

void FrameQueue::push(SourceFrame frame) {
  // Done before the lock is taken, so a slow prepare() does not hold up the consumer.
  if (preparer_) preparer_->prepare(frame, nullptr);
  SourceFrame released;  // freed after the mutex is let go
  std::lock_guard lock(mutex_);
  if (count_ >= ring_.size()) {
    released = pop_front_locked();
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  push_back_locked(std::move(frame));
}

// Returns false, without queueing the frame, if running is cleared while the ring is full. A frame
// that fits is queued whatever the flag says.
bool FrameQueue::push_blocking(SourceFrame frame, const std::atomic<bool>& running) {
  if (preparer_) preparer_->prepare(frame, &running);
  std::unique_lock lock(mutex_);
  while (count_ >= ring_.size()) {
    if (!running.load(std::memory_order_acquire)) return false;
    room_.wait_until(lock, std::chrono::steady_clock::now() + kRoomWait);
  }
  push_back_locked(std::move(frame));
  return true;
}

// Takes the newest due frame and counts older due ones as dropped. With a target of 100 and frames
// at 80, 95 and 120, the first two are popped, 95 is returned and 120 stays.
FramePick FrameQueue::frame_for(FramePicker& picker, MediaTime tick_time) {
  MediaTime target = tick_time;
  // A negative delay, or one longer than tick_time, is not applied, which keeps the unsigned
  // subtraction from wrapping.
  if (picker.delay.count() >= 0 && static_cast<std::uint64_t>(picker.delay.count()) <= tick_time) {
    target = tick_time - static_cast<std::uint64_t>(picker.delay.count());
  }

  std::optional<SourceFrame> chosen;
  std::uint64_t skipped = 0;
  FrameQueue* queue = picker.queue.get();
  if (queue != nullptr && !queue->hold()) {
    // Saturates: a target near the end of the timeline takes no frame early rather than
    // aborting on a source's stamp.
    const MediaTime jump = time::saturating_add(target, kJumpAhead);
    {
      std::lock_guard lock(queue->mutex_);
      while (queue->count_ > 0) {
        const MediaTime due = queue->slot(0).media_time;
        if (due <= target) {
          if (chosen) ++skipped;
          chosen = queue->pop_front_locked();
          continue;
        }
        // Tried only when nothing was due: with a target of 10 s, a frame stamped 16 s is taken
        // now, while one stamped 14 s waits.
        if (!chosen && due > jump) chosen = queue->pop_front_locked();
        break;
      }
    }
    if (chosen) queue->room_.notify_one();
  }

  picker.dropped += skipped;
  if (chosen) {
    ++picker.taken;
    picker.had_frame = true;
    picker.last_take = tick_time;
    return FramePick{FramePick::Frame{std::move(*chosen)}};
  }
  if (picker.had_frame) {
    ++picker.held;
    return FramePick{FramePick::Repeat{}};
  }
  return FramePick{FramePick::Nothing{}};
}

void FrameQueue::drain() {
  {
    std::lock_guard lock(mutex_);
    while (count_ > 0) pop_front_locked();
  }
  room_.notify_one();
}

void FrameQueue::delay_all(Duration d) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count_; ++i) {
    auto& frame = slot(i);
    frame.media_time = time::saturating_add(frame.media_time, d);
  }
}

void FrameQueue::set_hold(bool hold) { hold_.store(hold, std::memory_order_release); }

std::size_t FrameQueue::len() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// ---------------------------------------------------------------------------------------------
// AudioQueue

std::shared_ptr<AudioQueue> AudioQueue::create(Duration maximum) {
  return std::make_shared<AudioQueue>(maximum);
}

// The slot count follows from the limit: 500 ms is 24000 frames, so 24000 / 240 + 2 = 102 slots.
AudioQueue::AudioQueue(Duration maximum)
    : limit_(frames_for(maximum)),
      ring_(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(limit_ / kSmallChunkFrames + 2, 8, 4096))) {}

AudioChunk AudioQueue::pop_front_locked() {
  AudioChunk chunk = std::move(ring_[head_]);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  total_ -= chunk.frames();
  return chunk;
}

void AudioQueue::push_back_locked(AudioChunk chunk) {
  if (count_ == ring_.size()) {
    // Chunks far smaller than planned: re-lay the ring at twice the size, oldest first.
    std::vector<AudioChunk> bigger(ring_.size() * 2);
    // slot() still goes by the old head_ here, so head_ is reset only after the move.
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slot(i));
    ring_ = std::move(bigger);
    head_ = 0;
  }
  // Counted before the move, since a moved-from chunk may no longer report its frames.
  total_ += chunk.frames();
  slot(count_) = std::move(chunk);
  ++count_;
}

// Trims after adding, but keeps the newest chunk even if it alone exceeds the limit. With a limit
// of 480 and chunks of 240, the third push makes 720 and drops the oldest.
void AudioQueue::push(AudioChunk chunk) {
  std::lock_guard lock(mutex_);
  push_back_locked(std::move(chunk));
  while (count_ > 1 && total_ > limit_) pop_front_locked();
}

bool AudioQueue::push_blocking(AudioChunk chunk, const std::atomic<bool>& running) {
  std::unique_lock lock(mutex_);
  // Waits only once the total is past the limit, so one chunk may overshoot it: at 480 of 480, a
  // chunk of 240 still goes in.
  while (total_ > limit_) {
    if (!running.load(std::memory_order_acquire)) return false;
    room_.wait_until(lock, std::chrono::steady_clock::now() + kRoomWait);
  }
  push_back_locked(std::move(chunk));
  return true;
}

std::size_t AudioQueue::take_due(MediaTime t, std::vector<AudioChunk>& out) {
  if (hold()) return 0;
  std::size_t took = 0;
  {
    std::lock_guard lock(mutex_);
    while (count_ > 0 && slot(0).media_time <= t) {
      out.push_back(pop_front_locked());
      ++took;
    }
  }
  if (took > 0) room_.notify_one();
  return took;
}

std::vector<AudioChunk> AudioQueue::take_due(MediaTime t) {
  std::vector<AudioChunk> out;
  take_due(t, out);
  return out;
}

void AudioQueue::clear() {
  {
    std::lock_guard lock(mutex_);
    while (count_ > 0) pop_front_locked();
  }
  room_.notify_one();
}

void AudioQueue::delay_all(Duration d) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count_; ++i) {
    auto& chunk = slot(i);
    chunk.media_time = time::saturating_add(chunk.media_time, d);
  }
}

void AudioQueue::set_hold(bool hold) { hold_.store(hold, std::memory_order_release); }

std::uint64_t AudioQueue::queued_frames() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t AudioQueue::len() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// ---------------------------------------------------------------------------------------------
// ClipClock

MediaTime ClipClock::predict(Duration pts) const {
  // Needs anchor_pts_ set. With media 1000 anchored to pts 500, pts 700 gives 1200 and pts 300
  // gives 800. A step back that would go below 0 leaves the base at the anchor.
  const i128 anchor = static_cast<i128>(anchor_media_);
  const i128 from = anchor_pts_->count();
  const i128 at = pts.count();
  i128 base = anchor;
  if (at >= from) {
    base = anchor + (at - from);
  } else if (anchor - (from - at) >= 0) {
    base = anchor - (from - at);
  }
  // The offset is bounded by the tolerance in practice; the clamp only keeps the cast defined.
  const double whole = std::trunc(std::clamp(offset_, -9.0e18, 9.0e18));
  const i128 with_offset = base + static_cast<i128>(whole);
  return clamp_media(with_offset < 0 ? base : with_offset);
}

MediaTime ClipClock::start(Duration pts, MediaTime now) {
  const MediaTime target = time::saturating_add(now, latency_);
  if (!anchor_pts_) {
    anchor_media_ = target;
    anchor_pts_ = pts;
    return target;
  }
  const MediaTime predicted = predict(pts);
  const double error =
      static_cast<double>(static_cast<i128>(target) - static_cast<i128>(predicted));
  // Twice the latency, but at least 200 ms: a latency of 150 ms tolerates 300 ms.
  const double tolerance = std::max(2.0 * static_cast<double>(latency_.count()), 200'000'000.0);
  if (std::fabs(error) > tolerance) {
    // A discontinuity (seek, loop, stall): start over from this sample.
    anchor_media_ = target;
    anchor_pts_ = pts;
    offset_ = 0;
    return target;
  }
  // Takes in 1% of the error per call to smooth arrival jitter: an error of 10 ms moves the offset
  // by 0.1 ms.
  offset_ += error * 0.01;
  return predict(pts);
}

// Once an anchor exists, now has no effect: the result comes from pts, and the drift correction in
// start() is not run.
MediaTime ClipClock::media_time(Duration pts, MediaTime now) {
  if (!anchor_pts_) return start(pts, now);
  return predict(pts);
}

}  // namespace qv::common
