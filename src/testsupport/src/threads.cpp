#include "qv/test_support/threads.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qv::test_support {

std::string this_thread_name() {
  char buf[64] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

bool refuse_new_threads() {
  rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) return false;
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
  return true;
}

}  // namespace qv::test_support
