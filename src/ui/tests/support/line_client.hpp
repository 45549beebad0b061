#pragma once
// A TCP control client on loopback for tests of the running switcher: a line out, a line back;
// and what curl gets from its HTTP port.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace qv::ui::testing {

// A port nothing listens on at the moment of asking (TCP and UDP, any address), below the range
// the kernel hands out for port 0: neither the program's own listeners on port 0 nor anyone's
// outgoing connections can take it between the asking and the program's bind.
// Whether a socket of `type` could bind the port on every address now; with `reuse`, as a
// listener that takes its address again past the connections it closed does.
inline bool port_bindable(int type, std::uint16_t port, bool reuse = false) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline std::uint16_t free_port() {
  static std::atomic<std::uint32_t> turn{static_cast<std::uint32_t>(::getpid()) * 40503u};
  for (int tries = 0; tries < 4000; ++tries) {
    const auto port =
        static_cast<std::uint16_t>(20000 + (turn.fetch_add(1) * 2654435761u >> 12) % 12000);
    if (port_bindable(SOCK_STREAM, port) && port_bindable(SOCK_DGRAM, port)) return port;
  }
  return 0;
}

class LineClient {
 public:
  // The program binds its control port on a thread of its own, after or before its window
  // says it runs: a refused connection is tried again, as a client should, for up to 60 s.
  explicit LineClient(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (connected_ || errno != ECONNREFUSED || std::chrono::steady_clock::now() > end) break;
      ::close(fd_);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;
  ~LineClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Sends the line without waiting for its answer.
  bool send(const std::string& line) {
    const auto out = line + "\n";
    return ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
  }
  // The answer line without its line feed; "" when none came (a generous net only). A change
  // refused because the production is still opening is asked again, as a client should.
  std::string ask(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!send(line)) return "";
      auto answer = read_line(limit);
      if (answer != "ERROR the production is still opening: try again" ||
          std::chrono::steady_clock::now() > end)
        return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string read_line(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (buffer_.find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return "";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[65536];
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buffer_.append(chunk, std::size_t(n));
    }
    const auto at = buffer_.find('\n');
    auto answer = buffer_.substr(0, at);
    buffer_.erase(0, at + 1);
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// What a shell line printed on its standard output.
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// What curl gets from the switcher's HTTP port; "" when it answers nothing.
inline std::string curl(std::uint16_t port, const std::string& path, const std::string& body = {}) {
  auto command = fmt::format("curl -s --max-time 20 http://127.0.0.1:{}{}", port, path);
  if (!body.empty()) command += fmt::format(" --data-binary '{}'", body);
  return output_of(command);
}

}  // namespace qv::ui::testing
