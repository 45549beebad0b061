#include "qv/sources/ytdlp.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/sources/spec.hpp"
#include "run.hpp"

namespace qv::sources {
namespace fs = std::filesystem;
namespace {

struct VersionCache {
  std::mutex mutex;
  std::optional<fs::path> path;                // guarded by mutex
  std::optional<fs::file_time_type> modified;  // guarded by mutex
  std::string version;                         // guarded by mutex
};
VersionCache& cache() {
  static VersionCache c;
  return c;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::int64_t> integer(std::string_view s) {
  std::int64_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<fs::path> find_ytdlp() {
  if (const char* v = std::getenv("QV_YTDLP")) return fs::path(v);
  // The home folder is $HOME: with none, no relative ".local" is looked at.
  if (auto home = platform::fs::home_dir()) {
    const auto p = *home / ".local" / "bin" / "yt-dlp";
    if (regular_file(p)) return p;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      const auto dir = rest.substr(0, colon);
      if (!dir.empty()) {
        const auto p = fs::path(dir) / "yt-dlp";
        if (regular_file(p)) return p;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ytdlp_version(const fs::path& program) {
  std::error_code ec;
  std::optional<fs::file_time_type> modified;
  if (auto t = fs::last_write_time(program, ec); !ec) modified = t;
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.path && *c.path == program && c.modified == modified) return c.version;
  platform::Command cmd;
  cmd.program = program.string();
  cmd.args = {"--version"};
  auto run = run_with_limit(cmd, kYtdlpVersionLimit);
  if (!run || run->timed_out || run->status != 0) return std::nullopt;
  auto text = std::string(trim(run->out));
  if (text.empty()) return std::nullopt;
  c.path = program;
  c.modified = modified;
  c.version = text;
  return text;
}

std::optional<std::string> cached_ytdlp_version() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.path) return std::nullopt;
  return c.version;
}

std::optional<std::int64_t> ytdlp_age_days(std::string_view version,
                                           std::chrono::system_clock::time_point now) {
  std::int64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto dot = version.find('.');
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    auto v = integer(version.substr(0, dot));
    if (!v) return std::nullopt;
    parts[i] = *v;
    version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
  }
  const auto [y, m, d] = parts;
  if (y < 2000 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (secs < 0) return std::nullopt;
  return secs / 86400 - days_from_civil(y, m, d);
}

std::expected<std::string, std::string> resolve_web_video(std::string_view url) {
  auto program = find_ytdlp();
  if (!program) return std::unexpected("yt-dlp is not installed");
  platform::Command cmd;
  cmd.program = program->string();
  // "--" ends the options: an address that starts with "-" stays an address.
  cmd.args = {"--no-playlist", "-f", "best[height<=1080]/best", "-g", "--", std::string(url)};
  auto run = run_with_limit(cmd, kYtdlpResolveLimit);
  if (!run) return std::unexpected("could not run yt-dlp: " + run.error());
  if (run->timed_out)
    return std::unexpected(fmt::format("yt-dlp took longer than {} s", kYtdlpResolveLimit.count()));
  if (run->status != 0) return std::unexpected(fmt::format("yt-dlp failed (exit {})", run->status));
  const auto first = trim(std::string_view(run->out).substr(0, run->out.find('\n')));
  if (first.empty()) return std::unexpected("yt-dlp found no video");
  return std::string(first);
}

}  // namespace qv::sources
