#pragma once
// A switcher stand-in for script tests: answers lines from a table, hands out a state and a tally
// document, and remembers every line it was given.

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qv/script/host.hpp"

namespace qv::script::test {

class FakeHost final : public ScriptHost {
 public:
  // Lines not in the table answer "OK"; an answer starting "!" is an error with the rest.
  std::map<std::string, std::string> answers;
  nlohmann::json state_doc = nlohmann::json::object();
  nlohmann::json tally_doc = {{"preview", nlohmann::json::array()},
                              {"program", nlohmann::json::array()}};
  std::string state_error;  // when set, state() and tally() fail with it

  std::expected<std::string, std::string> run(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    auto it = answers.find(std::string(line));
    if (it == answers.end()) return std::string("OK");
    if (it->second.starts_with("!")) return std::unexpected(it->second.substr(1));
    return it->second;
  }
  std::expected<json::Value, std::string> state() override {
    if (!state_error.empty()) return std::unexpected(state_error);
    return json::Value(state_doc);
  }
  std::expected<json::Value, std::string> tally() override {
    if (!state_error.empty()) return std::unexpected(state_error);
    return json::Value(tally_doc);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A job context over the host, fresh variables and log, and a stop flag of its own.
inline JobContext make_context(std::shared_ptr<ScriptHost> host, std::string name = "Intro",
                               std::shared_ptr<ScriptVars> vars = nullptr) {
  return JobContext{std::move(name), std::move(host),
                    vars ? std::move(vars) : std::make_shared<ScriptVars>(),
                    std::make_shared<std::atomic<bool>>(false), std::make_shared<ScriptLog>()};
}

inline std::vector<std::string> texts(const ScriptLog& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) out.push_back(l.text);
  return out;
}

// The error text of a result, "" for a success.
template <class R>
std::string error_of(const R& result) {
  return result ? std::string() : std::string(result.error());
}

}  // namespace qv::script::test
