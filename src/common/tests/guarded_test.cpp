// Guarded<T>: every way to the value holds the lock, reads take the shared side where the mutex
// has one, and a replaced value is freed after the lock is released.
#include "qv/common/guarded.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qv::common::Guarded;

// Records how it is held.
struct Probe {
  int exclusive = 0;
  int shared = 0;
};

struct PlainMutex {
  Probe* probe = nullptr;
  void lock() { ++probe->exclusive; }
  void unlock() { --probe->exclusive; }
};

struct SharedMutex : PlainMutex {
  void lock_shared() { ++probe->shared; }
  void unlock_shared() { --probe->shared; }
};

// The probe is global to a test only through this pointer; Guarded builds its own mutex.
Probe* g_probe = nullptr;
struct ProbedPlain : PlainMutex {
  ProbedPlain() { probe = g_probe; }
};
struct ProbedShared : SharedMutex {
  ProbedShared() { probe = g_probe; }
};

// A value whose destruction notes how the lock stood at that moment.
struct Noted {
  std::shared_ptr<std::vector<int>> seen = std::make_shared<std::vector<int>>();
  int id = 0;
  Noted() = default;
  explicit Noted(int i, std::shared_ptr<std::vector<int>> s) : seen(std::move(s)), id(i) {}
  Noted(Noted&&) noexcept = default;
  Noted& operator=(Noted&&) noexcept = default;
  ~Noted() {
    if (seen && id != 0) seen->push_back(g_probe->exclusive);
  }
};

TEST(Guarded, EveryWayToTheValueHoldsTheRightLock) {
  Probe probe;
  g_probe = &probe;
  {
    Guarded<int, ProbedShared> shared(5);
    EXPECT_EQ(shared.with([&](int& v) {
      EXPECT_EQ(probe.exclusive, 1);
      return ++v;
    }),
              6);
    EXPECT_EQ(shared.read([&](const int& v) {
      EXPECT_EQ(probe.shared, 1);
      EXPECT_EQ(probe.exclusive, 0);
      return v;
    }),
              6);
    {
      auto held = shared.lock();
      EXPECT_EQ(probe.exclusive, 1);
      *held = 9;
    }
    EXPECT_EQ(probe.exclusive, 0);
    {
      auto held = shared.read_lock();
      EXPECT_EQ(probe.shared, 1);
      EXPECT_EQ(*held, 9);
    }
    EXPECT_EQ(probe.shared, 0);
  }
  {
    // Without a shared side a read takes the exclusive lock.
    Guarded<std::string, ProbedPlain> plain(std::string("a"));
    EXPECT_EQ(plain.read([&](const std::string& v) {
      EXPECT_EQ(probe.exclusive, 1);
      return v.size();
    }),
              1u);
    EXPECT_EQ(plain.get(), "a");
    EXPECT_EQ(probe.exclusive, 0);
  }
  g_probe = nullptr;
}

TEST(Guarded, SetFreesTheOldValueOutsideTheLock) {
  Probe probe;
  g_probe = &probe;
  auto seen = std::make_shared<std::vector<int>>();
  {
    Guarded<Noted, ProbedPlain> g(Noted(1, seen));
    g.set(Noted(2, seen));
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ((*seen)[0], 0) << "the old value went while the lock was held";
  }
  g_probe = nullptr;
}

TEST(Guarded, ConcurrentWritersLoseNoUpdate) {
  Guarded<std::vector<int>, std::shared_mutex> list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        list.with([&](std::vector<int>& v) { v.push_back(t); });
        (void)list.read([](const std::vector<int>& v) { return v.size(); });
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(list.read([](const std::vector<int>& v) { return v.size(); }), 8000u);
}

}  // namespace
