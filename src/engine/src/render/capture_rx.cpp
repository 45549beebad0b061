/*
 * Carries captured frames from the render side to a consumer through a bounded queue shared by
 * both ends, and lets the capture's source be changed while it runs. A frame is offered without
 * waiting: if the queue is full or the receiver has gone, it is dropped and counted. The receiver
 * takes frames blocking, with a timeout or at once, and closing the link wakes its waits. The
 * link's mutex guards the queue and the closed flag.
 */
#include "qv/engine/capture.hpp"

namespace qv::engine {

SourceCell SourceCell::make(OutputSource source) {
  auto s = std::make_shared<State>();
  s->source = std::move(source);
  return SourceCell(std::move(s));
}

OutputSource SourceCell::get() const {
  std::lock_guard lock(state_->mutex);
  return state_->source;
}

void SourceCell::set(OutputSource source) const {
  std::lock_guard lock(state_->mutex);
  state_->source = std::move(source);
}

bool CaptureLink::offer(CaptureFrame frame) {
  {
    std::lock_guard lock(mutex);
    if (alive.load(std::memory_order_acquire) && frames.size() < kCapacity) {
      frames.push_back(std::move(frame));
      ready.notify_one();
      return true;
    }
  }
  // Refused: the frame (and with it its buffer) goes back outside the lock.
  dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void CaptureLink::close() {
  std::lock_guard lock(mutex);
  closed = true;
  ready.notify_all();
}

CaptureRx& CaptureRx::operator=(CaptureRx&& o) noexcept {
  if (this != &o) {
    release();
    id_ = o.id_;
    request_ = std::move(o.request_);
    link_ = std::move(o.link_);
  }
  return *this;
}

CaptureRx::~CaptureRx() { release(); }

// Clearing alive before taking the lock settles the race with offer: a frame pushed earlier is
// swapped out here, and a later offer sees the flag and refuses. The swapped frames are destroyed
// on return, outside the lock.
void CaptureRx::release() {
  if (!link_) return;
  link_->alive.store(false, std::memory_order_release);
  std::deque<CaptureFrame> queued;
  {
    std::lock_guard lock(link_->mutex);
    queued.swap(link_->frames);
  }
  link_.reset();
}

namespace {
// The caller holds the link's mutex. Frames still queued are handed out even after close;
// Disconnected comes once the queue is empty.
std::expected<CaptureFrame, RecvError> pop(CaptureLink& link, std::unique_lock<std::mutex>&,
                                           RecvError none) {
  if (!link.frames.empty()) {
    auto f = std::move(link.frames.front());
    link.frames.pop_front();
    return f;
  }
  return std::unexpected(link.closed ? RecvError::Disconnected : none);
}
}  // namespace

std::expected<CaptureFrame, RecvError> CaptureRx::recv() {
  if (!link_) return std::unexpected(RecvError::Disconnected);
  std::unique_lock lock(link_->mutex);
  link_->ready.wait(lock, [&] { return !link_->frames.empty() || link_->closed; });
  return pop(*link_, lock, RecvError::Disconnected);
}

std::expected<CaptureFrame, RecvError> CaptureRx::recv_timeout(std::chrono::nanoseconds timeout) {
  if (!link_) return std::unexpected(RecvError::Disconnected);
  std::unique_lock lock(link_->mutex);
  link_->ready.wait_for(lock, timeout, [&] { return !link_->frames.empty() || link_->closed; });
  return pop(*link_, lock, RecvError::Timeout);
}

std::expected<CaptureFrame, RecvError> CaptureRx::try_recv() {
  if (!link_) return std::unexpected(RecvError::Disconnected);
  std::unique_lock lock(link_->mutex);
  return pop(*link_, lock, RecvError::Empty);
}

std::uint64_t CaptureRx::dropped() const {
  return link_ ? link_->dropped.load(std::memory_order_relaxed) : 0;
}

SourceCell CaptureRx::source() const { return link_->cell; }

}  // namespace qv::engine
