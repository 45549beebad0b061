// The render loop's copies of shared values: taken again only after a write.

#include <gtest/gtest.h>

#include <functional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "versioned.hpp"

namespace qv::engine {
namespace {

using Value = Versioned<std::vector<int>, std::shared_mutex>;

TEST(SharedVersions, EveryWriteAndNoReadCallsForANewCopy) {
  struct Case {
    const char* what;
    std::function<void(Value&)> access;
    bool writes;
  };
  const std::vector<Case> cases{
      {"with", [](Value& v) { v.with([](auto& x) { x.push_back(1); }); }, true},
      {"set",
       [](Value& v) {
         v.set({7, 8});
       },
       true},
      {"lock", [](Value& v) { v.lock()->push_back(2); }, true},
      {"read", [](Value& v) { (void)v.read([](const auto& x) { return x.size(); }); }, false},
      {"read_lock", [](Value& v) { (void)v.read_lock()->size(); }, false},
      {"get", [](Value& v) { (void)v.get(); }, false},
  };
  // Every row builds its own value, copy and counter, so one way of access cannot leave a pending
  // copy for the next.
  for (const auto& c : cases) {
    Value shared(std::vector<int>{5});
    std::vector<int> copy;
    // The sentinel makes the first refresh copy although nothing was written after construction;
    // refresh advances seen, so the repeat reports false.
    std::uint64_t seen = never_seen;
    ASSERT_TRUE(shared.refresh(copy, seen)) << "the first refresh copies";
    EXPECT_FALSE(shared.refresh(copy, seen)) << c.what << ": nothing changed";
    c.access(shared);
    // For "with" the copy goes from {5} to {5, 1} and refresh reports true; for "read" it stays
    // {5} and reports false.
    EXPECT_EQ(shared.refresh(copy, seen), c.writes) << c.what;
    EXPECT_EQ(copy, shared.get()) << c.what;
    EXPECT_FALSE(shared.refresh(copy, seen)) << c.what << ": copied once";
  }
}

TEST(SharedVersions, ACopyTakenWhileAnotherThreadWritesEndsAtTheLastWrite) {
  Value shared;
  std::vector<int> copy;
  std::uint64_t seen = never_seen;
  constexpr int kWrites = 2000;
  std::thread writer([&] {
    // Three equal elements per write let a mix of two writes show as copy[0] differing from
    // copy[2].
    for (int i = 1; i <= kWrites; ++i) shared.set(std::vector<int>(3, i));
  });
  // Refreshes may skip values in between, so the loop waits for write 2000 alone.
  while (copy.empty() || copy.front() != kWrites) {
    shared.refresh(copy, seen);
    ASSERT_TRUE(copy.empty() || (copy.size() == 3 && copy[0] == copy[2])) << "a torn copy";
  }
  writer.join();
  EXPECT_FALSE(shared.refresh(copy, seen));
}

}  // namespace
}  // namespace qv::engine
