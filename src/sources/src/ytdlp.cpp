/*
 * Finds the yt-dlp program, works out how old it is, and runs it so that its output feeds an
 * appsrc. run_ytdlp reports success once the first bytes have arrived; from then on one thread
 * pours standard output into the appsrc while another logs standard error. Both watch a stop flag
 * shared with the returned run, and each closes its own copy of a pipe end. The version text sits
 * in a process-wide cache keyed by path and modification time, so age checks on an unchanged
 * program don't start it again.
 */
#include "qv/sources/ytdlp.hpp"

#include <errno.h>
#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media_run.hpp"
#include "qv/common/text.hpp"
#include "qv/media/gst.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/spec.hpp"
#include "run.hpp"

namespace qv::sources {
namespace fs = std::filesystem;
namespace {

// Holds one entry, the last program whose version was read successfully. An empty path means
// nothing is stored yet; the time can be empty in a stored entry, when the file's time could not
// be read.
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

// The whole text must be a number: "12a" and "" give nothing, since parsing has to stop exactly at
// the end. Leading zeros are fine, so "08" is 8.
std::optional<std::int64_t> integer(std::string_view s) {
  std::int64_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Counts years from March, which puts the leap day last: January and February belong to the year
  // before.
  y -= m <= 2;
  // Eras are blocks of 400 years, 146097 days each. The y - 399 makes the division round down for
  // negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 is 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

// The first hit wins: QV_YTDLP as it stands, then the home folder's .local/bin, then the PATH
// folders in their order.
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
      // At the last entry `colon` is npos and substr takes the whole rest. Empty entries are
      // skipped.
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

// The mutex is held while the program runs, so a second caller waits and then finds the fresh
// entry. A failed run stores nothing, and the next call tries again.
std::optional<std::string> ytdlp_version(const fs::path& program) {
  std::error_code ec;
  std::optional<fs::file_time_type> modified;
  if (auto t = fs::last_write_time(program, ec); !ec) modified = t;
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // Two empty times compare equal, so a program whose time can't be read still hits the cache.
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

// Reads the first three dotted parts as year, month and day. A fourth part is ignored:
// "2000.1.2.3" counts as "2000.1.2".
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
  // Whole UTC days, with the time of day cut off. A version dated after `now` gives a negative
  // age, which the callers treat as not old.
  return secs / 86400 - days_from_civil(y, m, d);
}

// Starts no process, so it has nothing to say until ytdlp_version has succeeded once. 90 days
// still pass and 91 don't, the same limit as in warn_old_ytdlp.
std::optional<std::string> outdated_ytdlp_version() {
  auto v = cached_ytdlp_version();
  if (!v) return std::nullopt;
  const auto age = ytdlp_age_days(*v, std::chrono::system_clock::now());
  if (!age || *age <= 90) return std::nullopt;
  return v;
}

void warn_old_ytdlp(const std::string& label) {
  auto program = find_ytdlp();
  if (!program) return;
  auto v = ytdlp_version(*program);
  if (!v) return;
  const auto age = ytdlp_age_days(*v, std::chrono::system_clock::now());
  if (!age || *age < 91) return;
  log::target("qv_sources::media")
      ->warn(
          "yt-dlp {} is {} days old: YouTube will keep dropping out until it's updated (Help → "
          "System Check) source={} path={}",
          *v, *age, label, program->string());
}

namespace {

// Waits until the descriptor has something to read or `stop` is set; false on stop.
bool readable(int fd, const std::atomic<bool>& stop) {
  // The 100 ms timeout bounds how long a set `stop` goes unnoticed. A hang-up also makes poll
  // return above 0, and the caller's read then sees the end.
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 100);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the read reports it
  }
  return false;
}

// "yt-dlp-log": every line of standard error once, as a warning.
void log_lines(int fd, std::string label, std::shared_ptr<std::atomic<bool>> stop) {
  auto log = log::target("qv_sources::media");
  std::string pending;
  char buf[8192];
  while (readable(fd, *stop)) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A read can end in the middle of a line, so the remainder stays in `pending` until its
    // newline comes.
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    bool bad = false;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!common::valid_utf8(line)) {
        bad = true;
        break;
      }
      log->warn("yt-dlp: {} source={}", line, label);
    }
    if (bad) break;
  }
  if (!pending.empty() && !stop->load() && common::valid_utf8(pending))
    log->warn("yt-dlp: {} source={}", pending, label);
  ::close(fd);
}

constexpr std::size_t kChunk = 65536;

// "yt-dlp-read": standard output into the appsrc, 64 KiB at a time, after the first bytes read.
void pour(int fd, media::Element appsrc, std::vector<std::uint8_t> first,
          std::shared_ptr<std::atomic<bool>> stop) {
  // The push takes over the buffer whatever it returns, so there is no unref here. With "block"
  // set it waits while the appsrc is full.
  GstBuffer* head = gst_buffer_new_memdup(first.data(), first.size());
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), head) != GST_FLOW_OK) {
    ::close(fd);
    return;
  }
  std::vector<std::uint8_t> buf(kChunk);
  while (true) {
    if (!readable(fd, *stop)) break;
    const auto n = ::read(fd, buf.data(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both finish the stream downstream. A stop or a refused push
    // leaves the loop without an end of stream.
    if (n <= 0) {
      gst_app_src_end_of_stream(GST_APP_SRC(appsrc.get()));
      break;
    }
    GstBuffer* b = gst_buffer_new_memdup(buf.data(), static_cast<gsize>(n));
    if (gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), b) != GST_FLOW_OK) break;
  }
  ::close(fd);
}

}  // namespace

std::expected<YtdlpRun, std::string> run_ytdlp(std::string_view url, const std::string& label,
                                               const std::string& selector) {
  auto program = find_ytdlp();
  if (!program) return std::unexpected("yt-dlp isn't installed (Help → System Check)");
  // Only web addresses go to the downloader: it also takes local files and its own search words.
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return std::unexpected(fmt::format("yt-dlp plays web addresses (http:// or https://), not {}",
                                       sources::quoted(url)));
  platform::Command cmd;
  cmd.program = program->string();
  // "--" ends the options: no address can pass as one.
  cmd.args = {"--quiet", "--no-warnings", "--no-playlist", "-f", selector, "-o", "-",
              "--",      std::string(url)};
  cmd.in = platform::Command::Stdio::Null;
  cmd.out = platform::Command::Stdio::Pipe;
  cmd.err = platform::Command::Stdio::Pipe;
  auto child = platform::win::start_tied(cmd);
  if (!child) return std::unexpected(fmt::format("could not run yt-dlp: {}", child.error()));
  auto appsrc = media::make_element("appsrc");
  if (!appsrc) return std::unexpected(appsrc.error());
  if (auto r = media::set_from_text(appsrc->get(), "format", "bytes"); !r)
    return std::unexpected(r.error());
  // 8388608 bytes are 128 chunks of 64 KiB. Once they are queued, pour blocks, the pipe fills and
  // yt-dlp has to wait for the player.
  g_object_set(appsrc->get(), "block", TRUE, "max-bytes", guint64{8388608}, "is-live", FALSE,
               nullptr);
  // The threads read their own copies of the pipe ends; the child keeps and closes its own.
  const int err_fd = ::dup(child->stderr_fd());
  const int out_fd = ::dup(child->stdout_fd());
  if (err_fd < 0 || out_fd < 0) {
    if (err_fd >= 0) ::close(err_fd);
    if (out_fd >= 0) ::close(out_fd);
    return std::unexpected(fmt::format("could not run yt-dlp: {}", std::strerror(errno)));
  }
  YtdlpRun run;
  run.child.child = std::move(*child);
  run.child.stop = std::make_shared<std::atomic<bool>>(false);
  auto stop = run.child.stop;
  // Once started, this thread owns err_fd and closes it. That is why the failures further down
  // close just out_fd.
  auto log_thread = platform::start_thread(
      "yt-dlp-log", [err_fd, label, stop] { log_lines(err_fd, label, stop); });
  if (!log_thread) {
    ::close(err_fd);
    ::close(out_fd);
    return std::unexpected(fmt::format("could not run yt-dlp: {}", log_thread.error()));
  }
  run.child.threads.push_back(std::move(*log_thread));
  // A selector yt-dlp cannot serve ends the process without a byte: that is this stream's
  // failure, not a stream that ends at once.
  std::vector<std::uint8_t> first(kChunk);
  // Stays -1 if the time runs out, becomes 0 if yt-dlp closed its output without a byte, and is
  // the number of bytes otherwise.
  ssize_t got = -1;
  const auto until = std::chrono::steady_clock::now() + kYtdlpFirstBytes;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{out_fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) continue;
    got = ::read(out_fd, first.data(), first.size());
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  if (got <= 0) {
    ::close(out_fd);
    if (got == 0)
      return std::unexpected(fmt::format("yt-dlp sent nothing (exit {})", run.child.child.wait()));
    return std::unexpected(
        fmt::format("yt-dlp sent nothing within {} s", kYtdlpFirstBytes.count()));
  }
  first.resize(static_cast<std::size_t>(got));
  // The thread holds its own reference to the appsrc, and the bytes already read go along, because
  // the pipe won't deliver them again.
  auto read_thread = platform::start_thread(
      "yt-dlp-read", [out_fd, src = media::ref(appsrc->get()), first = std::move(first),
                      stop]() mutable { pour(out_fd, std::move(src), std::move(first), stop); });
  if (!read_thread) {
    ::close(out_fd);
    return std::unexpected(fmt::format("could not run yt-dlp: {}", read_thread.error()));
  }
  run.child.threads.push_back(std::move(*read_thread));
  run.appsrc = std::move(*appsrc);
  return run;
}

}  // namespace qv::sources
