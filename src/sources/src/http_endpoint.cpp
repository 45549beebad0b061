// Boost.Beast stays in this file.
#include "http_endpoint.hpp"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "qv/platform/thread.hpp"

namespace qv::sources {
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts connections one by one on a background thread, turns each complete request into an
// HttpRequest, writes back what the handler returns and closes the connection. start sets up the
// handler and the listening socket before it launches the thread, which loops in run and hands
// accepted sockets to serve_one. The two threads meet in the atomic stopping flag and the
// acceptor: the destructor sets the flag, wakes the accept and joins.
struct HttpEndpoint::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::thread thread;
  Handler handler;

  void serve_one(tcp::socket& socket) {
    // A stuck client must not hold the endpoint: reads and writes give up after 10 s.
    timeval tv{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // A body over 1 << 20 = 1,048,576 bytes makes put fail, and the connection then closes without
    // a response.
    parser.body_limit(1 << 20);
    beast::error_code ec;
    // The 10 s hold for the whole request too, or a client trickling bytes keeps the socket.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!parser.is_done()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      timeval rest{static_cast<time_t>(left.count() / 1'000'000),
                   static_cast<suseconds_t>(left.count() % 1'000'000)};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &rest, sizeof rest);
      // Beast's own reads wait for a whole header; these bytes go to the parser as they come.
      const auto n = socket.read_some(buffer.prepare(4096), ec);
      if (ec) return;
      buffer.commit(n);
      // One put may take just the header, so it repeats until the bytes or the request run out.
      // need_more means a piece is cut short: its bytes stay buffered for the next read, and the
      // error is cleared so the request goes on.
      while (buffer.size() > 0 && !parser.is_done()) {
        const auto used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) {
          ec = {};
          break;
        }
        if (ec) return;
      }
    }
    const auto& req = parser.get();
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.authorization = std::string(req[http::field::authorization]);
    r.content_type = std::string(req[http::field::content_type]);
    r.body = req.body();
    HttpResponse out;
    // An exception leaving the thread's function would end the whole process, so it becomes a 500.
    try {
      out = handler(r);
    } catch (...) {
      out = {500, "text/plain", "internal error", {}};
    }
    http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
    if (!out.content_type.empty()) res.set(http::field::content_type, out.content_type);
    // set replaces a field of the same name: a later duplicate wins and may override the content
    // type above, but not the origin set below.
    for (const auto& [k, v] : out.headers) res.set(k, v);
    res.set(http::field::access_control_allow_origin, "*");
    res.keep_alive(false);
    res.body() = out.body;
    res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  void run(const std::string& name) {
    platform::name_this_thread(name);
    while (!stopping.load()) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // Tested before ec, since the shutdown that wakes accept can surface as an error.
      if (stopping.load()) break;
      if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      serve_one(socket);
    }
  }
};

HttpEndpoint::HttpEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<HttpEndpoint>, std::string> HttpEndpoint::start(
    const std::string& address, std::uint16_t port, std::string thread_name, Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  beast::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected(ec.message());
  const tcp::endpoint ep(ip, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  auto* raw = impl.get();
  // The Impl stays at one heap address while its unique_ptr moves on, so the raw pointer holds
  // until the destructor has joined.
  raw->thread = std::thread([raw, name = std::move(thread_name)] { raw->run(name); });
  return std::unique_ptr<HttpEndpoint>(new HttpEndpoint(std::move(impl)));
}

// The acceptor is closed after the join because run still uses it. A request in progress is
// finished first, handler included, so a handler must not destroy its own endpoint.
HttpEndpoint::~HttpEndpoint() {
  impl_->stopping.store(true);
  // Wakes the blocking accept.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (impl_->thread.joinable()) impl_->thread.join();
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

// Read from the socket, so after a start with port 0 it gives the port the system chose.
std::uint16_t HttpEndpoint::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace qv::sources
