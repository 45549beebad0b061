#pragma once
// The script runner: the production's script definitions, one job thread per running script
// ("script:<name>"), the Every and At timers, a run status per script, and the shared log and
// variables.
//
// `Scripts` is a small shared handle; copies share one runner. The application calls it from the
// GUI thread only; jobs reach the log, the statuses, the variables and their stop flag from their
// own threads. When the last handle goes, every job is stopped (at most 2 s).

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

namespace qv::script {

struct ScriptStatus {
  std::uint64_t runs = 0;  // job starts since the statuses were last cleared
  std::optional<std::string> last_error;
  bool running = false;  // a job of that name whose thread has not ended
  friend bool operator==(const ScriptStatus&, const ScriptStatus&) = default;
};

// One language host: runs the source to its end on the calling (job) thread.
using LangHost = std::function<std::expected<void, std::string>(
    const std::string& source, const ScriptEvent& event, const JobContext& context)>;

// The local wall clock as At triggers read it.
struct LocalTime {
  std::string date;  // "2026-12-16"
  std::string time;  // "18:30:00"
};
// The local wall clock now.
LocalTime local_time_now();

struct RunnerOptions {
  LangHost lua;                                                // none: the Lua host
  LangHost python;                                             // none: the Python host
  std::function<std::chrono::steady_clock::time_point()> now;  // none: the steady clock
  std::function<LocalTime()> local_time;                       // none: the local wall clock
  platform::ThreadStarter start_thread;                        // none: platform::start_thread
};

class Scripts {
 public:
  // An empty runner, Python not allowed. Starts no thread.
  static Scripts start(std::shared_ptr<ScriptHost> host, RunnerOptions options = {});

  // Withdrawing the allowance stops the running Python jobs.
  void set_allow_python(bool allow) const;

  // Stops every job (at most 2 s), puts the list in place, clears the timers and statuses; the
  // variables and the log stay. Fires nothing.
  void replace_all(std::vector<records::ScriptDef> defs) const;

  // Starts each enabled script whose first matching trigger answers the event; errors dropped.
  void fire(const ScriptEvent& event) const;
  // The Every and At triggers; errors dropped.
  void tick() const;

  std::vector<records::ScriptDef> defs() const;
  // By the exact name, else the first definition matching it ignoring ASCII case.
  ScriptStatus status(std::string_view name) const;
  // Replaces the definition of exactly that name in place (a rename when def has another name),
  // else appends it.
  void put(std::string_view name, records::ScriptDef def) const;
  // Stops the job, then removes every definition of exactly that name.
  void remove(std::string_view name) const;

  // Starts a job of the first definition whose name equals `name` ignoring ASCII case (enabled
  // or not): "no script {}", the Python refusal, "{} is already running", or the system's text
  // when no thread can be made. Never waits for the script.
  // `host`, when given, is the one this job's lines run through (the starter's role); else the
  // runner's own.
  std::expected<void, std::string> run(std::string_view name, const ScriptEvent& event,
                                       std::shared_ptr<ScriptHost> host = nullptr) const;
  // Asks the job to stop (name as in status); returns at once.
  void stop(std::string_view name) const;
  // Stops every job, waiting at most 2 s in all; a job still running then is let go.
  void stop_all() const;

  std::vector<LogLine> log() const;
  void clear_log() const;
  const std::shared_ptr<ScriptLog>& shared_log() const;
  const std::shared_ptr<ScriptVars>& vars() const;

  struct State;

 private:
  explicit Scripts(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qv::script
