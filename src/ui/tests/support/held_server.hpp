#pragma once
// A loopback HTTP server that takes one connection and never answers: a fetch it holds waits
// until its own limit. It writes `held` in its folder once it has the connection and `closed`
// once the client closed it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qv/test_support/files.hpp"

namespace qv::ui::testing {

class HeldServer {
 public:
  explicit HeldServer(const std::filesystem::path& dir) : dir_(dir) {
    std::ofstream(dir / "hold.py") << R"(
import socket, sys, os, time
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
open(os.path.join(sys.argv[1], 'port.tmp'), 'w').write(str(s.getsockname()[1]))
os.rename(os.path.join(sys.argv[1], 'port.tmp'), os.path.join(sys.argv[1], 'port'))
c, _ = s.accept()
open(os.path.join(sys.argv[1], 'held'), 'w').write('1')
while c.recv(65536):
    pass
open(os.path.join(sys.argv[1], 'closed'), 'w').write('1')
time.sleep(120)
)";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("python3", "python3", (dir / "hold.py").c_str(), dir.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 3000 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      port_ = std::atoi(test_support::read_file(dir / "port").c_str());
    }
  }
  ~HeldServer() { stop(); }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  // 0 when python3 did not start.
  int port() const { return port_; }
  bool held() const { return std::filesystem::exists(dir_ / "held"); }
  bool closed() const { return std::filesystem::exists(dir_ / "closed"); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qv::ui::testing
