#include "qv/platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"
#include "qv/test_support/threads.hpp"
#include "support/platform_support.hpp"

namespace p = qv::platform;
using qv::test::ScopedEnv;
using qv::test::TempDir;

namespace {

// This test program doubles as the helper parent of the tests below: started again with
// QV_PLATFORM_TEST_ROLE set, it plays that role before any test runs.
[[maybe_unused]] const bool role_played = [] {
  const char* role = std::getenv("QV_PLATFORM_TEST_ROLE");
  if (!role) return false;
  std::string r = role;
  if (r == "tied-parent") {
    // Starts a tied child, says its id, and waits to be killed.
    auto child = p::win::start_tied({.program = "sleep", .args = {"60"}});
    if (!child) std::_Exit(3);
    std::printf("%d\n", child->pid());
    std::fflush(stdout);
    while (true) ::pause();
  }
  if (r == "restarter") {
    // Replaces itself with a new process the way a restart does, while holding a tied child.
    auto tied = p::win::start_tied({.program = "sleep", .args = {"60"}});
    auto err =
        p::spawn({.program = "sh", .args = {"-c", "echo $$ > \"$QV_PID_FILE\"; exec sleep 60"}});
    std::fprintf(stderr, "spawn failed: %s\n", err.error().c_str());
    std::_Exit(4);
  }
  std::_Exit(5);
}();

p::Command self_as(const std::string& role,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  p::Command cmd;
  cmd.program = "/proc/self/exe";
  env.emplace_back("QV_PLATFORM_TEST_ROLE", role);
  cmd.env = std::move(env);
  cmd.in = p::Command::Stdio::Null;
  cmd.out = p::Command::Stdio::Pipe;
  return cmd;
}

// Orphans of our helpers come to us, so we can reap them and see how they ended.
void become_subreaper() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// Waits for a process that is (or will become) our child to end; its wait status, or none.
std::optional<int> reap(pid_t pid, double seconds) {
  std::optional<int> status;
  qv::test::eventually(
      [&] {
        int st;
        if (::waitpid(pid, &st, WNOHANG) == pid) status = st;
        return status.has_value();
      },
      seconds);
  return status;
}

TEST(TiedChild, DiesWithItsParentsSigkill) {
  become_subreaper();
  // Started from self_as with a path, so resolve that to the real executable first.
  auto cmd = self_as("tied-parent");
  cmd.program = std::filesystem::read_symlink("/proc/self/exe");
  auto parent = p::start_child(cmd, false);
  ASSERT_TRUE(parent) << parent.error();
  auto line = qv::test::read_line(parent->stdout_fd(), 20.0);
  ASSERT_TRUE(line) << "the helper parent never named its child";
  pid_t child = std::stoi(*line);
  ASSERT_TRUE(p::process_alive(static_cast<std::uint32_t>(child)));

  auto t0 = std::chrono::steady_clock::now();
  parent->kill(SIGKILL);
  parent->wait();
  auto status = reap(child, 10.0);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0);
  std::cout << "[ measured ] tied child gone " << ms.count() << " ms after its parent's SIGKILL\n";
  ASSERT_TRUE(status) << "the tied child outlived its parent";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_FALSE(p::process_alive(static_cast<std::uint32_t>(child)));
}

TEST(Restart, NewProcessIsUntiedAndTheOldOneExitsCleanly) {
  become_subreaper();
  TempDir dir;
  auto cmd = self_as("restarter", {{"QV_PID_FILE", (dir / "pid").string()}});
  cmd.program = std::filesystem::read_symlink("/proc/self/exe");
  auto old = p::start_child(cmd, false);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(old->wait(), 0);  // ended through the ordinary exit with code 0
  ASSERT_TRUE(
      qv::test::eventually([&] { return !qv::test::read_file(dir / "pid").empty(); }, 10.0));
  pid_t fresh = std::stoi(qv::test::read_file(dir / "pid"));
  // The old process is gone; a tied child of it would die now, the replacement must not.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int st;
  EXPECT_EQ(::waitpid(fresh, &st, WNOHANG), 0) << "the replacement died with the old process";
  EXPECT_TRUE(p::process_alive(static_cast<std::uint32_t>(fresh)));
  ::kill(fresh, SIGKILL);
  reap(fresh, 10.0);
  // Reap the old process's tied sleeper too (it died with it).
  while (::waitpid(-1, &st, WNOHANG) > 0) {
  }
}

// A socket bound to a free port of the loopback address; its port.
std::pair<int, std::uint16_t> bound_socket(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return {-1, 0};
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  return {fd, ntohs(at.sin_port)};
}

bool binds(int type, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return ok;
}

TEST(Restart, TheOldProcessLetsGoOfItsPortsWhileItsThreadsStillHoldThem) {
  auto [listener, tcp_port] = bound_socket(SOCK_STREAM);
  auto [udp, udp_port] = bound_socket(SOCK_DGRAM);
  ASSERT_GE(listener, 0);
  ASSERT_GE(udp, 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  int local[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, local), 0);
  ASSERT_FALSE(binds(SOCK_STREAM, tcp_port));
  ASSERT_FALSE(binds(SOCK_DGRAM, udp_port));
  // A thread blocked on each, as the control API's and a receiver's would be.
  std::atomic<int> accepted{0}, received{0};
  std::thread accepting(
      [&, fd = listener] { accepted = ::accept(fd, nullptr, nullptr) < 0 ? -1 : 1; });
  std::thread receiving([&, fd = udp] {
    char byte;
    received = ::recv(fd, &byte, 1, 0) <= 0 ? -1 : 1;
  });
  // In their calls by now, most likely; either way each call ends with an error.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(p::release_network_sockets(), 2u);
  accepting.join();
  receiving.join();
  EXPECT_EQ(accepted.load(), -1);
  EXPECT_EQ(received.load(), -1);
  EXPECT_TRUE(binds(SOCK_STREAM, tcp_port)) << "the port is free for the replacement";
  EXPECT_TRUE(binds(SOCK_DGRAM, udp_port));
  // The numbers stay taken, reading as ended; other sockets are left alone.
  char byte;
  EXPECT_EQ(::read(listener, &byte, 1), 0);
  EXPECT_EQ(::write(local[0], "x", 1), 1);
  EXPECT_EQ(::read(local[1], &byte, 1), 1);
  for (int fd : {listener, udp, local[0], local[1]}) ::close(fd);
}

TEST(StartChild, PipesEnvironmentFolderAndExitCodes) {
  TempDir dir;
  p::Command cmd{
      .program = "sh",
      .args = {"-c", "read line; echo \"$line/$QV_HTML_URL/$(pwd)\"; echo oops >&2; exit 3"},
      .env = {{"QV_HTML_URL", "file:///a b"}},
      .working_dir = dir.path(),
      .in = p::Command::Stdio::Pipe,
      .out = p::Command::Stdio::Pipe,
      .err = p::Command::Stdio::Pipe};
  auto child = p::win::start_tied(cmd);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(::write(child->stdin_fd(), "hello\n", 6), 6);
  child->close_stdin();
  EXPECT_EQ(qv::test::read_line(child->stdout_fd(), 10.0),
            "hello/file:///a b/" + std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(qv::test::read_line(child->stderr_fd(), 10.0), "oops");
  EXPECT_EQ(child->wait(), 3);

  auto killed = p::win::start_tied({.program = "sleep", .args = {"60"}});
  ASSERT_TRUE(killed);
  killed->kill(SIGTERM);
  EXPECT_EQ(killed->wait(), 128 + SIGTERM);
}

TEST(StartChild, StartErrorsAreTheSystemsText) {
  auto missing = p::win::start_tied({.program = "qv-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  TempDir dir;
  auto bad_dir = p::win::start_tied({.program = "true", .working_dir = dir / "gone"});
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error(), "No such file or directory");
}

TEST(StartChild, ChildrenGetOnlyTheirStandardStreamsAndDefaultSignals) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GT(leaked, 2);
  auto old = std::signal(SIGPIPE, SIG_IGN);
  auto child = p::win::start_tied(
      {.program = "sh",
       .args = {"-c", "test -e /proc/self/fd/" + std::to_string(leaked) +
                          " && exit 1; grep -q '^SigIgn:[[:space:]]*0*$' /proc/self/status"}});
  std::signal(SIGPIPE, old);
  ::close(leaked);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0) << "a descriptor or an ignored signal leaked into the child";
}

TEST(ToolVersion, AcceptsOnlyPython3Banners) {
  TempDir dir;
  struct Case {
    const char* script;
    std::optional<std::string> answer;
  } cases[] = {
      {"echo '  Python 3.11.2  '", "Python 3.11.2"},
      {"echo 'Python 3.12.1' >&2", "Python 3.12.1"},  // stderr when stdout is empty
      {"echo 'Python 2.7.18' >&2", std::nullopt},
      {"echo 'Python 2.7.18'", std::nullopt},
      {"echo 'Python 3.11.2'; exit 1", std::nullopt},
      {"printf 'Python 3'", "Python 3"},  // exactly 8 bytes
      {"printf 'Python '", std::nullopt},
      {"echo 'not python'; echo 'Python 3.9' >&2", std::nullopt},  // stdout wins
      {"printf 'Python 3.\\377\\n'", "Python 3.\xEF\xBF\xBD"},     // invalid bytes replaced
  };
  int n = 0;
  for (auto& c : cases) {
    auto path = dir / ("tool" + std::to_string(n++));
    qv::test::write_file(path, std::string("#!/bin/sh\n") + c.script + "\n", true);
    EXPECT_EQ(p::tool_version(path.string()), c.answer) << c.script;
  }
  EXPECT_EQ(p::tool_version((dir / "absent").string()), std::nullopt);

  // A program that never answers is given up on, not waited for.
  auto hangs = dir / "hangs";
  qv::test::write_file(hangs, "#!/bin/sh\nexec sleep 60\n", true);
  EXPECT_EQ(p::tool_version(hangs.string(), std::chrono::milliseconds(200)), std::nullopt);
}

TEST(RunTool, BothStreamsAndTheStatusOrNothingPastTheLimit) {
  TempDir dir;
  auto tool = dir / "tool";
  qv::test::write_file(tool, "#!/bin/sh\necho out \"$1\"; echo err >&2; exit 3\n", true);
  p::Command cmd;
  cmd.program = tool.string();
  cmd.args = {"a b"};
  auto run = p::run_tool(cmd, std::chrono::seconds(20));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "out a b\n");
  EXPECT_EQ(run->err, "err\n");
  EXPECT_EQ(run->status, 3);
  // Streams closed early do not let a tool that keeps running past the limit through.
  auto quiet = dir / "quiet";
  qv::test::write_file(quiet, "#!/bin/sh\nexec >&- 2>&-\nsleep 60\n", true);
  cmd.program = quiet.string();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p::run_tool(cmd, std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(Python, ProbeOrderAndOverride) {
  TempDir dir;
  auto fake = [&](const char* name, const char* banner) {
    qv::test::write_file(dir / name, std::string("#!/bin/sh\necho '") + banner + "'\n", true);
  };
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  {
    ScopedEnv py("QV_PYTHON", "/opt/py/bin/python3.12");
    EXPECT_EQ(p::detail::probe_python(), "/opt/py/bin/python3.12");  // taken without a check
  }
  ScopedEnv py("QV_PYTHON", "");  // empty: probed as if unset
  ScopedEnv only_ours("PATH", dir.path().string());
  EXPECT_EQ(p::detail::probe_python(), std::nullopt);
  fake("python", "Python 3.10.1");
  EXPECT_EQ(p::detail::probe_python(), "python");
  fake("python3", "Python 2.7.18");
  EXPECT_EQ(p::detail::probe_python(), "python");
  fake("python3", "Python 3.11.2");
  EXPECT_EQ(p::detail::probe_python(), "python3");
}

TEST(ProcessQueries, AliveAndWhatRuns) {
  EXPECT_TRUE(p::process_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(p::process_alive(0));            // would address our process group
  EXPECT_FALSE(p::process_alive(0xFFFFFFFFu));  // would address every process
  auto self_name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_FALSE(p::process_is(static_cast<std::uint32_t>(::getpid()), self_name));

  auto child = p::win::start_tied({.program = "sleep", .args = {"60"}});
  ASSERT_TRUE(child);
  auto pid = static_cast<std::uint32_t>(child->pid());
  ASSERT_TRUE(qv::test::eventually([&] { return p::process_is(pid, "sleep"); }, 10.0));
  EXPECT_TRUE(p::process_is(pid, "SLEEP"));
  EXPECT_FALSE(p::process_is(pid, "slee"));
  EXPECT_FALSE(p::process_is(pid, "sleep "));
  EXPECT_EQ(p::running_processes({"sleep", "SLEEP", "qv-not-running"}),
            std::vector<std::string>{"sleep"});

  child->kill();
  // Killed but not yet reaped: a zombie no longer runs.
  ASSERT_TRUE(qv::test::eventually([&] { return !p::process_alive(pid); }, 10.0));
  child->wait();
  EXPECT_FALSE(p::process_alive(pid));
  EXPECT_FALSE(p::process_is(pid, "sleep"));
}

TEST(ThreadPriority, LevelsAndRefusals) {
  std::thread([] {
    auto nice_now = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
    p::lower_thread_priority(9);
    EXPECT_EQ(nice_now(), 5);
    p::lower_thread_priority(10);
    EXPECT_EQ(nice_now(), 10);
  }).join();
  std::thread([] {
    qv::log::Capture capture;
    p::raise_thread_priority();
    int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (now == -10) {
      EXPECT_FALSE(capture.contains("couldn't raise"));
    } else {
      EXPECT_TRUE(capture.contains("couldn't raise the thread's priority"));
    }
  }).join();
}

TEST(ThreadPriority, ALibrarysThreadsTakeTheirCallersPriority) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::atomic<int> helper_tid{0};
  auto helper = p::start_thread("qv-prio-helper", [&] {
    helper_tid = static_cast<int>(::gettid());
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  });
  ASSERT_TRUE(helper) << helper.error();
  while (helper_tid == 0) std::this_thread::yield();
  const auto nice_of = [](int tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); };
  const int before = nice_of(helper_tid);
  std::thread([&] {
    p::lower_thread_priority(10);
    EXPECT_EQ(p::share_thread_priority("qv-prio-h"), 1u);
    EXPECT_EQ(p::share_thread_priority("qv-none-such"), 0u);
  }).join();
  EXPECT_EQ(nice_of(helper_tid), 10) << "was " << before;
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  helper->join();
}

// A child started while the parent holds much memory leaves that memory as it was: no page of
// the parent's becomes copy-on-write, so the parent's next writes take no faults (a fork would
// cost one a page: a render loop writing its pictures after an input's helper started would miss
// its ticks).
TEST(StartChild, TheParentsMemoryTakesNoFaultsAfterAStart) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  void* mem = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  ::madvise(mem, kBytes, MADV_NOHUGEPAGE);
  auto* bytes = static_cast<unsigned char*>(mem);
  std::memset(bytes, 1, kBytes);
  const auto faults = [] {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
  };
  auto child = p::win::start_tied({.program = "true"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait(), 0);
  const auto before = faults();
  std::memset(bytes, 2, kBytes);
  const auto taken = faults() - before;
  ::munmap(mem, kBytes);
  // 64 MiB is 16,384 pages; a fork would fault on each.
  EXPECT_LT(taken, 500) << "faults after the start";
}

TEST(ExitNow, FlushesOutputButRunsNoExitHandlers) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    std::atexit([] { std::printf("exit handler ran"); });
    std::printf("buffered line");
    p::exit_now(7);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int st;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7);
  EXPECT_EQ(text, "buffered line");
}

TEST(HasConsole, FollowsStandardError) {
  EXPECT_TRUE(p::has_console());
  auto answer = qv::test::in_child([] {
    ::close(STDERR_FILENO);
    return std::string(p::has_console() ? "yes" : "no");
  });
  EXPECT_EQ(answer, "no");
}

// At the thread limit the forking thread cannot be made: the start fails with the system's text
// instead of ending the program.
[[noreturn]] void start_child_at_the_thread_limit() {
  if (!qv::test_support::refuse_new_threads()) std::_Exit(2);
  auto child = p::start_child({.program = "true"}, true);
  if (child) std::_Exit(3);
  if (child.error() != std::system_error(EAGAIN, std::generic_category()).what()) std::_Exit(4);
  std::_Exit(0);
}

TEST(StartChildDeathTest, AtTheThreadLimitFailsWithTheSystemsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_child_at_the_thread_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
