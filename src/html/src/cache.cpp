/*
 * Finds a private base folder and keeps one cache folder per process in it, named by process
 * number. The host calls cache_base first, then remove_stale_caches to clear the folders of
 * processes that have gone, then make_cache_folder for its own. The number in the name is the only
 * link between a folder and its owner, so the functions that write and read it share kPrefix.
 */
#include "qv/html/cache.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "qv/platform/process.hpp"

namespace qv::html {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "qv-html-";

// A real folder (not a link to one) of this user that nobody else may enter.
bool private_folder(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // The mask refuses any right for group or others: 0700 & 077 is 0 and passes, 0750 & 077 leaves
  // 050 and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value cannot overflow its 64 bits: 4294967295 is accepted,
    // 4294967296 refused.
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<fs::path, std::string> cache_base() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime == '/' && private_folder(runtime)) {
    return fs::path(runtime);
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const fs::path base = tmp / fmt::format("qv-html-host-{}", ::geteuid());
  // A folder that already exists is no error yet, because private_folder judges it next.
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(fmt::format("cannot make {}: {}", base.string(), std::strerror(errno)));
  }
  if (!private_folder(base)) {
    return std::unexpected(fmt::format("{} is not a private folder of this user", base.string()));
  }
  return base;
}

void remove_stale_caches(const fs::path& base) {
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    // "qv-html-4242" gives 4242; "qv-html-host-1000" leaves "host-1000", which is no number, so it
    // is skipped.
    const auto pid = parse_pid(std::string_view(name).substr(kPrefix.size()));
    if (!pid || platform::process_alive(*pid)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// A leftover folder bearing this process's own number belongs to a live process as far as
// remove_stale_caches can tell, so it is cleared here and the second attempt makes it anew.
std::expected<fs::path, std::string> make_cache_folder(const fs::path& base, std::uint32_t pid) {
  const fs::path folder = base / fmt::format("{}{}", kPrefix, pid);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) break;
    struct stat st {};
    // Only a real folder of ours may be taken over; anything else there is refused.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      break;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return std::unexpected(
      fmt::format("cannot make the cache folder {}: {}", folder.string(), std::strerror(errno)));
}

}  // namespace qv::html
