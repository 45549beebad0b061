/*
 * Names threads and starts them, returning a failed start as an error text.
 */
#include "qv/platform/thread.hpp"

#include <pthread.h>

#include <string>
#include <system_error>

namespace qv::platform {

void name_this_thread(std::string_view name) {
  std::size_t keep = 0;
  // Linux refuses names over 15 bytes, so whole UTF-8 characters are kept up to that: 14 ASCII
  // bytes and a two-byte letter would make 16, so 14 stay.
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    if (i + len > 15) break;
    i += len;
    keep = i;
  }
  const std::string n(name.substr(0, keep));
  pthread_setname_np(pthread_self(), n.c_str());
}

std::expected<std::thread, std::string> start_thread(std::string name, ThreadBody body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
      name_this_thread(name);
      body();
    });
  } catch (const std::system_error& e) {
    // The callable, and with it `body`, went with the failed start.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qv::platform
