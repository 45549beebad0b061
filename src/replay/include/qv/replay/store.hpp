#pragma once
// The rolling on-disk recording of one recorded input: one-minute video segment files holding the
// encoded frames back to back, 60 s files of 16-bit stereo PCM, and an index in memory saying where
// each frame lies. Frames are numbered on the house frame grid; sound is addressed by sample
// position, the count of 48 kHz sample frames since the grid's epoch (sample_position).
//
// `Store` is a copyable handle; copies share one store, which lives while any handle does.
// Threads: the recorder's video side appends, its audio thread writes sound; the manager sets the
// capacity and name and removes; readers (players, previews, status lists) read from their own
// threads. Locks, each taken on its own except writer then segment set inside append_frame: the
// index's read-write lock, the writer, the segment set, the video file cache, the audio file cache,
// the name. No lock is held while a frame is read from disk.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv/records/labs_settings.hpp"

namespace qv::replay {

using records::ReplayCodec;

// Sample frames per audio file: 60 s at 48 kHz.
inline constexpr std::uint64_t kAudioFileSamples = 2'880'000;

// floor(ceil(n × den × 10^9 / num) × 48 000 / 10^9): the sample position at which frame n starts.
std::uint64_t sample_position(std::uint64_t frame, std::uint32_t num, std::uint32_t den);
// floor(ns × 48 000 / 10^9): the sample position of a time since the epoch.
std::uint64_t sample_position_of(std::uint64_t ns_since_epoch);

struct StoredFrame {
  std::uint64_t frame = 0;  // the number of the entry found
  std::vector<std::uint8_t> bytes;
};

class Store {
 public:
  // How the segment writer puts bytes at an offset of a file: pwrite(2) unless a test hands in
  // one that fails. Returns the bytes written or -1 with errno set, as pwrite does.
  using WriteAt = std::function<ssize_t(int fd, const void* data, std::size_t size, off_t offset)>;

  // Makes the folder "in<input>" inside `parent` (emptying whatever was there) and the record.
  // Errors: the system's text.
  static std::expected<Store, std::string> create(std::uint64_t input, std::string name,
                                                  const std::filesystem::path& parent,
                                                  ReplayCodec codec, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t num,
                                                  std::uint32_t den, std::uint64_t capacity,
                                                  WriteAt write = {});

  // Appends one encoded frame under its frame number; a number not newer than the newest is
  // ignored as a success. Errors: the system's text (the frame is then not indexed, and the
  // next frame goes where this one would have gone).
  std::expected<void, std::string> append_frame(std::uint64_t frame,
                                                std::span<const std::uint8_t> bytes) const;
  // Drops index entries older than the capacity and deletes the files that held only them.
  void trim() const;
  void set_capacity(std::uint64_t frames) const;

  // The newest stored frame at or before `frame`; none below the oldest or when its file is gone.
  std::optional<StoredFrame> read_frame(std::uint64_t frame) const;
  // Interleaved stereo f32; pieces below the trimmed floor or whose file cannot be opened are
  // not written. Never reports anything.
  void write_audio(std::uint64_t position, std::span<const float> samples) const;
  // 2 × count interleaved stereo values; zero where nothing was recorded.
  std::vector<float> read_audio(std::uint64_t position, std::uint64_t count) const;

  std::optional<std::uint64_t> oldest_frame() const;
  std::optional<std::uint64_t> newest_frame() const;
  std::size_t frame_count() const;

  std::uint64_t input_id() const;
  ReplayCodec codec() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  std::uint32_t rate_num() const;
  std::uint32_t rate_den() const;
  std::uint64_t segment_frames() const;
  std::uint64_t capacity() const;
  std::uint64_t audio_floor() const;
  std::uint64_t bytes_recorded() const;
  const std::filesystem::path& folder() const;
  // The segment numbers whose files exist, ascending.
  std::vector<std::uint64_t> segments() const;
  std::string name() const;
  void set_name(std::string name) const;

  // Closes every file and deletes the folder; later reads find nothing.
  void remove() const;

  bool same_as(const Store& other) const { return state_ == other.state_; }

  struct State;

 private:
  explicit Store(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qv::replay
