#pragma once
// A value together with the mutex that guards it: the value is reached only with the lock held.
//
//   Guarded<std::vector<Item>> items;
//   items.with([&](auto& v) { v.push_back(item); });   // exclusive
//   auto n = items.read([](const auto& v) { return v.size(); });  // shared where the mutex can
//   { auto held = items.lock(); held->clear(); }        // the lock lasts as long as `held`
//
// Results are returned by value, so no reference to the value leaves the lock. `set` frees the
// old value after the lock is released. A Guarded is neither copied nor moved: its holder shares
// it by reference. Any thread.

#include <concepts>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace qv::common {

template <class M>
concept SharedLockable = requires(M& m) {
  m.lock_shared();
  m.unlock_shared();
};

template <class T, class Mutex = std::mutex>
class Guarded {
  using ReadLock =
      std::conditional_t<SharedLockable<Mutex>, std::shared_lock<Mutex>, std::unique_lock<Mutex>>;

 public:
  // The value with its lock held; the lock goes with the accessor.
  template <class V, class Lock>
  class Access {
   public:
    Access(V& value, Lock lock) : value_(&value), lock_(std::move(lock)) {}
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    V* value_;
    Lock lock_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn on the value under the exclusive lock; fn must not take a lock that is ordered before
  // this one, nor call out to code that might.
  template <class F>
  std::invoke_result_t<F, T&> with(F&& fn) {
    static_assert(!std::is_reference_v<std::invoke_result_t<F, T&>>,
                  "a reference would outlive the lock");
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

  // Runs fn on the value for reading: under a shared lock when the mutex has one.
  template <class F>
  std::invoke_result_t<F, const T&> read(F&& fn) const {
    static_assert(!std::is_reference_v<std::invoke_result_t<F, const T&>>,
                  "a reference would outlive the lock");
    ReadLock lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

  Access<T, std::unique_lock<Mutex>> lock() { return {value_, std::unique_lock(mutex_)}; }
  Access<const T, ReadLock> read_lock() const { return {value_, ReadLock(mutex_)}; }

  // A copy of the value.
  T get() const {
    return read([](const T& v) { return v; });
  }
  // Replaces the value; the old one is freed once the lock is released.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
  }

 private:
  mutable Mutex mutex_;
  T value_{};
};

}  // namespace qv::common
