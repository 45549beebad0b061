// Client programs for the transport tests, on pipes.
#include "support/peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "qv/platform/log.hpp"

extern char** environ;

namespace qv::api::test {

namespace {

// The pointers borrow the strings of `argv`, which must outlive the result. The closing null ends
// the list for posix_spawnp.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns with stdin from `in` and stdout (and stderr, when `err` is set) to `out`.
int spawn(const std::vector<std::string>& argv, int in, int out, bool err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The duplicates on 0, 1 and 2 don't carry close-on-exec, so the child keeps them while the
  // pipe's original descriptors close.
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  if (err) posix_spawn_file_actions_adddup2(&fa, out, 2);
  pid_t pid = -1;
  auto args = c_argv(argv);
  // posix_spawnp returns its error number directly; any failure becomes pid -1 for the callers to
  // test.
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Polls every 5 ms for the child's end and gives its exit status, or -1 when a signal ended it or
// the limit passed.
int reap(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  // Waits without a limit after the kill, so that no zombie is left behind.
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // Without a further colon the substr takes the whole rest, which is the last entry. An empty
    // entry before a colon leaves just `name`, looked up in the working directory.
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    if (access((dir / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

Ran run_program(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children; a stray copy of a write end would hold
  // back the end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  Ran ran;
  const int pid = spawn(argv, in[0], out[1], true);
  close(in[0]);
  // While this process held the write end too, the read loop below would never see the output end.
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return ran;
  }
  // Input is fed from its own thread: a child that fills its output pipe before reading all its
  // input would otherwise block both sides.
  std::thread feed([fd = in[1], input] {
    std::size_t at = 0;
    while (at < input.size()) {
      const auto n = write(fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // The child sees the end of its input only once this end is closed.
    close(fd);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    // Waits in slices of 100 ms so that the deadline is checked even while the child is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    const auto n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    ran.out.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  feed.join();
  ran.status = reap(pid, std::chrono::seconds(5));
  return ran;
}

std::unique_ptr<Peer> Peer::start(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return nullptr;
  const int pid = spawn(argv, in[0], out[1], false);
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return nullptr;
  }
  // The constructor is private, which rules out make_unique.
  auto p = std::unique_ptr<Peer>(new Peer);
  p->pid_ = pid;
  p->in_ = in[1];
  p->out_ = out[0];
  return p;
}

// Closing stdin first gives the child its end of input and a chance to exit by itself. Its output
// stays open until it is reaped, so last writes don't hit a closed pipe.
Peer::~Peer() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0) reap(pid_, std::chrono::seconds(5));
  if (out_ >= 0) close(out_);
}

void Peer::say(const std::string& line) {
  const auto text = line + "\n";
  std::size_t at = 0;
  while (at < text.size()) {
    // A pipe may take only part of the text, so the loop goes on from where the last write
    // stopped.
    const auto n = write(in_, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// One read may bring several lines: after "a\nb\nc" this call returns "a", the next "b" without
// reading, and "c" stays in the buffer until its newline comes. Buffered lines are returned even
// when the limit is zero.
std::optional<std::string> Peer::line(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      auto l = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return l;
    }
    // Recomputed on each pass, so that many small reads share one limit instead of restarting it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const auto n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string peers_dir() { return QV_API_PEERS_DIR; }

namespace {
using Ring = spdlog::sinks::ringbuffer_sink_mt;
}

LogLines::LogLines() {
  // Holds the newest 4096 lines; older ones drop out, and counts then no longer include them.
  auto sink = std::make_shared<Ring>(4096);
  auto filter = log::default_filter();
  filter.targets.emplace_back("qv_api", spdlog::level::debug);
  log::set_filter(filter);
  log::add_sink(sink);
  sink_ = sink;
}

LogLines::~LogLines() {
  log::remove_sink(std::static_pointer_cast<Ring>(sink_));
  // Restores the default filter, not the one set before, so the lifetimes of two instances must
  // not overlap.
  log::set_filter(log::default_filter());
}

std::vector<std::string> LogLines::lines() const {
  return std::static_pointer_cast<Ring>(sink_)->last_formatted();
}

std::size_t LogLines::count(const std::string& text) const {
  std::size_t n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds 1.
  for (const auto& l : lines()) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool LogLines::wait_for(const std::string& text, std::size_t n) const {
  for (int i = 0; i < 1000; ++i) {
    // Checked before the first sleep, so lines already logged satisfy it at once.
    if (count(text) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace qv::api::test
