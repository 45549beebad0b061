/*
 * Runs the actions of trigger rules on background threads, with at most one firing per rule name
 * at a time. A call by name, an incoming event or a clock tick picks the rules, and all three
 * paths end in State::start_firing, which clears away ended threads and hands a Worker to a new
 * one. The worker has its own copy of the actions, so edits to the definitions don't reach a
 * firing under way. Counts and errors come back through the shared StatusMap. Timed rules depend
 * on repeated calls to tick.
 */
#include "qv/script/rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "ascii.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"

namespace qv::script {

namespace {

using Clock = std::chrono::steady_clock;
using records::RuleDef;

const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_script::rules");
  return l;
}

struct StatusMap {
  std::mutex mutex;
  std::map<std::string, RuleStatus, std::less<>> map;  // guarded by mutex; running unused
};

struct Firing {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> done;  // set as the firing's thread ends
  std::thread thread;
};

using FiringMap = std::map<std::string, Firing, std::less<>>;

// Raising every flag before the first join lets the threads wind down side by side. The joins have
// no time limit, so a host command already in progress is waited for.
void stop_and_join(FiringMap firings) {
  for (auto& [_, f] : firings) f.stop->store(true);
  for (auto& [_, f] : firings)
    if (f.thread.joinable()) f.thread.join();
}

// What one firing's thread owns: copies of the name and steps, shares of the rest.
struct Worker {
  std::string name;
  std::vector<records::rule::Action> actions;
  std::shared_ptr<StatusMap> status;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<ScriptHost> host;
  std::shared_ptr<ScriptLog> log;
  std::function<Clock::time_point()> now;
  std::function<void(Clock::duration)> sleep;

  bool stopped() const { return stop->load(); }

  // Waits until the deadline in slices of at most 20 ms; false when the stop came first.
  bool wait_until(Clock::time_point deadline) const {
    // The clock is read again before each slice, so oversleeping shortens what is left. With 50 ms
    // to go the sleeps are 20, 20 and 10 ms, and a stop is noticed between them.
    for (auto t = now(); t < deadline; t = now()) {
      if (stopped()) return false;
      sleep(std::min<Clock::duration>(deadline - t, std::chrono::milliseconds(20)));
    }
    // A zero delay comes straight here, so a stop is still seen between actions that have no
    // delay.
    return !stopped();
  }

  void run() {
    {
      std::lock_guard lock(status->mutex);
      status->map[name].fired += 1;
    }
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const auto& action = actions[i];
      if (!wait_until(now() + std::chrono::milliseconds(action.delay_ms))) return;
      const auto command = common::trim(action.command);
      // A blank command has already served its delay, so it works as a plain pause.
      if (command.empty()) continue;
      std::expected<std::string, std::string> result;
      try {
        result = host->run(command);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
      }
      if (result) continue;
      auto message = fmt::format("action {} ({}): {}", i + 1, command, result.error());
      logger()->warn("{} trigger={}", message, name);
      log->append("trigger " + name, message, true);
      // Later actions still run, and a later failure replaces this one in the status.
      failure = std::move(message);
    }
    std::lock_guard lock(status->mutex);
    // A run without failures moves in an empty optional, which clears an old error. A stopped run
    // returns earlier and leaves it.
    status->map[name].error = std::move(failure);
  }
};

}  // namespace

// Only put() holds two of these mutexes at once, defs_mutex first. Code that nests them must keep
// that order or risk a deadlock.
struct Rules::State {
  std::shared_ptr<ScriptHost> host;
  std::shared_ptr<ScriptLog> log;
  std::shared_ptr<StatusMap> status = std::make_shared<StatusMap>();
  RulesOptions options;

  mutable std::mutex defs_mutex;
  std::vector<RuleDef> defs;  // guarded by defs_mutex
  std::mutex running_mutex;
  FiringMap running;  // guarded by running_mutex
  std::mutex every_mutex;
  std::map<std::string, Clock::time_point, std::less<>> every_last;  // guarded by every_mutex
  std::mutex at_mutex;
  // "date time" of the last firing: the date makes the same time fire again the next day.
  std::map<std::string, std::string, std::less<>> at_last;  // guarded by at_mutex

  // Destroying a joinable std::thread ends the process, so the threads are joined first. Workers
  // hold no share of State, so they can't delay this.
  ~State() { stop_all(); }

  std::vector<RuleDef> copy_defs() const {
    std::lock_guard lock(defs_mutex);
    return defs;
  }

  void stop_all() {
    FiringMap taken;
    {
      std::lock_guard lock(running_mutex);
      taken.swap(running);
    }
    stop_and_join(std::move(taken));
  }

  // The lock is held from the check to the insertion, so two callers can't both start one rule. A
  // non-null `with` replaces the stored host for this firing alone.
  std::expected<void, std::string> start_firing(const RuleDef& rule,
                                                std::shared_ptr<ScriptHost> with = nullptr) {
    std::lock_guard lock(running_mutex);
    // Ended firings of any rule are joined here. The flag is the last thing their thread sets, so
    // the join hardly waits.
    for (auto it = running.begin(); it != running.end();) {
      if (it->second.done->load()) {
        if (it->second.thread.joinable()) it->second.thread.join();
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    if (running.contains(rule.name))
      return std::unexpected(fmt::format("{} is still running its actions", rule.name));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker worker{rule.name, rule.actions, status,       stop, done, with ? std::move(with) : host,
                  log,       options.now,  options.sleep};
    // The flag must be set after a failure too, or the rule would count as running and refuse
    // every later start.
    auto thread = options.start_thread("trigger:" + rule.name, [w = std::move(worker)]() mutable {
      try {
        w.run();
      } catch (...) {
        // A firing that fails outside its steps ends; the others go on.
      }
      w.done->store(true);
    });
    if (!thread) return std::unexpected(thread.error());
    running.emplace(rule.name, Firing{std::move(stop), std::move(done), std::move(*thread)});
    return {};
  }
};

Rules Rules::start(std::shared_ptr<ScriptHost> host, std::shared_ptr<ScriptLog> log,
                   RulesOptions options) {
  auto state = std::make_shared<State>();
  state->host = std::move(host);
  state->log = log ? std::move(log) : std::make_shared<ScriptLog>();
  if (!options.now) options.now = [] { return Clock::now(); };
  if (!options.sleep) options.sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
  if (!options.local_time) options.local_time = local_time_now;
  if (!options.start_thread) options.start_thread = platform::start_thread;
  state->options = std::move(options);
  return Rules(std::move(state));
}

// Firings under way go on. A rule with the same name and trigger keeps its timer: with Every{10}
// and 7 s gone, an edit to its actions leaves 3 s to wait, while a change to Every{5} starts a new
// count at the next tick.
void Rules::put(std::vector<RuleDef> defs) const {
  std::lock_guard lock(state_->defs_mutex);
  for (const auto& rule : defs) {
    const bool same = std::ranges::any_of(state_->defs, [&](const RuleDef& old) {
      return old.name == rule.name && old.when == rule.when;
    });
    if (same) continue;
    {
      std::lock_guard every(state_->every_mutex);
      state_->every_last.erase(rule.name);
    }
    std::lock_guard at(state_->at_mutex);
    state_->at_last.erase(rule.name);
  }
  state_->defs = std::move(defs);
}

// Firings are joined before the statuses are cleared, because a worker writes its result as it
// ends and would put an entry back.
void Rules::replace_all(std::vector<RuleDef> defs) const {
  state_->stop_all();
  {
    std::lock_guard lock(state_->defs_mutex);
    state_->defs = std::move(defs);
  }
  {
    std::lock_guard lock(state_->every_mutex);
    state_->every_last.clear();
  }
  {
    std::lock_guard lock(state_->at_mutex);
    state_->at_last.clear();
  }
  std::lock_guard lock(state_->status->mutex);
  state_->status->map.clear();
}

void Rules::remove(std::size_t index) const {
  std::string name;
  {
    std::lock_guard lock(state_->defs_mutex);
    if (index >= state_->defs.size()) return;
    name = state_->defs[index].name;
    state_->defs.erase(state_->defs.begin() + std::ptrdiff_t(index));
    // Another rule of that exact name shares the firing and the status: both stay.
    if (std::ranges::any_of(state_->defs, [&](const RuleDef& d) { return d.name == name; })) return;
  }
  // Joined before the status is erased, for the same reason as in replace_all.
  FiringMap taken;
  {
    std::lock_guard lock(state_->running_mutex);
    if (auto it = state_->running.find(name); it != state_->running.end())
      taken.insert(state_->running.extract(it));
  }
  stop_and_join(std::move(taken));
  {
    std::lock_guard lock(state_->every_mutex);
    state_->every_last.erase(name);
  }
  {
    std::lock_guard lock(state_->at_mutex);
    state_->at_last.erase(name);
  }
  std::lock_guard lock(state_->status->mutex);
  if (auto it = state_->status->map.find(name); it != state_->status->map.end())
    state_->status->map.erase(it);
}

std::vector<RuleDef> Rules::defs() const { return state_->copy_defs(); }

RuleStatus Rules::status(std::string_view name) const {
  RuleStatus s;
  {
    std::lock_guard lock(state_->status->mutex);
    if (auto it = state_->status->map.find(name); it != state_->status->map.end()) s = it->second;
  }
  std::lock_guard lock(state_->running_mutex);
  auto it = state_->running.find(name);
  // An ended firing stays in the map until a later start clears it, so presence alone doesn't mean
  // running.
  s.running = it != state_->running.end() && !it->second.done->load();
  return s;
}

// The first name that matches ignoring ASCII case wins. The enabled switch isn't consulted here;
// it governs events and ticks.
std::expected<void, std::string> Rules::fire(std::string_view name,
                                             std::shared_ptr<ScriptHost> host) const {
  std::optional<RuleDef> rule;
  {
    std::lock_guard lock(state_->defs_mutex);
    for (const auto& d : state_->defs)
      if (detail::ascii_equal_ignoring_case(d.name, name)) {
        rule = d;
        break;
      }
  }
  if (!rule) return std::unexpected(fmt::format("no trigger {}", name));
  return state_->start_firing(*rule, std::move(host));
}

void Rules::on_event(const ScriptEvent& event) const {
  // Each matching rule fires itself, so rules whose names differ only in case stay apart.
  for (const auto& rule : state_->copy_defs()) {
    if (!rule.enabled || !matches(rule.when, event)) continue;
    if (auto fired = state_->start_firing(rule); !fired)
      state_->log->append("trigger " + rule.name, fired.error(), true);
  }
}

// Time-of-day rules compare for equality with the current second, so a second in which no tick
// falls is missed. The clocks are read once, giving all rules the same moment.
void Rules::tick() const {
  const auto defs = state_->copy_defs();
  const auto now = state_->options.now();
  const auto local = state_->options.local_time();
  std::string at_mark;
  for (const auto& rule : defs) {
    if (!rule.enabled) continue;
    if (const auto* every = std::get_if<records::trigger::Every>(&rule.when)) {
      if (!(every->seconds > 0)) continue;  // zero, negative and NaN never fire
      {
        std::lock_guard lock(state_->every_mutex);
        auto it = state_->every_last.find(rule.name);
        // The first tick only starts the count: with Every{10} first seen at 0 s, a tick at 9.9 s
        // does nothing and one at 10.4 s fires.
        if (it == state_->every_last.end()) {
          state_->every_last.emplace(rule.name, now);
          continue;
        }
        if (std::chrono::duration<double>(now - it->second).count() < every->seconds) continue;
        // The count restarts from this tick, not the due time: after firing at 10.4 s, the next is
        // due at 20.4 s.
        it->second = now;
      }
      (void)state_->start_firing(rule);
    } else if (const auto* at = std::get_if<records::trigger::At>(&rule.when)) {
      if ((at->time.size() == 5 ? at->time + ":00" : at->time) != local.time) continue;
      if (at_mark.empty()) at_mark = local.date + " " + local.time;
      {
        std::lock_guard lock(state_->at_mutex);
        // A new rule gets an empty mark, which can't equal at_mark because that holds at least a
        // space. Further ticks within the same second then find it equal.
        auto& mark = state_->at_last[rule.name];
        if (mark == at_mark) continue;
        mark = at_mark;
      }
      (void)state_->start_firing(rule);
    }
  }
}

void Rules::stop_all() const { state_->stop_all(); }

}  // namespace qv::script
