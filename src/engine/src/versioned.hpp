#pragma once
// A Guarded value that counts its writes, so that a reader that keeps its own copy (the render
// loop, once a tick) takes the lock and copies only after a change. Every exclusive access counts
// as a write; shared reads do not. Any thread.

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "qv/common/guarded.hpp"

namespace qv::engine {

// A reader's copy starts at this version: its first refresh always copies.
inline constexpr std::uint64_t never_seen = std::numeric_limits<std::uint64_t>::max();

template <class T, class Mutex = std::mutex>
class Versioned {
 public:
  Versioned() = default;
  explicit Versioned(T value) : value_(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& fn) {
    return value_.with([&](T& v) {
      version_.fetch_add(1, std::memory_order_release);
      return std::forward<F>(fn)(v);
    });
  }
  template <class F>
  decltype(auto) read(F&& fn) const {
    return value_.read(std::forward<F>(fn));
  }
  // Counted on taking the lock: a reader that sees the new count copies under the lock, after
  // the writer is done.
  auto lock() {
    auto held = value_.lock();
    version_.fetch_add(1, std::memory_order_release);
    return held;
  }
  auto read_lock() const { return value_.read_lock(); }
  T get() const { return value_.get(); }
  void set(T value) {
    with([&](T& v) { std::swap(v, value); });
  }

  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

  // Copies the value into `copy` when it changed since the version `seen`; true then.
  bool refresh(T& copy, std::uint64_t& seen) const {
    if (version() == seen) return false;
    value_.read([&](const T& v) {
      seen = version();
      copy = v;
      return 0;
    });
    return true;
  }

 private:
  common::Guarded<T, Mutex> value_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace qv::engine
