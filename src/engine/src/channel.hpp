#pragma once
// An unbounded multi-producer channel with one receiver. Sends to a receiver that has gone are
// refused (the caller decides whether to report that).

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::engine {

template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::deque<T> items;  // guarded by mutex
    bool open = true;     // guarded by mutex: the receiver still exists
  };

 public:
  class Sender {
   public:
    // False, dropping the value, when the receiver has gone.
    bool send(T value) const {
      std::lock_guard lock(state_->mutex);
      if (!state_->open) return false;
      state_->items.push_back(std::move(value));
      return true;
    }
    bool is_open() const {
      std::lock_guard lock(state_->mutex);
      return state_->open;
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() { close(); }
    // Moves everything queued into `out`, oldest first.
    void drain(std::vector<T>& out) {
      std::deque<T> taken;
      {
        std::lock_guard lock(state_->mutex);
        taken.swap(state_->items);
      }
      for (auto& v : taken) out.push_back(std::move(v));
    }
    // Refuses further sends and releases what is queued.
    void close() {
      if (!state_) return;
      std::deque<T> dropped;
      std::lock_guard lock(state_->mutex);
      state_->open = false;
      dropped.swap(state_->items);
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace qv::engine
