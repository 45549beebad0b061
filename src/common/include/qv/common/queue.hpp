#pragma once
// Hand-off of pictures and sound from one source to the engine, stamped in media time.
//
// Each queue has exactly one producer (the source's streaming or worker thread) and one consumer
// (the render thread for frames, the audio mixer for sound). Both are bounded: a late consumer
// skips, a late producer drops, so delay never builds up. Live sources push without waiting; the
// clip player pushes blocking so that a file is decoded only as fast as it is shown.
//
// Every operation holds the queue's mutex only for its own work. The frame ring is allocated for
// its full capacity at creation: pushing and taking frames never allocates.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "qv/common/frame.hpp"
#include "qv/common/time.hpp"

namespace qv::common {

class FrameQueue;

// What the consumer shows at a tick.
struct FramePick {
  struct Frame {
    SourceFrame frame;  // the due frame
  };
  struct Repeat {};   // no new frame: keep showing the last one
  struct Nothing {};  // no frame has been taken yet
  std::variant<Frame, Repeat, Nothing> value = Nothing{};

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  SourceFrame* frame() {
    auto* f = std::get_if<Frame>(&value);
    return f ? &f->frame : nullptr;
  }
};

// The consumer's record for one queue (the render loop keeps one per input).
struct FramePicker {
  bool had_frame = false;
  MediaTime last_take = 0;  // tick time of the last frame taken
  Duration delay{0};        // frames are shown this much after their media time
  std::shared_ptr<FrameQueue> queue;
  std::uint64_t taken = 0;
  std::uint64_t held = 0;     // ticks that repeated the last frame
  std::uint64_t dropped = 0;  // due frames released unseen because a newer one was due
};

// Work on a frame that its producer's thread does before the frame is queued, so that the
// consumer finds it ready (the engine converts pictures there, off its render thread).
class FramePreparer {
 public:
  virtual ~FramePreparer() = default;
  // Producer's thread, outside the queue's lock; may leave the frame as it is. `running` is the
  // flag of a producer that waits for room (push_blocking), so that it may wait here too; null
  // for one that never waits.
  virtual void prepare(SourceFrame& frame, const std::atomic<bool>* running) = 0;
};

class FrameQueue {
 public:
  // A queue for `capacity` frames (at least 1), its ring allocated now.
  static std::shared_ptr<FrameQueue> create(std::size_t capacity);

  explicit FrameQueue(std::size_t capacity);
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Producer. Never waits: a full queue releases its oldest frame and counts it in dropped().
  void push(SourceFrame frame);
  // Producer. Waits for room, at most 50 ms at a time, while `running` stays set. Returns false
  // (releasing the frame, appending nothing) once `running` is clear and the queue is still full.
  bool push_blocking(SourceFrame frame, const std::atomic<bool>& running);

  // Render thread: the newest frame whose time (minus the picker's delay) has come, releasing
  // older due frames unseen (counted in the picker's dropped). A frame more than 5 s ahead of
  // the target is taken at once, so a source whose stamps jumped ahead is not held back. While
  // held, takes nothing. Updates the picker's counters.
  static FramePick frame_for(FramePicker& picker, MediaTime tick_time);

  // Set once, before the queue is handed to its producer: every frame pushed from then on passes
  // through it.
  void set_preparer(std::shared_ptr<FramePreparer> preparer) { preparer_ = std::move(preparer); }
  const std::shared_ptr<FramePreparer>& preparer() const { return preparer_; }

  // Releases every queued frame and wakes a waiting producer (a clip seek or restart).
  void drain();
  // Shows every queued frame that much later (after a pause). Saturates at the end of the
  // media timeline: source stamps never abort the program.
  void delay_all(Duration d);
  // While set, frame_for takes nothing. Does not take the mutex.
  void set_hold(bool hold);
  bool hold() const { return hold_.load(std::memory_order_acquire); }

  std::size_t len() const;
  bool is_empty() const { return len() == 0; }
  // Frames push() discarded because the queue was full. Does not take the mutex.
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return ring_.size(); }

 private:
  // All guarded by mutex_.
  SourceFrame& slot(std::size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  SourceFrame pop_front_locked();
  void push_back_locked(SourceFrame frame);

  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::vector<SourceFrame> ring_;  // guarded by mutex_; sized once, at creation
  std::size_t head_ = 0;           // guarded by mutex_
  std::size_t count_ = 0;          // guarded by mutex_
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<bool> hold_{false};
  std::shared_ptr<FramePreparer> preparer_;  // set before the producer starts
};

// Interleaved stereo 32-bit floats at 48 000 sample frames a second, left then right.
struct AudioChunk {
  std::vector<float> samples;
  MediaTime media_time = 0;  // of the first sample frame

  std::uint64_t frames() const { return samples.size() / 2; }
};

class AudioQueue {
 public:
  // A queue holding at most `maximum` of sound (2 s for an input), counted in sample frames.
  static std::shared_ptr<AudioQueue> create(Duration maximum);

  explicit AudioQueue(Duration maximum);
  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  // Producer. Never waits: appends, then releases the oldest chunks while more than the limit
  // is queued. The newest chunk always stays.
  void push(AudioChunk chunk);
  // Producer. Waits for room, at most 50 ms at a time, while `running` stays set; the queue may
  // so exceed the limit by one chunk. Returns false (releasing the chunk) once `running` is clear.
  bool push_blocking(AudioChunk chunk, const std::atomic<bool>& running);

  // Mixer: removes and appends to `out`, oldest first, every chunk due at or before t; nothing
  // while held. Returns how many it took. `out` is the caller's, so a reused vector does not
  // allocate.
  std::size_t take_due(MediaTime t, std::vector<AudioChunk>& out);
  std::vector<AudioChunk> take_due(MediaTime t);

  // Releases every chunk and wakes a waiting producer.
  void clear();
  // As FrameQueue::delay_all, saturating.
  void delay_all(Duration d);
  void set_hold(bool hold);
  bool hold() const { return hold_.load(std::memory_order_acquire); }

  std::uint64_t limit() const { return limit_; }
  // Sample frames queued now.
  std::uint64_t queued_frames() const;
  std::size_t len() const;

 private:
  // All guarded by mutex_.
  AudioChunk& slot(std::size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  AudioChunk pop_front_locked();
  void push_back_locked(AudioChunk chunk);

  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  // Guarded by mutex_. Sized at creation for the limit in chunks of 5 ms; doubles (rarely) only
  // when a source hands over much smaller chunks than that.
  std::vector<AudioChunk> ring_;
  std::size_t head_ = 0;     // guarded by mutex_
  std::size_t count_ = 0;    // guarded by mutex_
  std::uint64_t total_ = 0;  // guarded by mutex_: sample frames queued
  std::atomic<bool> hold_{false};
};

// Maps a clip's own timestamps onto media time for one clip player (its thread only). Steady
// timestamps map one to one; a slowly adapted offset absorbs drift between the clip's pace and
// the media clock, and a jump larger than the tolerance re-anchors.
class ClipClock {
 public:
  explicit ClipClock(Duration latency = Duration{0}) : latency_(latency) {}

  // The media time of a video sample stamped `pts` arriving at `now`, adapting the clock.
  MediaTime start(Duration pts, MediaTime now);
  // The media time of `pts` from the current anchor and offset without adapting them (sound
  // follows the corrections made on the pictures). Anchors first when there is no anchor yet.
  MediaTime media_time(Duration pts, MediaTime now);

  Duration latency() const { return latency_; }
  void set_latency(Duration latency) { latency_ = latency; }
  double offset() const { return offset_; }
  MediaTime anchor_media() const { return anchor_media_; }
  std::optional<Duration> anchor_pts() const { return anchor_pts_; }

 private:
  MediaTime predict(Duration pts) const;

  double offset_ = 0;  // ns
  MediaTime anchor_media_ = 0;
  std::optional<Duration> anchor_pts_;
  Duration latency_;
};

}  // namespace qv::common
