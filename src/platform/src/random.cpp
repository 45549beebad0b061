/*
 * Fills the whole buffer from the kernel's random source, continuing after short reads and
 * interrupted calls and aborting on other errors.
 */
#include "qv/platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace qv::platform {

void secure_random(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (errno != EINTR) {
      std::abort();
    }
  }
}

}  // namespace qv::platform
