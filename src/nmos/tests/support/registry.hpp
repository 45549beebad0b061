#pragma once
// A registry made for the tests: a loopback listener that records every request byte for byte
// and answers each with what the test's rule says (a status, or raw bytes and a close).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::nmos::testing {

class Registry {
 public:
  struct Seen {
    std::string raw;  // the whole request
    std::string method, path, body;
  };
  // What to send back: the raw bytes (sent in pieces at each "|"), then close; nullopt: say
  // nothing and hold the connection until the registry stops.
  using Rule = std::function<std::optional<std::string>(const Seen&)>;

  static std::string status(int code) {
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\n\r\n";
  }

  static std::optional<std::string> healthy(const Seen& s) {
    return status(s.method == "POST" && s.path.ends_with("/resource") ? 201 : 200);
  }

  // On a free port, or on `port` (a registry that comes back where it was).
  // On a free port, or on `port` (a registry that comes back where it was); on ::1 with `v6`.
  explicit Registry(Rule rule = healthy, std::uint16_t port = 0, bool v6 = false)
      : rule_(std::move(rule)) {
    v6_ = v6;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(port);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(port);
      len = sizeof *a;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
      ::close(fd_);
      fd_ = -1;
      stopped_ = true;
      return;  // port() is 0: the machine has no such address
    }
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Registry() { stop(); }

  // Stops listening: later connections are refused.
  void stop() {
    if (stopped_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    {
      std::lock_guard lock(mutex_);
      for (int c : held_) ::shutdown(c, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    for (int c : held_) ::close(c);
    held_.clear();
  }

  std::uint16_t port() const { return port_; }
  std::string url() const {
    return (v6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  void set_rule(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string in;
      char buf[4096];
      std::size_t need = std::string::npos;
      while (in.size() < need) {
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        const auto end = in.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          std::size_t length = 0;
          const auto cl = in.find("Content-Length: ");
          if (cl != std::string::npos && cl < end) length = std::stoul(in.substr(cl + 16));
          need = end + 4 + length;
        }
      }
      Seen s;
      s.raw = in;
      const auto sp = in.find(' ');
      s.method = in.substr(0, sp);
      s.path = in.substr(sp + 1, in.find(' ', sp + 1) - sp - 1);
      const auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) s.body = in.substr(end + 4);
      Rule rule;
      {
        std::lock_guard lock(mutex_);
        rule = rule_;
      }
      const auto answer = rule(s);
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(s);
        if (!answer) held_.push_back(c);
      }
      changed_.notify_all();
      if (!answer) continue;
      std::size_t i = 0;
      for (;;) {
        const auto j = std::min(answer->find('|', i), answer->size());
        ::send(c, answer->data() + i, j - i, MSG_NOSIGNAL);
        if (j >= answer->size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        i = j + 1;
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool v6_ = false;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Rule rule_;
  std::vector<Seen> seen_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace qv::nmos::testing
