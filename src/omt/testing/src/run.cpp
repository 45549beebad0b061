/*
 * Forks a child whose stdout and stderr share one pipe, replaces it with the program through
 * execve, then collects the output until the pipe closes and reaps the child.
 */
#include "qv/omt/testing/run.hpp"

#include <sys/wait.h>
#include <unistd.h>

namespace qv::omt::testing {

std::string run_with_env(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading to the end comes before waitpid: a child that fills the pipe would block, and both
  // sides would wait for each other.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

}  // namespace qv::omt::testing
