#pragma once
// A control-language line on a thread of its own, as a remote client's command runs, while the
// calling thread plays the window's loop.

#include <chrono>
#include <future>
#include <string>

#include "core/app.hpp"

namespace qv::ui::testing {

// The road's answer: "OK", the reply's text, "nothing" or the error.
inline std::string run_on_road(App& app, MessageQueue& queue, const std::string& line) {
  using namespace std::chrono_literals;
  auto service = *app.api;
  auto answer = std::async(std::launch::async, [service, line] {
    auto r = service.run_line(line, {access::caller::Local{}, access::Role::Admin});
    if (!r) return r.error();
    return *r ? api::reply_text(**r) : std::string("nothing");
  });
  // A generous net only: the answer arrives as soon as the message is handled.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (answer.wait_for(2ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < limit)
    for (auto& m : queue.take()) app.update(std::move(m));
  return answer.get();
}

}  // namespace qv::ui::testing
