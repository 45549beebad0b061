#pragma once
// Lays an input's stamped sound chunks out on one continuous, time-anchored line of frames and
// reads blocks from it at chosen media times, resampling within ±0.5 % so that the reading
// follows a drifting source without jumps. The qv-audio thread only.

#include <cstdint>
#include <span>
#include <vector>

#include "qv/common/queue.hpp"
#include "qv/common/time.hpp"

namespace qv::audio {

class StripInput {
 public:
  static constexpr std::uint64_t kMaxFrames = 480'000;  // 10 s

  // Takes one chunk over (interleaved stereo f32 at 48 kHz, stamped with its first frame).
  void feed(common::AudioChunk chunk);
  // Fills the whole interleaved stereo block with the line read at media time `read_time`.
  void read(common::MediaTime read_time, std::span<float> block);
  // The same reading without copying where it can: the block's frames as the line holds them
  // (valid until the next feed) when the reading is in step on whole frames, else `scratch`
  // filled as read() fills a block.
  std::span<const float> read_view(common::MediaTime read_time, std::span<float> scratch);

  // Asks for the next read's `frames` frames ahead of time (a strip's sound usually waits out
  // of cache until its block).
  void prefetch(std::size_t frames) const;

  // The next read places the position exactly instead of gliding to it.
  void set_reseek() { reseek_ = true; }

  bool anchored() const { return anchored_; }
  common::MediaTime anchor() const { return anchor_; }
  std::uint64_t consumed() const { return consumed_; }
  double drift() const { return drift_; }
  double position() const { return position_; }
  bool reseek() const { return reseek_; }
  std::uint64_t frames() const { return (data_.size() - head_) / 2; }
  // Media time of the frame `index` frames after the first stored one.
  common::MediaTime time_of(std::uint64_t index) const;

 private:
  void reanchor(common::MediaTime t);
  void append(std::span<const float> samples, std::uint64_t frames);
  void append_silence(std::uint64_t frames);
  void drop_front(std::uint64_t frames);
  void compact();
  float sample(std::int64_t frame, int channel) const;

  bool anchored_ = false;
  common::MediaTime anchor_ = 0;
  // Stored frames, interleaved, from data_[head_] on; the front is trimmed lazily.
  std::vector<float> data_;
  std::size_t head_ = 0;
  std::uint64_t consumed_ = 0;
  double drift_ = 0;
  double position_ = 0;
  bool reseek_ = false;
};

}  // namespace qv::audio
