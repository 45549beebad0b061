#include "qv/platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

extern char** environ;

namespace qv::platform {
namespace {

std::string os_error(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Keeps a descriptor clear of 0..2, so that moving the child's streams into place cannot
// overwrite one that is still to be moved.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool pipe_pair(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = above_stdio(fds[0]);
  fds[1] = above_stdio(fds[1]);
  return fds[0] >= 0 && fds[1] >= 0;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<unsigned char>(a[i]), lb = static_cast<unsigned char>(b[i]);
    if (la >= 'A' && la <= 'Z') la += 32;
    if (lb >= 'A' && lb <= 'Z') lb += 32;
    if (la != lb) return false;
  }
  return true;
}

// Everything the forked child needs, made before the fork: between fork and exec the child may
// only make async-signal-safe calls.
struct Prepared {
  std::string path;
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
  std::string cwd;
  bool has_cwd = false;
  int stdio[3] = {-1, -1, -1};  // descriptors to become the child's 0, 1, 2; -1 inherits
  bool tied = false;
};

std::expected<std::string, int> resolve(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  int last = ENOENT;
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      last = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(last);
}

[[noreturn]] void child_exec(const Prepared& p, int status_fd, pid_t parent) {
  auto report = [status_fd](int err) {
    [[maybe_unused]] auto n = ::write(status_fd, &err, sizeof err);
    ::_exit(127);
  };
  // Dispositions first, then the mask: until it execs, the child runs on our memory.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (p.tied) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request took hold.
    if (::getppid() != parent) ::_exit(127);
  }
  for (int i = 0; i < 3; ++i) {
    if (p.stdio[i] < 0) continue;
    if (::dup2(p.stdio[i], i) < 0) report(errno);
  }
  if (p.has_cwd && ::chdir(p.cwd.c_str()) != 0) report(errno);
  if (status_fd > 3) ::close_range(3, static_cast<unsigned>(status_fd - 1), 0);
  ::close_range(static_cast<unsigned>(status_fd + 1), ~0U, 0);
  ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
  report(errno);
  ::_exit(127);
}

struct ChildStart {
  const Prepared* prepared;
  int status_fd;
  pid_t parent;
};

int child_main(void* arg) {
  const auto* c = static_cast<const ChildStart*>(arg);
  child_exec(*c->prepared, c->status_fd, c->parent);
}

// The child shares our memory until it execs, as posix_spawn's does: a fork would copy the
// page tables of a process holding gigabytes of pictures and leave every page copy-on-write, so
// the render loop's next writes fault page by page and it misses its ticks.
pid_t clone_exec(const Prepared& p, int status_fd, pid_t parent) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  // No handler of ours may run in the child on memory it shares with us: the child sets every
  // disposition back to the default before it unblocks.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  ChildStart start{&p, status_fd, parent};
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  errno = err;
  return pid;
}

std::expected<pid_t, int> fork_exec(const Prepared& p) {
  int status[2];
  if (!pipe_pair(status)) return std::unexpected(errno);
  pid_t parent = ::getpid();
  pid_t pid = clone_exec(p, status[1], parent);
  int fork_err = errno;
  ::close(status[1]);
  if (pid < 0) {
    ::close(status[0]);
    return std::unexpected(fork_err);
  }
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(child_err);
  }
  return pid;
}

// The one thread that forks every child. It lives as long as the process and is never joined:
// a tied child's parent-death signal fires when the forking thread ends, so this thread must only
// end with the process itself.
class Spawner {
 public:
  // The process's spawner, started on first use (again in a forked child). The system's error
  // text when its thread cannot be started; a later call tries again.
  static std::expected<Spawner*, std::string> get() {
    static std::mutex m;
    static Spawner* current = nullptr;
    std::lock_guard lock(m);
    if (current && current->owner_ == ::getpid()) return current;
    auto* s = new Spawner;
    auto thread = start_thread("qv-spawn", [s] { s->serve(); });
    if (!thread) {
      delete s;
      return std::unexpected(thread.error());
    }
    thread->detach();
    current = s;  // kept for life
    return current;
  }

  std::expected<pid_t, int> run(const Prepared& p) {
    Job job{&p, {}};
    auto result = job.done.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  struct Job {
    const Prepared* prepared;
    std::promise<std::expected<pid_t, int>> done;
  };

  Spawner() : owner_(::getpid()) {}

  [[noreturn]] void serve() {
    while (true) {
      Job* job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      job->done.set_value(fork_exec(*job->prepared));
    }
  }

  pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> jobs_;  // guarded by mutex_
};

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  close_all();
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

void Child::close_all() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

std::optional<int> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int st;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = exit_code(st);
  return status_;
}

int Child::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(-1);
  int st;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? exit_code(st) : -1;
  return *status_;
}

void Child::kill(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::expected<Child, std::string> start_child(const Command& command, bool tied) {
  Prepared p;
  auto path = resolve(command.program);
  if (!path) return std::unexpected(os_error(path.error()));
  p.path = *path;
  p.tied = tied;
  p.argv_text.push_back(command.program);
  p.argv_text.insert(p.argv_text.end(), command.args.begin(), command.args.end());
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto key = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(command.env.begin(), command.env.end(),
                                [&](const auto& kv) { return kv.first == key; });
    if (!replaced) p.env_text.emplace_back(entry);
  }
  for (const auto& [k, v] : command.env) p.env_text.push_back(k + "=" + v);
  for (auto& s : p.argv_text) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  for (auto& s : p.env_text) p.envp.push_back(s.data());
  p.envp.push_back(nullptr);
  if (command.working_dir) {
    p.cwd = command.working_dir->native();
    p.has_cwd = true;
  }

  // Ends kept by us, ends handed to the child; both closed here once the child has its own.
  int ours[3] = {-1, -1, -1};
  int theirs[3] = {-1, -1, -1};
  auto cleanup = [&] {
    for (int i = 0; i < 3; ++i) {
      close_fd(ours[i]);
      close_fd(theirs[i]);
    }
  };
  const Command::Stdio modes[3] = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Command::Stdio::Null) {
      theirs[i] = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (theirs[i] < 0) {
        int err = errno;
        cleanup();
        return std::unexpected(os_error(err));
      }
    } else if (modes[i] == Command::Stdio::Pipe) {
      int fds[2];
      if (!pipe_pair(fds)) {
        int err = errno;
        cleanup();
        return std::unexpected(os_error(err));
      }
      ours[i] = i == 0 ? fds[1] : fds[0];
      theirs[i] = i == 0 ? fds[0] : fds[1];
    }
    p.stdio[i] = theirs[i];
  }

  auto spawner = Spawner::get();
  if (!spawner) {
    cleanup();
    return std::unexpected(spawner.error());
  }
  auto pid = (*spawner)->run(p);
  for (int i = 0; i < 3; ++i) close_fd(theirs[i]);
  if (!pid) {
    cleanup();
    return std::unexpected(os_error(pid.error()));
  }
  Child child;
  child.pid_ = *pid;
  child.in_ = ours[0];
  child.out_ = ours[1];
  child.err_ = ours[2];
  return child;
}

std::optional<ToolRun> run_tool(Command command, std::chrono::milliseconds limit) {
  command.in = Command::Stdio::Null;
  command.out = Command::Stdio::Pipe;
  command.err = Command::Stdio::Pipe;
  auto child = start_child(command, true);
  if (!child) return std::nullopt;

  ToolRun run;
  pollfd fds[2] = {{child->stdout_fd(), POLLIN, 0}, {child->stderr_fd(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      child->kill();
      child->wait();
      return std::nullopt;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Both streams closed: the child is ending; a child that keeps running past the limit is
  // still refused.
  std::optional<int> code;
  while (!(code = child->try_wait())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill();
      child->wait();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.status = *code;
  return run;
}

std::optional<std::string> tool_version(std::string_view program, std::chrono::milliseconds limit) {
  Command cmd;
  cmd.program = std::string(program);
  cmd.args = {"--version"};
  auto run = run_tool(std::move(cmd), limit);
  if (!run || run->status != 0) return std::nullopt;
  const std::string& out = run->out;
  const std::string& err = run->err;

  const std::string& raw = out.empty() ? err : out;
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string text(valid);
  g_free(valid);
  auto first = text.find_first_not_of(" \t\r\n\v\f");
  auto last = text.find_last_not_of(" \t\r\n\v\f");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  if (text.size() < 8 || !text.starts_with("Python 3")) return std::nullopt;
  return text;
}

std::optional<std::string> detail::probe_python() {
  if (const char* v = std::getenv("QV_PYTHON"); v && *v && g_utf8_validate(v, -1, nullptr))
    return std::string(v);
  for (const char* name : {"python3", "python"})
    if (tool_version(name)) return std::string(name);
  return std::nullopt;
}

std::optional<std::string> python() {
  static std::once_flag once;
  static std::optional<std::string> answer;
  std::call_once(once, [] { answer = detail::probe_python(); });
  return answer;
}

std::size_t release_network_sockets() {
  std::vector<int> held;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
      struct stat st {};
      sockaddr_storage at{};
      socklen_t size = sizeof at;
      if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) continue;
      if (at.ss_family == AF_INET || at.ss_family == AF_INET6) held.push_back(fd);
    }
    ::closedir(dir);
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return 0;
  std::size_t released = 0;
  for (const int fd : held) {
    // Wakes a thread blocked on it (which would keep the socket alive), then frees the number
    // only by pointing it elsewhere, so no other thread's new file can take it meanwhile.
    ::shutdown(fd, SHUT_RDWR);
    if (::dup3(null, fd, O_CLOEXEC) == fd) ++released;
  }
  ::close(null);
  return released;
}

std::expected<void, std::string> spawn(const Command& command) {
  // The replacement binds the same ports at once, while this process may take a while to end
  // on a loaded machine: its sockets are let go first.
  release_network_sockets();
  // The replacement must outlive us, so it is started untied.
  auto child = start_child(command, false);
  if (!child) return std::unexpected(child.error());
  // Threads of the old run may still be winding down: static destructors must not run under
  // them, so this process ends without them.
  exit_now(0);
}

bool process_alive(std::uint32_t pid) {
  // 0 and ids past the signed range would address process groups or everything.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return true;
  char state = line[paren + 2];
  return state != 'Z' && state != 'X';
}

std::optional<std::string> other_process_image(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  if (static_cast<pid_t>(pid) == ::getpid()) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string file = exe.filename().native();
  // An executable replaced on disk (an upgrade) still names the running instance.
  constexpr std::string_view deleted = " (deleted)";
  if (file.ends_with(deleted)) file.resize(file.size() - deleted.size());
  return file;
}

bool process_is(std::uint32_t pid, std::string_view name) {
  auto file = other_process_image(pid);
  return file && ascii_iequal(*file, name);
}

std::vector<std::string> running_processes(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  DIR* dir = ::opendir("/proc");
  if (!dir) return found;
  while (dirent* e = ::readdir(dir)) {
    std::string_view id = e->d_name;
    if (id.empty() ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream comm("/proc/" + std::string(id) + "/comm");
    std::string process;
    if (!std::getline(comm, process)) continue;
    for (const auto& n : names) {
      if (ascii_iequal(process, n)) {
        found.push_back(process);
        break;
      }
    }
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

bool has_console() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

namespace {
void set_thread_nice(int value, const char* what) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), value) != 0) {
    qv::log::target("qv_platform::win")
        ->warn("couldn't {} the thread's priority: it runs on as it was nice={} error={}", what,
               value, os_error(errno));
  }
}
constexpr int raised_nice = -10;
}  // namespace

void raise_thread_priority() { set_thread_nice(raised_nice, "raise"); }

bool raise_thread_priority_halfway() {
  constexpr int halfway = raised_nice / 2;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (nice == -1 && errno != 0) return false;
  if (nice <= halfway) return true;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), halfway) == 0;
}

void lower_thread_priority(std::int32_t level) { set_thread_nice(level < 10 ? 5 : 10, "lower"); }

std::size_t share_thread_priority(std::string_view prefix) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (nice == -1 && errno != 0) return 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  std::size_t moved = 0;
  while (const auto* e = ::readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    if (tid <= 0 || *end != '\0') continue;
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || !name.starts_with(prefix)) continue;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) {
      ++moved;
    } else {
      qv::log::target("qv_platform::win")
          ->warn(
              "couldn't give a thread its caller's priority: it runs on as it was thread={} "
              "nice={} error={}",
              name, nice, os_error(errno));
    }
  }
  ::closedir(dir);
  return moved;
}

bool shorten_thread_turns(std::chrono::microseconds turn) {
  // The kernel's struct sched_attr (glibc 2.36 has no wrapper).
  struct {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime, sched_deadline, sched_period;
  } attr{};
  attr.size = sizeof attr;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (nice == -1 && errno != 0) return false;
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = nice;
  attr.sched_runtime = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(turn).count());
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

bool take_bulk_turns() {
  const sched_param none{};
  return ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none) == 0;
}

void exit_now(std::int32_t code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace qv::platform
