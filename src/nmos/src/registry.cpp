// One request to the registry: resolve, connect, write, read up to the first CR LF.
#include "registry.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <memory>

#include "qv/common/text.hpp"

namespace qv::nmos {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Reads a decimal status with an optional leading "+": "+201" gives 201. Empty text, a lone "+", a
// non-digit or a value above 65535 gives nothing, which read_status turns into its "not HTTP"
// error.
std::optional<std::uint16_t> status_word(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so v is at most 65535 before the next multiplication and the 32-bit
    // sum can't wrap, however long the word is.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// The exchange as one chain of asynchronous steps on a private context; the caller's deadline
// ends it by stopping the context, which closes the socket with it.
struct Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(asio::io_context& io, std::string text) : socket(io), text(std::move(text)) {}
  tcp::socket socket;
  std::string text;
  std::vector<tcp::endpoint> endpoints;
  std::size_t next = 0;
  // The error of the latest failed attempt; it becomes the result once no endpoint is left.
  error_code last;
  std::string received;
  std::array<char, 512> chunk{};
  // Empty while the exchange runs; filling it is what ends the loop in registry_request.
  std::optional<std::expected<std::uint16_t, std::string>> result;

  // The first outcome stands and a later call changes nothing. Closing the socket also aborts an
  // operation still waiting on it.
  void finish(std::expected<std::uint16_t, std::string> r) {
    if (result) return;
    result = std::move(r);
    error_code ignore;
    socket.close(ignore);
  }

  // Tries the endpoints one at a time in their listed order. `next` moves on before the attempt,
  // so a failure leads to the following endpoint and the recursion ends with the list. Needs a
  // shared_ptr owner, because shared_from_this is used.
  void connect_next() {
    if (next >= endpoints.size()) return finish(std::unexpected(last.message()));
    const auto ep = endpoints[next++];
    error_code ec;
    // Opening a socket that is still open fails, and the next endpoint may be of the other IP
    // family, so the previous attempt's socket goes first.
    socket.close(ec);
    socket.open(ep.protocol(), ec);
    if (ec) {
      last = ec;
      return connect_next();
    }
    socket.async_connect(ep, [self = shared_from_this()](error_code e) {
      if (e) {
        self->last = e;
        return self->connect_next();
      }
      self->write();
    });
  }

  void write() {
    // Completes when the whole text is sent or an error comes. The buffer only points at `text`,
    // which the captured `self` keeps alive until then.
    asio::async_write(socket, asio::buffer(text),
                      [self = shared_from_this()](error_code e, std::size_t) {
                        if (e) return self->finish(std::unexpected(e.message()));
                        self->read();
                      });
  }

  // Repeats itself until a CR LF has arrived; a peer that closes before that gives "connection
  // closed".
  void read() {
    socket.async_read_some(asio::buffer(chunk),
                           [self = shared_from_this()](error_code e, std::size_t n) {
                             if (e == asio::error::eof || (!e && n == 0))
                               return self->finish(std::unexpected("connection closed"));
                             if (e) return self->finish(std::unexpected(e.message()));
                             self->received.append(self->chunk.data(), n);
                             // Searches all the text so far, not just the new chunk, so a CR LF
                             // split between two reads is still found.
                             if (self->received.find("\r\n") != std::string::npos)
                               return self->finish(read_status(self->received));
                             self->read();
                           });
  }
};

}  // namespace

std::expected<std::uint16_t, std::string> read_status(std::string_view received) {
  // The first two words of all the text, split at runs of Unicode white space.
  std::vector<std::string_view> words;
  // space_at serves both as test and as step: its non-zero result is the number of bytes to skip.
  // "HTTP/1.1 201 Created" yields "HTTP/1.1" and "201", then the loop stops.
  for (std::size_t i = 0; i < received.size() && words.size() < 2;) {
    while (i < received.size() && common::space_at(received, i)) i += common::space_at(received, i);
    std::size_t j = i;
    while (j < received.size() && !common::space_at(received, j)) ++j;
    if (j > i) words.push_back(received.substr(i, j - i));
    i = j;
  }
  if (words.size() == 2)
    if (auto code = status_word(words[1])) return *code;
  // Without a line feed find gives npos, and min turns that into the whole text. The CR is dropped
  // only when a line feed followed the line.
  auto line = received.substr(0, std::min(received.find('\n'), received.size()));
  const bool cut = line.size() < received.size();
  if (cut && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::unexpected("not HTTP: " + common::lossy_utf8(line));
}

std::expected<RegistryRequest, std::string> build_registry_request(std::string_view registry,
                                                                   std::string_view method,
                                                                   std::string_view path,
                                                                   const Json* body) {
  constexpr std::string_view scheme = "http://";
  if (!registry.starts_with(scheme))
    return std::unexpected("only http:// registries (HTTPS later)");
  const auto rest = registry.substr(scheme.size());
  const auto slash = rest.find('/');
  const auto authority = rest.substr(0, slash);
  std::string prefix;
  if (slash != std::string_view::npos) {
    // Slashes at both ends go and a single one is put back, so the prefix joins `path` without
    // doubling; a path of slashes alone leaves no prefix.
    auto p = rest.substr(slash + 1);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (!p.empty()) prefix = std::string(p) + "/";
  }
  RegistryRequest r;
  // A bracketed IPv6 host has colons of its own: only a ":" after the "]" gives a port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // The text starts after "[", so its length is close - 1: in "[::1]:80" close is 4 and three
    // characters remain. Without a "]" the rest is the host and the port is 80.
    r.host = std::string(authority.substr(1, close == std::string_view::npos ? close : close - 1));
    const auto after =
        close == std::string_view::npos ? std::string_view() : authority.substr(close + 1);
    r.port = after.starts_with(':') ? std::string(after.substr(1)) : "80";
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    r.host = std::string(authority.substr(0, colon));
    // Taken as written; registry_request checks it before converting it to a number.
    r.port = std::string(authority.substr(colon + 1));
  } else {
    r.host = std::string(authority);
    r.port = "80";
  }
  // Content-Length below is this string's size in bytes, not characters, and is 0 without a body.
  const std::string payload = body ? dump(*body) : std::string();
  // A request without a body (a heartbeat, a removal) names no content type.
  r.text = fmt::format(
      "{} /{}{} HTTP/1.1\r\nHost: {}\r\n{}"
      "Accept: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      method, prefix, path, authority, body ? "Content-Type: application/json\r\n" : "",
      payload.size(), payload);
  return r;
}

std::expected<std::uint16_t, std::string> registry_request(std::string_view registry,
                                                           std::string_view method,
                                                           std::string_view path, const Json* body,
                                                           std::chrono::milliseconds deadline) {
  auto request = build_registry_request(registry, method, path, body);
  if (!request) return std::unexpected(request.error());
  // Set once, before the lookup, so resolving, every connection attempt, writing and reading share
  // a single deadline.
  const auto until = std::chrono::steady_clock::now() + deadline;

  asio::io_context io;
  auto exchange = std::make_shared<Exchange>(io, std::move(request->text));
  error_code ec;
  const auto literal = asio::ip::make_address(request->host, ec);
  // The order matters: length and digits are tested first, so stoul sees one to five digits and
  // can't throw. "65535" passes, "65536" doesn't.
  bool port_ok = !request->port.empty() && request->port.size() <= 5 &&
                 request->port.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoul(request->port) <= 65535;
  if (!ec && port_ok) {
    exchange->endpoints.emplace_back(literal,
                                     static_cast<std::uint16_t>(std::stoul(request->port)));
    exchange->connect_next();
  } else {
    // Host names go to the system's resolver on asio's own resolver thread; a lookup that
    // outlives the deadline is left to finish there.
    auto resolver = std::make_shared<tcp::resolver>(io);
    // The handler holds the resolver as well as the exchange, since destroying a resolver cancels
    // its lookup.
    resolver->async_resolve(
        request->host, request->port,
        [exchange, resolver](error_code e, const tcp::resolver::results_type& results) {
          if (e) return exchange->finish(std::unexpected(e.message()));
          for (const auto& r : results) exchange->endpoints.push_back(r.endpoint());
          if (exchange->endpoints.empty())
            return exchange->finish(std::unexpected("could not resolve to any address"));
          exchange->connect_next();
        });
  }
  // The exchange advances before the deadline is tested: one that completed wins.
  while (!exchange->result) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    // Runs at most one handler on this thread. Zero with the context stopped means no work is
    // left, so waiting on would be pointless; zero otherwise means the deadline came.
    if (io.run_one_until(until) == 0 && io.stopped()) break;
  }
  if (!exchange->result) {
    // Records the timeout and closes the socket. A stopped context runs nothing until restarted;
    // poll then runs the handlers that are ready without waiting for others, and none can replace
    // this result.
    exchange->finish(std::unexpected("timed out"));
    io.restart();
    io.poll();
  }
  return *exchange->result;
}

}  // namespace qv::nmos
