#pragma once
// The HTTP/1.1 server every network endpoint of the program is built on: the WHIP endpoint and
// the WHEP server today, the control routes, the web console and NMOS later.
//
// Many connections are served at once: socket work runs on one I/O thread (each connection's
// steps in order there), and route handlers run on a few handler threads of the server, where they
// may block (a WebRTC answer waits for its ICE candidates). Hostile or careless clients are held to
// one set of `Limits`: a short time for the request header, a total time for the whole request,
// size caps, and connection limits per client address and in all.
//
// Boost.Beast stays in the .cpp; handlers see only `Request` and `Response`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::net {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent: "POST"
  std::string target;  // as sent: path and query
  std::string path;    // the target up to its "?"
  std::string query;   // after the "?", without it
  std::string rest;    // for a prefix route: the path after the prefix
  Fields headers;      // as sent, in order
  std::string body;
  std::string remote_address;  // the client's IP address ("127.0.0.1", "::1")

  // The first header of that name (ASCII case ignored); empty when there is none.
  std::string_view header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;  // none when empty
  std::string body;
  Fields headers;
  // Set by a handler that takes the connection over (a WebSocket upgrade): the server writes
  // nothing and hands over the socket's descriptor, with the bytes it had read past the
  // request, instead. The callee owns the descriptor from then on; it runs on the I/O thread
  // and must not block.
  std::function<void(int socket, std::string read_ahead)> take_over;
  // A body shared with other answers (a document many clients read), sent in place of `body`
  // without a copy; kept until it is written.
  std::shared_ptr<const std::string> shared_body;

  // A plain-text answer.
  static Response text(int status, std::string body);
};

// Whether the request carries "Authorization: Bearer <token>". The token is compared in constant
// time; an empty `token` matches nothing, so a server cannot be left open by a missing token.
bool bearer_matches(const Request& request, std::string_view token);

// 401 with "WWW-Authenticate: Bearer" and the text.
Response unauthorized(std::string text);

using Handler = std::function<Response(const Request&)>;
// A route's first try on the I/O thread, for a request that waits for nothing: its answer, or
// none to have the route's handler run on a handler thread as usual. It must not block, and
// answers as the handler would.
using QuickHandler = std::function<std::optional<Response>(const Request&)>;

// Where a route's handler runs: with the others, or on the server's own few threads for slow
// work (password checks), so that a burst of it never holds up the other routes.
enum class Lane { Common, Slow };

// Which handler answers a request. Routes are tried in the order they were added. A GET route
// also answers HEAD where no route of the path takes HEAD itself (the server then sends the
// headers without the body). A route of the method "*" takes every method (HEAD as it came).
class Router {
 public:
  // Requests of this method for exactly this path.
  Router& on(std::string method, std::string path, Handler handler, Lane lane = Lane::Common);
  // Requests of this method for every path that starts with `prefix`; the handler finds the
  // remainder in `Request::rest`.
  Router& on_prefix(std::string method, std::string prefix, Handler handler);
  // The quick try of the last route added.
  Router& quick(QuickHandler handler);

  // The answer of the first route that matches; 405 (with "Allow") when routes match the path
  // but not the method; else 404. A handler that throws gives 500.
  Response dispatch(Request request) const;
  // The lane of the route that would answer this method and path.
  Lane lane(std::string_view method, std::string_view path) const;
  // The quick answer of the route that would answer the request, when it has a quick try and
  // that answers; none when the request goes to `dispatch`. Sets `rest` as dispatch does.
  std::optional<Response> try_quick(Request& request) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    Handler handler;
    Lane lane = Lane::Common;
    QuickHandler quick;
  };
  std::vector<Route> routes_;
};

// The one slow-client rule and the size and connection caps.
struct Limits {
  // From the connection's start (or the end of its previous answer) to the request's whole
  // header; a client that is silent or trickles is dropped then.
  std::chrono::milliseconds header_time{5000};
  // From the same start to the request's last body byte.
  std::chrono::milliseconds request_time{15000};
  // For writing one answer.
  std::chrono::milliseconds write_time{10000};
  std::size_t header_bytes = 8 * 1024;  // 431 above
  std::size_t body_bytes = 1 << 20;     // 413 above
  // Connections open at once, in all and from one address. When a new connection would go
  // past either, the oldest connection still waiting for its request or for its answer to be
  // read (from that address, or from the address holding most) is closed to make room: idle
  // sockets and clients that don't read cannot lock a real client out. Only when every
  // connection is busy with a handler is the new one refused.
  std::size_t connections = 256;
  std::size_t connections_per_address = 32;
};

struct ServerOptions {
  std::string address = "0.0.0.0";  // IPv4 or IPv6 text
  std::uint16_t port = 0;           // 0: a free port, see Server::port()
  // Names the threads: "<name>" for sockets, "<name>-w" for handlers (cut to 15 bytes), or
  // `handler_name` for handlers when it is set.
  std::string name = "http";
  std::string handler_name;
  int handler_threads = 4;
  // Threads of the slow lane, and its requests waiting at most, of one address at most half
  // of them; one more is answered 503.
  int slow_threads = 1;
  std::size_t slow_waiting = 8;
  Limits limits;
  Fields headers;  // added to every answer (e.g. CORS headers)
};

class Server {
 public:
  // Listens and starts serving. Fails with the system's text when the address does not read or
  // cannot be bound. Sets the process's signal dispositions (platform::init_process_signals:
  // SIGPIPE ignored, so a client's reset fails a write instead of ending the program).
  static std::expected<std::unique_ptr<Server>, std::string> start(ServerOptions options,
                                                                   Router router);
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops accepting, closes every connection, waits for the handlers that are running and joins
  // the threads; work posted with `post_after` that has not run is dropped. Any thread except
  // the server's own.
  void stop();
  // Closes the listening socket at once, so that a client connecting from now on is refused,
  // while the open connections and running handlers go on until `stop`. For an owner whose stop
  // takes long and runs elsewhere. Any thread except the server's own.
  void close_listener();

  std::uint16_t port() const;

  // Runs `work` on a handler thread after `delay` (for time limits of what the handlers
  // started). Any thread.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work);

  struct Counters {
    std::uint64_t accepted = 0;      // connections taken in
    std::uint64_t refused = 0;       // closed at once: over a limit with nobody to make room
    std::uint64_t evicted = 0;       // closed to make room for a newer connection
    std::uint64_t timed_out = 0;     // dropped by the slow-client rule
    std::uint64_t rejected = 0;      // answered 400, 413 or 431 before any handler
    std::uint64_t answered = 0;      // answers written in full
    std::uint64_t slow_refused = 0;  // answered 503: the slow lane had enough waiting
    std::uint64_t slow_waiting = 0;  // slow-lane requests waiting or running now
    std::uint64_t open = 0;          // connections open now
  };
  Counters counters() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::net
