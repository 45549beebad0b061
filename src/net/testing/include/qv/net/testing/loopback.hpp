#pragma once
// Raw loopback TCP clients for tests that act as hostile or careless HTTP peers: clients that
// stall, trickle bytes, hold sockets idle or reset the connection.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::net::testing {

// A free loopback TCP port, found by binding port 0.
std::uint16_t free_port();

// One plain TCP connection to a loopback port. Closed (FIN) when dropped.
class Client {
 public:
  // Connects to 127.0.0.1 (or the address given), from `from` when given (any 127.x.y.z works
  // on loopback, so tests can play several client addresses); an unconnected client when
  // refused.
  explicit Client(std::uint16_t port, const std::string& address = "127.0.0.1",
                  const std::string& from = {});
  ~Client();
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all of the text; false when the connection refuses it.
  bool send(std::string_view text);
  // Closes with a TCP reset instead of a FIN (SO_LINGER of zero).
  void reset();
  // Everything the peer sends until it closes or `limit` passes.
  std::string read_all(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // One whole HTTP answer (its header and Content-Length bytes of body), or what came before
  // the peer closed or `limit` passed.
  std::string read_reply(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // True once the peer has closed or reset its side (nothing is read from the stream).
  bool closed_by_peer();

 private:
  std::string read(std::chrono::milliseconds limit, bool one_reply);
  int fd_ = -1;
};

struct Reply {
  int status = 0;                              // 0: no readable answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Splits an HTTP/1.1 answer read to its end.
Reply parse_reply(std::string_view text);

// Sends one request on a fresh connection and reads the answer to the end.
Reply exchange(std::uint16_t port, std::string_view request,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace qv::net::testing
