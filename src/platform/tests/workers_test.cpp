// The worker pool and its timer queue: a thread per job under the job's name, contained
// exceptions, start failures as values, timers in deadline order, and a bounded shutdown.
#include "qv/platform/workers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

#include "qv/platform/log.hpp"
#include "qv/test_support/threads.hpp"
#include "support/platform_support.hpp"

namespace {

using namespace std::chrono_literals;
using qv::platform::ThreadBody;
using qv::platform::Workers;
using qv::platform::WorkersOptions;
using Clock = std::chrono::steady_clock;
using qv::test_support::this_thread_name;

// Opens once; every waiter passes from then on.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Notes on which thread the job owning it was destroyed.
struct DropProbe {
  std::shared_ptr<std::atomic<std::thread::id*>> where =
      std::make_shared<std::atomic<std::thread::id*>>(nullptr);
  DropProbe() = default;
  DropProbe(DropProbe&& o) noexcept : where(std::move(o.where)) {}
  ~DropProbe() {
    if (where) where->store(new std::thread::id(std::this_thread::get_id()));
  }
};
std::optional<std::thread::id> dropped_on(const std::shared_ptr<std::atomic<std::thread::id*>>& w) {
  auto* p = w->load();
  if (!p) return std::nullopt;
  return *p;
}

TEST(Workers, EveryJobRunsAtOnceOnAThreadOfItsOwnUnderItsName) {
  Workers workers;
  constexpr int kJobs = 6;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  std::vector<std::string> names;
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = i % 2 == 0 ? "qv-retire" : "qv-stop";
    ASSERT_TRUE(workers.run(name, [&] {
      std::unique_lock lock(mutex);
      names.push_back(this_thread_name());
      ++started;
      cv.notify_all();
      // Each job holds its thread until every job has begun: they all run side by side.
      cv.wait_for(lock, 10s, [&] { return started == kJobs; });
    }));
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == kJobs; }));
  lock.unlock();
  EXPECT_TRUE(workers.shutdown(Clock::now() + 10s));
  EXPECT_EQ(std::count(names.begin(), names.end(), "qv-retire"), kJobs / 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "qv-stop"), kJobs / 2);
  EXPECT_EQ(workers.counts().threads, 0u);
}

TEST(Workers, IdleThreadsTakeTheNextJobAndEndWhenIdleLongEnough) {
  {
    Workers workers;
    std::atomic<int> ran{0};
    ASSERT_TRUE(workers.run("qv-clip", [&] { ran++; }));
    ASSERT_TRUE(qv::test::eventually([&] { return workers.counts().busy == 0; }));
    ASSERT_TRUE(workers.run("qv-cue", [&] { ran++; }));
    ASSERT_TRUE(qv::test::eventually([&] { return ran.load() == 2; }));
    EXPECT_EQ(workers.counts().threads, 1u) << "the idle thread took the second job";
  }
  WorkersOptions quick;
  quick.idle_for = 1ms;
  Workers workers(quick);
  ASSERT_TRUE(workers.run("qv-clip", [] {}));
  EXPECT_TRUE(qv::test::eventually([&] { return workers.counts().threads == 0; }));
}

TEST(Workers, AJobThatThrowsEndsAloneAndIsLoggedByName) {
  qv::log::Capture log;
  Workers workers;
  ASSERT_TRUE(workers.run("qv-bad", [] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(workers.run("qv-worse", [] { throw 7; }));
  ASSERT_TRUE(qv::test::eventually([&] { return log.count("worker job failed") == 2; }));
  EXPECT_TRUE(log.contains("worker job failed job=qv-bad error=boom"));
  EXPECT_TRUE(log.contains("worker job failed job=qv-worse error=unknown exception"));
  std::atomic<bool> ran{false};
  ASSERT_TRUE(workers.run("qv-good", [&] { ran = true; }));
  EXPECT_TRUE(qv::test::eventually([&] { return ran.load(); }));
}

TEST(Workers, AJobIsDestroyedOnTheThreadThatRanIt) {
  Workers workers;
  DropProbe probe;
  auto where = probe.where;
  std::atomic<std::thread::id*> ran_on{nullptr};
  ASSERT_TRUE(workers.run("qv-retire", [p = std::move(probe), &ran_on] {
    ran_on.store(new std::thread::id(std::this_thread::get_id()));
  }));
  ASSERT_TRUE(qv::test::eventually([&] { return dropped_on(where).has_value(); }));
  EXPECT_EQ(*dropped_on(where), *ran_on.load());
  EXPECT_NE(*dropped_on(where), std::this_thread::get_id());
}

TEST(Workers, AThreadThatCannotBeStartedDropsTheJobWithTheSystemsText) {
  WorkersOptions options;
  std::atomic<int> starts{0};
  options.start = [&](std::string name,
                      ThreadBody body) -> std::expected<std::thread, std::string> {
    if (starts++ == 0) return qv::platform::start_thread(std::move(name), std::move(body));
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  Workers workers(options);
  Gate gate;
  ASSERT_TRUE(workers.run("qv-retire", [&] { gate.wait(); }));
  DropProbe probe;
  auto where = probe.where;
  std::atomic<bool> ran{false};
  auto r = workers.run("qv-stop", [p = std::move(probe), &ran] { ran = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Resource temporarily unavailable");
  ASSERT_TRUE(dropped_on(where));
  EXPECT_EQ(*dropped_on(where), std::this_thread::get_id()) << "dropped before run returned";
  // An idle thread still takes a job when no new one can be made.
  gate.open();
  ASSERT_TRUE(qv::test::eventually([&] { return workers.counts().busy == 0; }));
  ASSERT_TRUE(workers.run("qv-stop", [&] { ran = true; }));
  EXPECT_TRUE(qv::test::eventually([&] { return ran.load(); }));
  // The timer thread is started the same way.
  auto t = workers.after(1ms, "qv-super-out", [] {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "Resource temporarily unavailable");
}

// In a child at its thread limit the real system refuses: the text is the system's own.
[[noreturn]] void at_the_thread_limit() {
  if (!qv::test_support::refuse_new_threads()) std::_Exit(2);
  const std::string want = std::system_error(EAGAIN, std::generic_category()).what();
  auto t = qv::platform::start_thread("qv-render", [] {});
  if (t) {
    t->join();
    std::_Exit(4);
  }
  if (t.error() != want) std::_Exit(5);
  Workers workers;
  auto r = workers.run("qv-retire", [] {});
  if (r || r.error() != want) std::_Exit(6);
  auto timer = workers.after(1ms, "qv-super-out", [] {});
  if (timer || timer.error() != want) std::_Exit(7);
  std::_Exit(0);
}

TEST(WorkersDeathTest, AtTheThreadLimitStartsFailWithTheSystemsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(at_the_thread_limit(), ::testing::ExitedWithCode(0), "");
}

TEST(Workers, TimersFallDueInDeadlineOrderNeverEarly) {
  // The order is read where the timer thread hands each job over: the jobs hold their threads
  // until all three ran, so each one is started on a thread of its own, in hand-over order.
  std::mutex mutex;
  std::vector<std::string> handed, ran_as;
  std::vector<bool> early;
  Gate gate;  // outlives the pool, whose threads still leave its wait as the pool ends
  WorkersOptions options;
  options.start = [&](std::string name, ThreadBody body) {
    if (name != "qv-timer") {
      std::lock_guard lock(mutex);
      handed.push_back(name);
    }
    return qv::platform::start_thread(std::move(name), std::move(body));
  };
  Workers workers(std::move(options));
  // Each deadline lies between the times around its own call: a test thread kept off its core
  // between two calls moves the later one's deadline, and the order expected with it.
  struct Asked {
    std::string name;
    Clock::time_point earliest, latest;
  };
  std::vector<Asked> asked;
  for (int ms : {60, 20, 40}) {
    const auto before = Clock::now();
    ASSERT_TRUE(workers.after(
        std::chrono::milliseconds(ms), fmt::format("qv-stinger-{}", ms), [&, ms, before] {
          {
            std::lock_guard lock(mutex);
            early.push_back(Clock::now() < before + std::chrono::milliseconds(ms));
            ran_as.push_back(this_thread_name());
          }
          gate.wait();
        }));
    asked.push_back({fmt::format("qv-stinger-{}", ms), before + std::chrono::milliseconds(ms),
                     Clock::now() + std::chrono::milliseconds(ms)});
  }
  ASSERT_TRUE(qv::test::eventually([&] {
    std::lock_guard lock(mutex);
    return ran_as.size() == 3;
  }));
  gate.open();
  std::lock_guard lock(mutex);
  ASSERT_EQ(handed.size(), 3u);
  const auto at = [&](const std::string& name) {
    return std::find(handed.begin(), handed.end(), name) - handed.begin();
  };
  int ordered = 0;
  for (const auto& a : asked)
    for (const auto& b : asked)
      if (a.latest < b.earliest) {
        ++ordered;
        EXPECT_LT(at(a.name), at(b.name)) << a.name << " fell due before " << b.name;
      }
  EXPECT_GE(ordered, 1) << "no two deadlines apart";
  std::sort(ran_as.begin(), ran_as.end());
  auto names = handed;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ran_as, names) << "each job runs under its own name";
  EXPECT_EQ(std::count(early.begin(), early.end(), true), 0);
}

TEST(Workers, ACancelledTimerIsDroppedAndNeverRuns) {
  Workers workers;
  DropProbe probe;
  auto where = probe.where;
  std::atomic<bool> ran{false};
  auto id = workers.after(1h, "qv-super-out", [p = std::move(probe), &ran] { ran = true; });
  ASSERT_TRUE(id);
  EXPECT_EQ(workers.counts().timers, 1u);
  EXPECT_TRUE(workers.cancel(*id));
  EXPECT_FALSE(workers.cancel(*id));
  EXPECT_EQ(workers.counts().timers, 0u);
  EXPECT_TRUE(dropped_on(where));
  EXPECT_FALSE(ran.load());
}

TEST(Workers, ARepeatingJobRunsAtOnceThenEachPeriodUntilItSaysStop) {
  Workers workers;
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<Clock::time_point> at;
  ASSERT_TRUE(workers.every(20ms, "qv-devices", [&] {
    std::lock_guard lock(mutex);
    names.push_back(this_thread_name());
    at.push_back(Clock::now());
    return ++runs < 4;
  }));
  ASSERT_TRUE(qv::test::eventually([&] { return runs.load() == 4; }));
  ASSERT_TRUE(qv::test::eventually([&] { return workers.counts().timers == 0; }));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs.load(), 4) << "no run after the job said stop";
  std::lock_guard lock(mutex);
  EXPECT_EQ(names, std::vector<std::string>(4, "qv-devices"));
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 20ms);
}

TEST(Workers, TheOwnersDropEndsARepeatingJob) {
  std::atomic<int> runs{0};
  DropProbe probe;
  auto where = probe.where;
  {
    Workers workers;
    ASSERT_TRUE(workers.every(1h, "qv-devices", [&, p = std::move(probe)] {
      ++runs;
      return true;
    }));
    // Its first run is over and the next one waits.
    ASSERT_TRUE(
        qv::test::eventually([&] { return runs.load() == 1 && workers.counts().timers == 1; }));
  }  // the pending run holds no copy of the pool, so this drop shuts it down
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(dropped_on(where));
}

TEST(Workers, ShutdownDropsTimersJoinsTheFinishedAndLeavesStuckJobsBehind) {
  qv::log::Capture log;
  Gate gate;
  std::atomic<bool> finished{false};
  DropProbe timer_probe;
  auto timer_where = timer_probe.where;
  {
    Workers workers;
    ASSERT_TRUE(workers.run("qv-stuck", [&] {
      gate.wait();
      finished = true;
    }));
    ASSERT_TRUE(workers.run("qv-quick", [] {}));
    ASSERT_TRUE(workers.after(1h, "qv-super-out", [p = std::move(timer_probe)] {}));
    ASSERT_TRUE(qv::test::eventually([&] { return workers.counts().busy == 1; }));
    EXPECT_FALSE(workers.shutdown(Clock::now() + 100ms));
    EXPECT_TRUE(dropped_on(timer_where)) << "the pending timer's job was dropped";
    EXPECT_TRUE(log.contains("workers still busy; leaving them behind jobs=[qv-stuck]"));
    DropProbe late;
    auto late_where = late.where;
    auto r = workers.run("qv-retire", [p = std::move(late)] {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the workers have stopped");
    EXPECT_TRUE(dropped_on(late_where));
    EXPECT_FALSE(workers.after(1ms, "qv-cue", [] {}));
  }
  // The job left behind still ends on its own.
  gate.open();
  EXPECT_TRUE(qv::test::eventually([&] { return finished.load(); }));

  Workers idle;
  ASSERT_TRUE(idle.run("qv-clip", [] {}));
  ASSERT_TRUE(qv::test::eventually([&] { return idle.counts().busy == 0; }));
  EXPECT_TRUE(idle.shutdown(Clock::now() + 10s));
  EXPECT_EQ(idle.counts().threads, 0u);
}

// The engine's last share of its state can go inside a job: the pool then shuts itself down from
// one of its own threads.
TEST(Workers, TheLastCopyMayGoInsideOneOfItsJobs) {
  std::atomic<bool> after_drop{false};
  Gate gate;
  {
    Workers workers;
    ASSERT_TRUE(workers.run("qv-retire",
                            [copy = std::optional<Workers>(workers), &gate, &after_drop]() mutable {
                              gate.wait();
                              copy.reset();
                              after_drop = true;
                            }));
  }
  // The outer copy has gone: the job's copy is the last.
  gate.open();
  EXPECT_TRUE(qv::test::eventually([&] { return after_drop.load(); }));
}

}  // namespace
