#pragma once
// Process-wide logging: one named spdlog logger per module target ("qv_engine::engine"), a level
// filter of the form "info,qv_engine::gpu=warn", output to stderr or to a file.
//
// Messages are short lower-case phrases; structured fields follow as " key=value" pairs, e.g.
//   qv::log::target("qv_engine::engine")->info("engine started format={} adapter={}", f, a);
//
// Thread-safe; loggers may be fetched from any thread at any time (before install() they write
// to stderr at the default filter).

#include <spdlog/logger.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::log {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of one module target, made on first use with the filter's level for it.
Logger target(std::string_view name);

struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::info;
  // Target prefixes with their own level; the longest matching prefix wins.
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  spdlog::level::level_enum level_for(std::string_view target) const;
};

// Parses "info", "warn,qv_engine::gpu=debug", "qv_api=trace". Fails on an unknown level name.
std::expected<Filter, std::string> parse_filter(std::string_view text);

// The default: "info" for everything, "warn" for the GPU and interface-renderer libraries.
Filter default_filter();

struct Config {
  Filter filter = default_filter();
  // Log to this file (no colour codes) instead of stderr.
  std::optional<std::filesystem::path> file;
  // Honour SPDLOG_LEVEL when it is set and valid.
  bool from_environment = true;
};

// Replaces the sinks and levels of every logger, present and future.
std::expected<void, std::string> install(const Config& config);

// Adds or removes an extra sink (tests capture log lines this way).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Changes the filter of every logger, present and future.
void set_filter(const Filter& filter);

// Writes out everything buffered (at exit).
void flush();

// Collects the formatted lines of every logger while it lives. For tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  struct Line {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
  };
  std::vector<Line> lines() const;
  // Lines whose text contains the fragment.
  std::size_t count(std::string_view fragment) const;
  bool contains(std::string_view fragment) const { return count(fragment) > 0; }

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace qv::log
