/*
 * Runs the HTML host as a child process and gathers its output for the tests. One thread cuts the
 * child's stdout into frames, another cuts its stderr into lines, and commands go in through
 * stdin. Both threads store their results under one mutex and signal one condition variable; the
 * waiting methods search what is stored until something matches, the stream ends or a deadline
 * passes. The helpers around it probe for a usable EGL display, walk the process tree in /proc and
 * compare pixels.
 */
#include "support/host_run.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::html::testing {

namespace {

// The number of newest frames kept; a frame pushed out before a waiting test looks at it is never
// checked.
constexpr std::size_t kKept = 8;

// A pipe may hand over fewer bytes than asked for, so this reads on until all have come. False
// means an end or an error, possibly after part of the data.
bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t u32(const char* p) {
  std::uint32_t v = 0;
  // Lowest byte first: 80 02 00 00 gives 0x280, which is 640. Without the cast a byte such as 0x80
  // could be sign-extended and spoil the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

}  // namespace

std::optional<std::string> missing_gpu() {
  // An EGL extension function has to be looked up by name at run time.
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_display == nullptr) return "no eglGetPlatformDisplayEXT";
  EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return "no surfaceless EGL display";
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return "the surfaceless EGL display does not start";
  eglTerminate(display);
  return std::nullopt;
}

HostRun::HostRun(const std::string& program, std::vector<std::pair<std::string, std::string>> env) {
  // Holds for the whole test process: writing to a host that has exited then returns an error and
  // does not end the tests.
  std::signal(SIGPIPE, SIG_IGN);
  platform::Command command;
  command.program = program;
  command.env = std::move(env);
  command.in = platform::Command::Stdio::Pipe;
  command.out = platform::Command::Stdio::Pipe;
  command.err = platform::Command::Stdio::Pipe;
  auto child = platform::start_child(command, true);
  if (!child) throw std::runtime_error("cannot start the host: " + child.error());
  child_ = std::move(*child);
  // The readers start last, because they take their descriptors from child_; a failed start throws
  // before any thread exists.
  out_reader_ = std::thread([this] { read_frames(); });
  err_reader_ = std::thread([this] { read_lines(); });
}

HostRun::~HostRun() {
  // The child has to end before the joins: the readers sit in read until the pipes close.
  if (!child_.try_wait()) {
    child_.kill();
    child_.wait();
  }
  // Already joined if close_stdout was called.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void HostRun::send(const std::string& line) {
  const std::string text = line + "\n";
  // The result is dropped on purpose; a host that is gone shows itself in the wait for a frame or
  // line that follows.
  ssize_t n = ::write(child_.stdin_fd(), text.data(), text.size());
  (void)n;
}

void HostRun::close_stdout() {
  {
    // The reader looks at the flag only between frames, so the join below waits until the current
    // read finishes. Call this once at most, as a second join would throw.
    std::lock_guard lock(mutex_);
    stop_reading_ = true;
  }
  // The reader stops after the frame it is in; closing under it would race.
  out_reader_.join();
  ::close(child_.stdout_fd());
}

void HostRun::read_frames() {
  const int fd = child_.stdout_fd();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_reading_) break;
    }
    char head[12];
    // An end at this point leaves stream_ok_ untouched, while one inside the pixels below marks
    // the stream as broken.
    if (!read_exact(fd, head, sizeof head)) break;
    Frame frame;
    frame.width = u32(head + 4);
    frame.height = u32(head + 8);
    const bool magic = std::string_view(head, 4) == "QVF1";
    const std::size_t size = static_cast<std::size_t>(frame.width) * frame.height * 4;
    // The size is checked before memory is taken for it: 640 x 360 needs 921,600 bytes, and
    // anything above 256 MiB is treated as a broken header.
    if (!magic || size > (std::size_t{1} << 28)) {
      std::lock_guard lock(mutex_);
      stream_ok_ = false;
      break;
    }
    frame.pixels.resize(size);
    if (!read_exact(fd, frame.pixels.data(), size)) {
      std::lock_guard lock(mutex_);
      stream_ok_ = false;
      break;
    }
    frame.arrived = std::chrono::steady_clock::now();
    // The pixels were read without the lock, so a slow frame does not hold up the waiting tests.
    std::lock_guard lock(mutex_);
    // Counted and stored under one lock, so frames() is always the number of the newest stored
    // frame.
    frame.number = ++count_;
    recent_.push_back(std::move(frame));
    if (recent_.size() > kKept) recent_.erase(recent_.begin());
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // Reached on every way out of the loop, so a waiting test gives up at once and not at its
  // deadline.
  out_ended_ = true;
  changed_.notify_all();
}

void HostRun::read_lines() {
  const int fd = child_.stderr_fd();
  // Holds the unfinished line between reads: "ab\ncd" and then "e\n" give the lines "ab" and
  // "cde".
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::lock_guard lock(mutex_);
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
      lines_.push_back(pending.substr(0, lf));
      pending.erase(0, lf + 1);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // A last line without a line feed still counts.
  if (!pending.empty()) lines_.push_back(pending);
  err_ended_ = true;
  changed_.notify_all();
}

// Looks at frames numbered above `after`, oldest first and each one once, and returns a copy of
// the first that passes. The check runs with the mutex held, so it must not call methods of this
// object that lock it.
std::optional<Frame> HostRun::wait_frame(const std::function<bool(const Frame&)>& check,
                                         std::uint64_t after) {
  std::unique_lock lock(mutex_);
  std::uint64_t seen = after;
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  for (;;) {
    for (const auto& frame : recent_) {
      if (frame.number <= seen) continue;
      seen = frame.number;
      if (check(frame)) return frame;
    }
    // Tested after the search, so frames that came just before the end are still considered.
    if (out_ended_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::uint64_t HostRun::frames() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool HostRun::stream_ok() const {
  std::lock_guard lock(mutex_);
  return stream_ok_;
}

// Returns all the lines so far whether or not one matched, so the caller has to look for itself.
// The search begins at the first line each time, so a line from before the call matches too.
std::vector<std::string> HostRun::wait_line(const std::function<bool(const std::string&)>& check) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + kSafety;
  for (;;) {
    for (const auto& line : lines_) {
      if (check(line)) return lines_;
    }
    if (err_ended_) return lines_;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return lines_;
  }
}

std::vector<std::string> HostRun::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Asks every 10 ms; with a limit of zero it returns empty without asking.
std::optional<int> HostRun::wait_exit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto code = child_.try_wait()) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::vector<int> descendants(int pid) {
  namespace fs = std::filesystem;
  std::vector<std::pair<int, int>> parents;  // pid, ppid
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string base = entry.path().filename().string();
    if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or parentheses, so the last one counts: "12
    // (a) b) S 7" leaves "S 7", state S and parent 7. A process that has just gone gives an empty
    // text and is passed over.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parents.emplace_back(std::stoi(base), ppid);
  }
  std::vector<int> below = {pid};
  // The list grows while it is walked, so children of children are found too; an index stays valid
  // when push_back moves the elements.
  for (std::size_t i = 0; i < below.size(); ++i) {
    for (const auto& [p, pp] : parents) {
      if (pp == below[i]) below.push_back(p);
    }
  }
  below.erase(below.begin());
  return below;
}

std::vector<int> descendants_with_argument(int pid, const std::string& argument) {
  std::vector<int> out;
  for (const int p : descendants(pid)) {
    std::ifstream cmdline("/proc/" + std::to_string(p) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // A process may rewrite its title into one text of arguments joined by spaces.
    std::replace(text.begin(), text.end(), '\0', ' ');
    std::istringstream args(text);
    for (std::string arg; args >> arg;) {
      // Only a whole argument counts, not a part of one, and the break lists each process once.
      if (arg == argument) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

// An exact comparison with no tolerance; `colour` must be 4 bytes in the frame's order. A frame
// without pixels passes.
bool all_of(const Frame& frame, const std::string& colour) {
  for (std::size_t i = 0; i + 4 <= frame.pixels.size(); i += 4) {
    if (frame.pixels.compare(i, 4, colour) != 0) return false;
  }
  return true;
}

}  // namespace qv::html::testing
