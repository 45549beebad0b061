// The runner with stand-in language hosts, a fake switcher and clocks the tests move: starts by
// name, by event and by timer, refusals, stops, and the shared log.
#include "qv/script/runner.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "qv/test_support/threads.hpp"
#include "support/fake_host.hpp"

namespace qv::script {
namespace {

using namespace std::chrono_literals;
using records::Lang;
using records::ScriptDef;
namespace t = records::trigger;
using Clock = std::chrono::steady_clock;

// Language hosts that act on their source: "" succeeds, "fail:<text>" fails with the text,
// "wait" waits for its stop flag, "ignore" waits for the test's release and never looks at
// its flag.
struct Langs {
  // What a language host saw when a job reached it. python tells which of the two hosts was
  // called.
  struct Start {
    std::string name;
    ScriptEvent event;
    std::string thread;
    bool python = false;
  };
  // Guards starts, ended and released, which the job threads and the test thread share.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Start> starts;
  int ended = 0;
  bool released = false;

  LangHost host(bool python) {
    // The function holds a bare this, so the Langs object must outlive every job that uses it,
    // including one the runner has let go.
    return [this, python](const std::string& source, const ScriptEvent& event,
                          const JobContext& ctx) -> std::expected<void, std::string> {
      {
        // The lock covers just the recording. Kept longer, a waiting job would block other jobs
        // from starting, and the second lock below would deadlock.
        std::lock_guard lock(mutex);
        starts.push_back({ctx.name, event, test_support::this_thread_name(), python});
        cv.notify_all();
      }
      // Starts out as success, so any source not named below simply succeeds.
      std::expected<void, std::string> result;
      if (source.starts_with("fail:")) {
        // "fail:" is 5 characters long, so "fail:it broke" fails with "it broke".
        result = std::unexpected(source.substr(5));
      } else if (source == "wait") {
        // Waits in steps of 0.01 s and leaves the loop once wait() returns false.
        while (ctx.wait(0.01)) {
        }
        result = std::unexpected(std::string("stopped"));
      } else if (source == "ignore") {
        std::unique_lock lock(mutex);
        // Does not look at the context at all, so setting the stop flag has no effect; release()
        // is what ends it.
        cv.wait(lock, [&] { return released; });
      }
      std::lock_guard lock(mutex);
      // Counted just before the host returns, so the runner may still show the job as running for
      // a moment. Tests that need it gone call idle() after wait_ended().
      ++ended;
      cv.notify_all();
      return result;
    };
  }
  std::size_t start_count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
  int ended_count() {
    std::lock_guard lock(mutex);
    return ended;
  }
  // The flag is not reset, so "ignore" jobs started later return at once.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  bool wait_starts(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return starts.size() >= n; });
  }
  bool wait_ended(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return ended >= n; });
  }
};

// scripts comes last because make() needs the members above it. It is also destroyed first, while
// langs still exists.
struct Rig {
  std::shared_ptr<test::FakeHost> host = std::make_shared<test::FakeHost>();
  std::shared_ptr<Langs> langs = std::make_shared<Langs>();
  // Begins at the real time and from then on moves only when a test changes it.
  std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::now());
  std::shared_ptr<LocalTime> local =
      std::make_shared<LocalTime>(LocalTime{"2026-12-16", "12:00:00"});
  Scripts scripts = make();

  Scripts make(platform::ThreadStarter starter = {}) {
    RunnerOptions o;
    // Both hosts behave alike and differ only in the python mark they record.
    o.lua = langs->host(false);
    o.python = langs->host(true);
    o.now = [n = now] { return *n; };
    o.local_time = [l = local] { return *l; };
    o.start_thread = std::move(starter);
    return Scripts::start(host, std::move(o));
  }
  void advance(std::chrono::duration<double> d) {
    *now += std::chrono::duration_cast<Clock::duration>(d);
  }
  // Waits (as a safety net, 20 s) until no job of that name runs.
  bool idle(const std::string& name) {
    // Uses the real clock, since the rig's own time does not move by itself.
    const auto deadline = Clock::now() + 20s;
    while (scripts.status(name).running)
      if (Clock::now() > deadline)
        return false;
      else
        std::this_thread::sleep_for(2ms);
    return true;
  }
};

ScriptDef def(std::string name, std::string source = "",
              std::vector<records::Trigger> triggers = {}, bool enabled = true,
              Lang lang = Lang::Lua) {
  return ScriptDef{std::move(name), lang, std::move(source), std::move(triggers), enabled};
}

TEST(Runner, DisabledScriptRunsByNameOnly) {
  Rig rig;
  // Each trigger would start an enabled script below: the event, 5 s against an interval of 1 s,
  // and the rig's wall time of 12:00:00.
  rig.scripts.replace_all({def("Off", "", {t::Opened{}, t::Every{1}, t::At{"12:00:00"}}, false)});
  rig.scripts.fire({.kind = "opened"});
  rig.scripts.tick();
  rig.advance(5s);
  rig.scripts.tick();
  EXPECT_EQ(rig.langs->start_count(), 0u);
  ASSERT_TRUE(rig.scripts.run("Off", ScriptEvent::manual("")).has_value());
  ASSERT_TRUE(rig.idle("Off"));
  EXPECT_EQ(rig.scripts.status("Off").runs, 1u);
  // A start by name reaches the script as an event of kind "run".
  EXPECT_EQ(rig.langs->starts.at(0).event.kind, "run");
}

TEST(Runner, NamesMatchIgnoringAsciiCaseFirstInListOrder) {
  Rig rig;
  rig.scripts.replace_all({def("Intro"), def("intro"), def("Ünïcode")});
  struct Case {
    std::string asked;
    std::string started;  // "" = refused
  };
  // "ÜNÏCODE" fails on Ï against ï, which ASCII case folding leaves alone. The trailing space in
  // "Intro " is not trimmed.
  const std::vector<Case> cases = {
      {"INTRO", "Intro"},     {"intro", "Intro"}, {"Intro", "Intro"}, {"ÜNÏCODE", ""},
      {"Ünïcode", "Ünïcode"}, {"Intr", ""},       {"Intro ", ""},
  };
  for (const auto& c : cases) {
    const auto before = rig.langs->start_count();
    auto r = rig.scripts.run(c.asked, ScriptEvent::manual(""));
    if (c.started.empty()) {
      EXPECT_EQ(test::error_of(r), "no script " + c.asked) << c.asked;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.asked << ": " << r.error();
    // run() has the job marked as running before it returns, so this cannot pass before the job
    // has begun.
    ASSERT_TRUE(rig.idle(c.started));
    ASSERT_EQ(rig.langs->start_count(), before + 1) << c.asked;
    EXPECT_EQ(rig.langs->starts.back().name, c.started) << c.asked;
  }
  // Status and stop take the exact name first, then the first match ignoring case.
  EXPECT_EQ(rig.scripts.status("Intro").runs, 3u);
  // "intro" is itself a stored name and reports its own 0 runs, although run("intro") started the
  // first script. "INTRO" matches no name exactly, so it falls back to Intro and its 3.
  EXPECT_EQ(rig.scripts.status("intro").runs, 0u);
  EXPECT_EQ(rig.scripts.status("INTRO").runs, 3u);
}

TEST(Runner, StopReachesTheScriptRunStartedIgnoringCase) {
  Rig rig;
  rig.scripts.replace_all({def("Intro", "wait")});
  ASSERT_TRUE(rig.scripts.run("intro", ScriptEvent::manual("")).has_value());
  EXPECT_TRUE(rig.scripts.status("INTRO").running);
  rig.scripts.stop("intro");
  ASSERT_TRUE(rig.langs->wait_ended(1));
  ASSERT_TRUE(rig.idle("Intro"));
  const auto log = rig.scripts.log();
  ASSERT_EQ(log.size(), 1u);
  // The host returned "stopped" as an error, but a stop that was asked for is not a failure: the
  // line is not marked as one and last_error stays empty.
  EXPECT_EQ(log[0].text, "stopped");
  EXPECT_FALSE(log[0].error);
  EXPECT_EQ(rig.scripts.status("Intro").last_error, std::nullopt);
}

TEST(Runner, SecondStartWhileRunningIsRefusedAndLogged) {
  Rig rig;
  // The "wait" source keeps the job running through both refused starts.
  rig.scripts.replace_all({def("Intro", "wait", {t::Every{10}})});
  ASSERT_TRUE(rig.scripts.run("Intro", ScriptEvent::manual("")).has_value());
  EXPECT_EQ(test::error_of(rig.scripts.run("INTRO", ScriptEvent::manual(""))),
            "Intro is already running");
  rig.scripts.tick();  // arms
  rig.advance(10s);
  rig.scripts.tick();  // due, refused
  const auto log = rig.scripts.log();
  // A refusal by name is returned and logged here, unlike with rules; the text says whether a run
  // or a timer was skipped.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].text, "still running: run skipped");
  EXPECT_EQ(log[1].text, "still running: timer skipped");
  for (const auto& l : log) {
    EXPECT_TRUE(l.error);
    EXPECT_EQ(l.source, "Intro");
  }
  // The job's thread may not have reached its host yet, so wait for the first start before
  // checking that there was no second.
  ASSERT_TRUE(rig.langs->wait_starts(1));
  EXPECT_EQ(rig.langs->start_count(), 1u);
  rig.scripts.stop_all();
}

TEST(Runner, FailureIsLoggedAndKeptUntilTheNextSuccess) {
  Rig rig;
  rig.scripts.replace_all({def("A", "fail:it broke")});
  ASSERT_TRUE(rig.scripts.run("A", ScriptEvent::manual("")).has_value());
  ASSERT_TRUE(rig.langs->wait_ended(1));
  ASSERT_TRUE(rig.idle("A"));
  // The fields are the number of runs, the last error and whether a job is running.
  EXPECT_EQ(rig.scripts.status("A"), (ScriptStatus{1, "it broke", false}));
  ASSERT_EQ(rig.scripts.log().size(), 1u);
  EXPECT_TRUE(rig.scripts.log()[0].error);
  // Replacing the source under the same name keeps the status, so the next run is number 2.
  rig.scripts.put("A", def("A", ""));
  ASSERT_TRUE(rig.scripts.run("A", ScriptEvent::manual("")).has_value());
  ASSERT_TRUE(rig.idle("A"));
  EXPECT_EQ(rig.scripts.status("A"), (ScriptStatus{2, std::nullopt, false}));
  EXPECT_EQ(rig.scripts.log().size(), 1u) << "a success logs nothing";
}

TEST(Runner, EveryArmsFiresAndRestartsOnARefusal) {
  Rig rig;
  rig.scripts.replace_all({def("T", "", {t::Every{10}})});
  struct Step {
    double at;  // seconds since the first tick
    std::size_t starts;
  };
  // The step at 55 is late: it fires once for the missed 30, 40 and 50, and the next start is due
  // at 65.
  const std::vector<Step> steps = {{0, 0},  {9.999, 0}, {10, 1},   {15, 1}, {19.9, 1},
                                   {20, 2}, {55, 3},    {64.9, 3}, {65, 4}};
  const auto t0 = *rig.now;
  for (const auto& s : steps) {
    *rig.now =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.at));
    rig.scripts.tick();
    // A job still running at the next step would be refused, and a refusal also restarts the
    // interval.
    ASSERT_TRUE(rig.idle("T"));
    EXPECT_EQ(rig.langs->start_count(), s.starts) << "at " << s.at;
  }
  for (const auto& st : rig.langs->starts) EXPECT_EQ(st.event.kind, "timer");

  // A refused start (still running) uses up the interval.
  Rig busy;
  busy.scripts.replace_all({def("B", "wait", {t::Every{10}})});
  ASSERT_TRUE(busy.scripts.run("B", ScriptEvent::manual("")).has_value());
  // Arms the timer at 0 s. The start due at 10 s is refused, so the next is due at 20 s and the
  // tick at 15 s must do nothing.
  busy.scripts.tick();
  busy.advance(10s);
  busy.scripts.tick();  // refused
  busy.scripts.stop("B");
  // The job must be gone by 15 s, or a refusal there would hide a timer that fired too early.
  ASSERT_TRUE(busy.idle("B"));
  busy.advance(5s);
  busy.scripts.tick();
  EXPECT_EQ(busy.langs->start_count(), 1u) << "the refusal restarted the 10 s";
  busy.advance(5s);
  busy.scripts.tick();
  // The second job waits for its flag as well, so the test waits for its start rather than its
  // end.
  EXPECT_TRUE(busy.langs->wait_starts(2));
  EXPECT_EQ(busy.langs->start_count(), 2u);
  busy.scripts.stop_all();
}

TEST(Runner, EveryOfZeroNegativeOrNanNeverFires) {
  for (double seconds : {0.0, -1.0, std::nan("")}) {
    Rig rig;
    rig.scripts.replace_all({def("T", "", {t::Every{seconds}})});
    // The first tick would arm a timer and the later ones come 1000 s apart, so a short positive
    // interval would have fired four times.
    for (int i = 0; i < 5; ++i) {
      rig.scripts.tick();
      rig.advance(1000s);
    }
    EXPECT_EQ(rig.langs->start_count(), 0u) << seconds;
  }
}

TEST(Runner, AtFiresOnceInItsSecondAndAgainTheNextDay) {
  Rig rig;
  // "18:30" stands for second 00. "9:30" starts nothing, whether the wall time reads "09:30:00" or
  // "9:30:00".
  rig.scripts.replace_all({def("A", "", {t::At{"18:30"}}), def("B", "", {t::At{"18:30:15"}}),
                           def("C", "", {t::At{"9:30"}})});
  struct Step {
    std::string date, time;
    std::vector<std::string> started;  // by this tick
  };
  // B is missing on the 17th simply because no step reaches 18:30:15 that day.
  const std::vector<Step> steps = {
      {"2026-12-16", "18:29:59", {}}, {"2026-12-16", "18:30:00", {"A"}},
      {"2026-12-16", "18:30:00", {}},  // the same second again
      {"2026-12-16", "18:30:01", {}}, {"2026-12-16", "18:30:15", {"B"}},
      {"2026-12-16", "18:30:15", {}}, {"2026-12-17", "09:30:00", {}},
      {"2026-12-17", "9:30:00", {}},  {"2026-12-17", "18:30:00", {"A"}},
  };
  for (const auto& s : steps) {
    const auto before = rig.langs->start_count();
    *rig.local = {s.date, s.time};
    rig.scripts.tick();
    for (const char* n : {"A", "B", "C"}) ASSERT_TRUE(rig.idle(n));
    // Compares with the count before the tick, so each row states just its own starts.
    ASSERT_EQ(rig.langs->start_count(), before + s.started.size()) << s.date << " " << s.time;
    for (std::size_t i = 0; i < s.started.size(); ++i) {
      EXPECT_EQ(rig.langs->starts[before + i].name, s.started[i]);
      EXPECT_EQ(rig.langs->starts[before + i].event.kind, "at");
    }
  }
}

TEST(Runner, ARefusedTimerStartStillUsesUpItsMark) {
  Rig rig;
  // One script with both kinds of timer: the At mark and the Every interval must each be used up
  // by a refusal.
  rig.scripts.replace_all({def("Py", "", {t::At{"12:00:00"}, t::Every{10}}, true, Lang::Python)});
  rig.scripts.tick();  // 12:00:00: the At start is refused (Python not allowed); Every arms
  rig.advance(10s);
  rig.scripts.tick();  // the Every start is refused
  rig.scripts.set_allow_python(true);
  rig.advance(5s);
  rig.scripts.tick();  // still 12:00:00 on the wall clock: the At second is used up
  EXPECT_EQ(rig.langs->start_count(), 0u);
  rig.advance(5s);
  // 20 s after arming and 10 s after the refused start, so Every is due again. The kind "timer"
  // below shows that it was not the At trigger.
  rig.scripts.tick();
  ASSERT_TRUE(rig.langs->wait_starts(1));
  ASSERT_TRUE(rig.idle("Py"));
  EXPECT_EQ(rig.langs->starts.at(0).event.kind, "timer");
  EXPECT_TRUE(rig.scripts.log().empty());
}

TEST(Runner, FireStartsEachMatchingEnabledScriptOnce) {
  Rig rig;
  // Both lists the same trigger twice and must still start once. Second matches through its second
  // trigger, so a search that stopped at the first would miss it.
  rig.scripts.replace_all({def("Both", "", {t::Program{"c1"}, t::Program{"c1"}}),
                           def("Other", "", {t::Program{"c2"}}),
                           def("Second", "", {t::Preview{"c1"}, t::Program{"c1"}})});
  rig.scripts.fire({.kind = "program", .input = "c1"});
  for (const char* n : {"Both", "Other", "Second"}) ASSERT_TRUE(rig.idle(n));
  ASSERT_EQ(rig.langs->start_count(), 2u);
  std::vector<std::string> names{rig.langs->starts[0].name, rig.langs->starts[1].name};
  // The jobs record themselves from separate threads, so their order is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Both", "Second"}));
  EXPECT_EQ(rig.langs->starts[0].event.input, "c1");
}

TEST(Runner, LogKeepsTheNewest500Lines) {
  Rig rig;
  // A context made by hand writes to the runner's shared log without starting 501 jobs.
  JobContext ctx{"L", rig.host, rig.scripts.vars(), std::make_shared<std::atomic<bool>>(false),
                 rig.scripts.shared_log()};
  // Even numbers are marked as errors. One line too many pushes out "1", so "2" comes first and
  // still has its mark.
  for (int i = 1; i <= 501; ++i) ctx.log(std::to_string(i), i % 2 == 0);
  const auto log = rig.scripts.log();
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().text, "2");
  EXPECT_TRUE(log.front().error);
  EXPECT_EQ(log.back().text, "501");
  EXPECT_EQ(log.back().source, "L");
  rig.scripts.clear_log();
  EXPECT_TRUE(rig.scripts.log().empty());
}

TEST(Runner, ReplaceAllStopsJobsClearsTimersAndStatusesKeepsVarsAndLog) {
  Rig rig;
  rig.scripts.replace_all({def("W", "wait", {t::Every{10}}), def("E", "", {t::Every{10}})});
  rig.scripts.tick();  // arms both
  ASSERT_TRUE(rig.scripts.run("W", ScriptEvent::manual("")).has_value());
  rig.scripts.vars()->set("kept", json::Value(nlohmann::json(1)));
  // The same list goes back in, so whatever is reset below is due to the call and not to a changed
  // script.
  rig.scripts.replace_all(rig.scripts.defs());
  // No wait is needed here, because replace_all() returns after the job has ended.
  EXPECT_EQ(rig.langs->ended_count(), 1) << "the job ended before replace_all returned";
  EXPECT_EQ(rig.scripts.status("W"), ScriptStatus{});
  ASSERT_EQ(rig.scripts.log().size(), 1u);
  EXPECT_EQ(rig.scripts.log()[0].text, "stopped");
  EXPECT_TRUE(rig.scripts.vars()->get("kept").has_value());
  rig.advance(10s);
  rig.scripts.tick();  // arms again rather than firing
  // The one start is W's run by name. Had the timers survived, both would have been due at this
  // tick.
  EXPECT_EQ(rig.langs->start_count(), 1u);
}

TEST(Runner, StopAllLetsAJobThatIgnoresItsFlagGoAfterTwoSeconds) {
  Rig rig;
  rig.scripts.replace_all({def("Deaf", "ignore")});
  ASSERT_TRUE(rig.scripts.run("Deaf", ScriptEvent::manual("")).has_value());
  const auto start = Clock::now();
  rig.scripts.stop_all();
  // A lower bound only: stop_all() gives the job 2 s to react to its flag before it lets go.
  EXPECT_GE(Clock::now() - start, 2s);
  EXPECT_EQ(rig.langs->ended_count(), 0) << "the job runs on, let go";
  // The thread still runs, but the runner no longer counts it.
  EXPECT_FALSE(rig.scripts.status("Deaf").running);
  // It is not in the jobs any more: a new run starts at once.
  rig.langs->release();
  // The released job uses langs until it returns, so the test waits for that end.
  ASSERT_TRUE(rig.langs->wait_ended(1));
  ASSERT_TRUE(rig.scripts.run("Deaf", ScriptEvent::manual("")).has_value());
  ASSERT_TRUE(rig.langs->wait_ended(2));
}

TEST(Runner, PythonNeedsTheMachinesAllowance) {
  Rig rig;
  // Both scripts wait for their flags, so the test can tell which of them a change of the
  // allowance stops.
  rig.scripts.replace_all(
      {def("Py", "wait", {t::Opened{}}, true, Lang::Python), def("Lu", "wait", {t::Opened{}})});
  // Asked for as "py", refused under the stored name.
  EXPECT_EQ(test::error_of(rig.scripts.run("py", ScriptEvent::manual(""))),
            "Py is a Python script: Python scripts aren't allowed on this machine (Switcher "
            "Settings \u2192 Scripts)");
  rig.scripts.fire({.kind = "opened"});
  ASSERT_TRUE(rig.langs->wait_starts(1));
  // The event matches both scripts, but just the Lua one starts.
  ASSERT_EQ(rig.langs->start_count(), 1u);
  EXPECT_FALSE(rig.langs->starts[0].python);
  EXPECT_TRUE(rig.scripts.log().empty()) << "a refused Python script leaves no trace";
  rig.scripts.set_allow_python(true);
  ASSERT_TRUE(rig.scripts.run("Py", ScriptEvent::manual("")).has_value());
  // Taking the allowance back stops the running Python job without a call to stop(); the end
  // counted below is Py's.
  rig.scripts.set_allow_python(false);
  ASSERT_TRUE(rig.langs->wait_ended(1));
  ASSERT_TRUE(rig.idle("Py"));
  EXPECT_TRUE(rig.scripts.status("Lu").running) << "Lua jobs go on";
  EXPECT_TRUE(rig.langs->starts[1].python);
  rig.scripts.stop_all();
}

TEST(Runner, JobThreadsAreNamedAfterTheScript) {
  Rig rig;
  rig.scripts.replace_all({def("Intro"), def("A long script name")});
  ASSERT_TRUE(rig.scripts.run("Intro", ScriptEvent::manual("")).has_value());
  ASSERT_TRUE(rig.idle("Intro"));
  ASSERT_TRUE(rig.scripts.run("A long script name", ScriptEvent::manual("")).has_value());
  ASSERT_TRUE(rig.idle("A long script name"));
  EXPECT_EQ(rig.langs->starts[0].thread, "script:Intro");
  // "script:" takes 7 of the thread name's 15 bytes, which leaves 8 for the name: "A long s".
  EXPECT_EQ(rig.langs->starts[1].thread, "script:A long s");
}

TEST(Runner, AThreadThatCannotStartRegistersNothing) {
  Rig rig;
  // The new runner replaces the rig's own, so the scripts have to be set after this.
  rig.scripts =
      rig.make([](std::string, platform::ThreadBody) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
      });
  rig.scripts.replace_all({def("A")});
  EXPECT_EQ(test::error_of(rig.scripts.run("A", ScriptEvent::manual(""))),
            "Resource temporarily unavailable");
  // The failed start counts no run and is not kept as the script's last error; the caller gets it
  // instead.
  EXPECT_EQ(rig.scripts.status("A"), ScriptStatus{});
}

TEST(Runner, PutReplacesInPlaceAndRemoveStopsFirst) {
  Rig rig;
  // Two scripts share the name B, so the test also shows what happens to duplicates.
  rig.scripts.replace_all({def("A"), def("B", "wait"), def("B", "second")});
  rig.scripts.put("A", def("Renamed"));
  rig.scripts.put("a", def("New"));  // no exact match: appended
  ASSERT_TRUE(rig.scripts.run("B", ScriptEvent::manual("")).has_value());
  // Both entries named B go, and the job that was running is told to stop.
  rig.scripts.remove("B");
  ASSERT_TRUE(rig.langs->wait_ended(1));
  std::vector<std::string> names;
  for (const auto& d : rig.scripts.defs()) names.push_back(d.name);
  // Renamed took A's place at the front and New went to the end.
  EXPECT_EQ(names, (std::vector<std::string>{"Renamed", "New"}));
}

}  // namespace
}  // namespace qv::script
