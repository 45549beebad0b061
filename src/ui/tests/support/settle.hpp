#pragma once
// Waits for the files the App reads off its thread: delivers the queue's messages until no read
// is running, at most ten seconds.
#include <chrono>
#include <thread>

#include "core/app.hpp"
#include "core/message.hpp"

namespace qv::ui::testing {

// Without a read running the queue is left as it is.
inline bool settle_reads(App& app, MessageQueue& queue) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.reads_running > 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto& m : queue.take()) app.update(std::move(m));
  }
  return true;
}

}  // namespace qv::ui::testing
