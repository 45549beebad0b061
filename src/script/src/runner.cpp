/*
 * Runs Lua and Python scripts on background threads, at most one job per stored script name.
 * Events and clock ticks pick scripts by their triggers and call run, which a caller may also use
 * directly; it checks the Python permission, clears away ended jobs and starts the thread.
 * Stopping is cooperative: a shared flag is raised and the language host has to notice it. Jobs
 * hold shares of the status map, log and variables but not of State, so one that ignores its flag
 * can outlive the Scripts object.
 */
#include "qv/script/runner.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "ascii.hpp"
#include "qv/script/lua.hpp"
#include "qv/script/python.hpp"

namespace qv::script {

namespace {

using Clock = std::chrono::steady_clock;

struct Statuses {
  std::mutex mutex;
  std::map<std::string, ScriptStatus, std::less<>> map;  // guarded by mutex; running unused
};

struct Job {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> done;  // set as the job's thread ends
  std::thread thread;
};

// Stops the jobs taken out of the map: flags first, then at most 2 s in all for their threads.
void stop_jobs(std::map<std::string, Job, std::less<>> jobs) {
  for (auto& [_, job] : jobs) job.stop->store(true);
  // One deadline covers all jobs: if the first uses up the 2 s, the rest are only checked for
  // having ended, not given 2 s more.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  for (auto& [_, job] : jobs) {
    // std::thread has no join with a time limit, hence the polling of the flag.
    while (!job.done->load() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!job.thread.joinable()) continue;
    // A job still busy runs on until its host sees the flag; it holds its own shares of what
    // it uses.
    if (job.done->load())
      job.thread.join();
    else
      job.thread.detach();
  }
}

}  // namespace

LocalTime local_time_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // Both forms are zero-padded and of fixed width, 10 and 8 characters plus the terminator, so
  // tick can compare times as plain strings.
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  return {date, time};
}

struct Scripts::State {
  std::shared_ptr<ScriptHost> host;
  std::shared_ptr<Statuses> statuses = std::make_shared<Statuses>();
  std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
  std::shared_ptr<ScriptVars> vars = std::make_shared<ScriptVars>();
  RunnerOptions options;

  mutable std::mutex defs_mutex;
  std::vector<records::ScriptDef> defs;  // guarded by defs_mutex
  mutable std::mutex jobs_mutex;
  std::map<std::string, Job, std::less<>> jobs;  // guarded by jobs_mutex
  std::mutex every_mutex;
  // Keyed by script name and trigger position, so two timers on one script count separately.
  std::map<std::pair<std::string, std::size_t>, Clock::time_point> every;  // every_mutex
  std::mutex at_mutex;
  std::map<std::pair<std::string, std::size_t>, std::string> at;  // at_mutex: "date time"
  std::atomic<bool> allow_python{false};

  ~State() {
    std::map<std::string, Job, std::less<>> taken;
    {
      std::lock_guard lock(jobs_mutex);
      taken.swap(jobs);
    }
    stop_jobs(std::move(taken));
  }

  // The stored name `name` stands for: itself when a definition has it exactly, else the first
  // definition's matching it ignoring ASCII case, else the name as given.
  std::string resolve(std::string_view name) const {
    std::lock_guard lock(defs_mutex);
    // The exact pass runs over the whole list first: with "Intro" stored before "intro", asking
    // for "intro" finds the second.
    for (const auto& d : defs)
      if (d.name == name) return d.name;
    for (const auto& d : defs)
      if (detail::ascii_equal_ignoring_case(d.name, name)) return d.name;
    // A job can outlast its definition, and the name as given still finds it in the job map.
    return std::string(name);
  }

  std::vector<records::ScriptDef> copy_defs() const {
    std::lock_guard lock(defs_mutex);
    return defs;
  }
};

Scripts Scripts::start(std::shared_ptr<ScriptHost> host, RunnerOptions options) {
  auto state = std::make_shared<State>();
  state->host = std::move(host);
  if (!options.lua) options.lua = lua::run;
  if (!options.python) options.python = python::run;
  if (!options.now) options.now = [] { return Clock::now(); };
  if (!options.local_time) options.local_time = local_time_now;
  if (!options.start_thread) options.start_thread = platform::start_thread;
  state->options = std::move(options);
  return Scripts(std::move(state));
}

// The switch is stored before jobs are flagged, so runs that check it from then on are refused
// while the old ones wind down. Nothing is waited for, and allowing Python starts nothing.
void Scripts::set_allow_python(bool allow) const {
  state_->allow_python.store(allow);
  if (allow) return;
  std::vector<std::string> names;
  for (const auto& d : state_->copy_defs())
    if (d.lang == records::Lang::Python) names.push_back(d.name);
  std::lock_guard lock(state_->jobs_mutex);
  for (const auto& n : names)
    if (auto it = state_->jobs.find(n); it != state_->jobs.end()) it->second.stop->store(true);
}

// Jobs are stopped first, so those that end within the time limit have written their status before
// it is cleared.
void Scripts::replace_all(std::vector<records::ScriptDef> defs) const {
  stop_all();
  {
    std::lock_guard lock(state_->defs_mutex);
    state_->defs = std::move(defs);
  }
  {
    std::lock_guard lock(state_->every_mutex);
    state_->every.clear();
  }
  {
    std::lock_guard lock(state_->at_mutex);
    state_->at.clear();
  }
  std::lock_guard lock(state_->statuses->mutex);
  state_->statuses->map.clear();
}

void Scripts::fire(const ScriptEvent& event) const {
  for (const auto& d : state_->copy_defs()) {
    if (!d.enabled) continue;
    for (const auto& t : d.triggers) {
      if (!matches(t, event)) continue;
      (void)run(d.name, event);
      // One event starts a script at most once, even when several of its triggers match.
      break;
    }
  }
}

// Works on a copy of the definitions because run takes defs_mutex itself; holding it here would
// deadlock.
void Scripts::tick() const {
  const auto defs = state_->copy_defs();
  const auto now = state_->options.now();
  const auto local = state_->options.local_time();
  const std::string at_mark = local.date + " " + local.time;
  for (const auto& d : defs) {
    if (!d.enabled) continue;
    for (std::size_t p = 0; p < d.triggers.size(); ++p) {
      const auto key = std::make_pair(d.name, p);
      if (const auto* every = std::get_if<records::trigger::Every>(&d.triggers[p])) {
        if (!(every->seconds > 0)) continue;  // zero, negative and NaN never fire
        {
          std::lock_guard lock(state_->every_mutex);
          auto it = state_->every.find(key);
          // The first tick that sees a timer only notes the time. With Every{2} noted at 0 s, a
          // tick at 1.5 s passes and one at 2 s fires.
          if (it == state_->every.end()) {
            state_->every.emplace(key, now);
            continue;
          }
          if (std::chrono::duration<double>(now - it->second).count() < every->seconds) continue;
          it->second = now;
        }
        (void)run(d.name, ScriptEvent{.kind = "timer"});
      } else if (const auto* at = std::get_if<records::trigger::At>(&d.triggers[p])) {
        const std::string wanted = at->time.size() == 5 ? at->time + ":00" : at->time;
        if (wanted != local.time) continue;
        {
          // The mark keeps the date, so the same time fires again on the next day.
          std::lock_guard lock(state_->at_mutex);
          // Several ticks can fall in one second; the first writes the mark and the others find it
          // equal. It is set before run, so a refused start isn't tried again in that second.
          auto& mark = state_->at[key];
          if (mark == at_mark) continue;
          mark = at_mark;
        }
        (void)run(d.name, ScriptEvent{.kind = "at"});
      }
    }
  }
}

std::vector<records::ScriptDef> Scripts::defs() const { return state_->copy_defs(); }

ScriptStatus Scripts::status(std::string_view name) const {
  const auto stored = state_->resolve(name);
  ScriptStatus s;
  {
    std::lock_guard lock(state_->statuses->mutex);
    if (auto it = state_->statuses->map.find(stored); it != state_->statuses->map.end())
      s = it->second;
  }
  std::lock_guard lock(state_->jobs_mutex);
  auto it = state_->jobs.find(stored);
  s.running = it != state_->jobs.end() && !it->second.done->load();
  return s;
}

// Replaces in place, which keeps the script's position and allows the new definition to carry
// another name. An unknown name appends. A running job keeps the source it started with.
void Scripts::put(std::string_view name, records::ScriptDef def) const {
  std::lock_guard lock(state_->defs_mutex);
  for (auto& d : state_->defs)
    if (d.name == name) {
      d = std::move(def);
      return;
    }
  state_->defs.push_back(std::move(def));
}

// Only raises the flag and doesn't wait. The job stays in the map until a later run clears it or
// stop_all takes it, so status() can still report it as running.
void Scripts::remove(std::string_view name) const {
  {
    std::lock_guard lock(state_->jobs_mutex);
    if (auto it = state_->jobs.find(name); it != state_->jobs.end()) it->second.stop->store(true);
  }
  std::lock_guard lock(state_->defs_mutex);
  std::erase_if(state_->defs, [&](const auto& d) { return d.name == name; });
}

// An error here means the script didn't start; failures inside the script show up later in its
// status and log. A non-null host serves this run only.
std::expected<void, std::string> Scripts::run(std::string_view name, const ScriptEvent& event,
                                              std::shared_ptr<ScriptHost> host) const {
  std::optional<records::ScriptDef> def;
  {
    std::lock_guard lock(state_->defs_mutex);
    for (const auto& d : state_->defs)
      if (detail::ascii_equal_ignoring_case(d.name, name)) {
        def = d;
        break;
      }
  }
  if (!def) return std::unexpected(fmt::format("no script {}", name));
  const bool python = def->lang == records::Lang::Python;
  if (python && !state_->allow_python.load())
    return std::unexpected(fmt::format(
        "{} is a Python script: Python scripts aren't allowed on this machine (Switcher "
        "Settings \u2192 Scripts)",
        def->name));

  // Held to the end, so two callers can't both find the name free and start it twice.
  std::lock_guard lock(state_->jobs_mutex);
  for (auto it = state_->jobs.begin(); it != state_->jobs.end();) {
    if (it->second.done->load()) {
      if (it->second.thread.joinable()) it->second.thread.join();
      it = state_->jobs.erase(it);
    } else {
      ++it;
    }
  }
  JobContext ctx{def->name, host ? std::move(host) : state_->host, state_->vars,
                 std::make_shared<std::atomic<bool>>(false), state_->log};
  if (state_->jobs.contains(def->name)) {
    ctx.log(fmt::format("still running: {} skipped", event.kind), true);
    return std::unexpected(fmt::format("{} is already running", def->name));
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread gets its own event and source and a ctx that shares the stop flag with the Job
  // entry, so it needs nothing from State.
  auto body = [ctx, done, statuses = state_->statuses,
               host = python ? state_->options.python : state_->options.lua,
               source = std::move(def->source), event]() mutable {
    {
      // The lock is released before the host runs, so status() isn't blocked for the length of a
      // script.
      std::lock_guard lock(statuses->mutex);
      statuses->map[ctx.name].runs += 1;
    }
    std::expected<void, std::string> result;
    try {
      result = host(source, event, ctx);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    {
      std::lock_guard lock(statuses->mutex);
      auto& s = statuses->map[ctx.name];
      if (result) {
        // A failure after a stop request is taken as the stop itself: it logs "stopped" and leaves
        // no error. A success also clears the old error; any other failure is logged and kept.
        s.last_error.reset();
      } else if (ctx.stopped()) {
        s.last_error.reset();
        ctx.log("stopped", false);
      } else {
        ctx.log(result.error(), true);
        s.last_error = result.error();
      }
    }
    // Set last, so whoever sees the job as ended also finds its result in the status map.
    done->store(true);
  };
  auto thread = state_->options.start_thread("script:" + def->name, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  state_->jobs.emplace(def->name, Job{ctx.stop, std::move(done), std::move(*thread)});
  return {};
}

// Returns at once after raising the flag, whereas stop_all waits up to the time limit.
void Scripts::stop(std::string_view name) const {
  const auto stored = state_->resolve(name);
  std::lock_guard lock(state_->jobs_mutex);
  if (auto it = state_->jobs.find(stored); it != state_->jobs.end()) it->second.stop->store(true);
}

void Scripts::stop_all() const {
  std::map<std::string, Job, std::less<>> taken;
  {
    std::lock_guard lock(state_->jobs_mutex);
    taken.swap(state_->jobs);
  }
  stop_jobs(std::move(taken));
}

std::vector<LogLine> Scripts::log() const { return state_->log->lines(); }
void Scripts::clear_log() const { state_->log->clear(); }
// The reference is valid only while the State lives; a copied pointer keeps the log alive beyond
// that.
const std::shared_ptr<ScriptLog>& Scripts::shared_log() const { return state_->log; }
const std::shared_ptr<ScriptVars>& Scripts::vars() const { return state_->vars; }

}  // namespace qv::script
