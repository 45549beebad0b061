/*
 * Decides which running instance owns the session folder, keeps the open production's auto-save
 * there, and finds what an earlier run left behind. Session::start takes the lock, and the
 * descriptor it keeps open is the state the rest hangs on: while lock_fd_ is negative, autosave()
 * and both ways of ending return at once. find() belongs between start and the first auto-save,
 * which writes to the same file find() looks for. Reads go through read_whole_file, so a missing
 * or oversized file comes back as an error value. The recent list has no state in memory; each
 * change loads, edits and rewrites its file.
 */
#include "core/session.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "qv/common/text.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"

namespace qv::ui {

namespace {

log::Logger logger() { return log::target("switcher::session"); }

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t limit) {
  // Non-blocking, so a FIFO without a writer does not hold the caller at the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The checks use the open descriptor, not the path, so they describe the same file that is read
  // below even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const auto too_big = [&] {
    return std::unexpected(fmt::format("larger than the {} MiB limit", limit >> 20));
  };
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_big();
  std::string text;
  // The spare byte lets the end be seen without growing: a 4-byte file gets a 5-byte buffer, the
  // first read fills 4 and the next returns 0.
  text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > limit) return too_big();  // grew while being read
      // The buffer stops at limit + 1, enough to prove the file is too big. With a limit of 4096,
      // a full 5-byte buffer grows to 4096, then to 4097, and filling that is refused.
      text.resize(std::min(limit + 1, std::max<std::size_t>(4096, text.size() * 2)));
    }
    const auto n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return too_big();
  text.resize(got);
  return text;
}

// A process id may have been reused since the lock was written, so the executable's name must
// match too; when no image is found for the id, it counts as not running.
bool is_other_instance(std::uint32_t pid) {
  auto file = platform::other_process_image(pid);
  if (!file) return false;
  const auto stem = common::ascii_lower(std::filesystem::path(*file).stem().native());
  return stem == "switcher" || stem == "varek-switcher";
}

std::optional<std::uint32_t> lock_pid(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow the 64-bit sum;
  // 4294967296 passes here and is refused after the loop.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xffffffffull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock
// the new object now holds.
Session::Session(Session&& other) noexcept
    : folder_(std::move(other.folder_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      owner_(std::exchange(other.owner_, false)),
      last_text_(std::move(other.last_text_)) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    owner_ = std::exchange(other.owner_, false);
    last_text_ = std::move(other.last_text_);
  }
  return *this;
}

Session::~Session() { release(); }

// Closing the descriptor gives up the flock. The reset to -1 makes a second call harmless and
// turns autosave_on() false.
void Session::release() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

Session Session::start(std::filesystem::path folder) {
  Session out;
  out.folder_ = folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    logger()->warn("no session directory (auto-save off): {}", ec.message());
    return out;
  }
  const auto lock_path = folder / kLockFile;
  // Opened without O_TRUNC, because the digits of an earlier owner must survive until they are
  // checked below.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    logger()->warn("session lock: {} (auto-save off)", std::strerror(errno));
    return out;
  }
  // The flock decides between two instances started together; the digits inside still name an
  // owner that holds no flock (an older build).
  bool other = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!other) {
    // Text that cannot be read or is not a process id names no owner, so the session is taken
    // over.
    if (auto text = read_whole_file(lock_path, 4096))
      if (auto pid = lock_pid(*text)) other = is_other_instance(*pid);
  }
  if (other) {
    ::close(fd);
    logger()->warn("another Varek Switcher is running: this one won't auto-save");
    return out;
  }
  // Owner from here on: nobody else writes into this folder's production files.
  out.owner_ = true;
  platform::fs::remove_stale_temporaries(folder, std::chrono::seconds(0));

  const auto digits = std::to_string(::getpid());
  // Emptied first, since a shorter id would leave old digits behind: 678 written over 12345 would
  // read as 67845.
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, digits.data(), digits.size(), 0) != static_cast<ssize_t>(digits.size())) {
    logger()->warn("session lock: {} (auto-save off)", std::strerror(errno));
    ::close(fd);
    return out;
  }
  out.lock_fd_ = fd;
  return out;
}

Session::Found Session::find(const std::filesystem::path& folder, UnixClock clock) {
  Found out;
  std::error_code ec;
  const auto autosave = folder / kAutosaveFile;
  const auto set_aside = [&](const std::filesystem::path& file, std::string_view stem) {
    const auto secs = clock ? clock() : unix_now();
    auto aside = folder / fmt::format("{}.unreadable-{}.tzlproj", stem, secs);
    std::error_code rename_ec;
    std::filesystem::rename(file, aside, rename_ec);
    return rename_ec ? std::string() : aside.string();
  };
  if (std::filesystem::exists(autosave, ec)) {
    auto text = read_whole_file(autosave);
    // A failed read and a failed parse end in the same error value, so both lead to setting the
    // file aside.
    auto production =
        text ? records::Production::read(*text)
             : std::expected<records::Production, std::string>(std::unexpected(text.error()));
    if (production) {
      logger()->warn("previous run didn't exit cleanly; auto-save available");
      out.recovery = Recovery{std::move(*production), autosave,
                              std::filesystem::last_write_time(autosave, ec)};
    } else {
      // Kept, not overwritten by the first auto-save: a newer build may still read it.
      auto aside = set_aside(autosave, "autosave");
      logger()->warn("unreadable auto-save ignored: {}{}", production.error(),
                     aside.empty() ? std::string() : fmt::format(" (kept as {})", aside));
    }
  }
  // Also reached when an unreadable auto-save was just set aside. A resume file that cannot be
  // read is passed over and stays where it is.
  if (!out.recovery) {
    // A crash while a carried production was being applied leaves only the resume file.
    const auto resume = folder / kResumeFile;
    if (std::filesystem::exists(resume, ec)) {
      auto text = read_whole_file(resume);
      if (text) {
        if (auto production = records::Production::read(*text)) {
          logger()->warn("previous run didn't exit cleanly; carried-over production available");
          out.recovery = Recovery{std::move(*production), resume,
                                  std::filesystem::last_write_time(resume, ec)};
          out.from_resume = true;
        }
      }
    }
  }
  return out;
}

void Session::autosave(const records::Production& production) {
  if (!autosave_on()) return;
  auto text = production.to_json();
  if (!text || *text == last_text_) return;
  if (auto saved = platform::fs::write_atomic(folder_ / kAutosaveFile, *text); !saved) {
    logger()->warn("auto-save failed: {}", saved.error());
    return;
  }
  logger()->debug("auto-saved");
  // Remembered only after a successful write, so a failed one is tried again at the next call even
  // if the production has not changed.
  last_text_ = std::move(*text);
}

void Session::end() {
  if (!autosave_on()) return;
  std::error_code ec;
  // The auto-save goes before the lock: once the lock file is gone another instance can take the
  // folder, and it would offer a leftover auto-save as a recovery.
  std::filesystem::remove(folder_ / kAutosaveFile, ec);
  std::filesystem::remove(folder_ / kLockFile, ec);
  release();
  logger()->info("session ended cleanly");
}

void Session::end_keeping_autosave() {
  if (!autosave_on()) return;
  std::error_code ec;
  std::filesystem::remove(folder_ / kLockFile, ec);
  release();
  logger()->info("session ended with unsaved changes: the auto-save is kept for recovery");
}

void Session::discard(const std::filesystem::path& folder, const Recovery& recovery) {
  std::error_code ec;
  // Replaces an earlier discarded file, so only the latest is kept. The recovery's own path is
  // used, which may be the resume file.
  std::filesystem::rename(recovery.path, folder / kDiscardedFile, ec);
}

namespace recent {

std::vector<std::string> load(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / kRecentFile);
  if (!text) return {};
  // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string text(const std::vector<std::string>& entries) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // dump() quotes and escapes the path, and throws on invalid UTF-8; save() catches that and
    // leaves the file on disk as it was.
    out += "  " + nlohmann::json(entries[i]).dump();
    out += i + 1 < entries.size() ? ",\n" : "\n";
  }
  return out + "]";
}

void save(const std::filesystem::path& folder, const std::vector<std::string>& entries) {
  std::string body;
  try {
    body = text(entries);
  } catch (const nlohmann::json::exception&) {
    return;  // a path that is not valid UTF-8
  }
  (void)platform::fs::write_atomic(folder / kRecentFile, body);
}

std::vector<std::string> add(const std::filesystem::path& folder, const std::string& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  const std::string entry = ec ? path : canonical.string();
  auto list = load(folder);
  const auto key = std::filesystem::path(entry).lexically_normal();
  // Compared in normal form, so "/a/./b" and "/a/b" count as one entry. This runs before the
  // insert, which would otherwise be erased as well.
  std::erase_if(list, [&](const std::string& e) {
    return std::filesystem::path(e).lexically_normal() == key;
  });
  list.insert(list.begin(), entry);
  if (list.size() > kMax) list.resize(kMax);
  save(folder, list);
  return list;
}

std::vector<std::string> remove(const std::filesystem::path& folder, const std::string& path) {
  auto list = load(folder);
  // Matches the exact text only, unlike add(): removing "/a/./b" leaves "/a/b" in the list.
  std::erase(list, path);
  save(folder, list);
  return list;
}

}  // namespace recent

}  // namespace qv::ui
