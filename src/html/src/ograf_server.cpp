// The OGraf server: one loopback listener, one thread per connection, one request each. Held to
// the bounds of the program's other servers: so many connections at once, a time for the whole
// request head, a size for its line and for all of it, a time for writing the answer.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "qv/common/text.hpp"
#include "qv/html/frame_writer.hpp"
#include "qv/html/host_env.hpp"
#include "qv/html/ograf.hpp"

namespace qv::html::ograf {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Connections served at once; one more is closed unanswered until one ends.
constexpr int max_connections = 64;
// The request line and headers: within head_time of the connection's start, head_bytes in all.
constexpr auto head_time = std::chrono::seconds(5);
constexpr std::size_t head_bytes = 16 * 1024;
// For writing the answer.
constexpr int write_seconds = 10;

bool inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

std::string answer(std::string_view status, std::string_view type, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{}",
      status, type, body.size(), body);
}

[[noreturn]] void spawn_failed() {
  write_error_line("failed to spawn thread");
  std::_Exit(1);
}

// Reads lines of a connection through one buffer, within the head's time and size.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), deadline_(Clock::now() + head_time) {}

  // The next line with its LF; empty at the end of input; nothing on a read error, past the
  // deadline or past the head's size.
  std::optional<std::string> line() {
    std::string out;
    for (;;) {
      if (pos_ == end_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      const char c = buffer_[pos_++];
      if (++taken_ > head_bytes) return std::nullopt;
      out += c;
      if (c == '\n') return out;
    }
  }

 private:
  int fd_;
  Clock::time_point deadline_;
  std::size_t taken_ = 0;
  char buffer_[8192];
  std::size_t pos_ = 0, end_ = 0;
};

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The fd stays open: its owner closes it once the thread is joined, so that a stop can wake a
// connection through it without the number going to another file.
void handle_connection(int fd, const fs::path& folder, const std::string& page) {
  // The peer sees the end of the answer at once.
  struct Finish {
    int fd;
    ~Finish() { ::shutdown(fd, SHUT_WR); }
  } finish{fd};
  LineReader reader(fd);
  const auto request = reader.line();
  if (!request || !common::valid_utf8(*request)) return;
  for (;;) {
    const auto header = reader.line();
    // A head too slow or too large gets no answer.
    if (!header) return;
    if (header->size() <= 2) break;
  }
  const timeval write_limit{write_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  send_all(fd, respond(folder, page, *request));
}

}  // namespace

std::optional<fs::path> resolve_path(const fs::path& folder, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  std::string text = common::lossy_utf8(common::percent_decode_lenient(path));
  const auto start = text.find_first_not_of('/');
  text.erase(0, start == std::string::npos ? text.size() : start);
  std::error_code ec;
  const fs::path resolved = fs::canonical(folder / text, ec);
  if (ec || !inside(folder, resolved) || !fs::is_regular_file(resolved, ec)) return std::nullopt;
  return resolved;
}

std::string respond(const fs::path& folder, const std::string& page,
                    std::string_view request_line) {
  const auto word = [&request_line](std::size_t& at) {
    const auto begin = request_line.find_first_not_of(" \t\r\n\v\f", at);
    if (begin == std::string_view::npos) {
      at = request_line.size();
      return std::string_view{};
    }
    auto end = request_line.find_first_of(" \t\r\n\v\f", begin);
    if (end == std::string_view::npos) end = request_line.size();
    at = end;
    return request_line.substr(begin, end - begin);
  };
  std::size_t at = 0;
  const std::string_view method = word(at);
  std::string_view path = word(at);
  if (path.empty()) path = "/";
  if (method != "GET") return answer("405 Method Not Allowed", "text/plain", "");
  if (path.starts_with(kHostPath)) return answer("200 OK", "text/html; charset=utf-8", page);
  const auto file = resolve_path(folder, path);
  if (!file) return answer("404 Not Found", "text/plain", "not found");
  std::ifstream in(*file, std::ios::binary);
  if (!in.is_open()) return answer("500 Internal Server Error", "text/plain", "");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return answer("500 Internal Server Error", "text/plain", "");
  return answer("200 OK", content_type(*file), body);
}

struct Server::State {
  int listener = -1;
  fs::path folder;
  std::string page;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  struct Connection {
    explicit Connection(int f) : fd(f) {}
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mutex;
  std::list<Connection> connections;  // guarded by mutex

  // Joins and closes the connections that have ended. With mutex held.
  void reap() {
    std::erase_if(connections, [](Connection& c) {
      if (!c.done.load()) return false;
      c.thread.join();
      ::close(c.fd);
      return true;
    });
  }

  void accept_loop() {
    auto pause = std::chrono::milliseconds(10);
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (stopping.load()) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        // Out of descriptors or memory: the connection waits; try again shortly, not at once.
        if (errno != EINTR && errno != ECONNABORTED) {
          std::this_thread::sleep_for(pause);
          pause = std::min(pause * 2, std::chrono::milliseconds(500));
        }
        continue;
      }
      pause = std::chrono::milliseconds(10);
      std::lock_guard lock(mutex);
      reap();
      if (connections.size() >= max_connections) {
        ::close(fd);
        continue;
      }
      auto& c = connections.emplace_back(fd);
      try {
        c.thread = std::thread([this, &c] {
          handle_connection(c.fd, folder, page);
          c.done.store(true);
        });
      } catch (const std::system_error&) {
        connections.pop_back();
        ::close(fd);
        spawn_failed();
      }
    }
  }
};

std::unique_ptr<Server> Server::start(std::int32_t width, std::int32_t height, std::int32_t fps) {
  const char* dir = std::getenv("QV_HTML_OGRAF_DIR");
  if (dir == nullptr) return nullptr;
  std::error_code ec;
  const fs::path folder = fs::canonical(dir, ec);
  if (ec) return nullptr;
  const std::string main = env_text("QV_HTML_OGRAF_MAIN").value_or("");
  const auto data = env_text("QV_HTML_OGRAF_DATA");

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return nullptr;
  }
  auto state = std::make_shared<State>();
  state->listener = listener;
  state->folder = folder;
  state->page = host_page(main, data_text(data), width, height, fps);
  try {
    state->acceptor = std::thread([s = state.get()] { s->accept_loop(); });
  } catch (const std::system_error&) {
    spawn_failed();
  }
  return std::unique_ptr<Server>(new Server(
      std::move(state), fmt::format("http://127.0.0.1:{}{}", ntohs(address.sin_port), kHostPath)));
}

Server::Server(std::shared_ptr<State> state, std::string url)
    : state_(std::move(state)), url_(std::move(url)) {}

Server::~Server() {
  auto& s = *state_;
  s.stopping.store(true);
  // Wakes the blocked accept; the loop then sees it is stopping.
  ::shutdown(s.listener, SHUT_RDWR);
  if (s.acceptor.joinable()) s.acceptor.join();
  ::close(s.listener);
  std::lock_guard lock(s.mutex);
  for (auto& c : s.connections) ::shutdown(c.fd, SHUT_RDWR);
  for (auto& c : s.connections) {
    if (c.thread.joinable()) c.thread.join();
    ::close(c.fd);
  }
  s.connections.clear();
}

}  // namespace qv::html::ograf
