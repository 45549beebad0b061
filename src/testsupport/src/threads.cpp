/*
 * Names, lists and limits threads through pthread, /proc and setrlimit. live_threads walks the
 * process's task folder and asks exiting about each entry, because a listed thread may be ending,
 * or may vanish while the walk goes on.
 */
#include "qv/test_support/threads.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qv::test_support {

std::string this_thread_name() {
  char buf[64] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

namespace {

// Whether the task has begun to exit (PF_EXITING in its flags, the ninth field of its stat), or
// is gone already.
bool exiting(const std::string& task) {
  std::ifstream in("/proc/self/task/" + task + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The name stands in parentheses and may itself hold spaces or a ')', so fields are counted from
  // the last ')'; the next one is field 3.
  const auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return true;
  std::istringstream fields(stat.substr(end_of_name + 1));
  std::string field;
  // Six reads pass over fields 3 to 8, which leaves the ninth, the flags, as the next.
  for (int i = 3; i <= 8; ++i) fields >> field;
  unsigned long flags = 0;
  fields >> flags;
  constexpr unsigned long kPfExiting = 0x4;
  return (flags & kPfExiting) != 0;
}

}  // namespace

std::multimap<std::string, std::string> live_threads() {
  std::multimap<std::string, std::string> out;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* e = dir ? ::readdir(dir) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // A task whose name can no longer be read has gone and is left out. Threads may share a name,
    // hence the multimap.
    if (std::getline(comm, name) && !exiting(e->d_name)) out.emplace(name, e->d_name);
  }
  if (dir) ::closedir(dir);
  return out;
}

bool refuse_new_threads() {
  rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) return false;
  // The group is changed before the user: once setuid has given up root, setgid would be refused.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
  return true;
}

}  // namespace qv::test_support
