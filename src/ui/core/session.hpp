#pragma once
// The session folder (the state folder): which running instance owns it, the auto-save of the
// open production, the clean end, the setting aside of a declined or unreadable auto-save, and
// the recent productions kept beside them.
//
// Ownership is `session.lock`: the owner's process id as digits, held with an flock for the
// whole run, so two instances started at the same moment cannot both own the session. Only the
// owner writes auto-saves and removes the lock and the auto-save at its end.
//
// GUI thread, but for find() (log target `switcher::session`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/records/production.hpp"

namespace qv::ui {

inline constexpr std::string_view kLockFile = "session.lock";
inline constexpr std::string_view kAutosaveFile = "autosave.tzlproj";
inline constexpr std::string_view kDiscardedFile = "discarded.tzlproj";
inline constexpr std::string_view kResumeFile = "resume.tzlproj";
inline constexpr std::string_view kRecentFile = "recent.json";

// A production left in an auto-save by a run that did not end cleanly.
struct Recovery {
  records::Production production;
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

// The most a production, auto-save or settings file may hold.
inline constexpr std::size_t kMaxProductionBytes = records::max_production_bytes;

// A regular file read whole, at most `limit` bytes: a device, a FIFO or a folder is refused
// ("not a regular file") without being opened for reading, a bigger file with "larger than the
// N MiB limit"; the operating system's error text on other failures.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t limit = kMaxProductionBytes);

// Whether a process id names another running instance of this program: not this process, and
// its executable's stem is "switcher" or "varek-switcher" in any ASCII case.
bool is_other_instance(std::uint32_t pid);

// The lock file's text as a process id: digits with surrounding blanks and an optional "+",
// within 32 bits; none otherwise.
std::optional<std::uint32_t> lock_pid(std::string_view text);

class Session {
 public:
  struct Found;
  // Seconds since the Unix epoch, for the names of files set aside.
  using UnixClock = std::function<std::int64_t()>;

  // Creates the folder, takes the lock when no live instance holds it and removes the
  // temporaries an interrupted write left. What the run before left is looked at by find().
  static Session start(std::filesystem::path folder);
  // What the run before left in the folder of a session this instance owns: its auto-save, or a
  // resume file a crash left with no auto-save beside it. An auto-save that cannot be read (or
  // that a newer format wrote) is renamed aside as "autosave.unreadable-<secs>.tzlproj". Touches
  // only the folder's files, so it runs off the GUI thread, before the first auto-save.
  static Found find(const std::filesystem::path& folder, UnixClock clock = {});

  Session() = default;
  Session(Session&& other) noexcept;
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::filesystem::path& folder() const { return folder_; }
  bool autosave_on() const { return lock_fd_ >= 0; }
  // Whether this instance took the session over (also when its lock could not be written).
  bool owner() const { return owner_; }
  const std::string& last_text() const { return last_text_; }

  // Writes autosave.tzlproj when auto-save is on and the file text changed.
  void autosave(const records::Production& production);
  // The clean end: removes the auto-save and then the lock (owner only).
  void end();
  // An end that keeps the auto-save (a quit by a signal with unsaved changes): only the lock
  // goes, so the next start offers the production back.
  void end_keeping_autosave();
  // Moves the recovery's auto-save to discarded.tzlproj.
  void discard(const Recovery& recovery) const { discard(folder_, recovery); }
  static void discard(const std::filesystem::path& folder, const Recovery& recovery);
  // Where a production is carried over a restart.
  std::filesystem::path resume_path() const { return folder_ / kResumeFile; }

 private:
  void release();

  std::filesystem::path folder_;
  int lock_fd_ = -1;  // open and flocked while this instance owns the session
  bool owner_ = false;
  std::string last_text_;
};

struct Session::Found {
  std::optional<Recovery> recovery;
  // A resume file a crash left behind with no auto-save beside it: offered like a recovery.
  bool from_resume = false;
};

// The recent productions, newest first (recent.json in the session folder).
namespace recent {
inline constexpr std::size_t kMax = 8;
// The list in the file; empty on any failure. A longer list is taken as it is.
std::vector<std::string> load(const std::filesystem::path& folder);
// Writes the list; failures are ignored.
void save(const std::filesystem::path& folder, const std::vector<std::string>& entries);
// Puts the path (made canonical when it exists) in front of the file's list, without repeats
// and at most eight; saves and returns the list.
std::vector<std::string> add(const std::filesystem::path& folder, const std::string& path);
// Removes every entry equal to the path; saves and returns the list.
std::vector<std::string> remove(const std::filesystem::path& folder, const std::string& path);
// The file's text: pretty, one path a line.
std::string text(const std::vector<std::string>& entries);
}  // namespace recent

}  // namespace qv::ui
