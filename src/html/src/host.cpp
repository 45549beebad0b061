#include "qv/html/host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "qv/common/text.hpp"
#include "qv/html/browser.hpp"
#include "qv/html/cache.hpp"
#include "qv/html/commands.hpp"
#include "qv/html/frame_writer.hpp"
#include "qv/html/host_env.hpp"
#include "qv/html/ograf.hpp"

namespace qv::html {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kLoadHold = 10s;
// A turn ends when a command comes, the browser says something or a frame falls due; a page
// standing still is otherwise left alone. Held commands are looked at every short turn.
constexpr auto kTurn = 1000ms;
constexpr auto kShortTurn = 2ms;

void run_queued(std::deque<std::string>& queue, WebView& view) {
  while (!queue.empty()) {
    const std::string line = std::move(queue.front());
    queue.pop_front();
    if (const auto script = command_script(line)) view.run_javascript(*script);
  }
}

constexpr const char* kKeeperEnv = "QV_HTML_KEEP_FOLDER";

// A host killed outright runs no code of its own, and its browser, which the kernel ends with
// it, leaves its profile behind: a small process of its own removes the folder once the host
// has gone, however it went. It learns of that by the end of a pipe only the host writes to.
void start_keeper(const fs::path& folder) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::string self = "/proc/self/exe";
  std::string env = std::string(kKeeperEnv) + "=" + folder.string();
  char* argv[] = {self.data(), nullptr};
  char* envp[] = {env.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of the host's streams stays open here, or their readers would wait for us.
    ::dup2(fds[0], STDIN_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::close_range(3, ~0U, 0);
    ::setsid();
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ::close(fds[0]);
  // Kept open, and closed by the kernel when the host ends.
  if (pid < 0) ::close(fds[1]);
}

// Until the page shows, the host and its browser run as batch work: their start, on a machine of
// few cores, would otherwise preempt the render loop. Batch work may go back to normal unasked.
void start_as_batch() {
  const sched_param none{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &none);
}

// Every thread of this process and of the processes below it back to normal scheduling.
void leave_batch() {
  std::map<long, long> parent;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto end = stat.rfind(')');
    if (end == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %ld", &state, &ppid) == 2)
      parent[std::stol(name)] = ppid;
  }
  const long self = ::getpid();
  const sched_param none{};
  for (const auto& [pid, up] : parent) {
    long p = pid;
    while (p != self && p > 1 && parent.contains(p)) p = parent[p];
    if (p != self) continue;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
      const auto tid = std::stol(task.path().filename().string());
      if (::sched_getscheduler(static_cast<pid_t>(tid)) == SCHED_BATCH)
        (void)::sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &none);
    }
  }
}

}  // namespace

std::optional<int> run_keeper() {
  const char* folder = std::getenv(kKeeperEnv);
  if (folder == nullptr || *folder != '/') return std::nullopt;
  for (char byte;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  // The browser's processes end with the host; a few looks cover the slowest of them.
  for (int look = 0; look < 3; ++look) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::this_thread::sleep_for(200ms);
  }
  return 0;
}

CommandChannel::CommandChannel() : ready_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CommandChannel::~CommandChannel() {
  if (ready_ >= 0) ::close(ready_);
}

void CommandChannel::signal() {
  const std::uint64_t one = 1;
  if (ready_ >= 0) (void)!::write(ready_, &one, sizeof one);
}

void CommandChannel::send(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  signal();
}

void CommandChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  signal();
}

CommandChannel::Taken CommandChannel::try_take() {
  // Cleared before looking, so what is sent after the look signals anew.
  std::uint64_t count = 0;
  if (ready_ >= 0) (void)!::read(ready_, &count, sizeof count);
  std::lock_guard lock(mutex_);
  if (!lines_.empty()) {
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  if (closed_) return Closed{};
  return Empty{};
}

void read_lines(int fd, CommandChannel& channel, int stop) {
  std::string pending;
  char buffer[8192];
  bool ok = true;
  while (ok) {
    if (stop >= 0) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents != 0) break;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The last line may end without a line feed.
      if (n == 0 && !pending.empty() && common::valid_utf8(pending)) channel.send(pending);
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', from)) {
      std::string line = pending.substr(from, lf - from);
      from = lf + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!common::valid_utf8(line)) {
        ok = false;
        break;
      }
      channel.send(std::move(line));
    }
    pending.erase(0, from);
  }
  channel.close();
}

namespace {

// Standard input's lines on a thread of their own; dropping it wakes that thread and joins it.
class LineFeed {
 public:
  explicit LineFeed(std::shared_ptr<CommandChannel> channel) {
    try {
      if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
      thread_ = std::thread([channel = std::move(channel), stop = wake_[0]] {
        read_lines(STDIN_FILENO, *channel, stop);
      });
    } catch (const std::system_error&) {
      write_error_line("failed to spawn thread");
      std::_Exit(1);
    }
  }
  ~LineFeed() {
    const char wake = 1;
    (void)!::write(wake_[1], &wake, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  LineFeed(const LineFeed&) = delete;
  LineFeed& operator=(const LineFeed&) = delete;

 private:
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

int run_host() {
  // A parent that stops reading must show as a failed write, not end us by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  start_as_batch();

  std::string url = page_url();
  const ViewSize size = parse_size(env_text("QV_HTML_SIZE"));
  const std::int32_t fps = parse_fps(env_text("QV_HTML_FPS"));
  // Ends before the browser's cache is removed, with every connection joined.
  const auto ograf_server = ograf::Server::start(size.width, size.height, fps);
  if (ograf_server) url = ograf_server->url();

  const auto base = cache_base();
  if (!base) {
    write_error_line("qv-html-host: CEF failed to initialise");
    return 1;
  }
  remove_stale_caches(*base);
  const auto cache = make_cache_folder(*base, static_cast<std::uint32_t>(::getpid()));
  if (!cache) {
    write_error_line("qv-html-host: CEF failed to initialise");
    return 1;
  }
  start_keeper(*cache);
  const auto remove_cache = [&cache] {
    std::error_code ignored;
    fs::remove_all(*cache, ignored);
  };

  ViewOptions options;
  options.width = size.width;
  options.height = size.height;
  options.fps = fps;
  options.data_dir = *cache;
  const auto no_sandbox = sandbox_missing();
  options.sandbox = !no_sandbox;
  if (no_sandbox)
    write_error_line("qv-html-host: warning: " + *no_sandbox + "; starting without it");

  // Frames go out on a private copy of standard output, and standard output itself now leads to
  // standard error: the engine's processes inherit it, and a stray print there would break the
  // frame stream.
  int frames_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (frames_fd >= 0) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
  } else {
    frames_fd = STDOUT_FILENO;
  }
  auto writer = std::make_shared<FrameWriter>(frames_fd);
  bool web_process_gone = false;  // set inside pump, on this thread
  ViewEvents events;
  events.paint = [writer, batch = true](const Paint& paint) mutable {
    writer->write_frame(paint);
    if (std::exchange(batch, false)) leave_batch();
  };
  events.console = [](std::string_view text) { forward_console(text); };
  events.web_process_gone = [&web_process_gone] { web_process_gone = true; };

  auto view = WebView::create(options, std::move(events));
  if (!view) {
    remove_cache();
    write_error_line("qv-html-host: " + view.error());
    write_error_line("qv-html-host: could not create browser");
    return 1;
  }
  view->load(url);

  auto channel = std::make_shared<CommandChannel>();
  LineFeed feed(channel);

  std::deque<std::string> queue;
  const auto loop_start = std::chrono::steady_clock::now();
  for (;;) {
    view->pump();
    if (web_process_gone) {
      write_error_line("qv-html-host: the page's web process ended");
      view->close();
      view = std::unexpected(std::string());
      remove_cache();
      return 1;
    }
    auto taken = channel->try_take();
    if (std::holds_alternative<CommandChannel::Closed>(taken)) break;
    // One line a turn, as before; the next turn then begins at once.
    const bool took = std::holds_alternative<std::string>(taken);
    if (took) queue.push_back(std::move(std::get<std::string>(taken)));
    const bool held =
        view->is_loading() && std::chrono::steady_clock::now() - loop_start <= kLoadHold;
    if (!held) run_queued(queue, *view);
    if (!writer->present()) break;
    if (queue.empty()) {
      view->wait(took ? 0ms : kTurn, channel->ready_fd());
    } else {
      std::this_thread::sleep_for(kShortTurn);
    }
  }

  view->close();
  for (int i = 0; i < 50; ++i) {
    view->pump();
    std::this_thread::sleep_for(5ms);
  }
  view = std::unexpected(std::string());
  remove_cache();
  return 0;
}

}  // namespace qv::html
