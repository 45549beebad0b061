/*
 * Passes audio blocks through a bounded queue from a sending end to a receiving end. Both ends
 * share one TapChannel, whose mutex guards the queue, the two "gone" flags and the drop count.
 * try_send does not wait for room, while recv waits up to a limit for a block or for the sender to
 * leave. Each end marks itself gone when released, which is how the other learns of it.
 */
#include "qv/common/audio_tap.hpp"

namespace qv::common {

namespace detail {
struct TapChannel {
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<AudioBlock> blocks;  // guarded by mutex
  bool sender_gone = false;       // guarded by mutex
  bool receiver_gone = false;     // guarded by mutex
  std::uint64_t dropped = 0;      // guarded by mutex
};
}  // namespace detail

std::pair<AudioTapTx, AudioTapRx> make_tap() {
  auto ch = std::make_shared<detail::TapChannel>();
  return {AudioTapTx(ch), AudioTapRx(ch)};
}

// The sending half dies with the temporary pair, so sender_gone is already set and recv returns
// empty without waiting.
AudioTapRx closed_tap() { return std::move(make_tap().second); }

AudioTapTx::AudioTapTx(std::shared_ptr<detail::TapChannel> channel)
    : channel_(std::move(channel)) {}

AudioTapTx& AudioTapTx::operator=(AudioTapTx&& other) noexcept {
  // Without this test, self-assignment would release the channel it is about to take.
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

AudioTapTx::~AudioTapTx() { release(); }

// A second call does nothing, as the first leaves channel_ null. The flag is set under the mutex
// so that a receiver about to sleep cannot miss it.
void AudioTapTx::release() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_gone = true;
  }
  channel_->ready.notify_all();
  channel_.reset();
}

// When the queue is full the new block is refused and counted; the older ones stay. Needs a
// channel that has not been released.
SendResult AudioTapTx::try_send(const AudioBlock& block) {
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) return SendResult::Gone;
    if (channel_->blocks.size() >= AudioTapRx::kCapacity) {
      ++channel_->dropped;
      return SendResult::Full;
    }
    channel_->blocks.push_back(block);
  }
  // Notified after unlocking, so the woken receiver need not wait for this thread's lock.
  channel_->ready.notify_one();
  return SendResult::Delivered;
}

AudioTapRx::AudioTapRx(std::shared_ptr<detail::TapChannel> channel)
    : channel_(std::move(channel)) {}

AudioTapRx& AudioTapRx::operator=(AudioTapRx&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

AudioTapRx::~AudioTapRx() { release(); }

void AudioTapRx::release() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    // The sender may keep the channel alive for long; clearing frees the unread blocks now.
    channel_->blocks.clear();
  }
  channel_.reset();
}

// Blocks queued before the sender left are still delivered. An empty result means that the limit
// passed or the sender is gone; closed() tells which.
std::optional<AudioBlock> AudioTapRx::recv(std::chrono::nanoseconds limit) {
  std::unique_lock lock(channel_->mutex);
  channel_->ready.wait_for(lock, limit,
                           [&] { return !channel_->blocks.empty() || channel_->sender_gone; });
  if (channel_->blocks.empty()) return std::nullopt;
  AudioBlock b = std::move(channel_->blocks.front());
  channel_->blocks.pop_front();
  return b;
}

std::optional<AudioBlock> AudioTapRx::try_recv() { return recv(std::chrono::nanoseconds{0}); }

// Can be true while blocks are still waiting, so drain with try_recv before giving up.
bool AudioTapRx::closed() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->sender_gone;
}

std::size_t AudioTapRx::waiting() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->blocks.size();
}

std::uint64_t AudioTapRx::dropped() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->dropped;
}

}  // namespace qv::common
