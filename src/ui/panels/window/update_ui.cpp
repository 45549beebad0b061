/*
 * Decides whether a newer release exists and delivers the release list to the GUI from a
 * background thread. The thread waits, fetches and parses the index, posts the releases through
 * the sender, then waits again until it is stopped or a post fails. Version texts are turned into
 * number lists, which the selection compares to find the release to offer. The owner of the check
 * ends the thread by destroying the object, and the mutex-guarded stop flag is what the waits look
 * at.
 */
#include "panels/window/update_ui.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/message.hpp"
#include "qv/net/client.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/net.hpp"
#include "qv/platform/thread.hpp"

namespace qv::ui::update_ui {

namespace {

log::Logger logger() { return log::target("switcher::update_ui"); }

// One character that is not a digit makes the whole piece 0, so "7rc" gives 0 and not 7.
std::uint64_t piece_value(std::string_view p) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!p.empty() && blank(p.front())) p.remove_prefix(1);
  while (!p.empty() && blank(p.back())) p.remove_suffix(1);
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v * 10 + d cannot wrap: 18446744073709551615 still passes,
    // while the same number ending in 6 gives 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  for (;;) {
    const auto dot = text.find('.');
    // Without a further dot, substr takes the rest, so the list has at least one number: empty
    // text gives {0} and "1." gives {1, 0}.
    out.push_back(piece_value(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

int compare_versions(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::optional<records::Release> newest(const std::vector<records::Release>& releases,
                                       std::string_view current,
                                       std::span<const std::string_view> kinds) {
  const auto now = version_numbers(current);
  std::optional<records::Release> best;
  std::vector<std::uint64_t> best_numbers;
  for (const auto& r : releases) {
    const auto numbers = version_numbers(r.version);
    // Equal versions are skipped too: with 1.2.0 running, "1.2.0-beta" also reads as 1, 2, 0 and
    // is not offered.
    if (compare_versions(numbers, now) <= 0) continue;
    bool ours = false;
    for (const auto& f : r.files)
      for (auto k : kinds) ours = ours || f.kind == k;
    if (!ours) continue;
    if (!best || compare_versions(numbers, best_numbers) >= 0) {
      best = r;
      best_numbers = numbers;
    }
  }
  return best;
}

std::string download_link(const records::Release& release) {
  std::string version;
  // The unsigned type matters: isalnum is undefined for negative values, and bytes from 0x80 up
  // must format as two hex digits. "1.2.0+3" becomes "1.2.0%2B3".
  for (unsigned char c : release.version) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~')
      version.push_back(static_cast<char>(c));
    else
      version += fmt::format("%{:02X}", c);
  }
  return fmt::format("{}#v{}", kDownloads, version);
}

std::expected<records::Index, std::string> fetch(const std::string& url,
                                                 std::chrono::milliseconds limit,
                                                 net::Cancel* cancel) {
  net::ClientRequest request;
  request.cancel = cancel;
  request.url = url;
  request.time_limit = limit;
  request.answer_bytes = 1 << 20;
  request.user_agent = std::string(kUserAgent);
  auto reply = net::fetch(request);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("the index answered HTTP {}", reply->status));
  auto index = records::read_index(reply->body);
  if (!index) return std::unexpected(index.error().text());
  return std::move(*index);
}

Options options_from_env(std::shared_ptr<const std::atomic<bool>> opted_out) {
  Options o;
  o.opted_out = std::move(opted_out);
  if (const char* url = std::getenv("QV_RELEASES_URL")) {
    o.url = url;
    o.first_wait = std::chrono::seconds(1);
  }
  return o;
}

Check::~Check() {
  {
    // Setting the flag under the mutex keeps the wake from falling between the test in pause() and
    // its sleep. The lock is released before the join, because pause() needs it to return.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  cancel_.cancel();
  if (thread_.joinable()) thread_.join();
}

bool Check::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, hence the negation; if stopping_ is already set it
  // returns without waiting.
  return !wake_.wait_for(lock, delay, [&] { return stopping_; });
}

void Check::run(const std::shared_ptr<Sender>& sender, const Options& o) {
  if (!pause(o.first_wait)) return;
  do {
    // The opt-out skips only this round, so clearing it takes effect after the next period. A
    // failed fetch is likewise retried one period later.
    if (!o.opted_out || !o.opted_out->load()) {
      auto index = fetch(o.url, std::chrono::seconds(15), &cancel_);
      if (!index) {
        logger()->debug("update check: {}", index.error());
      } else {
        logger()->info("update check releases={}", index->releases.size());
        if (!sender->post(msg::UpdateCheckResult{std::move(index->releases)})) return;
      }
    }
  } while (pause(o.period));
}

std::unique_ptr<Check> start(std::shared_ptr<Sender> sender, Options options) {
  auto check = std::make_unique<Check>();
  // The thread holds a plain pointer, which stays valid because the destructor joins before the
  // members go away.
  auto body = [c = check.get(), sender = std::move(sender), o = std::move(options)] {
    c->run(sender, o);
  };
  auto started = platform::start_thread("qv-update-check", std::move(body));
  if (!started) return nullptr;
  // The thread may already be running here; run() never touches thread_.
  check->thread_ = std::move(*started);
  return check;
}

}  // namespace qv::ui::update_ui

namespace qv::ui {

std::string update_ui::time_ago(std::int64_t moment, std::int64_t now) {
  // Both times are in seconds. Division rounds down, so 3599 gives "59 min ago" and 86399 gives
  // "23 h ago".
  const std::int64_t d = now > moment && now >= 0 ? now - moment : 0;
  if (d < 60) return "just now";
  if (d < 3600) return fmt::format("{} min ago", d / 60);
  if (d < 86400) return fmt::format("{} h ago", d / 3600);
  return fmt::format("{} days ago", d / 86400);
}

std::string update_ui::time_ago(std::int64_t moment) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return time_ago(moment, now);
}

std::string update_ui::local_address() {
  if (auto a = platform::route_source("192.0.2.1", 9)) return a->text();
  return "<this machine>";
}

}  // namespace qv::ui
