// Rules against a stand-in switcher that records each line with the time it ran: firing by name
// and by event, refusals, delays on a clock the test moves, failed steps in the log, the Every
// and At timers, edits, and stopping in the middle of a delay.
#include "qv/script/rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "qv/platform/log.hpp"
#include "qv/test_support/threads.hpp"

namespace qv::script {
namespace {

using namespace std::chrono_literals;
using records::RuleDef;
namespace t = records::trigger;
using Clock = std::chrono::steady_clock;
using Step = records::rule::Action;

// A clock the test moves. A sleep advances it by the slice asked for when `running`; otherwise
// time stands still and the sleep only gives the processor away for a moment.
struct TestClock {
  // Real time is read once, at construction; after that now() moves only when ns does, so each
  // test starts at 0 s.
  const Clock::time_point origin = Clock::now();
  // Time since origin. It is atomic because the test thread and the firing threads share it.
  std::atomic<std::int64_t> ns{0};
  std::atomic<bool> running{false};
  // The largest single sleep asked for, kept so that a test can check the slice limit.
  std::atomic<std::int64_t> longest_slice_ns{0};
  std::atomic<int> slices{0};

  Clock::time_point now() const { return origin + std::chrono::nanoseconds(ns.load()); }
  // Firings call this on their own threads, possibly several at once. The call is counted even
  // when time stands still, because in_a_wait() relies on the count rising.
  void sleep(Clock::duration d) {
    slices.fetch_add(1);
    const auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    // Raises the maximum without a lock. A failed exchange reloads m, so the loop ends once n is
    // stored or another thread has stored something at least as large.
    for (auto m = longest_slice_ns.load();
         n > m && !longest_slice_ns.compare_exchange_weak(m, n);) {
    }
    if (running.load())
      ns.fetch_add(n);
    else
      std::this_thread::sleep_for(200us);
  }
  void advance(std::chrono::duration<double> d) {
    ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  }
  double seconds() const { return static_cast<double>(ns.load()) / 1e9; }
  // Waits until a firing sleeps again: it has worked out its deadline, so moving the clock now
  // reaches it (20 s at most, as a safety net).
  bool in_a_wait() const {
    // The count is taken on entry, so a sleep begun earlier does not satisfy the wait. A firing
    // held in a delay keeps sleeping slice after slice, which makes the count rise soon.
    const int before = slices.load();
    // Measured on the real clock, since the test clock may be standing still.
    const auto deadline = Clock::now() + 20s;
    while (slices.load() <= before)
      if (Clock::now() > deadline)
        return false;
      else
        std::this_thread::sleep_for(100us);
    return true;
  }
};

// Answers lines from a table ("!text" is an error); "GATE <x>" waits until `gate` lines have
// arrived, so it passes only when firings run side by side.
class RulesHost final : public ScriptHost {
 public:
  struct Run {
    std::string line;
    double at;  // the test clock's seconds
    std::string thread;
  };
  explicit RulesHost(std::shared_ptr<TestClock> clock) : clock_(std::move(clock)) {}

  std::map<std::string, std::string> answers;  // set before the firings start
  // With the default of 0 a GATE line passes at once.
  std::size_t gate = 0;

  // The line is recorded before it is answered, so wait_runs() returns when a step has begun, not
  // when its firing has ended; tests call idle() for the end.
  std::expected<std::string, std::string> run(std::string_view line) override {
    std::unique_lock lock(mutex_);
    runs_.push_back({std::string(line), clock_->seconds(), test_support::this_thread_name()});
    cv_.notify_all();
    if (line.starts_with("GATE")) {
      // Waiting releases the mutex, which lets another firing enter run() and add its own line.
      // With gate = 2 the first GATE counts 1 and waits; the second makes it 2 and both go on.
      const bool passed = cv_.wait_for(lock, 20s, [&] { return gate_count() >= gate; });
      if (!passed) return std::unexpected(std::string("gate timed out"));
    }
    auto it = answers.find(std::string(line));
    // A line missing from the table succeeds, so tests list just the lines with a special answer.
    if (it == answers.end()) return std::string("OK");
    // Drops the mark: "!refused" becomes the error "refused".
    if (it->second.starts_with("!")) return std::unexpected(it->second.substr(1));
    return it->second;
  }
  std::expected<json::Value, std::string> state() override { return json::Value{}; }
  std::expected<json::Value, std::string> tally() override { return json::Value{}; }

  // Returns a copy, so a test can walk through it while firings go on adding lines.
  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : runs()) out.push_back(r.line);
    return out;
  }
  bool wait_runs(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return runs_.size() >= n; });
  }
  // Takes the lock, unlike a direct assignment to answers, so the table can change once firings
  // have used it.
  void set_answer(const std::string& line, std::string answer) {
    std::lock_guard lock(mutex_);
    answers[line] = std::move(answer);
  }

 private:
  // The caller must hold mutex_. The wait in run() evaluates this with the lock taken, and locking
  // a std::mutex again on the same thread is not allowed.
  std::size_t gate_count() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(runs_, [](const Run& r) { return r.line.starts_with("GATE"); }));
  }
  std::shared_ptr<TestClock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Run> runs_;  // guarded by mutex_
};

// The order of the members matters: make() runs in the initialiser of rules and uses clock, host,
// log and local, so they must be declared before it. Destruction runs the other way, so rules goes
// first.
struct Rig {
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<RulesHost> host = std::make_shared<RulesHost>(clock);
  std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
  std::shared_ptr<LocalTime> local =
      std::make_shared<LocalTime>(LocalTime{"2026-12-16", "12:00:00"});
  Rules rules = make();

  // Called without a starter it leaves the option empty; a test that needs thread starts to fail
  // passes its own.
  Rules make(platform::ThreadStarter starter = {}) {
    RulesOptions o;
    // The callbacks capture copies of the shared pointers rather than the rig, so the clocks live
    // as long as the callbacks do.
    o.now = [c = clock] { return c->now(); };
    o.sleep = [c = clock](Clock::duration d) { c->sleep(d); };
    // The wall clock is separate from the test clock: advance() does not change it, so Every and
    // At rules can be driven independently.
    o.local_time = [l = local] { return *l; };
    o.start_thread = std::move(starter);
    return Rules::start(host, log, std::move(o));
  }
  // Waits (as a safety net, 20 s) until the rule's firing has ended.
  bool idle(const std::string& name) const {
    // Polls on the real clock. Tests need this before firing a rule again, because a firing that
    // has not ended yet causes a refusal.
    const auto deadline = Clock::now() + 20s;
    while (rules.status(name).running)
      if (Clock::now() > deadline)
        return false;
      else
        std::this_thread::sleep_for(1ms);
    return true;
  }
  std::uint64_t fired(const std::string& name) const { return rules.status(name).fired; }
};

// Builds an enabled rule that fires on "opened" unless told otherwise. In a step such as {"B",
// 500} the number is the delay in milliseconds before the line runs.
RuleDef rule(std::string name, std::vector<Step> steps = {}, records::Trigger when = t::Opened{},
             bool enabled = true) {
  return RuleDef{std::move(name), enabled, std::move(when), std::move(steps)};
}

TEST(Rules, RuleWithoutActionsFires) {
  Rig rig;
  rig.rules.replace_all({rule("Empty")});
  // A rule that has not fired has the same status as a default-constructed one.
  EXPECT_EQ(rig.rules.status("Empty"), RuleStatus{});
  ASSERT_TRUE(rig.rules.fire("Empty").has_value());
  ASSERT_TRUE(rig.idle("Empty"));
  // The fields are the last error, the number of firings and whether one is running.
  EXPECT_EQ(rig.rules.status("Empty"), (RuleStatus{std::nullopt, 1, false}));
  EXPECT_TRUE(rig.log->lines().empty());
}

TEST(Rules, FireByNameIgnoresAsciiCaseOnlyAndTakesTheFirst) {
  Rig rig;
  rig.rules.replace_all(
      {rule("Intro", {{"FIRST"}}), rule("intro", {{"SECOND"}}), rule("Ünïcode", {{"THIRD"}})});
  struct Case {
    std::string asked;
    std::string line;  // "" = refused
  };
  // "ÜNÏCODE" is refused although its N matches n, because Ï and ï differ outside ASCII. A prefix
  // and a leading space are refused too, so the whole name has to match.
  const std::vector<Case> cases = {
      {"INTRO", "FIRST"},   {"intro", "FIRST"}, {"Intro", "FIRST"}, {"ÜNÏCODE", ""},
      {"Ünïcode", "THIRD"}, {"ünïcode", ""},    {"Intr", ""},       {" Intro", ""},
  };
  for (const auto& c : cases) {
    const auto before = rig.host->runs().size();
    auto r = rig.rules.fire(c.asked);
    if (c.line.empty()) {
      // The message repeats the name as it was asked for.
      EXPECT_EQ(r ? "" : r.error(), "no trigger " + c.asked) << c.asked;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.asked << ": " << r.error();
    ASSERT_TRUE(rig.host->wait_runs(before + 1)) << c.asked;
    EXPECT_EQ(rig.host->runs().back().line, c.line) << c.asked;
    // The next case may fire the same rule, which would be refused while this firing is still
    // ending.
    ASSERT_TRUE(rig.idle("Intro") && rig.idle("Ünïcode"));
  }
  // Statuses are kept by the stored name.
  EXPECT_EQ(rig.fired("Intro"), 3u);
  // Asking for "intro" fired the first rule, so the second one's count stays 0. status() also
  // reports 0 for "INTRO", a spelling that fire() accepts but that is not a stored name.
  EXPECT_EQ(rig.fired("intro"), 0u);
  EXPECT_EQ(rig.fired("INTRO"), 0u);
}

TEST(Rules, DisabledRuleFiresByNameOnly) {
  Rig rig;
  // Each rule would fire below if it were enabled: the event matches Off, the 5 s step passes the
  // 1 s interval, and 12:00 is the rig's wall time.
  rig.rules.replace_all({rule("Off", {{"CUT"}}, t::Opened{}, false),
                         rule("OffEvery", {{"CUT"}}, t::Every{1}, false),
                         rule("OffAt", {{"CUT"}}, t::At{"12:00"}, false)});
  rig.rules.on_event({.kind = "opened"});
  // Gives the interval its first sight, so the tick after the advance would find an enabled rule
  // due.
  rig.rules.tick();
  rig.clock->advance(5s);
  rig.rules.tick();
  for (const auto* name : {"Off", "OffEvery", "OffAt"}) EXPECT_EQ(rig.fired(name), 0u) << name;
  ASSERT_TRUE(rig.rules.fire("Off").has_value());
  ASSERT_TRUE(rig.idle("Off"));
  EXPECT_EQ(rig.fired("Off"), 1u);
  EXPECT_EQ(rig.host->lines(), std::vector<std::string>{"CUT"});
}

TEST(Rules, FiringWhileRunningIsRefusedAndTheFirstGoesOn) {
  Rig rig;  // the clock stands still: the 60 s delay holds until the test moves it
  rig.rules.replace_all({rule("Intro", {{"A", 0}, {"B", 60000}})});
  ASSERT_TRUE(rig.rules.fire("Intro").has_value());
  // A has run, so the firing is now in or just before B's delay and must count as running.
  ASSERT_TRUE(rig.host->wait_runs(1));
  EXPECT_TRUE(rig.rules.status("Intro").running);

  qv::log::Capture program_log;
  // Found through another spelling, yet the refusal carries the stored name.
  auto again = rig.rules.fire("intro");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Intro is still running its actions");
  // The same refusal on an event goes into the scripts' log only.
  rig.rules.on_event({.kind = "opened"});
  const auto lines = rig.log->lines();
  // One line, not two: the refusal by name went back to the caller, while the event had no caller
  // to tell.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "trigger Intro");
  EXPECT_EQ(lines[0].text, "Intro is still running its actions");
  EXPECT_TRUE(lines[0].error);
  EXPECT_EQ(program_log.count("still running"), 0u);
  // Neither refusal counts as a firing.
  EXPECT_EQ(rig.fired("Intro"), 1u);

  // B's deadline has to be fixed before the clock moves. If the advance came first, the deadline
  // would lie 60 s beyond it, and a clock that stands still would never get there.
  ASSERT_TRUE(rig.clock->in_a_wait());
  rig.clock->advance(60s);
  ASSERT_TRUE(rig.host->wait_runs(2));
  ASSERT_TRUE(rig.idle("Intro"));
  EXPECT_EQ(rig.host->lines(), (std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(rig.rules.fire("Intro").has_value());
  // The third line is A again, from the second firing; its 60 s delay needs the same wait before
  // the clock moves.
  ASSERT_TRUE(rig.host->wait_runs(3));
  ASSERT_TRUE(rig.clock->in_a_wait());
  rig.clock->advance(60s);
  ASSERT_TRUE(rig.idle("Intro"));
  EXPECT_EQ(rig.fired("Intro"), 2u);
}

TEST(Rules, MatchingRulesRunSideBySideOnThreadsOfTheirOwn) {
  Rig rig;
  rig.host->gate = 2;  // each first step waits until the other rule's first step has arrived
  // NoInput has an empty input on purpose: an event that carries no input must not be taken for
  // one whose input is the empty string.
  rig.rules.replace_all(
      {rule("Cameras one cut", {{"GATE 1"}, {"DONE 1"}}), rule("B", {{"GATE 2"}, {"DONE 2"}}),
       rule("Other", {{"NEVER"}}, t::Program{"7"}), rule("NoInput", {{"NEVER"}}, t::Program{""})});
  rig.rules.on_event({.kind = "opened"});
  rig.rules.on_event({.kind = "program"});  // an event without an input fires no Program rule
  // Two gates and two later steps. If the rules ran one after the other, the first gate would time
  // out after 20 s and leave an error in that rule's status.
  ASSERT_TRUE(rig.host->wait_runs(4));
  ASSERT_TRUE(rig.idle("Cameras one cut") && rig.idle("B"));
  // Keyed by line, so four entries mean that four different lines ran.
  std::map<std::string, std::string> threads;
  for (const auto& r : rig.host->runs()) threads[r.line] = r.thread;
  EXPECT_EQ(threads.size(), 4u) << "gates passed and both rules finished";
  // "trigger:" takes 8 of the 15 bytes, which leaves 7 for the name: "Cameras".
  EXPECT_EQ(threads["GATE 1"], "trigger:Cameras");  // the system keeps 15 bytes
  EXPECT_EQ(threads["DONE 1"], "trigger:Cameras");
  EXPECT_EQ(threads["GATE 2"], "trigger:B");
  EXPECT_FALSE(threads.contains("NEVER"));
  EXPECT_EQ(rig.rules.status("Cameras one cut").error, std::nullopt);
  EXPECT_EQ(rig.rules.status("B").error, std::nullopt);
}

TEST(Rules, DelaysCountFromThePreviousStepInSlicesOf20ms) {
  Rig rig;
  // Must be set before the rule fires; with the clock standing still the 500 ms delay would not
  // end.
  rig.clock->running = true;  // every sleep moves the clock by its slice
  rig.host->answers = {{"SLOW", "OK"}};
  rig.rules.replace_all({rule("Rhythm", {{"ONE", 0}, {"TWO", 500}, {"THREE", 1000}})});
  ASSERT_TRUE(rig.rules.fire("Rhythm").has_value());
  ASSERT_TRUE(rig.host->wait_runs(3));
  ASSERT_TRUE(rig.idle("Rhythm"));
  const auto runs = rig.host->runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_DOUBLE_EQ(runs[0].at, 0.0);
  EXPECT_DOUBLE_EQ(runs[1].at, 0.5);
  // 0.5 s for TWO plus 1 s more for THREE. Counted from the start of the firing, THREE would have
  // run at 1.0.
  EXPECT_DOUBLE_EQ(runs[2].at, 1.5);
  // 500 ms is 25 slices of 20 ms and 1000 ms is 50; the first step, with no delay, does not sleep
  // at all.
  EXPECT_EQ(rig.clock->slices.load(), 25 + 50);
  EXPECT_EQ(rig.clock->longest_slice_ns.load(), 20'000'000);
}

TEST(Rules, DelaysOnTheRealClockNeverRunEarly) {
  auto host = std::make_shared<RulesHost>(std::make_shared<TestClock>());
  // Started without options, so the delays run on real time. The test clock given to the host
  // merely stamps the recorded lines.
  auto rules = Rules::start(host, std::make_shared<ScriptLog>());
  rules.replace_all({rule("Rhythm", {{"ONE", 0}, {"TWO", 500}, {"THREE", 1000}})});
  std::vector<Clock::time_point> seen;
  const auto started = Clock::now();
  ASSERT_TRUE(rules.fire("Rhythm").has_value());
  for (std::size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(host->wait_runs(n));
    seen.push_back(Clock::now());
  }
  // Each step is seen after it ran, so the gaps are lower bounds of the waits.
  EXPECT_LT(seen[0] - started, 500ms) << "the first step does not wait";
  // 500 ms and 1000 ms add up to 1500 ms. A slow machine can make the gap longer but not shorter,
  // so this bound does not depend on load.
  EXPECT_GE(seen[2] - started, 1500ms);
  rules.stop_all();
}

TEST(Rules, FailedStepIsLoggedAndTheFiringGoesOn) {
  Rig rig;
  rig.host->answers = {{"PREVIEW 9", "!no input 9: not found"}};
  // The spaces around PREVIEW 9 are trimmed before the line reaches the host, which is why it
  // matches the table's entry.
  rig.rules.replace_all({rule("Name", {{"CUT"}, {"  PREVIEW 9 ", 0}, {"AUTO"}})});
  qv::log::Capture program_log;
  ASSERT_TRUE(rig.rules.fire("Name").has_value());
  // The third line is AUTO, so the firing went on after the failure.
  ASSERT_TRUE(rig.host->wait_runs(3));
  ASSERT_TRUE(rig.idle("Name"));
  EXPECT_EQ(rig.host->lines(), (std::vector<std::string>{"CUT", "PREVIEW 9", "AUTO"}));
  // Steps are numbered from 1, and the message quotes the trimmed line.
  const std::string message = "action 2 (PREVIEW 9): no input 9: not found";
  const auto lines = rig.log->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "trigger Name");
  EXPECT_EQ(lines[0].text, message);
  EXPECT_TRUE(lines[0].error);
  // A firing with a failed step still counts as one firing.
  EXPECT_EQ(rig.rules.status("Name"), (RuleStatus{message, 1, false}));
  std::size_t warnings = 0;
  // Only lines holding the message are checked, so other entries in the program log do not disturb
  // the count.
  for (const auto& l : program_log.lines())
    if (l.text.find(message) != std::string::npos) {
      ++warnings;
      EXPECT_EQ(l.target, "qv_script::rules");
      EXPECT_EQ(l.level, spdlog::level::warn);
      EXPECT_NE(l.text.find("trigger=Name"), std::string::npos) << l.text;
    }
  EXPECT_EQ(warnings, 1u) << "one warning in the program log";

  // A clean firing clears the error.
  rig.host->set_answer("PREVIEW 9", "OK");
  ASSERT_TRUE(rig.rules.fire("Name").has_value());
  // Three lines from the first firing and three from this one.
  ASSERT_TRUE(rig.host->wait_runs(6));
  ASSERT_TRUE(rig.idle("Name"));
  EXPECT_EQ(rig.rules.status("Name"), (RuleStatus{std::nullopt, 2, false}));
}

TEST(Rules, BlankStepIsSkippedAndKeepsItsNumber) {
  Rig rig;
  rig.host->answers = {{"BAD", "!refused"}};
  // A no-break space counts as blank too. Blank steps never reach the host, but they keep their
  // place, so BAD is reported as action 4.
  rig.rules.replace_all({rule("Blank", {{"   "}, {"\t\u00a0"}, {""}, {"BAD"}})});
  ASSERT_TRUE(rig.rules.fire("Blank").has_value());
  ASSERT_TRUE(rig.host->wait_runs(1));
  ASSERT_TRUE(rig.idle("Blank"));
  EXPECT_EQ(rig.host->lines(), std::vector<std::string>{"BAD"});
  EXPECT_EQ(rig.rules.status("Blank").error, "action 4 (BAD): refused");
}

TEST(Rules, EveryFiresOneIntervalAfterFirstSightAndCountsFromTheFiringStep) {
  Rig rig;
  // NaN has a case of its own because it compares false with every number, so a check for zero or
  // less would not catch it.
  rig.rules.replace_all({rule("Ten", {}, t::Every{10}), rule("Zero", {}, t::Every{0}),
                         rule("Minus", {}, t::Every{-1}), rule("NaN", {}, t::Every{std::nan("")})});
  struct Tick {
    double at;  // seconds since the first step
    std::uint64_t fired;
  };
  // A late step fires once and pushes the later firings back.
  const std::vector<Tick> ticks = {{0, 0},  {9.999, 0}, {10, 1},   {15, 1}, {19.9, 1},
                                   {20, 2}, {55, 3},    {64.9, 3}, {65, 4}};
  const auto t0 = rig.clock->seconds();
  for (const auto& k : ticks) {
    // Sets the time outright instead of adding to it, so each row stands for its own moment.
    rig.clock->ns = static_cast<std::int64_t>((t0 + k.at) * 1e9);
    rig.rules.tick();
    // A firing still running at the next row would be refused and the count would fall behind.
    ASSERT_TRUE(rig.idle("Ten"));
    EXPECT_EQ(rig.fired("Ten"), k.fired) << "at " << k.at;
  }
  for (const auto* name : {"Zero", "Minus", "NaN"}) EXPECT_EQ(rig.fired(name), 0u) << name;
}

TEST(Rules, AtFiresOnceInItsSecondAndAgainTheNextDay) {
  Rig rig;
  // Short and Long name the same second, so they must fire together. OneDigit does not match the
  // wall time 08:30:00, which is one of the rows below.
  rig.rules.replace_all({rule("Short", {}, t::At{"18:30"}), rule("Long", {}, t::At{"18:30:00"}),
                         rule("OneDigit", {}, t::At{"8:30"})});
  struct Tick {
    std::string date, time;
    std::uint64_t fired;
  };
  // Repeated rows are two steps within one second and must not fire twice. The date belongs to the
  // mark, so 18:30:00 on the 17th raises the count to 2.
  const std::vector<Tick> ticks = {
      {"2026-12-16", "18:29:59", 0}, {"2026-12-16", "18:30:00", 1}, {"2026-12-16", "18:30:00", 1},
      {"2026-12-16", "18:30:01", 1}, {"2026-12-17", "08:30:00", 1}, {"2026-12-17", "18:30:00", 2},
      {"2026-12-17", "18:30:00", 2},
  };
  for (const auto& k : ticks) {
    *rig.local = {k.date, k.time};
    rig.rules.tick();
    ASSERT_TRUE(rig.idle("Short") && rig.idle("Long"));
    EXPECT_EQ(rig.fired("Short"), k.fired) << k.date << " " << k.time;
    EXPECT_EQ(rig.fired("Long"), k.fired) << k.date << " " << k.time;
  }
  EXPECT_EQ(rig.fired("OneDigit"), 0u);
}

TEST(Rules, EditKeepsTheTimingOfAnUnchangedTrigger) {
  Rig rig;
  rig.rules.replace_all(
      {rule("Every", {{"A"}}, t::Every{10}), rule("At", {{"A"}}, t::At{"12:00"})});
  rig.rules.tick();  // Every seen at 0; At fires at 12:00:00
  ASSERT_TRUE(rig.idle("At"));
  EXPECT_EQ(rig.fired("At"), 1u);

  // New actions only: the Every count goes on, the At time stays spent.
  rig.clock->advance(6s);
  // The edit comes 6 s into the interval, and the 4 s that follow complete the 10 s, so Every
  // fires on time. The wall clock stays at 12:00:00 throughout, so At would fire again if its mark
  // were lost.
  rig.rules.put({rule("Every", {{"B"}}, t::Every{10}), rule("At", {{"B"}}, t::At{"12:00"})});
  rig.clock->advance(4s);
  rig.rules.tick();
  ASSERT_TRUE(rig.idle("Every") && rig.idle("At"));
  EXPECT_EQ(rig.fired("Every"), 1u);
  EXPECT_EQ(rig.fired("At"), 1u);

  // A new interval waits a full interval from the step that first sees it.
  rig.rules.put({rule("Every", {{"B"}}, t::Every{20}), rule("At", {{"B"}}, t::At{"12:00:00"})});
  // Enough for the old 10 s interval to be due again, yet Every must not fire. At does: "12:00:00"
  // is the same second as "12:00" but a changed trigger.
  rig.clock->advance(10s);
  rig.rules.tick();  // first sight of the new interval; the changed At fires again
  ASSERT_TRUE(rig.idle("Every") && rig.idle("At"));
  EXPECT_EQ(rig.fired("Every"), 1u);
  EXPECT_EQ(rig.fired("At"), 2u);
  // One second short of the new 20 s interval.
  rig.clock->advance(19s);
  rig.rules.tick();
  EXPECT_EQ(rig.fired("Every"), 1u);
  rig.clock->advance(1s);
  rig.rules.tick();
  ASSERT_TRUE(rig.idle("Every"));
  EXPECT_EQ(rig.fired("Every"), 2u);
  // The firing used the edited action, not the A the rule began with.
  EXPECT_EQ(rig.host->runs().back().line, "B");
}

TEST(Rules, ReplaceAllStopsFiringsInTheirDelayAndClearsEveryStatus) {
  auto clock = std::make_shared<TestClock>();
  auto host = std::make_shared<RulesHost>(clock);
  host->answers = {{"BAD", "!refused"}};
  auto rules = Rules::start(host, std::make_shared<ScriptLog>());  // the real clock
  rules.replace_all({rule("Failed", {{"BAD"}}), rule("Long", {{"A"}, {"B", 60000}}),
                     rule("Other", {{"C", 60000}})});
  ASSERT_TRUE(rules.fire("Failed").has_value());
  ASSERT_TRUE(host->wait_runs(1));
  // There is no rig here, so the end of the firing is polled directly, for at least 20 s.
  for (int i = 0; i < 20000 && rules.status("Failed").running; ++i)
    std::this_thread::sleep_for(1ms);
  // An error has to be in place first, or the clearing below would prove nothing.
  ASSERT_TRUE(rules.status("Failed").error.has_value());
  ASSERT_TRUE(rules.fire("Long").has_value());
  ASSERT_TRUE(rules.fire("Other").has_value());
  // BAD and Long's A. Other waits before its first step, so it adds no line.
  ASSERT_TRUE(host->wait_runs(2));

  const auto before = Clock::now();
  // Long comes back unchanged, yet its firing is stopped and its status cleared like the rest.
  rules.replace_all({rule("Long", {{"A"}, {"B", 60000}})});
  const auto took = Clock::now() - before;
  EXPECT_LT(took, 1s) << "a firing sees the stop within a 20 ms slice";
  for (const auto* name : {"Failed", "Long", "Other"})
    EXPECT_EQ(rules.status(name), RuleStatus{}) << name;
  EXPECT_EQ(host->lines(), (std::vector<std::string>{"BAD", "A"})) << "later steps never run";
}

// Deleting one rule in the editor: only its firing stops; the others keep running, counting and
// timing.
TEST(Rules, RemoveStopsOnlyThatRuleAndKeepsTheOthersCountsAndTimers) {
  Rig r;
  // The clock stands still, so K2 and G2 both stay pending while the list is edited.
  r.rules.replace_all({rule("Keep", {{"K"}, {"K2", 1000}}), rule("Gone", {{"G"}, {"G2", 1000}}),
                       rule("Tick", {}, t::Every{30})});
  r.rules.tick();  // Tick's first sight, at 0 s
  ASSERT_TRUE(r.rules.fire("Keep").has_value());
  ASSERT_TRUE(r.rules.fire("Gone").has_value());
  ASSERT_TRUE(r.host->wait_runs(2));

  // The argument is a position in the list, so 1 is Gone.
  r.rules.remove(1);
  r.rules.remove(7);  // past the end: nothing
  EXPECT_EQ(r.rules.status("Gone"), RuleStatus{});
  EXPECT_TRUE(r.rules.status("Keep").running);
  ASSERT_EQ(r.rules.defs().size(), 2u);
  EXPECT_EQ(r.rules.defs()[1].name, "Tick");

  // Each sleep now moves the clock by its slice, so the 1000 ms delay passes in about 50 sleeps.
  r.clock->running = true;  // Keep's delay passes
  ASSERT_TRUE(r.idle("Keep"));
  r.clock->running = false;
  EXPECT_EQ(r.fired("Keep"), 1u);
  auto lines = r.host->lines();
  // The two firings run on separate threads and the order of their lines is not fixed, so the list
  // is searched, not compared as a whole.
  EXPECT_NE(std::ranges::find(lines, "K2"), lines.end());
  EXPECT_EQ(std::ranges::find(lines, "G2"), lines.end()) << "the removed rule's step never runs";

  // The clock is now past 30 s counted from the first sight at 0 s. Had the removal reset the
  // timer, the next tick would be a new first sight and nothing would fire.
  r.clock->advance(30s);
  r.rules.tick();
  ASSERT_TRUE(r.idle("Tick"));
  EXPECT_EQ(r.fired("Tick"), 1u) << "its timer kept its first sight";
}

TEST(Rules, LastHandleGoneStopsTheFirings) {
  auto clock = std::make_shared<TestClock>();
  auto host = std::make_shared<RulesHost>(clock);
  {
    auto rules = Rules::start(host, std::make_shared<ScriptLog>());
    rules.replace_all({rule("Long", {{"A"}, {"B", 60000}})});
    ASSERT_TRUE(rules.fire("Long").has_value());
    // The firing must have begun before the handle goes out of scope, so that there is something
    // to stop.
    ASSERT_TRUE(host->wait_runs(1));
  }
  // The handle was the only one, and B's 60 s delay was still pending when it went.
  EXPECT_EQ(host->lines(), std::vector<std::string>{"A"});
}

TEST(Rules, RefusedThreadIsReportedAndRecordsNothing) {
  Rig rig;
  // Replaces the rig's rules with a set whose starter refuses every thread, as a system out of
  // resources would.
  rig.rules = rig.make([](std::string, platform::ThreadBody) {
    return std::expected<std::thread, std::string>(
        std::unexpected(std::string("Resource temporarily unavailable")));
  });
  rig.rules.replace_all({rule("Intro", {{"CUT"}})});
  EXPECT_EQ(rig.rules.fire("Intro").error(), "Resource temporarily unavailable");
  rig.rules.on_event({.kind = "opened"});
  const auto lines = rig.log->lines();
  // One line for two attempts: fire() returned the error to its caller, and only the event's
  // attempt was logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].source, "trigger Intro");
  EXPECT_EQ(lines[0].text, "Resource temporarily unavailable");
  // A firing without a thread leaves no count, no error and no running mark.
  EXPECT_EQ(rig.rules.status("Intro"), RuleStatus{});
  EXPECT_TRUE(rig.host->lines().empty());
}

}  // namespace
}  // namespace qv::script
