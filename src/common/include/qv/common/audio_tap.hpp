#pragma once
// Taps: copies of one stream of the mixer's sound, handed block by block to a consumer outside
// the mixer through a bounded channel (400 blocks). The qv-audio thread sends without ever
// waiting; a full channel drops the new block for that tap only and counts it; a consumer ends
// its tap by dropping its receiving end.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "qv/common/time.hpp"

namespace qv::common {

// One block as a tap delivers it: interleaved stereo f32 at 48 kHz, shared and immutable.
struct AudioBlock {
  std::shared_ptr<const std::vector<float>> samples;
  MediaTime time = 0;   // on the mixer's timeline, `latency` ahead of the media clock
  MediaTime stamp = 0;  // time - latency (0 below): what outputs time the block by
};

namespace detail {
struct TapChannel;
}

enum class SendResult { Delivered, Full, Gone };

// The mixer's end of a tap.
class AudioTapTx {
 public:
  explicit AudioTapTx(std::shared_ptr<detail::TapChannel> channel);
  AudioTapTx(AudioTapTx&&) noexcept = default;
  AudioTapTx& operator=(AudioTapTx&&) noexcept;
  AudioTapTx(const AudioTapTx&) = delete;
  AudioTapTx& operator=(const AudioTapTx&) = delete;
  ~AudioTapTx();

  // Never waits.
  SendResult try_send(const AudioBlock& block);

 private:
  void release();
  std::shared_ptr<detail::TapChannel> channel_;
};

// The consumer's end. Movable, used from one consumer thread.
class AudioTapRx {
 public:
  static constexpr std::size_t kCapacity = 400;

  explicit AudioTapRx(std::shared_ptr<detail::TapChannel> channel);
  AudioTapRx(AudioTapRx&&) noexcept = default;
  AudioTapRx& operator=(AudioTapRx&&) noexcept;
  AudioTapRx(const AudioTapRx&) = delete;
  AudioTapRx& operator=(const AudioTapRx&) = delete;
  ~AudioTapRx();

  // The oldest waiting block; waits at most `limit`. Nothing on time-out or once the mixer has
  // let go of the tap and every block was taken.
  std::optional<AudioBlock> recv(std::chrono::nanoseconds limit);
  std::optional<AudioBlock> try_recv();
  // The mixer has released its end (it stopped, or the tap was removed).
  bool closed() const;
  std::size_t waiting() const;
  // Blocks dropped because the channel was full.
  std::uint64_t dropped() const;

 private:
  void release();
  std::shared_ptr<detail::TapChannel> channel_;
};

// A connected pair.
std::pair<AudioTapTx, AudioTapRx> make_tap();
// A receiver whose sending end is already gone: closed, it never delivers.
AudioTapRx closed_tap();

}  // namespace qv::common
