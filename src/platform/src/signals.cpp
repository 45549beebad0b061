/*
 * Ignores SIGXFSZ and SIGPIPE process-wide, so the writes concerned fail with EFBIG or EPIPE
 * instead.
 */
#include "qv/platform/signals.hpp"

#include <csignal>

namespace qv::platform {

void init_process_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace qv::platform
