#pragma once
// The Lua 5.4 host: one fresh interpreter per run on the job's thread, cut down to a sandbox
// (base without dofile, loadfile, require and collectgarbage, `load` of text only; coroutine,
// table, string without dump, utf8, math), 256 MiB of memory at most, and a stop check every
// 2000 instructions on the main thread and on every coroutine. The script reaches the switcher
// through the global table `qv` and sees what started it as the global `event`.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv/script/event.hpp"
#include "qv/script/host.hpp"

namespace qv::script::lua {

inline constexpr std::size_t memory_limit = 256u << 20;
inline constexpr int stop_check_instructions = 2000;

// Runs the source to its end (blocking): success, or the error as one line naming the script
// line at fault (format_error).
std::expected<void, std::string> run(const std::string& source, const ScriptEvent& event,
                                     const JobContext& context);

// The reported text of a failed run: the message without its "runtime error: " prefixes, with
// `[string "<name>"]:<line>: ` put before it from the traceback when it names no script line.
std::string format_error(std::string_view name, std::string_view error);

// One value of a log line as `qv.log` and `print` write it.
struct LogValue {
  enum class Kind { Nil, Boolean, Integer, Float, String, Other } kind = Kind::Nil;
  bool boolean = false;
  long long integer = 0;
  double number = 0;
  std::string text;  // a string's bytes, or the tostring text (or "<type>") of any other value
};
std::string join_log_text(const std::vector<LogValue>& values);

}  // namespace qv::script::lua
