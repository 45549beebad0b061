/*
 * Runs a web page in a child process, qv-html-host, and turns what the child writes on its
 * standard output into BGRA frames for an input's queue. HtmlHost::start puts a Supervisor on its
 * own thread, which starts the child, replays the remembered commands, reads frames until the
 * stream ends, then cleans up and starts another child after a growing delay. Commands go the
 * other way, from any holder of HostShared through send_command into the child's standard input,
 * while a second thread collects page messages from its standard error. HostShared joins these
 * threads and outlasts each child, so the id, the remembered commands and the status carry over
 * restarts.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "qv/common/frame.hpp"
#include "qv/common/text.hpp"
#include "qv/common/time.hpp"
#include "qv/platform/fs.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/process.hpp"
#include "qv/platform/thread.hpp"
#include "qv/sources/html.hpp"

namespace qv::sources {
namespace html {
namespace {

auto html_log() { return log::target("qv_sources::html"); }

// The largest width or height read_frames accepts from a frame header; it bounds one picture's
// buffer to 8192 × 8192 × 4 = 268,435,456 bytes.
constexpr std::uint32_t kMaxSide = 8192;
constexpr std::size_t kMaxMessages = 1000;
// Frames are stamped 40 ms later than the moment they were read, not with any time from the page.
constexpr common::MediaTime kFrameLeadNs = 40'000'000;

struct MessageList {
  std::mutex mutex;
  std::vector<PageMessage> items;  // guarded by mutex
};

// One list serves all hosts in the process; each message carries its host's id so the taker can
// tell them apart.
MessageList& messages() {
  static MessageList list;
  return list;
}

// Ids start at 1 because StartTurns uses 0 for "nobody holds the turn".
std::atomic<std::uint64_t> next_host_id{1};

// Browsers starting together take every core of a small machine from the render loop: one page
// starts at a time, the next once the first shows a frame, ends, or has had its turn's time.
constexpr auto kStartTurn = std::chrono::seconds(8);

// The turn has no queue: when it comes free, whichever waiting host gets the mutex first takes it.
class StartTurns {
 public:
  // Returns once the host holds the turn, or is no longer running.
  void take(std::uint64_t id, const std::atomic<bool>& running) {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A holder that does not give the turn back loses it here: taken at 10 s, it is free for
      // others from 18 s on.
      if (holder_ != 0 && std::chrono::steady_clock::now() >= since_ + kStartTurn) holder_ = 0;
      if (holder_ == 0 || !running.load()) break;
      // Clearing a host's running flag does not signal this condition, and neither does a turn
      // running out, so the wait wakes every 50 ms to look at both.
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    // A host stopped while waiting leaves without the turn, so the caller must check running again
    // before it starts anything.
    if (!running.load()) return;
    holder_ = id;
    since_ = std::chrono::steady_clock::now();
  }
  // Giving back a turn that ran out or was already returned does nothing, as the holder is then
  // another id or 0. The supervisor relies on this: it calls here after every run, though the
  // first frame may have returned the turn long before.
  void give_back(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      if (holder_ != id) return;
      holder_ = 0;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t holder_ = 0;  // guarded by mutex_
  std::chrono::steady_clock::time_point since_;
};

StartTurns& start_turns() {
  static StartTurns turns;
  return turns;
}

// Fills the whole buffer, since a pipe may hand over a frame in many pieces. False means the
// stream ended or failed, perhaps partway; the bytes read so far are then of no use.
bool read_exact(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::read(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Built byte by byte, so the result does not depend on the machine's byte order: 80 07 00 00 gives
// 0x780 = 1920.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// The result is a view into the caller's text, and is empty when the line starts with white space.
std::string_view first_word(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  return line.substr(0, i);
}

// The second white-space separated word.
std::string_view second_word(std::string_view line) {
  auto rest = line.substr(first_word(line).size());
  std::size_t i = 0;
  while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
  return first_word(rest.substr(i));
}

// A pipe write must not end the program when the child has gone: SIGPIPE is held back on this
// thread for the write and any one it raised is taken before the mask returns.
std::expected<void, std::string> write_all(int fd, std::string_view data) {
  // The mask is per thread, so other threads keep their own handling of SIGPIPE while this one
  // writes.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  std::expected<void, std::string> result;
  while (!data.empty()) {
    const auto n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      const int err = errno;
      result = std::unexpected(std::string(std::strerror(err)));
      if (err == EPIPE) {
        timespec zero{0, 0};
        // The zero timeout makes this a mere pick-up of the pending signal: it returns at once
        // even if none is waiting.
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

}  // namespace

StdinSlot::~StdinSlot() {
  if (fd >= 0) ::close(fd);
}

// Takes ownership of new_fd; -1 leaves the slot empty. The old descriptor is closed under the same
// mutex write_line holds while writing, so a line can't go to a number that was closed and reused
// meanwhile.
void StdinSlot::replace(int new_fd) {
  std::lock_guard lock(mutex);
  if (fd >= 0) ::close(fd);
  fd = new_fd;
}

void HostShared::set_status(engine::SourceState::Kind kind, std::string error) {
  {
    std::lock_guard lock(status_mutex);
    status = engine::SourceState{kind, std::move(error)};
  }
  // The first frame sets Running, which ends this host's start turn and lets the next page start.
  // The status lock is already released here, so the two mutexes are not held together.
  if (kind == engine::SourceState::Kind::Running) start_turns().give_back(id);
}

// The override is returned as it is, without a look at the disk. Otherwise the folders are tried
// in order: the program's own, its parent, ../Helpers, the private folders, then the build tree;
// the first with an entry of the right name wins.
std::expected<std::filesystem::path, std::string> find_host(
    const std::optional<std::string>& env_override, const std::filesystem::path& exe) {
  if (env_override) return std::filesystem::path(*env_override);
  const auto dir = exe.parent_path();
  std::vector<std::filesystem::path> folders{dir};
  if (dir.has_parent_path() && dir.parent_path() != dir) folders.push_back(dir.parent_path());
  folders.push_back(dir / "../Helpers");
  // An installed <prefix>/bin/switcher keeps its helpers in <prefix>/lib/varek-switcher.
  for (auto& folder : platform::fs::private_dirs(dir))
    if (folder != dir) folders.push_back(std::move(folder));
  // The build tree: build/src/ui/switcher beside build/src/html/qv-html-host.
  folders.push_back(dir / "../html");
  std::string tried;
  for (const auto& folder : folders) {
    auto candidate = folder / "qv-html-host";
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link counts as found whatever it points to. A
    // folder that can't be examined is passed over like one without the host.
    if (std::filesystem::symlink_status(candidate, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ec)
      return candidate;
    tried += (tried.empty() ? "" : ", ") + folder.string();
  }
  return std::unexpected(fmt::format(
      "qv-html-host not found next to {} (build it: cmake --build build --target qv-html-host, "
      "or set QV_HTML_HOST to its path; looked in {})",
      exe.string(), tried));
}

std::expected<platform::Child, std::string> spawn_host(const std::filesystem::path& host,
                                                       const std::string& url, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps,
                                                       const std::optional<OgrafEnv>& ograf) {
  // The child starts in the host's folder, so a relative path would no longer name the program
  // (nor its libraries) there.
  std::error_code ec;
  const auto program = std::filesystem::absolute(host, ec);
  if (ec) return std::unexpected(ec.message());
  const auto folder = program.parent_path();
  platform::Command cmd;
  cmd.program = program.string();
  if (!folder.empty()) cmd.working_dir = folder;
  // All three streams are pipes, each with one job: commands in, frames out, page messages on
  // standard error.
  cmd.in = cmd.out = cmd.err = platform::Command::Stdio::Pipe;
  if (ograf) {
    cmd.env.emplace_back("QV_HTML_OGRAF_DIR", ograf->dir);
    cmd.env.emplace_back("QV_HTML_OGRAF_MAIN", ograf->main);
    cmd.env.emplace_back("QV_HTML_OGRAF_DATA", ograf->data);
  }
  cmd.env.emplace_back("QV_HTML_URL", url);
  cmd.env.emplace_back("QV_HTML_SIZE", fmt::format("{}x{}", width, height));
  cmd.env.emplace_back("QV_HTML_FPS", fmt::format("{}", fps));
  const char* inherited = std::getenv("LD_LIBRARY_PATH");
  // The host's folder goes in front of an inherited path, so libraries lying beside the host are
  // found first: "/a" with "/b" inherited gives "/a:/b".
  cmd.env.emplace_back("LD_LIBRARY_PATH",
                       inherited ? folder.string() + ":" + inherited : folder.string());
  return platform::win::start_tied(cmd);
}

// Returns how many frames were pushed; the supervisor takes more than 0 as a sign of a working
// host. It ends on a cleared running flag, the end of the stream, a malformed header, or given_up
// before the first frame.
std::uint64_t read_frames(int fd, common::FrameQueue& queue, const std::atomic<bool>& running,
                          HostShared& shared, const std::function<bool()>& given_up) {
  std::uint64_t count = 0;
  while (running.load()) {
    // Until the first frame a plain read could block for good on a silent page, so the pipe is
    // polled in short steps and given_up is asked after each quiet one. Later frames are awaited
    // in the read itself, which ends when the child closes its output.
    if (count == 0 && given_up) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(kFirstFrameLook.count()));
      if (ready < 0 && errno != EINTR) return count;
      if (ready <= 0) {
        if (given_up()) return count;
        continue;
      }
    }
    // A frame is a 12-byte header, the mark "QVF1" and then width and height as little-endian
    // 32-bit numbers, followed by the pixels without row padding.
    std::array<std::uint8_t, 12> head{};
    if (!read_exact(fd, head.data(), head.size())) return count;
    // The stream has no way to find the next frame once the position is lost, so a wrong mark ends
    // the run and leads to a fresh host.
    if (std::memcmp(head.data(), "QVF1", 4) != 0) return count;
    const auto width = le32(head.data() + 4);
    const auto height = le32(head.data() + 8);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return count;
    // Four bytes a pixel, so 1920 × 1080 needs 8,294,400 bytes. The sides must be checked before
    // this, as they come straight from the child.
    std::vector<std::uint8_t> pixels(std::size_t(width) * 4 * height);
    if (!read_exact(fd, pixels.data(), pixels.size())) return count;
    if (count == 0) {
      html_log()->info("HTML host's first frame source={}", shared.name);
      shared.set_status(engine::SourceState::Kind::Running);
    }
    common::SourceFrame frame;
    // BGRA is one packed plane; the other two stay empty and have stride 0.
    std::array<std::vector<std::uint8_t>, 3> planes{std::move(pixels), {}, {}};
    frame.pixels = std::make_shared<const common::OwnedPlanes>(std::move(planes));
    frame.media_time = common::time::media_now() + kFrameLeadNs;
    frame.sequence = count;
    frame.width = width;
    frame.height = height;
    frame.strides = {width * 4, 0, 0};
    frame.colour = {common::ColourRange::Full, common::ColourMatrix::Bt709,
                    common::ColourTransfer::Srgb};
    frame.premultiplied = true;
    frame.format = common::PixelFormat::Bgra8;
    queue.push(std::move(frame));
    ++count;
  }
  return count;
}

// Turns a "call" line into script for the host and passes other lines through unchanged. With
// `call show {"a":1}` the page runs window.show({"a":1}) if such a function exists; without
// arguments the function gets null. A refused call gives an empty string.
std::string translate_command(std::string_view line) {
  if (line.empty()) return {};
  if (line.size() > 4 && line.starts_with("call ")) {
    const auto rest = common::trim(line.substr(5));
    std::string_view name = rest;
    std::string args = "null";
    if (const auto space = rest.find(' '); space != std::string_view::npos) {
      name = rest.substr(0, space);
      args = std::string(common::trim(rest.substr(space + 1)));
    }
    // The name is pasted into script text, so only ASCII letters, digits and underscores may pass:
    // "show_2" does, "a.b" does not.
    const bool good_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!good_name) {
      html_log()->warn("HTML call refused: bad function name {}", common::debug_quoted(name));
      return {};
    }
    // Only data reaches the page: arguments that are not one JSON value would run as script.
    if (has_line_break(args) || !nlohmann::json::accept(args)) {
      html_log()->warn("HTML call {} refused: its arguments are not one JSON value", name);
      return {};
    }
    return fmt::format("exec if (typeof window.{0} === 'function') window.{0}({1});", name, args);
  }
  return std::string(line);
}

std::expected<void, std::string> write_line(StdinSlot& slot, std::string_view text) {
  // The host takes every line as its own command.
  if (has_line_break(text))
    return std::unexpected(std::string("a command for an HTML input can't hold a line break"));
  // Held for the whole write, so lines sent from different threads can't mix within one another.
  std::lock_guard lock(slot.mutex);
  if (slot.fd < 0) return std::unexpected(std::string("HTML host not running"));
  std::string data(text);
  data.push_back('\n');
  return write_all(slot.fd, data);
}

// Keeps the shortest list that brings a new host to the page's present state, and returns whether
// the line was kept. After "play", "call x 1", "update d", "call x 2" it holds "update d", "play",
// "call x 2".
bool remember(std::vector<std::string>& list, std::string_view line) {
  const auto word = first_word(line);
  if (word == "play" || word == "stop") {
    std::erase_if(list, [](const std::string& l) { return l == "play" || l == "stop"; });
    list.emplace_back(line);
  } else if (word == "call") {
    const auto name = second_word(line);
    // Only the latest call of each function stays, and it moves to the end, so the replay follows
    // the order of the last calls.
    std::erase_if(list, [&](const std::string& l) {
      return l.starts_with("call ") && second_word(l) == name;
    });
    list.emplace_back(line);
  } else if (word == "update") {
    std::erase_if(list, [](const std::string& l) { return l.starts_with("update"); });
    // The data goes first, so a restarted page has it before the replay plays or calls anything.
    list.emplace(list.begin(), line);
  } else {
    return false;
  }
  return true;
}

// Lines without the "qv-msg " prefix, such as the host's own diagnostics, are dropped; "qv-msg hi"
// is stored as "hi".
void add_message_line(std::string_view line, std::uint64_t host, bool prompter) {
  if (line.size() < 7 || !line.starts_with("qv-msg ")) return;
  auto& list = messages();
  std::lock_guard lock(list.mutex);
  // When nobody takes messages, the list stops at 1000 and newer ones are dropped, keeping the
  // oldest.
  if (list.items.size() >= kMaxMessages) return;
  list.items.push_back({host, prompter, common::lossy_utf8(line.substr(7))});
}

std::vector<PageMessage> take_messages() {
  auto& list = messages();
  std::vector<PageMessage> out;
  std::lock_guard lock(list.mutex);
  // Swapping empties the shared list while the lock is held only briefly, so readers adding lines
  // hardly wait.
  out.swap(list.items);
  return out;
}

MsgReader& MsgReader::operator=(MsgReader&& other) noexcept {
  if (this != &other) {
    // The old thread must be joined first: assigning over a std::thread that is still joinable
    // ends the program.
    end();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

MsgReader::~MsgReader() { end(); }

// Blocks until the reader is done. The reader looks at the flag only after 100 ms without data, so
// lines already in the pipe are still collected.
void MsgReader::end() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

// Takes ownership of fd: the thread closes it when it ends, or this function does if no thread
// could be started.
MsgReader spawn_msg_reader(int fd, std::uint64_t host, bool prompter) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto started = platform::start_thread("html-msgs", [fd, host, prompter, stop] {
    platform::take_bulk_turns();
    // Bytes, not text: a line that is not UTF-8 must not stop the draining, or the host would
    // block on a full pipe.
    std::array<char, 8192> buffer;
    std::string line;
    for (;;) {
      // A stream a stray descendant still holds open ends with its owner, once it is quiet.
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (ready == 0) {
        if (stop->load()) break;
        continue;
      }
      const auto n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          // A runaway line without an end is cut rather than grown without bound.
          if (line.size() < 1 << 20) line.push_back(buffer[i]);
          continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines are handed on at their line end only; a last piece without one is dropped when the
        // stream ends.
        add_message_line(line, host, prompter);
        line.clear();
      }
    }
    ::close(fd);
  });
  if (!started) {
    ::close(fd);
    return {};
  }
  return MsgReader(std::move(stop), std::move(*started));
}

std::expected<void, std::string> send_command(HostShared& shared, std::string_view text) {
  const auto line = common::trim(text);
  if (has_line_break(line))
    return std::unexpected(std::string("a command for an HTML input can't hold a line break"));
  bool kept;
  {
    std::lock_guard lock(shared.remembered_mutex);
    // Remembering comes before writing, while the supervisor fills the slot before it replays. A
    // command sent during a restart is thus replayed or written to the new host, at worst both,
    // but not lost. The line is kept untranslated, as the replay translates it itself.
    kept = remember(shared.remembered, line);
  }
  auto written = write_line(shared.stdin_slot, translate_command(line));
  // A kept line counts as delivered even when the write failed, since the next host gets it in the
  // replay. Other lines report the error.
  if (!written && kept) return {};
  return written;
}

std::chrono::milliseconds restart_delay(unsigned failures) {
  // Doubles from 500 ms: 0, 1, 2 and 3 failures give 500, 1000, 2000 and 4000 ms, and more
  // failures stay at 4 s.
  return std::chrono::milliseconds(500) * (1u << std::min(failures, 3u));
}

std::uint64_t new_host_id() { return next_host_id.fetch_add(1); }

RunnableClock::RunnableClock(int pid) : pid_(pid), last_(std::chrono::steady_clock::now()) {}

// Returns the time since the start that the host can answer for: elapsed time minus time spent
// waiting for a core. For each look the longest wait of any one thread in the process tree is
// taken off, so a loaded machine does not make a slow page look dead.
std::chrono::nanoseconds RunnableClock::look() {
  const auto now = std::chrono::steady_clock::now();
  // A look that came late was kept from a core itself: the rest of its gap is not the host's.
  const auto span = std::min<std::chrono::nanoseconds>(now - last_, 4 * kFirstFrameLook);
  last_ = now;
  const auto span_ns = static_cast<std::uint64_t>(span.count());
  std::unordered_map<long, Times> seen;
  std::uint64_t longest = 0;
  std::vector<long> processes{pid_};
  // The list grows while it is walked, as children found below are appended; hence the index
  // instead of iterators.
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const auto tasks = std::filesystem::path("/proc") / std::to_string(processes[i]) / "task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      const auto tid = std::strtol(task.path().filename().c_str(), nullptr, 10);
      Times now_times;
      if (std::FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r")) {
        // schedstat starts with nanoseconds on a core, then nanoseconds runnable but waiting; both
        // grow over the thread's life, so differences between looks are what counts.
        if (std::fscanf(f, "%" SCNu64 " %" SCNu64, &now_times.ran, &now_times.waited) != 2)
          now_times = {};
        std::fclose(f);
      }
      char state = 0;
      if (std::FILE* f = std::fopen((task.path() / "stat").c_str(), "r")) {
        std::array<char, 512> line{};
        const auto n = std::fread(line.data(), 1, line.size() - 1, f);
        std::fclose(f);
        const std::string_view text(line.data(), n);
        // The state letter follows the thread's name in parentheses. The name may itself hold
        // spaces or ")", so the last ")" is the one to search for.
        if (const auto close = text.rfind(')');
            close != std::string_view::npos && close + 2 < text.size())
          state = text[close + 2];
      }
      // The clock starts with the process: a thread not seen before ran and waited only since.
      const auto it = times_.find(tid);
      const Times before = it != times_.end() ? it->second : Times{};
      // The inner min keeps the unsigned difference at 0 when a counter reads lower than before,
      // for example after a failed read set it to 0.
      const auto ran = now_times.ran - std::min(now_times.ran, before.ran);
      auto kept = now_times.waited - std::min(now_times.waited, before.waited);
      // A wait is counted only once the thread gets its core: one runnable now that has barely
      // run has been waiting all along.
      if (state == 'R' && ran < span_ns) kept = std::max(kept, span_ns - ran);
      longest = std::max(longest, std::min(kept, span_ns));
      seen[tid] = now_times;
      if (std::FILE* f = std::fopen((task.path() / "children").c_str(), "r")) {
        for (long child; std::fscanf(f, "%ld", &child) == 1;) processes.push_back(child);
        std::fclose(f);
      }
    }
  }
  // Only threads seen in this look are carried over, so ended ones drop out.
  times_.swap(seen);
  total_ += span - std::chrono::nanoseconds(static_cast<std::int64_t>(longest));
  return total_;
}

namespace {

struct Supervisor {
  std::filesystem::path host;
  std::string url;
  std::string name;
  std::optional<OgrafEnv> ograf;
  std::uint32_t width, height, fps;
  std::shared_ptr<common::FrameQueue> frames;
  std::shared_ptr<HostShared> shared;

  void run() {
    auto& s = *shared;
    unsigned failures = 0;
    while (s.running.load()) {
      bool silent = false;
      // Waits for the start turn first; a stop during the wait is caught by the next check, before
      // a child exists.
      start_turns().take(s.id, s.running);
      if (!s.running.load()) break;
      if (auto child = spawn_host(host, url, width, height, fps, ograf); !child) {
        html_log()->error("could not start qv-html-host: {} source={}", child.error(), name);
      } else {
        html_log()->info("HTML host started source={}", name);
        // The slot gets its own copy, and the child's handle is closed right after. The copy is
        // then this side's only write end, so closing the slot lets the host see the end of its
        // input. The copy must be made before the close.
        s.stdin_slot.replace(::dup(child->stdin_fd()));
        child->close_stdin();
        auto reader = spawn_msg_reader(::dup(child->stderr_fd()), s.id, s.prompter);
        {
          std::lock_guard lock(s.remembered_mutex);
          for (const auto& line : s.remembered)
            (void)write_line(s.stdin_slot, translate_command(line));
        }
        html::RunnableClock clock(child->pid());
        // The callback also records why reading ended: silent stays false when the stream closed
        // by itself, and that picks the status below.
        const auto delivered = read_frames(child->stdout_fd(), *frames, s.running, s, [&] {
          return (silent = clock.look() >= kFirstFrameBound);
        });
        // The child is killed and reaped before the reader is joined, so its end of the message
        // pipe is gone and the join is short. Emptying the slot makes later writes fail with "HTML
        // host not running" until the next start.
        child->kill();
        child->wait();
        reader = {};
        s.stdin_slot.replace(-1);
        // One frame is enough to count as a working run, so the next restart waits 500 ms again.
        if (delivered > 0) failures = 0;
      }
      // Needed for hosts that failed to start or showed no frame; otherwise the next page would
      // wait out the full 8 s.
      start_turns().give_back(s.id);
      if (!s.running.load()) break;
      if (silent) {
        // Black with a reason: the operator sees why the graphic is missing while it restarts.
        html_log()->warn("HTML host sent no first frame in {} s; restarting source={}",
                         kFirstFrameBound.count(), name);
        s.set_status(engine::SourceState::Kind::Failed,
                     fmt::format("the page showed nothing in {} s; its host is restarted",
                                 kFirstFrameBound.count()));
      } else {
        html_log()->warn("HTML host exited; restarting source={}", name);
        s.set_status(engine::SourceState::Kind::Reconnecting);
      }
      const auto delay = restart_delay(failures++);
      const auto until = std::chrono::steady_clock::now() + delay;
      // Slept in 50 ms slices so that a stop during a 4 s delay does not have to wait for its end.
      while (std::chrono::steady_clock::now() < until && s.running.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

}  // namespace
}  // namespace html

HtmlHost::HtmlHost(std::string name, std::string url, std::optional<OgrafEnv> ograf,
                   std::optional<std::string> label, std::uint32_t width, std::uint32_t height,
                   std::uint32_t fps, common::InputKind kind)
    : name_(std::move(name)),
      url_(std::move(url)),
      ograf_(std::move(ograf)),
      label_(std::move(label)),
      width_(width),
      height_(height),
      fps_(fps),
      kind_(kind),
      shared_(std::make_shared<html::HostShared>()) {
  // The id belongs to this object and not to a child, so messages keep the same host id over
  // restarts.
  shared_->id = html::new_host_id();
  shared_->name = name_;
  shared_->prompter = kind == common::InputKind::Prompter;
}

HtmlHost::~HtmlHost() { stop(); }

std::string HtmlHost::describe() const { return label_ ? *label_ : "HTML · " + url_; }

engine::SourceState HtmlHost::status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

std::expected<void, std::string> HtmlHost::start(std::shared_ptr<common::FrameQueue> frames,
                                                 std::shared_ptr<common::AudioQueue> audio) {
  audio.reset();  // pages have no sound here
  // One supervisor a host: a start on a running one ends and joins the first.
  bool running;
  {
    std::lock_guard lock(supervisor_mutex_);
    running = supervisor_.joinable();
  }
  // Called after the lock above is released, because stop takes the same mutex.
  if (running) stop();
  std::optional<std::string> env;
  if (const char* v = std::getenv("QV_HTML_HOST")) env = v;
  std::filesystem::path exe;
  // The program's own path is needed only to search for the host, so a set QV_HTML_HOST also
  // avoids a failure here.
  if (!env) {
    std::error_code ec;
    exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto host = html::find_host(env, exe);
  if (!host) return std::unexpected(host.error());
  // Must be set before the thread starts, or run would see false and end at once.
  shared_->running.store(true);
  auto sup = std::make_shared<html::Supervisor>(html::Supervisor{
      *host, url_, name_, ograf_, width_, height_, fps_, std::move(frames), shared_});
  auto thread = platform::start_thread("src:" + name_, [sup] { sup->run(); });
  if (!thread) return std::unexpected(thread.error());
  std::lock_guard lock(supervisor_mutex_);
  supervisor_ = std::move(*thread);
  return {};
}

// The flag is cleared first: if the host ended before that, the supervisor would take it for a
// crash and restart it.
void HtmlHost::stop() {
  shared_->running.store(false);
  // The host ends when its standard input closes, which ends the frame reader.
  shared_->stdin_slot.replace(-1);
  std::thread t;
  {
    std::lock_guard lock(supervisor_mutex_);
    // Moving the thread out under the lock gives it to exactly one of several callers; the join
    // then runs without the lock, and a stop without a running supervisor finds nothing to join.
    t = std::move(supervisor_);
  }
  if (t.joinable()) t.join();
}

std::expected<void, std::string> HtmlHost::send_command(std::string_view text) {
  return html::send_command(*shared_, text);
}

namespace {
// Holds only the shared parts, so it may outlive the source.
class HtmlControl final : public engine::InputControl {
 public:
  explicit HtmlControl(std::shared_ptr<html::HostShared> shared) : shared_(std::move(shared)) {}
  std::expected<void, std::string> command(std::string_view line) override {
    return html::send_command(*shared_, line);
  }

 private:
  std::shared_ptr<html::HostShared> shared_;
};
}  // namespace

// The control stays usable after stop: lines worth remembering are kept for the next start, others
// return an error.
std::shared_ptr<engine::InputControl> HtmlHost::control() const {
  return std::make_shared<HtmlControl>(shared_);
}

}  // namespace qv::sources
