#pragma once
// The production's rules ("when this happens, do that"): fired by switcher events, by the Every
// and At timers and by name, each firing running its steps with their delays on a thread of its
// own ("trigger:<name>"), never two firings of one rule at once.
//
// `Rules` is a small shared handle; copies share one set of rules. The application calls it from
// the GUI thread; firings use only the status map, the log, their stop flag and the host. There is
// no worker thread. When the last handle goes, every firing is stopped and waited for.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/platform/thread.hpp"
#include "qv/records/script.hpp"
#include "qv/script/event.hpp"
#include "qv/script/host.hpp"
#include "qv/script/runner.hpp"

namespace qv::script {

struct RuleStatus {
  std::optional<std::string> error;  // the last failure of the last firing that ran to its end
  std::uint64_t fired = 0;           // firings started since the list was last replaced
  bool running = false;              // a firing of that name whose thread has not ended
  friend bool operator==(const RuleStatus&, const RuleStatus&) = default;
};

struct RulesOptions {
  // The monotonic clock of delays and Every timers, and the sleep a firing waits with (slices of
  // at most 20 ms). Both are called from firing threads. None: the steady clock and a real sleep.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  std::function<LocalTime()> local_time;  // none: the local wall clock
  platform::ThreadStarter start_thread;   // none: platform::start_thread
};

class Rules {
 public:
  // An empty rule list writing failures into `log`. Starts no thread.
  static Rules start(std::shared_ptr<ScriptHost> host, std::shared_ptr<ScriptLog> log,
                     RulesOptions options = {});

  // The edited list: a rule whose name and trigger are unchanged keeps its timer memory, any
  // other starts afresh. Running firings and statuses are left alone.
  void put(std::vector<records::RuleDef> defs) const;
  // A production's list: stops and waits for every firing, then forgets all timer memory and
  // every status.
  void replace_all(std::vector<records::RuleDef> defs) const;
  // Drops the rule at `index` (nothing past the end): stops and waits for its firing, forgets its
  // timer memory and status. The other rules' firings, counts and timers go on.
  void remove(std::size_t index) const;
  std::vector<records::RuleDef> defs() const;
  // By the exact name; none and 0 for a name never fired.
  RuleStatus status(std::string_view name) const;

  // Fires the first rule whose name equals `name` ignoring ASCII case, enabled or not: "no trigger
  // {}", "{} is still running its actions", or the system's text when no thread can be made.
  // Never waits for the actions.
  // `host`, when given, is the one this firing's actions run through (the starter's role).
  std::expected<void, std::string> fire(std::string_view name,
                                        std::shared_ptr<ScriptHost> host = nullptr) const;
  // Fires every enabled rule whose trigger answers the event; refusals go into the log.
  void on_event(const ScriptEvent& event) const;
  // The Every and At timers; refusals are dropped. At rules fire once a day at their time.
  void tick() const;
  // Stops every firing and waits for each thread (a command that has started runs to its end).
  void stop_all() const;

  struct State;

 private:
  explicit Rules(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qv::script
