/*
 * Hands out named loggers that share one router sink, and decides which levels each of them lets
 * through. A line passes its logger's level first, then the router copies it to the real sinks:
 * stderr or a log file, plus any captures. The registry holds the filter, the sink lists and the
 * loggers under one mutex. Changing the filter or the sinks updates loggers already handed out, so
 * code may take a logger before install() runs.
 */
#include "qv/platform/log.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace qv::log {
namespace {

// Every logger writes through this one sink. Loggers read their sink list without a lock, so the
// list a logger holds never changes: swapping the real sinks happens here, and a logging thread
// keeps the list it took alive until its line is written.
class Router final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    // The lock covers only copying the pointer, not the writing, so a slow sink does not hold up
    // set(). Several threads can therefore be in the same sink at once, and each sink has to do
    // its own locking.
    const auto sinks = current();
    for (const auto& s : *sinks)
      if (s->should_log(msg.level)) s->log(msg);
  }
  void flush() override {
    const auto sinks = current();
    for (const auto& s : *sinks) s->flush();
  }
  // Each real sink keeps its own layout.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  void set(std::vector<spdlog::sink_ptr> sinks) {
    auto next = std::make_shared<const std::vector<spdlog::sink_ptr>>(std::move(sinks));
    std::lock_guard lock(mutex_);
    // The swap leaves the old list in next, which is declared before the lock and so is released
    // after it: a sink whose last owner was that list is destroyed with the mutex already free.
    sinks_.swap(next);
  }

 private:
  std::shared_ptr<const std::vector<spdlog::sink_ptr>> current() const {
    std::lock_guard lock(mutex_);
    return sinks_;
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const std::vector<spdlog::sink_ptr>> sinks_ =
      std::make_shared<const std::vector<spdlog::sink_ptr>>();
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Router> router = std::make_shared<Router>();
  Filter filter = default_filter();
  std::vector<spdlog::sink_ptr> base_sinks;   // stderr or the log file
  std::vector<spdlog::sink_ptr> extra_sinks;  // captures
  std::map<std::string, Logger, std::less<>> loggers;

  std::vector<spdlog::sink_ptr> all_sinks() const {
    auto sinks = base_sinks;
    sinks.insert(sinks.end(), extra_sinks.begin(), extra_sinks.end());
    return sinks;
  }

  // The caller holds the mutex. A logger keeps its own copy of its level, so a changed filter has
  // no effect on existing loggers until it is pushed to them here.
  void refresh_locked() {
    router->set(all_sinks());
    for (auto& [name, logger] : loggers) logger->set_level(filter.level_for(name));
  }
};

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry;  // never destroyed: loggers may be used during static teardown
    reg->base_sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    // A valid value replaces the whole default filter, including its gl and qt limits. One that
    // does not parse leaves the default in place.
    if (const char* env = std::getenv("SPDLOG_LEVEL")) {
      if (auto f = parse_filter(env)) reg->filter = *f;
    }
    reg->router->set(reg->all_sinks());
    return reg;
  }();
  return *r;
}

std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"critical", spdlog::level::critical},
      {"off", spdlog::level::off}};
  for (auto [n, l] : names)
    if (n == name) return l;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The longest matching prefix wins, and of two equally long the later one. With
// "qv=info,qv_platform=debug", the target "qv_platform::win" matches both, and 11 characters beat
// 2, giving debug. The match is on plain characters, not on whole name parts, so "gl" also covers
// "glow".
spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  std::size_t best = 0;
  auto level = fallback;
  for (const auto& [prefix, l] : targets) {
    if (target.starts_with(prefix) && prefix.size() >= best) {
      best = prefix.size();
      level = l;
    }
  }
  return level;
}

// Reads comma-separated items: a bare level sets the fallback, name=level adds a target. For
// "info, gl=error" the first comma is at 4, so "info" becomes the fallback; the rest is trimmed to
// "gl=error", and pos moves to 15, past the size of 14, which ends the loop. Empty items are
// skipped, but one bad item rejects the whole text.
std::expected<Filter, std::string> parse_filter(std::string_view text) {
  Filter f;
  f.targets.clear();
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    auto item = trim(text.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto l = level_named(item);
      if (!l) return std::unexpected(fmt::format("unknown log level \"{}\"", item));
      f.fallback = *l;
    } else {
      auto name = trim(item.substr(0, eq));
      auto l = level_named(trim(item.substr(eq + 1)));
      if (!l || name.empty())
        return std::unexpected(fmt::format("bad log filter item \"{}\"", item));
      f.targets.emplace_back(std::string(name), *l);
    }
  }
  return f;
}

Filter default_filter() {
  Filter f;
  // Messages forwarded from the GL driver and from Qt's renderer are chatty below warn.
  for (const char* t : {"gl", "qt"}) f.targets.emplace_back(t, spdlog::level::warn);
  return f;
}

Logger target(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // One logger per name: later calls share the first one, with its current level.
  if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), r.router);
  logger->set_level(r.filter.level_for(name));
  logger->flush_on(spdlog::level::warn);
  r.loggers.emplace(std::string(name), logger);
  return logger;
}

std::expected<void, std::string> install(const Config& config) {
  spdlog::sink_ptr sink;
  try {
    if (config.file) {
      // The false means the file is appended to, not truncated. A failure to open returns before
      // the registry is touched, so the earlier sinks and filter stay in use.
      sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(config.file->string(), false);
    } else {
      sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    }
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("cannot open the log: {}", e.what()));
  }
  // Set on the sink itself, because the router ignores patterns passed to it.
  sink->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = config.filter;
  if (config.from_environment) {
    if (const char* env = std::getenv("SPDLOG_LEVEL")) {
      if (auto f = parse_filter(env)) r.filter = *f;
    }
  }
  // Only the base sink is replaced; captures stay attached.
  r.base_sinks = {sink};
  r.refresh_locked();
  return {};
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.extra_sinks.push_back(std::move(sink));
  r.refresh_locked();
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase(r.extra_sinks, sink);
  r.refresh_locked();
}

void set_filter(const Filter& filter) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = filter;
  r.refresh_locked();
}

void flush() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [_, logger] : r.loggers) logger->flush();
}

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Line> lines;
  // Guards lines between the writer in sink_it_ and the readers in Capture, which do not take the
  // base class's mutex.
  mutable std::mutex read_mutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(read_mutex);
    // The message only views its name and text, so both are copied to outlive the call.
    lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                     std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}
};

Capture::Capture() : sink_(std::make_shared<Sink>()) {
  // The sink itself drops nothing, but the loggers' levels still apply: a line the filter stops
  // never reaches a capture.
  sink_->set_level(spdlog::level::trace);
  add_sink(sink_);
}

Capture::~Capture() { remove_sink(sink_); }

std::vector<Capture::Line> Capture::lines() const {
  std::lock_guard lock(sink_->read_mutex);
  return sink_->lines;
}

// Counts lines, not occurrences: a line holding the fragment twice adds one.
std::size_t Capture::count(std::string_view fragment) const {
  std::lock_guard lock(sink_->read_mutex);
  std::size_t n = 0;
  for (const auto& l : sink_->lines)
    if (l.text.find(fragment) != std::string::npos) ++n;
  return n;
}

}  // namespace qv::log
