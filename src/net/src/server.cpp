// The HTTP server on Boost.Beast. Boost stays in this file.
//
// Threads: one I/O thread runs the acceptor and every connection (on that thread alone, so no
// strand: one cost a request's every hand-off an atomic count and a lock); the
// handler threads run the routes (the slow lane's on threads of their own). A connection moves
// between "waiting" (for its request, or for its client to take its answer: it may be evicted)
// and "busy" (its handler runs).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ascii.hpp"
#include "qv/net/http.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/signals.hpp"
#include "qv/platform/thread.hpp"

namespace qv::net {
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = beast::error_code;
// The I/O thread's own executor type rather than the type-erased default: every operation used
// to copy, move and destroy a polymorphic executor several times.
using Executor = asio::io_context::executor_type;
using Socket = tcp::socket::rebind_executor<Executor>::other;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

namespace {

log::Logger logger() { return log::target("qv_net"); }

std::string address_text(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

}  // namespace

struct Connection;

struct Server::Impl {
  ServerOptions options;
  Router router;

  // Every open connection, oldest first. Declared before the contexts: the connections they
  // own take themselves out of it when they go.
  struct Entry {
    std::string address;
    std::weak_ptr<Connection> connection;
    Clock::time_point since;  // when it began to wait for its current request or answer
    bool waiting = true;
  };
  mutable std::mutex m;
  std::list<Entry> entries;  // guarded by m

  std::atomic<std::uint64_t> accepted{0}, refused{0}, evicted{0}, timed_out{0}, rejected{0},
      answered{0}, slow_refused{0};
  std::atomic<std::size_t> slow_queued{0};
  // The slow lane's waiting requests by address: one address holds at most half the places,
  // so that a flood from it leaves room for everyone else.
  std::mutex slow_mutex;
  std::map<std::string, std::size_t> slow_by_address;  // guarded by slow_mutex

  bool slow_enter(const std::string& address) {
    std::lock_guard lock(slow_mutex);
    const std::size_t share = std::max<std::size_t>(1, options.slow_waiting / 2);
    auto& mine = slow_by_address[address];
    if (slow_queued.load() >= options.slow_waiting || mine >= share) {
      if (mine == 0) slow_by_address.erase(address);
      return false;
    }
    ++mine;
    ++slow_queued;
    return true;
  }
  void slow_leave(const std::string& address) {
    std::lock_guard lock(slow_mutex);
    --slow_queued;
    if (auto it = slow_by_address.find(address); it != slow_by_address.end() && --it->second == 0)
      slow_by_address.erase(it);
  }
  std::atomic<bool> stopping{false};
  std::atomic<bool> listening{true};
  std::uint16_t port = 0;  // set once before serving

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  asio::io_context work;
  asio::io_context slow;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_guard, work_guard,
      slow_guard;
  std::vector<std::thread> io_threads, work_threads, slow_threads;
  std::mutex stop_mutex;  // one stop at a time

  void accept_next();
  void on_accept(error_code ec, Socket socket);

  // An entry's `waiting` and `since` are the I/O thread's alone (its connection's steps and
  // make_room run there); the lock guards the list itself, which a handler thread may shorten.
  void set_waiting(std::list<Entry>::iterator entry, bool waiting,
                   Clock::time_point now = Clock::now()) {
    entry->waiting = waiting;
    if (waiting) entry->since = now;
  }
  // Marks a waiting connection busy; false when it is not waiting (then it is not evicted).
  bool take_waiting(std::list<Entry>::iterator entry) {
    if (!entry->waiting) return false;
    entry->waiting = false;
    return true;
  }
  void forget(std::list<Entry>::iterator entry) {
    std::lock_guard lock(m);
    entries.erase(entry);
  }
  // The connection to close so that one more from `address` fits, when one is needed (caller
  // holds m). Sets `admit` to whether the new connection may come in.
  std::shared_ptr<Connection> make_room(const std::string& address, bool& admit);
};

namespace {

beast::string_view view(std::string_view s) { return {s.data(), s.size()}; }

// An answer's fields, set as beast's are: a field replaces those of its name, its value
// trimmed. Kept here rather than in a beast message, whose fields were an allocation each and a
// tree walk per answer.
class Head {
 public:
  void set(std::string_view name, std::string_view value) {
    std::erase_if(fields_, [&](const auto& f) { return detail::same_ascii_case(f.first, name); });
    fields_.emplace_back(name, trim(value));
  }
  bool has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const auto& f) { return detail::same_ascii_case(f.first, name); });
  }
  void clear() { fields_.clear(); }
  const auto& fields() const { return fields_; }

 private:
  static std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  }
  std::vector<std::pair<std::string_view, std::string_view>> fields_;  // kept between answers
};

}  // namespace

struct Connection : std::enable_shared_from_this<Connection> {
  Server::Impl& impl;
  Socket socket;
  // The slow-client rule's one timer: it moves only when a deadline comes earlier than its
  // expiry (a request's every step used to cancel and start a timer wait). When it fires before
  // the current deadline it waits again for that.
  Timer watch;
  Clock::time_point due = Clock::time_point::max();
  Clock::time_point armed = Clock::time_point::max();
  bool closed = false;
  std::list<Server::Impl::Entry>::iterator entry;
  std::string address;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  Clock::time_point start;
  bool header_read = false;  // of the current request
  Response out;              // the answer, kept while it is written
  bool keep = false;         // whether the connection serves another request after it
  bool head_only = false;    // HEAD: the body stays unsent
  std::string head_text;     // the answer's status line and fields, as sent
  Head head;
  std::string length_text;
  std::array<asio::const_buffer, 2> parts;  // what is left to write

  Connection(Server::Impl& i, Socket s, std::list<Server::Impl::Entry>::iterator e, std::string a)
      : impl(i),
        socket(std::move(s)),
        watch(impl.io.get_executor()),
        entry(e),
        address(std::move(a)) {
    // Answers are first written at once, without a wait on the socket.
    error_code ec;
    socket.non_blocking(true, ec);
  }
  ~Connection() { impl.forget(entry); }

  const Limits& limits() const { return impl.options.limits; }

  void deadline(Clock::time_point at) {
    due = at;
    if (at < armed) arm(at);
  }
  void arm(Clock::time_point at) {
    armed = at;
    watch.expires_at(at);
    watch.async_wait([weak = weak_from_this()](error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;  // moved earlier (the new wait watches), or gone
      self->on_watch();
    });
  }
  void on_watch() {
    armed = Clock::time_point::max();
    if (closed) return;
    if (due == Clock::time_point::max()) return;
    if (Clock::now() >= due) {
      impl.timed_out.fetch_add(1);
      return close();
    }
    arm(due);
  }

  // The slow-client rule, for the current request: its header by start + header_time, all of
  // it by start + request_time.
  void read_header() {
    start = Clock::now();
    impl.set_waiting(entry, true, start);
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(limits().header_bytes));
    parser->body_limit(limits().body_bytes);
    header_read = false;
    deadline(start + limits().header_time);
    parse();
  }

  // Parses what was read; reads more while the parser needs it (as beast's read_some does).
  void parse() {
    while (buffer.size() > 0) {
      error_code ec;
      const auto used = parser->put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return failed(ec);
      if (!header_read && parser->is_header_done()) {
        header_read = true;
        return on_header();
      }
      if (parser->is_done()) return on_request();
      if (used == 0) break;
    }
    read_more();
  }

  void read_more() {
    const auto room = beast::read_size(buffer, 65536);
    if (room == 0) return failed(http::error::buffer_overflow);
    socket.async_read_some(
        buffer.prepare(room),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(error_code ec, std::size_t n) {
    buffer.commit(n);
    if (closed) return;
    if (ec == asio::error::eof) {
      if (!parser->got_some()) return failed(http::error::end_of_stream);
      error_code end;
      parser->put_eof(end);
      if (end) return failed(end);
      return parser->is_done() ? on_request() : failed(http::error::partial_message);
    }
    if (ec) return failed(ec);
    parse();
  }

  void on_header() {
    deadline(start + std::max(limits().header_time, limits().request_time));
    const auto& request = parser->get();
    if (beast::iequals(request[http::field::expect], "100-continue") && !parser->is_done()) {
      // curl waits a second for this before it sends a body of more than 1 KiB.
      static const std::string go_on_10 = "HTTP/1.0 100 Continue\r\n\r\n";
      static const std::string go_on_11 = "HTTP/1.1 100 Continue\r\n\r\n";
      const auto& text = request.version() == 10 ? go_on_10 : go_on_11;
      asio::async_write(socket, asio::buffer(text),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          if (ec || self->closed) return self->failed(ec);
                          self->parse();
                        });
      return;
    }
    if (parser->is_done()) return on_request();
    parse();
  }

  void failed(error_code ec) {
    if (closed) return;
    int status = 0;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      status = 431;
    else if (ec == http::error::body_limit)
      status = 413;
    else if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message &&
             ec != http::error::short_read)
      status = 400;
    if (status == 0) return close();
    impl.rejected.fetch_add(1);
    impl.set_waiting(entry, false);
    Response r = Response::text(
        status, status == 431   ? "request header too large"
                : status == 413 ? "Failed to buffer the request body: length limit exceeded"
                                : "bad request");
    write(std::move(r), 11, false);
  }

  void on_request() {
    deadline(Clock::time_point::max());
    if (!impl.take_waiting(entry)) return close();  // evicted meanwhile
    auto message = parser->release();
    Request r;
    r.method = std::string(message.method_string());
    r.target = std::string(message.target());
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    r.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message)
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = std::move(message.body());
    r.remote_address = address;
    const unsigned version = message.version();
    const bool keep = message.keep_alive();
    const bool head = r.method == "HEAD";
    const bool slow = impl.router.lane(r.method, r.path) == Lane::Slow;
    // What waits for nothing is answered here, without two hand-offs between threads.
    if (!slow)
      if (auto out = impl.router.try_quick(r)) return write(std::move(*out), version, keep, head);
    if (slow && !impl.slow_enter(address)) {
      impl.slow_refused.fetch_add(1);
      return write(Response::text(503, "busy: try again in a moment"), version, keep, head);
    }
    asio::post(slow ? impl.slow : impl.work, [self = shared_from_this(), r = std::move(r), version,
                                              keep, head, slow]() mutable {
      Response out = self->impl.router.dispatch(std::move(r));
      if (slow) self->impl.slow_leave(self->address);
      asio::post(self->impl.io, [self, out = std::move(out), version, keep, head]() mutable {
        if (self->closed) return;
        if (out.take_over) return self->hand_over(std::move(out.take_over));
        self->write(std::move(out), version, keep, head);
      });
    });
  }

  // The socket leaves the server; this connection ends when the last handler lets go of it.
  void hand_over(std::function<void(int, std::string)> take) {
    std::string ahead(static_cast<const char*>(buffer.data().data()), buffer.size());
    buffer.clear();
    error_code ec;
    const int fd = socket.release(ec);
    if (ec) return close();
    closed = true;
    watch.cancel();
    take(fd, std::move(ahead));
  }

  // The fields of the answer in the order beast's message had them: the server's, the
  // handler's, the type, the connection's, the length. A handler's own Connection or
  // Transfer-Encoding goes through beast's rules for them.
  void make_head(unsigned version, int status, std::size_t length) {
    head.clear();
    for (const auto& [k, v] : impl.options.headers) head.set(k, v);
    for (const auto& [k, v] : out.headers) head.set(k, v);
    if (!out.content_type.empty()) head.set("Content-Type", out.content_type);
    const bool stopping = impl.stopping.load();
    length_text = std::to_string(length);
    if (head.has("Connection") || head.has("Transfer-Encoding")) {
      http::response<http::empty_body> m;
      m.version(version);
      for (const auto& [k, v] : head.fields()) m.insert(view(k), view(v));
      m.keep_alive(keep && !stopping);
      m.content_length(length);
      keep = m.keep_alive();
      head_text.clear();
      write_status(version, status);
      for (const auto& field : m)
        append_field({field.name_string().data(), field.name_string().size()},
                     {field.value().data(), field.value().size()});
      head_text.append("\r\n");
      return;
    }
    keep = keep && !stopping;
    if (version == 10 && keep) head.set("Connection", "keep-alive");
    if (version != 10 && !keep) head.set("Connection", "close");
    head.set("Content-Length", length_text);
    head_text.clear();
    write_status(version, status);
    for (const auto& [k, v] : head.fields()) append_field(k, v);
    head_text.append("\r\n");
  }
  void write_status(unsigned version, int status) {
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    head_text.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    head_text.append(std::to_string(status));
    head_text.push_back(' ');
    head_text.append(reason.data(), reason.size());
    head_text.append("\r\n");
  }
  void append_field(std::string_view name, std::string_view value) {
    head_text.append(name);
    head_text.append(": ");
    head_text.append(value);
    head_text.append("\r\n");
  }

  void write(Response answer, unsigned version, bool keep_alive, bool head_request = false) {
    out = std::move(answer);
    keep = keep_alive;
    head_only = head_request;
    // A status no client could read is the handler's fault: 500. So is a body on an answer
    // that may have none.
    const std::size_t length = out.shared_body ? out.shared_body->size() : out.body.size();
    const bool bodiless =
        (out.status >= 100 && out.status < 200) || out.status == 204 || out.status == 304;
    int status = out.status;
    if (status < 100 || status > 599 || (bodiless && !out.shared_body && length > 0)) status = 500;
    make_head(version, status, length);
    const std::string_view body = head_only         ? std::string_view()
                                  : out.shared_body ? std::string_view(*out.shared_body)
                                                    : std::string_view(out.body);
    parts = {asio::buffer(head_text), asio::buffer(body.data(), body.size())};
    // Most answers fit the socket's room: written at once, with no wait and no deadline (and
    // the connection busy all along, as nothing else runs meanwhile).
    error_code ec;
    const auto n = socket.write_some(parts, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return close();
    const std::size_t total = parts[0].size() + parts[1].size();
    if (!ec && n == total) return written(true);
    skip(ec ? 0 : n);
    // A client that doesn't take its answer holds nothing of the server's: it may be evicted.
    const auto now = Clock::now();
    impl.set_waiting(entry, true, now);
    deadline(now + limits().write_time);
    asio::async_write(socket, parts, [self = shared_from_this()](error_code e, std::size_t) {
      if (e || self->closed) return self->close();
      self->written(false);
    });
  }
  // Drops what was written from the front of `parts`.
  void skip(std::size_t n) {
    for (auto& p : parts) {
      const auto k = std::min(n, p.size());
      p += k;
      n -= k;
    }
  }

  // `at_once`: from within the request's own step. A pipelined request waiting in the buffer
  // is then served in a step of its own, so that a long pipeline doesn't deepen the stack.
  void written(bool at_once) {
    impl.answered.fetch_add(1);
    out = {};
    if (!keep || (!at_once && !impl.take_waiting(entry))) return close();
    if (at_once && buffer.size() > 0)
      return asio::post(impl.io, [self = shared_from_this()] {
        if (!self->closed) self->read_header();
      });
    read_header();
  }

  void evict() {
    if (!impl.take_waiting(entry)) return;
    impl.evicted.fetch_add(1);
    close();
  }

  void close() {
    if (closed) return;
    closed = true;
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
    watch.cancel();
  }
};

std::shared_ptr<Connection> Server::Impl::make_room(const std::string& address, bool& admit) {
  const auto& limits = options.limits;
  std::map<std::string_view, std::size_t> per_address;
  for (const auto& e : entries) ++per_address[e.address];
  const std::size_t from_address = per_address.contains(address) ? per_address[address] : 0;
  admit = true;
  if (from_address < limits.connections_per_address && entries.size() < limits.connections)
    return nullptr;
  // The oldest connection still waiting for its request, of one address or of any.
  auto oldest_waiting = [&](std::optional<std::string_view> of) {
    std::shared_ptr<Connection> victim;
    auto oldest = Clock::time_point::max();
    for (const auto& e : entries) {
      if (!e.waiting || (of && e.address != *of) || e.since >= oldest) continue;
      if (auto c = e.connection.lock()) {
        victim = std::move(c);
        oldest = e.since;
      }
    }
    return victim;
  };
  std::shared_ptr<Connection> victim;
  if (from_address >= limits.connections_per_address) {
    victim = oldest_waiting(address);
  } else {
    const auto most =
        std::max_element(per_address.begin(), per_address.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    victim = oldest_waiting(most->first);
    if (!victim) victim = oldest_waiting(std::nullopt);
  }
  admit = victim != nullptr;
  return victim;
}

void Server::Impl::accept_next() {
  acceptor.async_accept(io, [this](error_code ec, Socket s) { on_accept(ec, std::move(s)); });
}

void Server::Impl::on_accept(error_code ec, Socket socket) {
  if (stopping.load() || !listening.load() || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors and the like: try again shortly rather than spin.
    logger()->warn("HTTP accept failed server={} error={}", options.name, ec.message());
    accept_retry.expires_after(std::chrono::milliseconds(100));
    accept_retry.async_wait([this](error_code e) {
      if (!e && listening.load()) accept_next();
    });
    return;
  }
  error_code peer_ec;
  const auto peer = socket.remote_endpoint(peer_ec);
  if (peer_ec) {
    accept_next();
    return;  // already gone
  }
  auto address = address_text(peer);
  std::shared_ptr<Connection> victim, connection;
  bool admit = false;
  {
    std::lock_guard lock(m);
    victim = make_room(address, admit);
    if (admit) {
      entries.push_back({address, {}, Clock::now(), true});
      connection = std::make_shared<Connection>(*this, std::move(socket), std::prev(entries.end()),
                                                std::move(address));
      entries.back().connection = connection;
    }
  }
  // Evicted here, on the I/O thread, as it was found: a connection chosen while it waited for a
  // request that has come since would be spared, and the new one let in past the limit.
  if (victim) victim->evict();
  if (connection) {
    accepted.fetch_add(1);
    asio::dispatch(io, [connection] { connection->read_header(); });
  } else {
    refused.fetch_add(1);
    error_code ignore;
    socket.close(ignore);
  }
  accept_next();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Server>, std::string> Server::start(ServerOptions options,
                                                                  Router router) {
  // A client that resets its connection must fail a write, not end the program.
  platform::init_process_signals();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->router = std::move(router);
  error_code ec;
  const auto ip = asio::ip::make_address(impl->options.address, ec);
  if (ec) return std::unexpected(fmt::format("{} isn't an IP address", impl->options.address));
  const tcp::endpoint ep(ip, impl->options.port);
  auto& acceptor = impl->acceptor;
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  impl->port = acceptor.local_endpoint(ec).port();
  impl->io_guard.emplace(impl->io.get_executor());
  impl->work_guard.emplace(impl->work.get_executor());
  impl->accept_next();
  auto* raw = impl.get();
  const auto& name = raw->options.name;
  raw->io_threads.emplace_back([raw, name] {
    platform::name_this_thread(name);
    raw->io.run();
  });
  const auto worker_name =
      raw->options.handler_name.empty() ? name + "-w" : raw->options.handler_name;
  for (int i = 0; i < std::max(1, raw->options.handler_threads); ++i)
    raw->work_threads.emplace_back([raw, worker_name] {
      platform::name_this_thread(worker_name);
      raw->work.run();
    });
  raw->slow_guard.emplace(raw->slow.get_executor());
  for (int i = 0; i < std::max(1, raw->options.slow_threads); ++i)
    // Named as the handlers: the slow lane is one of them that may block.
    raw->slow_threads.emplace_back([raw, worker_name] {
      platform::name_this_thread(worker_name);
      raw->slow.run();
    });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::stop() {
  auto& s = *impl_;
  std::lock_guard once(s.stop_mutex);
  s.stopping.store(true);
  // Handlers first: a running one finishes (its answer goes nowhere), queued ones are dropped.
  s.work_guard.reset();
  s.work.stop();
  s.slow_guard.reset();
  s.slow.stop();
  for (auto& t : s.work_threads)
    if (t.joinable()) t.join();
  for (auto& t : s.slow_threads)
    if (t.joinable()) t.join();
  asio::post(s.io, [&s] {
    error_code ec;
    s.acceptor.close(ec);
    s.accept_retry.cancel();
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(s.m);
      for (auto& e : s.entries)
        if (auto c = e.connection.lock()) open.push_back(std::move(c));
    }
    for (auto& c : open) asio::post(s.io, [c] { c->close(); });
    asio::post(s.io, [&s] { s.io.stop(); });
  });
  s.io_guard.reset();
  for (auto& t : s.io_threads)
    if (t.joinable()) t.join();
}

void Server::close_listener() {
  auto& s = *impl_;
  std::lock_guard once(s.stop_mutex);
  if (s.stopping.load() || !s.listening.exchange(false)) return;
  // The acceptor belongs to the I/O thread, which handlers never hold up: a short wait.
  std::promise<void> closed;
  asio::post(s.io, [&s, &closed] {
    error_code ec;
    s.acceptor.close(ec);
    s.accept_retry.cancel();
    closed.set_value();
  });
  closed.get_future().wait();
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  if (impl_->stopping.load()) return;
  auto timer = std::make_shared<asio::steady_timer>(impl_->work, delay);
  timer->async_wait([timer, work = std::move(work), name = impl_->options.name](error_code ec) {
    if (ec) return;
    try {
      work();
    } catch (const std::exception& e) {
      logger()->error("HTTP server's timed work failed server={} error={}", name, e.what());
    }
  });
}

Server::Counters Server::counters() const {
  const auto& s = *impl_;
  Counters c;
  c.accepted = s.accepted.load();
  c.refused = s.refused.load();
  c.evicted = s.evicted.load();
  c.timed_out = s.timed_out.load();
  c.rejected = s.rejected.load();
  c.answered = s.answered.load();
  c.slow_refused = s.slow_refused.load();
  c.slow_waiting = s.slow_queued.load();
  std::lock_guard lock(s.m);
  c.open = s.entries.size();
  return c;
}

}  // namespace qv::net
