/*
 * Holds what script jobs use from their own threads: a bounded log, a variable store, the lookup
 * of an input in a state document, and a wait that a stop request can cut short. The log and the
 * variables each guard their container with a mutex and return results by value, so a caller keeps
 * no lock while reading. JobContext::log leads to ScriptLog::push, which writes to the program's
 * log and then appends to the list.
 */
#include "qv/script/host.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "ascii.hpp"
#include "qv/platform/log.hpp"

namespace qv::script {

namespace {
const qv::log::Logger& logger() {
  static const auto l = qv::log::target("qv_script");
  return l;
}

}  // namespace

namespace {
LogLine stamped(std::string source, std::string text, bool error) {
  LogLine line{std::move(source), std::move(text), std::chrono::system_clock::now(), 0, error};
  const std::time_t t = std::chrono::system_clock::to_time_t(line.time);
  std::tm tm{};
  // If the conversion fails the offset stays 0; two hours east of UTC gives 7200.
  if (::localtime_r(&t, &tm)) line.utc_offset_s = static_cast<std::int32_t>(tm.tm_gmtoff);
  return line;
}
}  // namespace

void ScriptLog::push(std::string source, std::string text, bool error) {
  if (error)
    logger()->warn("{} script={}", text, source);
  else
    logger()->info("{} script={}", text, source);
  // Last, because it moves from the strings the logger has just read.
  append(std::move(source), std::move(text), error);
}

void ScriptLog::append(std::string source, std::string text, bool error) {
  auto line = stamped(std::move(source), std::move(text), error);
  std::lock_guard lock(mutex_);
  // At capacity the oldest line makes room, so the list never grows past it.
  if (lines_.size() >= capacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<LogLine> ScriptLog::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void ScriptLog::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::optional<json::Value> ScriptVars::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void ScriptVars::set(const std::string& name, json::Value value) {
  std::lock_guard lock(mutex_);
  if (value.kind() == json::Value::Kind::Null)
    values_.erase(name);
  else
    values_.insert_or_assign(name, std::move(value));
}

json::Value find_input(const json::Value& state, std::string_view word) {
  const auto& doc = state.native();
  if (!doc.is_object()) return {};
  auto inputs = doc.find("inputs");
  if (inputs == doc.end() || !inputs->is_array()) return {};
  auto text_of = [](const nlohmann::json& record, const char* member) -> const std::string* {
    if (!record.is_object()) return nullptr;
    auto m = record.find(member);
    if (m == record.end() || !m->is_string()) return nullptr;
    return m->get_ptr<const std::string*>();
  };
  // The exact id is tried over all records before any name, so the word "2" finds the input with
  // id "2" even when an earlier one is named "2".
  for (const auto& record : *inputs)
    if (auto id = text_of(record, "id"); id && *id == word) return json::Value(record);
  for (const auto& record : *inputs)
    if (auto name = text_of(record, "name"); name && detail::ascii_equal_ignoring_case(*name, word))
      return json::Value(record);
  return {};
}

void JobContext::log(std::string text, bool error) const {
  if (log_lines) log_lines->push(name, std::move(text), error);
}

bool JobContext::wait(double seconds) const {
  if (std::isnan(seconds)) return false;
  // NaN is refused first because clamp would let it through. The bounds keep the cast below from
  // overflowing: infinity waits one day, a negative number not at all.
  seconds = std::clamp(seconds, 0.0, 86400.0);
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                           std::chrono::duration<double>(seconds));
  for (;;) {
    // Tested before the deadline, so even a wait of 0 returns false on a stopped job.
    if (stopped()) return false;
    const auto now = clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(
        std::min<clock::duration>(deadline - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace qv::script
