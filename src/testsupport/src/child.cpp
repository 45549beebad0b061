/*
 * Runs a function in a forked child and brings its string back through a pipe, so changes it makes
 * to its own process do not reach the caller. Only a child that exits normally with 0 yields a
 * result.
 */
#include "qv/test_support/child.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace qv::test_support {

std::optional<std::string> in_child(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string result = work();
    const char* p = result.data();
    std::size_t left = result.size();
    while (left > 0) {
      // One write may take only part of a long result, so the loop goes on from where it stopped.
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The pipe is drained before the wait: a child whose result overfills it would block in write
  // and never exit.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace qv::test_support
