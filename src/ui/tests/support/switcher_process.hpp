#pragma once
// Runs the switcher binary as a child of the test, with its own settings and state folders and
// its standard error in a file (or closed), and reads back what it logged and wrote.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/test_support/files.hpp"

// The program's path, from one small file of its own (support/switcher_bin.cpp): a folder's name
// in every test's compile would defeat ccache in another clone.
const char* qv_switcher_bin();
#define QV_SWITCHER_BIN (qv_switcher_bin())

namespace qv::ui::testing {

// How many cores the test may use.
inline int own_core_count() {
  cpu_set_t own;
  return ::sched_getaffinity(0, sizeof(own), &own) == 0 ? CPU_COUNT(&own) : 0;
}

class SwitcherProcess {
 public:
  struct Options {
    std::vector<std::string> args{"--no-api"};
    std::map<std::string, std::string> env;
    bool close_stderr = false;
    std::vector<std::string> wrapper;  // e.g. xvfb-run -a
    std::string program = QV_SWITCHER_BIN;
    // false: no QV_CONFIG_DIR, QV_STATE_DIR or QV_UI_CAPTURE; the program keeps its files where
    // HOME and the XDG variables of `env` say, as an installed one does.
    bool own_folders = true;
    // 0: on every core the test may use; n: on the first n of them, as `taskset -c` starts it
    // (the program's children too).
    int cores = 0;
  };

  SwitcherProcess(const std::filesystem::path& dir, Options options) : dir_(dir) {
    std::filesystem::create_directories(dir / "cfg");
    std::filesystem::create_directories(dir / "state");
    std::filesystem::create_directories(dir / "capture");
    log_ = dir / "stderr.log";
    std::vector<std::string> argv = options.wrapper;
    // Another build's program (to show a fault that this build mends): QV_TEST_SWITCHER_BIN.
    const char* other = std::getenv("QV_TEST_SWITCHER_BIN");
    argv.push_back(other && *other ? std::string(other) : options.program);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::map<std::string, std::string> env{
        {"QT_QPA_PLATFORM", "offscreen"},
        {"QV_AUDIO_SINK", "none"},
        // The update check asks a closed loopback port: nothing leaves the machine.
        {"QV_RELEASES_URL", "http://127.0.0.1:9/releases.json"},
    };
    if (options.own_folders) {
      env["QV_CONFIG_DIR"] = (dir / "cfg").string();
      env["QV_STATE_DIR"] = (dir / "state").string();
      env["QV_UI_CAPTURE"] = (dir / "capture").string();
    }
    for (auto& [k, v] : options.env) env[k] = v;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (options.cores > 0) {
        cpu_set_t own, first;
        CPU_ZERO(&first);
        if (::sched_getaffinity(0, sizeof(own), &own) == 0) {
          for (int c = 0, n = 0; c < CPU_SETSIZE && n < options.cores; ++c)
            if (CPU_ISSET(c, &own)) {
              CPU_SET(c, &first);
              ++n;
            }
          ::sched_setaffinity(0, sizeof(first), &first);
        }
      }
      int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      if (options.close_stderr)
        ::close(2);
      else
        ::dup2(out, 2);
      ::close(out);
      ::setpgid(0, 0);
      for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      ::execvp(cargv[0], cargv.data());
      ::_exit(127);
    }
  }
  ~SwitcherProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // The wrapper's end is not the program's: on a loaded machine the killed program may
      // still hold its ports a second later, where a test starts it again on them.
      if (!wait_for([&] { return group_ended(pid_); }, std::chrono::seconds(30)))
        std::fprintf(stderr,
                     "process group %d still running 30 s after it was killed (pid state "
                     "wait-channel command):%s\n",
                     pid_, group_left(pid_).c_str());
    }
  }

  // Whether no process of the group is left but zombies, which have closed their files.
  static bool group_ended(pid_t group) { return group_left(group).empty(); }

  // The group's processes that are not zombies, each as " pid state wait-channel command": a
  // killed process held in the kernel (D, an fsync on a busy disk) keeps its files and ports.
  static std::string group_left(pid_t group) {
    std::string left;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const auto name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buf[512];
      const auto n = ::read(fd, buf, sizeof buf - 1);
      ::close(fd);
      if (n <= 0) continue;
      const std::string stat(buf, static_cast<std::size_t>(n));
      const auto end = stat.rfind(')');
      if (end == std::string::npos) continue;
      char state = 0;
      long parent = 0, pgrp = 0;
      std::istringstream(stat.substr(end + 1)) >> state >> parent >> pgrp;
      if (pgrp != group || state == 'Z' || state == 'X') continue;
      std::ifstream wchan(entry.path() / "wchan");
      std::string channel;
      wchan >> channel;
      const auto open = stat.find('(');
      left += " " + name + " " + state + " " + (channel.empty() ? "-" : channel) + " " +
              (open == std::string::npos ? "?" : stat.substr(open, end - open + 1));
    }
    return left;
  }

  int pid() const { return pid_; }
  std::string log() const { return read(log_); }
  std::string state_log(const char* name) const { return read(dir_ / "state" / name); }
  std::filesystem::path capture_dir() const { return dir_ / "capture"; }

  // Waits until `pred` holds (polled), at most `limit`.
  template <class F>
  static bool wait_for(F&& pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }
  bool wait_log(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait_for([&] { return log().find(text) != std::string::npos; }, limit);
  }

  // Asks for one window picture through QV_UI_CAPTURE; its path once the program logged it
  // written, which it does only after the whole file is (at most 60 s); none when it failed.
  std::optional<std::filesystem::path> request_picture() {
    auto png = capture_dir() / "ui.png";
    std::filesystem::remove(png);
    if (!request("request", "UI captured file=")) return std::nullopt;
    return png;
  }
  // Asks for the window's widgets alone (ui-widgets.json and ui-controls.json, written after the
  // window handled what came before); true once the program logged them written.
  bool request_widgets() { return request("request-widgets", "UI captured widgets "); }

  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status once the process ended, waiting at most `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(60)) {
    wait_for(
        [&] {
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) == pid_)
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return status_.has_value();
        },
        limit);
    return status_;
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  // Writes the request file `name` and waits for the program's line `done_line` (at most 60 s);
  // false when it failed or logged a failed capture. Only the log written since is read: it
  // grows long, and a test asks after every input.
  bool request(const std::string& name, const std::string& done_line) {
    std::error_code ec;
    auto from = std::filesystem::file_size(log_, ec);
    if (ec) from = 0;
    std::ofstream(capture_dir() / name) << "";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::ifstream in(log_);
      in.seekg(static_cast<std::streamoff>(from));
      const std::string since{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (since.find(done_line) != std::string::npos) return true;
      if (since.find("UI capture: ") != std::string::npos) return false;
    }
    return false;
  }

  std::filesystem::path dir_, log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The frames the program's log says the render loop skipped, summed.
inline std::uint64_t logged_skips(const std::string& log) {
  static const std::regex line("render loop behind; dropping frames frame=\\d+ skipped=(\\d+)");
  std::uint64_t sum = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it)
    sum += std::stoull((*it)[1].str());
  return sum;
}

}  // namespace qv::ui::testing
