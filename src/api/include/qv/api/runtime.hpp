#pragma once
// Brings up the control API's thread and its servers. One I/O thread "qv-api" drives the
// sockets and timers; commands and reports run on a blocking pool whose threads are named
// "qv-api" too, so a slow command never holds up the sockets. The handle start gives back
// stops them: its end closes the servers and joins the threads.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv/access/access.hpp"
#include "qv/api/api.hpp"

namespace qv::api {

struct ApiConfig {
  std::optional<access::Access> access;
  std::uint16_t http_port = 7890;  // 0: that server stays off
  std::uint16_t osc_port = 7891;
  std::uint16_t tcp_port = 7892;
  std::string bind = "0.0.0.0";
  // Origins ("http://host:port") of web pages besides the console's own that may send
  // state-changing requests and open WebSocket sessions.
  std::vector<std::string> allowed_origins;
};

namespace rt {
struct Runtime;
}

// A clone of the service handle that also owns the servers and their thread: stop(), or its
// end, closes the servers and joins the thread.
class Serving : public ApiService {
 public:
  Serving(ApiService service, std::shared_ptr<rt::Runtime> runtime, std::thread thread);
  Serving(Serving&&) noexcept = default;
  Serving& operator=(Serving&& other) noexcept;
  ~Serving();
  void stop();

 private:
  std::shared_ptr<rt::Runtime> runtime_;
  std::thread thread_;
};

// Stores the access store (the first one given stays), starts the thread and the servers whose
// ports are not 0, and returns a clone of the handle that owns them. Each server's failure is
// logged ("control API: {}") as soon as that server ends.
std::expected<Serving, std::string> start(ApiService service, ApiConfig config);

// What the TCP session handles itself, before the command language sees a line.
namespace net {
// The key of an AUTH line ("auth", any case, then white space), or none.
std::optional<std::string> auth_key(std::string_view line);
// The first word is an HTTP method in capitals and the line holds " HTTP/".
bool is_http_request(std::string_view line);
// The reply line of a run: none for nothing to do; "ERROR …" on one line.
std::optional<std::string> reply_text(const LineResult& result);
}  // namespace net

}  // namespace qv::api
