/*
 * Runs a child program and gathers its standard output against a single deadline. A first loop
 * polls the pipe and reads until output ends, polling fails, the size cap is hit or time runs out.
 * A second loop then waits for the exit and kills the child if that same deadline passes.
 */
#include "run.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace qv::sources {

std::expected<RunResult, std::string> run_with_limit(platform::Command command,
                                                     std::chrono::milliseconds limit) {
  command.in = platform::Command::Stdio::Null;
  command.out = platform::Command::Stdio::Pipe;
  command.err = platform::Command::Stdio::Null;
  auto child = platform::start_child(command, true);
  if (!child) return std::unexpected(child.error());
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = child->stdout_fd();
  char buf[4096];
  bool open = fd >= 0;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // Waits at most 200 ms at a time: with 1500 ms left it polls for 200, with 50 left for 50. A
    // zero result or EINTR goes back to the deadline check.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      open = false;
      break;
    }
    result.out.append(buf, static_cast<std::size_t>(n));
    // Checked after the append, so the text can pass 1 MiB by up to one buffer.
    if (result.out.size() > (1u << 20)) break;  // a runaway printer: enough is read
  }
  if (result.timed_out) {
    child->kill();
    result.status = child->wait();
    return result;
  }
  // Output closed: the program ends soon; wait for it within what is left of the limit.
  while (true) {
    if (auto st = child->try_wait()) {
      result.status = *st;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      child->kill();
      result.status = child->wait();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return result;
}

}  // namespace qv::sources
