#pragma once
// What a script job works with: the switcher behind the control language (ScriptHost), the
// shared log of scripts and rules (ScriptLog), the variables every script shares (ScriptVars),
// and the job's own context (JobContext).
//
// The log and the variables take their own short locks; every method may be called from any
// thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/json/value.hpp"

namespace qv::script {

// The switcher as scripts and rules reach it: the application makes one over the control API's
// executor for scripts and one for rules. Called from job threads, several at once; each call
// blocks until the command has run (or the executor stopped waiting for it).
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // One line of the control language, run without a role check: the reply text ("OK" for a
  // command that answers nothing else, "" for a line with nothing to do) or the error text.
  virtual std::expected<std::string, std::string> run(std::string_view line) = 0;
  // The state document (as STATE gives it) and the tally document (as TALLY gives it).
  virtual std::expected<json::Value, std::string> state() = 0;
  virtual std::expected<json::Value, std::string> tally() = 0;
};

struct LogLine {
  std::string source;  // the script's name, or the name a rule logs under
  std::string text;
  std::chrono::system_clock::time_point time;
  std::int32_t utc_offset_s = 0;  // the local offset when the line was pushed
  bool error = false;
};

// The one log of scripts and rules: the newest 500 lines, oldest first.
class ScriptLog {
 public:
  static constexpr std::size_t capacity = 500;

  // Stamps the line with the local time, sends it to the `qv_script` log target (warn for an
  // error line), and appends it, dropping the oldest line when full.
  void push(std::string source, std::string text, bool error);
  // Stamps and appends the line without the program log (rules write their own warnings).
  void append(std::string source, std::string text, bool error);
  std::vector<LogLine> lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<LogLine> lines_;  // guarded by mutex_
};

// The variables shared by every Lua and Python script for the runner's life. Values are never
// null: storing null removes the name. Reads are copies.
class ScriptVars {
 public:
  std::optional<json::Value> get(const std::string& name) const;
  void set(const std::string& name, json::Value value);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, json::Value> values_;  // guarded by mutex_
};

// The record of the state document's "inputs" that the word names: the first whose "id" is the
// word exactly, else the first whose "name" equals it ignoring ASCII case; null when none.
json::Value find_input(const json::Value& state, std::string_view word);

// What one job and its host work with. Copies share everything.
struct JobContext {
  std::string name;  // the script's stored name
  std::shared_ptr<ScriptHost> host;
  std::shared_ptr<ScriptVars> vars;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ScriptLog> log_lines;

  // A line in the shared log with this job's name as its source.
  void log(std::string text, bool error) const;
  // Waits the seconds (clamped to 0 ..= one day) in slices of at most 20 ms: true when the time
  // passed, false when the stop flag was seen first. A not-a-number wait returns false at once;
  // the hosts refuse it before they get here.
  bool wait(double seconds) const;
  bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

}  // namespace qv::script
