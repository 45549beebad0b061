/*
 * Finds the program's folders and handles its files on disk. Folder lookups go from an environment
 * variable to a default below the home folder, and do not create anything. Saving writes a
 * randomly named temporary beside the target, flushes it and renames it over the target; the
 * cleanup functions later recognise leftovers by that same name pattern, so the suffix maker and
 * the matcher must change together. System failures in the saving and creating functions come back
 * as error text instead of exceptions.
 */
#include "qv/platform/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "qv/platform/log.hpp"

namespace qv::platform::fs {
namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string os_error(int err) { return std::strerror(err); }

stdfs::path home_or_empty() { return home_dir().value_or(stdfs::path()); }

// The value of XDG_VIDEOS_DIR in user-dirs.dirs: "$HOME/rest" or an absolute path, in quotes.
std::optional<stdfs::path> xdg_videos() {
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
  auto config_home = env("XDG_CONFIG_HOME");
  stdfs::path base = (config_home && !config_home->empty() && config_home->front() == '/')
                         ? stdfs::path(*config_home)
                         : home_or_empty() / ".config";
  std::ifstream in(base / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_VIDEOS_DIR=";
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    if (l.size() < 2 || l.front() != '"') return std::nullopt;
    auto close = l.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = l.substr(1, close - 1);
    if (value.starts_with("$HOME")) {
      // "$HOME/Clips" leaves "/Clips", then "Clips". The slashes have to go, because joining a
      // path that starts with one would replace the home folder instead of extending it.
      auto rest = value.substr(5);
      while (rest.starts_with('/')) rest.remove_prefix(1);
      if (rest.empty()) return std::nullopt;  // the home folder itself means "no videos folder"
      return home_or_empty() / stdfs::path(std::string(rest));
    }
    if (value.starts_with('/')) return stdfs::path(std::string(value));
    return std::nullopt;
  }
  return std::nullopt;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A name no other writer of the same target will pick: eight random letters and digits.
std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[8];
  // GRND_NONBLOCK makes the call fail rather than wait while the kernel's generator is not ready.
  // The fallback is good enough here because the name only has to be unlikely to clash: the
  // exclusive open detects a clash.
  if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    static std::atomic<std::uint64_t> counter{0};
    // The process id separates processes and the counter separates calls within one.
    std::uint64_t x = (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter ^
                      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&raw));
    for (auto& b : raw) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      // The top byte is used because the low bits of such a generator repeat after short cycles.
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string s;
  // The array's size includes the terminating null, so one is taken off to leave the 36 usable
  // characters.
  for (unsigned char b : raw) s += alphabet[b % (sizeof alphabet - 1)];
  return s;
}

// Owns one descriptor and closes it when it goes out of scope; a negative value means it holds
// none. It cannot be copied, so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<stdfs::path> home_dir() {
  auto h = env("HOME");
  if (!h || h->empty()) return std::nullopt;
  return stdfs::path(*h);
}

std::optional<stdfs::path> exe_dir() {
  std::error_code ec;
  auto exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::vector<stdfs::path> private_dirs(const stdfs::path& exe_dir) {
  return {exe_dir, exe_dir / ".." / "lib" / package_folder};
}

// The first existing folder wins. With exe_dir "/opt/x/bin" and name "web" the order is
// /opt/x/bin/web, then web below /opt/x/share and package_folder, then /opt/web.
std::optional<stdfs::path> data_dir_from(const stdfs::path& exe_dir, std::string_view name) {
  const stdfs::path leaf{std::string(name)};
  for (const auto& candidate : {exe_dir / leaf, exe_dir / ".." / "share" / package_folder / leaf,
                                exe_dir / ".." / ".." / leaf}) {
    // An error while looking counts as "not a folder", so the search goes on to the next
    // candidate.
    std::error_code ec;
    if (!stdfs::is_directory(candidate, ec)) continue;
    auto canonical = stdfs::canonical(candidate, ec);
    if (ec) return candidate;
    return simplify_path(std::move(canonical));
  }
  return std::nullopt;
}

std::optional<stdfs::path> data_dir(std::string_view name) {
  auto exe = exe_dir();
  if (!exe) return std::nullopt;
  return data_dir_from(*exe, name);
}

// Only an absolute value of the variable is used. A variable other than the two named below gets
// the state folder's default.
stdfs::path app_folder(std::string_view variable) {
  std::string name(variable);
  if (auto v = env(name.c_str()); v && !v->empty() && v->front() == '/')
    return stdfs::path(*v) / product_folder;
  stdfs::path fallback;
  if (variable == "XDG_CONFIG_HOME")
    fallback = ".config";
  else if (variable == "XDG_CACHE_HOME")
    fallback = ".cache";
  else
    fallback = ".local/state";
  return home_or_empty() / fallback / product_folder;
}

stdfs::path config_dir() {
  // The override is the complete folder: unlike the XDG path, it gets no product_folder appended.
  if (auto v = env("QV_CONFIG_DIR")) return stdfs::path(*v);
  return app_folder("XDG_CONFIG_HOME");
}

stdfs::path state_dir() {
  if (auto v = env("QV_STATE_DIR")) return stdfs::path(*v);
  return app_folder("XDG_STATE_HOME");
}

stdfs::path cache_dir() { return app_folder("XDG_CACHE_HOME"); }

stdfs::path videos_dir() {
  auto base = xdg_videos().value_or(home_or_empty() / "Videos");
  return base / product_folder;
}

// Only a leading "~/" is expanded; "~" alone and "~name/x" stay as they are.
stdfs::path expand_home(std::string_view text) {
  if (text.starts_with("~/")) return home_or_empty() / stdfs::path(std::string(text.substr(2)));
  return stdfs::path(std::string(text));
}

stdfs::path simplify_path(stdfs::path path) { return path; }

std::string file_uri(std::string_view path) {
  stdfs::path p = simplify_path(stdfs::path(std::string(path)));
  if (p.is_relative()) {
    std::error_code ec;
    auto abs = stdfs::absolute(p, ec);
    if (!ec) p = abs;
  }
  const std::string& text = p.native();
  std::string out = "file://";
  if (text.empty() || text.front() != '/') out += '/';
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (is_unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Puts "./" before a relative path and a backslash before each backslash and double quote: a"b
// becomes ./a\"b. An empty path stays empty.
std::string pipeline_path(const stdfs::path& path) {
  const std::string& text = path.native();
  std::string out;
  out.reserve(text.size() + 8);
  if (!text.empty() && text.front() != '/') out += "./";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::expected<stdfs::path, std::string> create_unique(
    const stdfs::path& folder, std::string_view stem, std::string_view extension,
    const std::function<bool(const stdfs::path&)>& in_use) {
  // The first try has no number and the second is 2: "clip.mp4", "clip-2.mp4", "clip-3.mp4".
  for (std::uint64_t n = 1;; ++n) {
    auto candidate = folder / (n == 1 ? fmt::format("{}{}", stem, extension)
                                      : fmt::format("{}-{}{}", stem, n, extension));
    if (in_use && in_use(candidate)) continue;
    // O_EXCL makes checking and creating one step, so two callers cannot get the same name. The
    // empty file stays behind as the claim on it.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name moves on to the next number. Another error, such as a missing folder,
    // would repeat for every name and the loop would not end.
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
}

std::expected<FreeSpace, std::string> free_space(std::string_view path) {
  struct statvfs st {};
  std::string p(path);
  if (::statvfs(p.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  FreeSpace fs;
  // f_bavail counts what unprivileged users may still fill, in units of f_frsize.
  fs.free_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  fs.serial = static_cast<std::uint32_t>(st.f_fsid);
  return fs;
}

// Readers of the target see either the old content or the new, not a mixture. The temporary lives
// in the target's own folder because a rename cannot cross file systems.
std::expected<Saved, std::string> write_atomic(const stdfs::path& target, std::string_view bytes,
                                               FileMode mode) {
  if (!target.has_filename()) return std::unexpected(std::string("not a file path"));
  stdfs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  // The process's umask still narrows 0666, as for an ordinary new file.
  const mode_t perms = mode == FileMode::OwnerOnly ? 0600 : 0666;
  stdfs::path tmp;
  Fd fd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = target;
    tmp += "." + random_suffix() + ".tmp";
    int f = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms);
    if (f >= 0) {
      fd.reset(f);
      break;
    }
    if (errno != EEXIST) return std::unexpected(os_error(errno));
  }
  // Reached without a descriptor only when all 16 names were taken.
  if (fd.get() < 0) return std::unexpected(os_error(EEXIST));

  // The error number is passed by value, so the close and unlink here cannot overwrite it before
  // it is turned into text.
  auto fail = [&](int err) -> std::expected<Saved, std::string> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  };

  // A secret file keeps 0600 even if it was created under an unusual umask.
  if (mode == FileMode::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) return fail(errno);

  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so the loop moves on by what was accepted.
    ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The content must reach the device before the rename; otherwise a crash could leave the
  // target's name on an incomplete file.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  fd.reset();

  // The rename is only durable once the folder's entry is on the device too. From here on the
  // new content is in place, so a failure is no failed save: the caller is told it is not
  // confirmed. Folders that cannot be flushed at all (EINVAL, EROFS) have nothing to confirm.
  Saved saved;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool opened = dir.get() >= 0;
  int err = opened ? 0 : errno;
  if (opened && ::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  if (err != 0) {
    saved.unconfirmed = fmt::format("saved, durability not confirmed ({})", os_error(err));
    log::target("qv_platform::fs")
        ->warn("saved, durability not confirmed: the folder could not be {} path={} error={}",
               opened ? "flushed" : "opened", target.native(), os_error(err));
  }
  return saved;
}

namespace {

// An empty target_name matches the temporaries of every target in the folder.
std::size_t remove_temporaries(const stdfs::path& folder, std::chrono::seconds min_age,
                               std::string_view target_name) {
  auto ours = [target_name](const std::string& name) {
    // "<name>.<8 letters or digits>.tmp", as random_suffix makes them.
    constexpr std::size_t tail = 1 + 8 + 4;
    // In "a.json.k3x9q0zt.tmp" the last 13 characters are the tail, so the dot is expected at
    // index 6.
    if (name.size() <= tail || !name.ends_with(".tmp") || name[name.size() - tail] != '.')
      return false;
    // The exact length keeps target "a.json" from claiming the temporaries of "a.json.bak", which
    // start with the same text.
    if (!target_name.empty() && (name.size() != target_name.size() + tail ||
                                 !std::string_view(name).starts_with(target_name)))
      return false;
    const std::string_view middle = std::string_view(name).substr(name.size() - tail + 1, 8);
    return std::all_of(middle.begin(), middle.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  };
  std::size_t removed = 0;
  std::error_code ec;
  const auto now = stdfs::file_time_type::clock::now();
  // Errors of single entries go to entry_ec, so one unreadable file does not end the scan; a
  // failure of the listing itself does.
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code entry_ec;
    // is_regular_file follows links, so links need their own test to be left alone.
    if (!ours(name) || !it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto changed = it->last_write_time(entry_ec);
    // The minimum age spares a temporary that a save in progress is still writing.
    if (entry_ec || now - changed < min_age) continue;
    // False without an error means the file had already gone, which is neither counted nor logged.
    if (stdfs::remove(it->path(), entry_ec)) {
      ++removed;
    } else if (entry_ec) {
      log::target("qv_platform::fs")
          ->warn("a stale temporary file could not be removed path={} error={}",
                 it->path().native(), entry_ec.message());
    }
  }
  if (removed > 0)
    log::target("qv_platform::fs")
        ->info("removed stale temporary files folder={} count={}", folder.native(), removed);
  return removed;
}

}  // namespace

std::size_t remove_stale_temporaries(const stdfs::path& folder, std::chrono::seconds min_age) {
  return remove_temporaries(folder, min_age, {});
}

std::size_t remove_stale_temporaries_of(const stdfs::path& target, std::chrono::seconds min_age) {
  if (!target.has_filename()) return 0;
  // A bare file name means the current folder, matching where write_atomic puts its temporary.
  const auto folder = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
  return remove_temporaries(folder, min_age, target.filename().native());
}

}  // namespace qv::platform::fs
