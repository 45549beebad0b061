#pragma once
// The update check: once a day the release index is fetched on the thread qv-update-check and
// its releases are posted to the GUI, which offers the newest release for this platform that is
// newer than the running build. Nothing is downloaded or installed; the request carries only a
// fixed User-Agent. A workstation that opted out (no_update_check) sends nothing at all.
//
// Log target `switcher::update_ui`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/message.hpp"
#include "qv/net/client.hpp"
#include "qv/records/release.hpp"

namespace qv::ui::update_ui {

inline constexpr std::string_view kVersion = "1.1.39";
// The file kind of this build's platform.
inline constexpr std::string_view kFileKind = "linux";
inline constexpr std::string_view kUserAgent = "Varek Switcher update check";
inline constexpr std::string_view kDefaultIndex = "https://varek.tv/switcher/releases.json";
inline constexpr std::string_view kDownloads = "https://varek.tv/switcher/download";

// A version text as numbers: each '.'-separated piece, trimmed, an optional '+' and digits
// within 64 bits, else 0 ("1.2.0-beta" is 1, 2, 0).
std::vector<std::uint64_t> version_numbers(std::string_view text);
// -1, 0 or 1; a list that begins the other is the smaller (1.2 < 1.2.0).
int compare_versions(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

// The release to offer: newer than `current`, with a file of one of `kinds`; the greatest, the
// later entry of equal ones; none otherwise.
std::optional<records::Release> newest(const std::vector<records::Release>& releases,
                                       std::string_view current,
                                       std::span<const std::string_view> kinds);

// The downloads page at the release ("{}#v{}", the version percent-encoded).
std::string download_link(const records::Release& release);

// One GET of the index (TLS verified, body at most 1 MiB, `limit` for the whole request), which
// `cancel` ends at once.
std::expected<records::Index, std::string> fetch(
    const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(15),
    net::Cancel* cancel = nullptr);

struct Options {
  std::string url{kDefaultIndex};
  std::chrono::milliseconds first_wait = std::chrono::seconds(20);
  std::chrono::milliseconds period = std::chrono::hours(24);
  // While set, no request is made (checked before every attempt).
  std::shared_ptr<const std::atomic<bool>> opted_out;
};

// QV_RELEASES_URL when set (the first check then after 1 s), else the built-in index.
Options options_from_env(std::shared_ptr<const std::atomic<bool>> opted_out);

// The thread qv-update-check. It ends once a post fails (the GUI is gone), or when the check is
// destroyed, which ends a wait or a fetch under way at once and joins it.
class Check {
 public:
  Check() = default;
  ~Check();
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

 private:
  friend std::unique_ptr<Check> start(std::shared_ptr<Sender> sender, Options options);
  void run(const std::shared_ptr<Sender>& sender, const Options& o);
  // Waits `delay`; false when the check is being destroyed.
  bool pause(std::chrono::milliseconds delay);
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  net::Cancel cancel_;
  std::thread thread_;
};

// Starts qv-update-check; none when the thread could not start (no check this run).
std::unique_ptr<Check> start(std::shared_ptr<Sender> sender, Options options);

}  // namespace qv::ui::update_ui

namespace qv::ui::update_ui {
// "just now", "{} min ago", "{} h ago", "{} days ago"; a moment in the future is "just now".
std::string time_ago(std::int64_t moment, std::int64_t now);
std::string time_ago(std::int64_t moment);  // against the system clock
// The address this machine sends from (towards a documentation address; nothing is sent), or
// "<this machine>".
std::string local_address();
}  // namespace qv::ui::update_ui
