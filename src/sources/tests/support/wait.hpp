#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace qv::sources::testing {
// Polls until the condition holds or the (generous) limit passes.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}
}  // namespace qv::sources::testing
