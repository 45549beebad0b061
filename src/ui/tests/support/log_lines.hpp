#pragma once
// Keeps the log lines written while it lives, with their target, for tests that check what the
// program says.

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "qv/platform/log.hpp"

namespace qv::ui::testing {

class LogLines {
 public:
  LogLines() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
  ~LogLines() { log::remove_sink(sink_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // "target: message" of every line so far.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  // Lines of `target` that begin with `start`.
  std::vector<std::string> matching(std::string_view target, std::string_view start) const {
    std::vector<std::string> out;
    const std::string prefix = std::string(target) + ": " + std::string(start);
    for (auto& l : lines())
      if (l.starts_with(prefix)) out.push_back(l.substr(target.size() + 2));
    return out;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::string(msg.logger_name.begin(), msg.logger_name.end()) + ": " +
                      std::string(msg.payload.begin(), msg.payload.end()));
    }
    void flush_() override {}
    std::mutex lines_mutex;
    std::vector<std::string> lines;  // guarded by lines_mutex
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace qv::ui::testing
