/*
 * Passes messages from posting threads to the taking one under one mutex; once ended, it drops
 * what waits and refuses posts.
 */
#include "core/message.hpp"

namespace qv::ui {

MessageQueue::MessageQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool MessageQueue::post(Message message) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(message));
  }
  // Called after the lock is released, so the callback may use the queue itself.
  if (wake_) wake_();
  return true;
}

std::vector<Message> MessageQueue::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

void MessageQueue::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  queue_.clear();
}

bool MessageQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace qv::ui
