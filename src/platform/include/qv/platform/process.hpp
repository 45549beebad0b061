#pragma once
// Child processes and small process and thread services.
//
// Children the program depends on (HTML hosts, Python scripts, probes) are started tied: the
// kernel sends them SIGKILL when the program ends, however it ends. Every child is forked by one
// long-lived `qv-spawn` thread, because Linux delivers the parent-death signal when the forking
// *thread* ends, not the process. Children get a clean signal state and no descriptors of ours
// beyond their three standard streams.
//
// Log target `qv_platform::win`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform {

// A prepared child process.
struct Command {
  enum class Stdio { Inherit, Null, Pipe };

  std::string program;                                   // a name looked up on PATH, or a path
  std::vector<std::string> args;                         // after the program's own name
  std::vector<std::pair<std::string, std::string>> env;  // set on top of ours
  std::optional<std::filesystem::path> working_dir;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

// A started child. Dropping a child that has not been waited for kills and reaps it.
// Use from one thread at a time.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // Pipe ends for the streams asked as Pipe, else -1. The child owns them until closed.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();

  // The exit code once the child has ended (128 + the signal when a signal ended it).
  std::optional<int> try_wait();
  int wait();
  // Sends the signal (SIGKILL unless told otherwise) while the child has not been reaped.
  void kill(int signal = 9);

 private:
  friend std::expected<Child, std::string> start_child(const Command&, bool);
  void close_all();
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<int> status_;
};

// Starts the command; `tied` children die with the program. Fails with the system's error.
std::expected<Child, std::string> start_child(const Command& command, bool tied);

namespace win {
// Starts a helper tied to the program (the Linux form of starting it and tying it to the job
// object): it ends when the program ends, even by a crash.
inline std::expected<Child, std::string> start_tied(const Command& command) {
  return start_child(command, true);
}
}  // namespace win

// The Python interpreter to run: `QV_PYTHON` when set and not empty (taken without a check),
// else "python3", else "python", when `tool_version` accepts it. Worked out once per process;
// any thread (the first caller runs the probe, others wait).
std::optional<std::string> python();

namespace detail {
// The probe behind `python`, without the per-process answer (tests).
std::optional<std::string> probe_python();
}  // namespace detail

// What a tool printed and how it ended.
struct ToolRun {
  int status = -1;  // the exit code (128 + the signal when a signal ended it)
  std::string out;
  std::string err;
};

// Runs the command tied to the program with standard input closed and both output streams read
// until it ends. None when it could not start or was still running after `limit` (it is then
// killed), so a hung tool cannot hold up its caller.
std::optional<ToolRun> run_tool(Command command, std::chrono::milliseconds limit);

// Runs the program with "--version" (standard input closed) and waits; answers the trimmed
// standard output, or standard error when the output is empty, when it exits with 0 and the
// answer begins with "Python 3". A program still running after `limit` is killed and refused, so a
// broken interpreter cannot hold up its caller.
std::optional<std::string> tool_version(std::string_view program,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// Lets go of every IPv4 and IPv6 socket the process holds, so that another process can bind
// their ports at once: each one is shut down and its descriptor then reads /dev/null (threads
// still using it see a file that has ended). Answers how many. Any thread.
std::size_t release_network_sockets();

// Starts the program's replacement (untied: it outlives us), having let go of this process's
// network sockets first, and ends this process with code 0; returns only with the start error.
std::expected<void, std::string> spawn(const Command& command);

// Whether the process still runs (a zombie does not).
bool process_alive(std::uint32_t pid);

// Whether the process is another running instance of the program: false for our own id;
// compares the file name of its executable with `name`, ignoring ASCII case.
bool process_is(std::uint32_t pid, std::string_view name);
// The file name of another process's executable (one replaced on disk still counts); none for
// our own id or a process that cannot be looked at.
std::optional<std::string> other_process_image(std::uint32_t pid);

// Those of the names (compared ignoring ASCII case) that name a running process, spelled as the
// system spells them (the kernel's process name, at most 15 bytes), sorted, without repeats.
std::vector<std::string> running_processes(const std::vector<std::string>& names);

// Whether standard error is an open descriptor.
bool has_console();

// Per-thread niceness: highest is -10 (needs CAP_SYS_NICE or an RLIMIT_NICE allowance; a
// refusal is logged and the thread runs on at its priority), below normal 5, lowest 10.
void raise_thread_priority();
void lower_thread_priority(std::int32_t level);
// Half the raised niceness (-5), for a thread that answers in microseconds beside the raised
// ones: it waits less behind them without taking their share. Where the process may not raise
// it, the thread quietly runs on as it was. Whether the thread now has it.
bool raise_thread_priority_halfway();
// Gives this process's threads whose names start with `prefix` the calling thread's niceness
// (threads a library started for the caller's work, at the priority of whoever started it).
// How many were moved; a refusal is logged.
std::size_t share_thread_priority(std::string_view prefix);

// Asks for short turns on a processor for the calling thread (the scheduler's slice; Linux 6.12
// and later, no privilege needed): woken on a busy core, it runs before threads with longer
// turns finish theirs, for the same share of the processor over time. False when the kernel
// refuses or does not know the setting; the thread then runs on as it was.
bool shorten_thread_turns(std::chrono::microseconds turn);

// For a thread whose work keeps for milliseconds (a generator ahead of its frames, a reader
// of a helper's messages): woken, it waits for the running thread's turn to end instead of
// taking the core, at its niceness and share. False when the kernel refuses.
bool take_bulk_turns();

// Flushes stdout and stderr and ends the process at once, without exit handlers or destructors.
[[noreturn]] void exit_now(std::int32_t code);

}  // namespace qv::platform
