// DNS-SD through avahi-browse, which is optional: without it the node registers nowhere, as
// with no registry configured.
#include "discovery.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>

#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

// Finds registries by running avahi-browse as a child process and reading its output through a
// pipe. A background thread starts the browse, files each resolved line under its service's key
// and starts over after a pause when the browse ends. Callers on other threads get their list by
// parsing the stored lines afresh, so one parser serves both them and the log. The mutex covers
// the stored lines, the child's pid and the stop flag; it isn't recursive, so the list must not be
// asked for while holding it.
extern char** environ;

namespace qv::nmos {

namespace {

const auto& browse_logger() {
  static const auto l = log::target("qv_nmos");
  return l;
}

// Keeps empty fields, so positions stay fixed: "a;;b" gives three parts, and an empty text one
// empty part. The parts point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0;;) {
    const auto j = text.find(at, i);
    out.push_back(text.substr(i, j == std::string_view::npos ? j : j - i));
    if (j == std::string_view::npos) return out;
    i = j + 1;
  }
}

// The quoted strings of a TXT field: "a=b" "c=d".
std::vector<std::string> txt_entries(std::string_view field) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < field.size();) {
    const auto open = field.find('"', i);
    if (open == std::string_view::npos) break;
    const auto close = field.find('"', open + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(field.substr(open + 1, close - open - 1));
    i = close + 1;
  }
  return out;
}

std::optional<int> number(std::string_view text) {
  // Nine digits at most, so the sum can't overflow an int. Signs and spaces are refused as well.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::vector<std::string> registries_in_listing(std::string_view listing) {
  struct Found {
    int priority;
    bool v6;
    std::string url;
  };
  std::vector<Found> found;
  for (auto line : split(listing, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // =;interface;protocol;name;type;domain;host;address;port;txt
    const auto f = split(line, ';');
    // Only "=" lines are resolved and carry an address and port; "+" and "-" lines are shorter and
    // are passed over.
    if (f.size() < 10 || f[0] != "=" || f[4] != "_nmos-register._tcp") continue;
    const auto port = number(f[8]);
    if (!port || *port < 1 || *port > 65535 || f[7].empty()) continue;
    bool usable = true;
    // A missing or unreadable "pri" keeps this value and so sorts behind every number that can be
    // read.
    int priority = std::numeric_limits<int>::max();
    // The TXT field is the rest of the line, ';' inside it included.
    const auto txt = line.substr(static_cast<std::size_t>(f[9].data() - line.data()));
    for (const auto& entry : txt_entries(txt)) {
      const auto eq = entry.find('=');
      // Without a '=', `eq` is npos, the whole entry is the key and the value is empty.
      const std::string_view key = std::string_view(entry).substr(0, eq);
      const std::string_view value =
          eq == std::string::npos ? std::string_view() : std::string_view(entry).substr(eq + 1);
      if (key == "api_proto" && value != "http") usable = false;
      if (key == "api_auth" && value == "true") usable = false;
      if (key == "api_ver") {
        const auto versions = split(value, ',');
        // Compares whole items: "v1.2,v1.3" passes, "v1.30" doesn't. An entry without "api_ver"
        // never gets here and stays usable.
        usable = usable && std::find(versions.begin(), versions.end(), "v1.3") != versions.end();
      }
      if (key == "pri")
        if (const auto p = number(value)) priority = *p;
    }
    if (!usable) continue;
    const bool v6 = f[7].find(':') != std::string_view::npos;
    const std::string host = v6 ? "[" + std::string(f[7]) + "]" : std::string(f[7]);
    found.push_back({priority, v6, "http://" + host + ":" + std::to_string(*port)});
  }
  // Stable, so registries equal in priority and family keep the order of the listing.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.v6 < b.v6;
  });
  std::vector<std::string> out;
  // One registry may be listed on several interfaces; its first, best-ranked place is the one
  // kept.
  for (auto& f : found)
    if (std::find(out.begin(), out.end(), f.url) == out.end()) out.push_back(std::move(f.url));
  return out;
}

// The thread starts inside the initialiser list and uses the other members at once, so `thread_`
// has to stay the last one declared.
RegistryBrowser::RegistryBrowser(std::chrono::milliseconds restart)
    : restart_(restart), thread_([this] {
        platform::name_this_thread("qv-nmos");
        run();
      }) {}

RegistryBrowser::~RegistryBrowser() {
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock that covers the spawn: browse_once either sees the flag and starts
    // nothing, or has already stored the pid to be killed here.
    stopping_ = true;
    // The whole group: a wrapper script's children hold the pipe too.
    if (child_ > 0) ::kill(-child_, SIGTERM);
    wake_.notify_all();
  }
  // Killing the group closes the pipe, which ends the read loop and lets the thread return.
  thread_.join();
}

std::vector<std::string> RegistryBrowser::registries() const {
  std::string listing;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, line] : seen_) listing.append(line).push_back('\n');
  }
  return registries_in_listing(listing);
}

std::vector<std::string> RegistryBrowser::settled_registries(
    std::chrono::milliseconds quiet) const {
  // The hard limit: with `quiet` at 500 ms, a browse that keeps reporting is waited on for 2 s.
  const auto until = std::chrono::steady_clock::now() + 4 * quiet;
  for (;;) {
    std::chrono::steady_clock::time_point changed;
    {
      std::lock_guard lock(mutex_);
      changed = changed_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - changed >= quiet || now >= until) return registries();
    // Sleeps just until the quiet period could be over, then looks again, since a new report may
    // have moved `changed_` meanwhile. The lock isn't held, so the browse thread can go on
    // reporting.
    std::this_thread::sleep_for(std::min(quiet - (now - changed), until - now));
  }
}

void RegistryBrowser::run() {
  bool told = false;
  for (;;) {
    std::string why;
    bool listed = false;
    const bool started = browse_once(why, listed);
    {
      std::unique_lock lock(mutex_);
      // Comes before the warning, so a browse ended by the destructor isn't reported as a failure.
      if (stopping_) return;
      // What a browse that ended reported can no longer be known to hold.
      seen_.clear();
      logged_.clear();
      // A browse that listed at least one service did work, so its end is no reason to warn.
      if (!listed && !told) {
        told = true;
        browse_logger()->warn(
            "NMOS: DNS-SD browsing is unavailable ({}): no registry is found until it "
            "is",
            why.empty() ? (started ? "avahi-browse ended" : "can't start avahi-browse") : why);
      }
      // The destructor's notify cuts this pause short; the predicate guards against spurious
      // wakeups.
      wake_.wait_for(lock, restart_, [&] { return stopping_; });
      if (stopping_) return;
    }
  }
}

bool RegistryBrowser::browse_once(std::string& why, bool& listed) {
  int fds[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile. The copies made by dup2
  // below don't inherit the flag, so the child keeps its output.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // Error messages share the pipe, so that they can end up in `why`.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The browse runs in a group of its own and outlives us if we are killed: none of our sockets
  // may go with it, or a listening port stays taken after we end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new group whose id is its pid, which is what lets the
  // destructor signal -child_.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  char arg0[] = "avahi-browse", a1[] = "--resolve", a2[] = "--parsable", a3[] = "--no-db-lookup",
       a4[] = "_nmos-register._tcp";
  char* argv[] = {arg0, a1, a2, a3, a4, nullptr};
  pid_t pid = -1;
  int spawned;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      spawned = ECANCELED;
    } else {
      spawned = ::posix_spawnp(&pid, "avahi-browse", &actions, &attr, argv, environ);
      if (spawned == 0) child_ = pid;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    // posix_spawnp returns its error instead of setting errno.
    why = spawned == ENOENT ? "avahi-browse is not installed" : std::strerror(spawned);
    return false;
  }

  std::string pending;
  char buf[4096];
  // End of file comes once every copy of the write end is closed: ours above, and those of the
  // browser and its children.
  for (;;) {
    const auto n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // A read may end in the middle of a line; the rest stays in `pending` until its newline
    // arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto f = split(line, ';');
      if (f.size() >= 6 && (f[0] == "+" || f[0] == "=" || f[0] == "-")) {
        listed = true;
        // interface;protocol;name;type;domain names one service.
        const auto key = std::string(
            line.substr(2, static_cast<std::size_t>(f[5].data() + f[5].size() - line.data() - 2)));
        {
          std::lock_guard lock(mutex_);
          // A "+" line only moves this time: it has no address to store yet, but shows that more
          // is coming.
          changed_ = std::chrono::steady_clock::now();
          if (f[0] == "=")
            seen_.insert_or_assign(key, line);
          else if (f[0] == "-")
            seen_.erase(key);
        }
        // registries() takes the mutex itself, hence the block closed above. Comparing lists keeps
        // repeated reports of the same registries out of the log.
        if (auto now = registries(); now != logged_) {
          if (!now.empty())
            browse_logger()->info("NMOS: registries found by DNS-SD: {}", fmt::join(now, ", "));
          logged_ = std::move(now);
        }
      } else if (!line.empty()) {
        // Anything that isn't a service line is taken as a message; the last one becomes the
        // reason logged by run().
        why = line;
      }
    }
  }
  ::close(fds[0]);
  int status = 0;
  // Reaps the child so that no zombie stays behind, trying again when a signal interrupts the
  // wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  // From here the pid may belong to another process, so the destructor must no longer signal it.
  child_ = -1;
  return true;
}

}  // namespace qv::nmos
