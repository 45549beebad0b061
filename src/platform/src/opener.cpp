#include "qv/platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qv/platform/log.hpp"

extern char** environ;

namespace qv::platform {

std::expected<void, std::string> open_with_shell(std::string_view target, const Workers& workers) {
  std::string program = "xdg-open";
  std::string item(target);
  char* argv[] = {program.data(), item.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // What it opens (a browser) may outlive us: none of our sockets go with it, or our ports stay
  // taken after we end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Our own ignored or blocked signals are no business of the opened program.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected(std::string(std::strerror(err)));

  auto reaper = workers.run("qv-opener", [pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (!reaper)
    log::target("qv_platform::win")
        ->warn("opener left unreaped until the program ends pid={} error={}", pid, reaper.error());
  return {};
}

}  // namespace qv::platform
