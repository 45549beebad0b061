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
  void on_accept(error_code ec, tcp::socket socket);

  void set_waiting(std::list<Entry>::iterator entry, bool waiting) {
    std::lock_guard lock(m);
    entry->waiting = waiting;
    if (waiting) entry->since = Clock::now();
  }
  // Marks a waiting connection busy; false when it is not waiting (then it is not evicted).
  bool take_waiting(std::list<Entry>::iterator entry) {
    std::lock_guard lock(m);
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

struct Connection : std::enable_shared_from_this<Connection> {
  Server::Impl& impl;
  beast::tcp_stream stream;
  std::list<Server::Impl::Entry>::iterator entry;
  std::string address;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  Clock::time_point start;
  http::response<http::string_body> answer;   // kept while it is written
  std::shared_ptr<const std::string> shared;  // the answer's body instead, when it is shared
  std::string head_text;                      // the answer's status line and fields, as sent
  http::response<http::empty_body> go_on;     // "100 Continue", kept while it is written

  Connection(Server::Impl& i, tcp::socket socket, std::list<Server::Impl::Entry>::iterator e,
             std::string a)
      : impl(i), stream(std::move(socket)), entry(e), address(std::move(a)) {}
  ~Connection() { impl.forget(entry); }

  const Limits& limits() const { return impl.options.limits; }

  // The slow-client rule, for the current request: its header by start + header_time, all of
  // it by start + request_time.
  void read_header() {
    start = Clock::now();
    impl.set_waiting(entry, true);
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(limits().header_bytes));
    parser->body_limit(limits().body_bytes);
    stream.expires_at(start + limits().header_time);
    http::async_read_header(stream, buffer, *parser,
                            beast::bind_front_handler(&Connection::on_header, shared_from_this()));
  }

  void on_header(error_code ec, std::size_t) {
    if (ec) return failed(ec);
    stream.expires_at(start + std::max(limits().header_time, limits().request_time));
    const auto& head = parser->get();
    if (beast::iequals(head[http::field::expect], "100-continue") && !parser->is_done()) {
      // curl waits a second for this before it sends a body of more than 1 KiB.
      go_on = {http::status::continue_, head.version()};
      http::async_write(stream, go_on,
                        beast::bind_front_handler(&Connection::on_continue, shared_from_this()));
      return;
    }
    read_body();
  }

  void on_continue(error_code ec, std::size_t) {
    if (ec) return failed(ec);
    read_body();
  }

  void read_body() {
    if (parser->is_done()) return on_request({}, 0);
    http::async_read(stream, buffer, *parser,
                     beast::bind_front_handler(&Connection::on_request, shared_from_this()));
  }

  void failed(error_code ec) {
    if (ec == beast::error::timeout) {
      impl.timed_out.fetch_add(1);
      return;  // the stream closed itself
    }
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

  void on_request(error_code ec, std::size_t) {
    if (ec) return failed(ec);
    stream.expires_never();
    if (!impl.take_waiting(entry)) return close();  // evicted meanwhile
    auto message = parser->release();
    Request r;
    r.method = std::string(message.method_string());
    r.target = std::string(message.target());
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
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
    asio::post(slow ? impl.slow : impl.work,
               [self = shared_from_this(), r = std::move(r), version, keep, head, slow]() mutable {
                 Response out = self->impl.router.dispatch(std::move(r));
                 if (slow) self->impl.slow_leave(self->address);
                 asio::post(self->stream.get_executor(),
                            [self, out = std::move(out), version, keep, head]() mutable {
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
    const int fd = stream.socket().release(ec);
    if (ec) return close();
    take(fd, std::move(ahead));
  }

  void write(Response out, unsigned version, bool keep, bool head = false) {
    answer = {};
    answer.version(version);
    // A status no client could read is the handler's fault: 500.
    const bool readable = out.status >= 100 && out.status <= 599;
    answer.result(static_cast<unsigned>(readable ? out.status : 500));
    for (const auto& [k, v] : impl.options.headers) answer.set(k, v);
    for (const auto& [k, v] : out.headers) answer.set(k, v);
    if (!out.content_type.empty()) answer.set(http::field::content_type, out.content_type);
    answer.keep_alive(keep && !impl.stopping.load());
    shared = std::move(out.shared_body);
    if (shared) {
      answer.content_length(shared->size());
    } else {
      answer.body() = std::move(out.body);
      answer.prepare_payload();
    }
    // HEAD: the length GET would send, and no body.
    if (head) {
      answer.body().clear();
      shared.reset();
    }
    // The head written out here and sent with the body in one gather: beast's serializer
    // walked the fields piece by piece for each answer (a tenth of the I/O thread's time).
    head_text.clear();
    const auto reason = answer.reason();
    head_text.append(answer.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    head_text.append(std::to_string(answer.result_int()));
    head_text.push_back(' ');
    head_text.append(reason.data(), reason.size());
    head_text.append("\r\n");
    for (const auto& field : answer) {
      const auto name = field.name_string();
      const auto value = field.value();
      head_text.append(name.data(), name.size());
      head_text.append(": ");
      head_text.append(value.data(), value.size());
      head_text.append("\r\n");
    }
    head_text.append("\r\n");
    // A client that doesn't take its answer holds nothing of the server's: it may be evicted.
    impl.set_waiting(entry, true);
    stream.expires_after(limits().write_time);
    const std::array<asio::const_buffer, 2> parts{
        asio::buffer(head_text),
        shared ? asio::const_buffer(asio::buffer(*shared)) : asio::buffer(answer.body())};
    asio::async_write(stream, parts,
                      beast::bind_front_handler(&Connection::on_written, shared_from_this()));
  }

  void on_written(error_code ec, std::size_t) {
    if (ec) {
      if (ec == beast::error::timeout) impl.timed_out.fetch_add(1);
      return close();
    }
    impl.answered.fetch_add(1);
    shared.reset();
    if (!answer.keep_alive() || !impl.take_waiting(entry)) return close();
    answer = {};
    read_header();
  }

  void evict() {
    if (!impl.take_waiting(entry)) return;
    impl.evicted.fetch_add(1);
    close();
  }

  void close() {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.close();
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
  acceptor.async_accept([this](error_code ec, tcp::socket s) { on_accept(ec, std::move(s)); });
}

void Server::Impl::on_accept(error_code ec, tcp::socket socket) {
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
  if (victim) asio::post(victim->stream.get_executor(), [victim] { victim->evict(); });
  if (connection) {
    accepted.fetch_add(1);
    asio::dispatch(connection->stream.get_executor(), [connection] { connection->read_header(); });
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
    for (auto& c : open) asio::post(c->stream.get_executor(), [c] { c->stream.close(); });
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
