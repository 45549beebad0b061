// The raw TCP text control: one line in, one reply line out; AUTH and SUBSCRIBE handled here,
// every other line run through the command road on the blocking pool. A subscribed session gets
// TALLY, CLIP, CLOCKS and STATE lines on change, checked every 40 ms.
//
// Threads: the listener and the sessions run on the qv-api I/O thread; commands and the state
// gathering on the pool. A session serves one thing at a time (a line or a tick), in order.
#include <array>
#include <list>
#include <map>
#include <nlohmann/json.hpp>

#include "qv/api/reports.hpp"
#include "qv/api/runtime.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/text.hpp"
#include "qv/platform/log.hpp"
#include "runtime.hpp"

namespace qv::api {

namespace {

const log::Logger& logger() {
  static const auto l = log::target("qv_api::net");
  return l;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A line longer than this is answered "ERROR line too long" and skipped up to its line feed.
constexpr std::size_t max_line = 1u << 20;
// Connections open at once, in all and from one address. One more makes room by closing the
// connection waiting longest for its client (of that address, or of the address holding most);
// the last few places are this machine's, so that a local operator always gets in.
constexpr std::size_t max_connections = 256;
constexpr std::size_t max_per_address = 32;
constexpr std::size_t kept_for_local = 8;
using Clock = std::chrono::steady_clock;

}  // namespace

namespace net {

std::optional<std::string> auth_key(std::string_view line) {
  const auto t = common::trim(line);
  std::size_t end = 0;
  while (end < t.size() && !is_space(t[end])) ++end;
  if (end != 4 || common::ascii_lower(t.substr(0, 4)) != "auth") return std::nullopt;
  if (end == t.size()) return std::string();
  return std::string(common::trim(t.substr(end + 1)));
}

bool is_http_request(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && is_space(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !is_space(line[end])) ++end;
  const auto word = line.substr(start, end - start);
  static constexpr std::string_view methods[] = {"GET",   "PUT",    "POST",    "HEAD",   "PATCH",
                                                 "TRACE", "DELETE", "OPTIONS", "CONNECT"};
  bool method = false;
  for (auto m : methods) method = method || word == m;
  return method && line.find(" HTTP/") != std::string_view::npos;
}

std::optional<std::string> reply_text(const LineResult& result) {
  if (!result) {
    std::string line = "ERROR " + result.error();
    for (auto& c : line)
      if (c == '\n') c = ' ';
    return line;
  }
  if (!*result) return std::nullopt;
  return api::reply_text(**result);
}

}  // namespace net

namespace rt {

namespace {

using asio::use_awaitable;
using asio::ip::tcp;

std::string endpoint_text(const tcp::endpoint& e) {
  const auto a = e.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), e.port());
  return fmt::format("{}:{}", a.to_string(), e.port());
}

struct Session;

// A deadline that ends its session when it passes; moved or cleared as the session goes. Every
// line moves it, so the timer is moved only when the deadline comes earlier than the timer's
// own; a watcher that wakes before the deadline waits again for it.
struct Watch {
  explicit Watch(const asio::any_io_executor& ex) : timer(ex) { timer.expires_at(armed); }
  asio::steady_timer timer;
  Clock::time_point at = Clock::time_point::max();
  Clock::time_point armed = Clock::time_point::max();  // the timer's expiry
  void set(Clock::time_point t) {
    at = t;
    if (t < armed) rearm(t);  // wakes the watcher, which waits again for the new time
  }
  void clear() { at = Clock::time_point::max(); }
  void rearm(Clock::time_point t) {
    armed = t;
    timer.expires_at(t);
  }
};

// Every open session (the I/O thread only), oldest first.
struct Sessions {
  std::list<std::weak_ptr<Session>> open;
};

struct Session : std::enable_shared_from_this<Session> {
  Session(ApiService a, std::shared_ptr<Runtime> r, tcp::socket s, std::shared_ptr<Sessions> all)
      : api(std::move(a)),
        runtime(std::move(r)),
        socket(std::move(s)),
        timer(socket.get_executor()),
        turn(socket.get_executor()),
        reading(socket.get_executor()),
        writing(socket.get_executor()),
        sessions(std::move(all)) {}
  ~Session() {
    if (listed) sessions->open.erase(place);
  }

  ApiService api;
  std::shared_ptr<Runtime> runtime;
  tcp::socket socket;
  asio::steady_timer timer;
  Turn turn;
  Watch reading, writing;
  std::shared_ptr<Sessions> sessions;
  std::list<std::weak_ptr<Session>>::iterator place;
  bool listed = false;
  // When the client last gave a whole line (or connected): who waited longest for it goes
  // first when room is needed.
  Clock::time_point last_line = Clock::now();
  std::string peer_ip;
  std::string peer_text;
  std::optional<Who> who;
  std::optional<std::string> key;  // what the client presented for `who`
  bool subscribed = false;
  bool ended = false;
  Pushed sent;

  std::expected<Who, access::Denied> authenticate(std::optional<std::string_view> bearer) const {
    if (runtime->access) return runtime->access->authenticate(peer_ip, bearer, std::nullopt);
    // Without a store only this machine gets in.
    if (access::is_loopback(peer_ip)) return Who{access::caller::Local{}, Role::Admin};
    return std::unexpected(access::Denied::NoCredentials);
  }

  void end() {
    if (ended) return;
    ended = true;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    timer.cancel();
    turn.cancel();
    reading.timer.cancel();
    writing.timer.cancel();
  }
};

asio::awaitable<void> watch(std::shared_ptr<Session> s, Watch& w) {
  for (;;) {
    boost::system::error_code ec;
    co_await w.timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (s->ended) co_return;
    const auto now = Clock::now();
    if (now >= w.at) {
      ++s->runtime->tcp_timed_out;
      logger()->debug("TCP control: {} peer={}",
                      &w == &s->writing ? "the client took no answer in time"
                      : s->who          ? "a line took too long"
                                        : "no line in time",
                      s->peer_text);
      s->end();
      co_return;
    }
    if (w.armed <= now) w.rearm(w.at);
  }
}

// A line and its line feed, as one write.
std::array<asio::const_buffer, 2> line_parts(const std::string& line) {
  static const char feed = '\n';
  return {asio::buffer(line), asio::buffer(&feed, 1)};
}

// A client that takes nothing holds its session only so long.
void write_begins(Session& s) { s.writing.set(Clock::now() + s.runtime->tcp_times.write); }

// Callers pass named strings: g++ 12 destroys non-trivial temporaries of a co_await
// expression twice, so none may appear in one.
asio::awaitable<void> send(Session& s, const std::string& line) {
  const auto parts = line_parts(line);
  write_begins(s);
  co_await asio::async_write(s.socket, parts, use_awaitable);
  s.writing.clear();
}

// One push tick: false when the state can't be gathered (the session then ends).
asio::awaitable<bool> tick(Session& s) {
  // None built yet: the first build is on its way, and this cycle waits for nothing.
  const auto docs = s.runtime->push_documents(s.api);
  if (!docs) co_return true;
  if (!docs->state || !docs->tally) {
    logger()->debug("TCP control: {} peer={}",
                    docs->state ? docs->tally.error() : docs->state.error(), s.peer_text);
    co_return false;
  }
  const auto due = pushes_due(s.sent, docs);
  for (const auto& piece : due) {
    const std::string& line = piece->line;
    co_await send(s, line);
  }
  co_return true;
}

// What one line asks of its session: a reply to write, a command to run on the pool, nothing (a
// blank line) or the end.
// Worked out without a coroutine of its own: a coroutine's frame per line is a heap block the
// allocator's shared arena hands out under its lock, which a production thread may hold.
struct Step {
  enum class Kind { Reply, Pool, Quiet, End } kind = Kind::Reply;
  std::shared_ptr<const std::string> held;  // a shared document's text, when the reply is one
  std::string text;                         // else the reply
  std::optional<ApiCommand> command;        // Pool
  const std::string& reply() const { return held ? *held : text; }
};

Step reply_step(Answered answered) {
  Step step;
  if (!answered)
    step.text = *net::reply_text(LineResult(std::unexpected(answered.error())));
  else if (answered->kind == Answer::Kind::Ok)
    step.text = "OK";
  else
    step.held = std::move(answered->text);
  return step;
}

Step text_step(std::string text) {
  Step step;
  step.text = std::move(text);
  return step;
}

// One line; a command that waits for nothing runs here too and is answered at once.
Step serve(Session& s, const std::string& line, bool first) {
  if (first && net::is_http_request(line)) {
    logger()->warn("TCP control: an HTTP request (a web page?): closed peer={}", s.peer_text);
    return Step{Step::Kind::End, nullptr, {}, std::nullopt};
  }
  if (auto key = net::auth_key(line)) {
    auto who = s.authenticate(key->empty() ? std::nullopt : std::optional<std::string_view>(*key));
    if (!who) return text_step(fmt::format("ERROR {}", access::denied_text(who.error())));
    logger()->info("TCP control: authorised peer={} who={} role={}", s.peer_text,
                   access::caller_text(who->caller), role_name(who->role));
    s.who = *who;
    s.key = *key;
    return text_step(fmt::format("OK {}", role_name(who->role)));
  }
  // A revoked key, a removed or re-roled user or a dropped trust ends the identity here, at
  // the next line, rather than lasting as long as the connection.
  if (s.who && s.runtime->access &&
      !s.runtime->access->recheck(
          s.peer_ip, *s.who,
          s.key && !s.key->empty() ? std::optional<std::string_view>(*s.key) : std::nullopt,
          std::nullopt)) {
    s.who.reset();
    s.key.reset();
  }
  if (!s.who) {
    const auto fresh = s.authenticate(std::nullopt);
    const std::string reason = fresh ? "access key needed" : access::denied_text(fresh.error());
    return text_step(fmt::format("ERROR {}: send AUTH <key> first", reason));
  }
  if (common::ascii_lower(common::trim(line)) == "subscribe") {
    s.subscribed = true;
    // What a subscriber that stops reading can leave waiting in the system is bounded: past
    // it the next push waits, and the session ends when it is not taken in time.
    boost::system::error_code ignored;
    s.socket.set_option(asio::socket_base::send_buffer_size(push_send_buffer), ignored);
    return text_step("OK");
  }
  auto admitted = admit_line(s.api, line, *s.who);
  if (admitted && !*admitted) return Step{Step::Kind::Quiet, nullptr, {}, std::nullopt};
  if (!admitted) return reply_step(std::unexpected(admitted.error()));
  if (runs_at_once(s.api, **admitted))
    return reply_step(answer(s.api, std::move(**admitted), *s.who));
  return Step{Step::Kind::Pool, nullptr, {}, std::move(**admitted)};
}

asio::awaitable<void> read_lines(std::shared_ptr<Session> s) {
  std::string buffer;
  bool first = true;
  bool skipping = false;
  // When the first byte of the line not yet ended came.
  std::optional<Clock::time_point> line_began;
  std::array<char, 8192> chunk;
  for (;;) {
    std::string line;
    bool last = false;
    static const std::string too_long = "ERROR line too long";
    if (const auto feed = buffer.find('\n'); feed != std::string::npos) {
      const bool over = feed > max_line;
      if (!over) line = buffer.substr(0, feed);
      buffer.erase(0, feed + 1);
      s->last_line = Clock::now();
      line_began.reset();
      if (!buffer.empty()) line_began = s->last_line;
      if (over && !skipping) co_await send(*s, too_long);
      if (over || skipping) {
        skipping = false;
        continue;
      }
    } else {
      if (buffer.size() > max_line) {
        // No line feed in all that: a line too long to serve, skipped up to its line feed.
        if (!skipping) co_await send(*s, too_long);
        skipping = true;
        buffer.clear();
      }
      // The client's time runs only while the session waits for it: a line begun must end in
      // time, and a client without an identity must send one in time.
      const auto& times = s->runtime->tcp_times;
      auto due = Clock::time_point::max();
      if (line_began) due = *line_began + times.line;
      if (!s->who) due = std::min(due, s->last_line + times.idle);
      s->reading.set(due);
      boost::system::error_code ec;
      const auto n = co_await s->socket.async_read_some(asio::buffer(chunk),
                                                        asio::redirect_error(use_awaitable, ec));
      s->reading.clear();
      if (ec == asio::error::eof) {
        if (buffer.empty() || skipping) co_return;
        line = std::move(buffer);
        last = true;
      } else if (ec) {
        throw boost::system::system_error(ec);
      } else {
        if (buffer.empty() && n > 0 && !skipping) line_began = Clock::now();
        buffer.append(chunk.data(), n);
        continue;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!common::valid_utf8(line)) throw std::runtime_error("stream did not contain valid UTF-8");
    bool mine = s->turn.take_free(s->ended);
    if (!mine) mine = co_await s->turn.take(s->ended);
    if (!mine) co_return;
    auto step = serve(*s, line, first);
    first = false;
    if (step.kind == Step::Kind::End) co_return;
    if (step.kind == Step::Kind::Pool) {
      auto run = [api = s->api, command = std::move(*step.command), who = *s->who]() mutable {
        return answer(api, std::move(command), who);
      };
      auto joined = co_await on_pool(*s->runtime, std::move(run));
      if (!joined) {
        // The command's task did not finish: the session ends with it.
        logger()->debug("TCP control: {} peer={}", joined.error(), s->peer_text);
        co_return;
      }
      step = reply_step(std::move(*joined));
    }
    if (step.kind != Step::Kind::Quiet) {
      // Written here rather than through send(): no coroutine frame of its own per line.
      const auto parts = line_parts(step.reply());
      write_begins(*s);
      co_await asio::async_write(s->socket, parts, use_awaitable);
      s->writing.clear();
    }
    s->turn.give();
    if (last) co_return;
  }
}

asio::awaitable<void> push_ticks(std::shared_ptr<Session> s) {
  // On a fixed 40 ms grid from the session's start: ticks missed while busy come back to back.
  auto next = Clock::now();
  for (;;) {
    boost::system::error_code ec;
    s->timer.expires_at(next);
    co_await s->timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec || s->ended) co_return;
    next += push_period;
    if (!s->subscribed) continue;
    const bool mine = co_await s->turn.take(s->ended);
    if (!mine) co_return;
    const bool ok = co_await tick(*s);
    s->turn.give();
    if (!ok) {
      s->end();
      co_return;
    }
  }
}

void start_session(std::shared_ptr<Session> s) {
  boost::system::error_code ec;
  const auto peer = s->socket.remote_endpoint(ec);
  s->peer_ip = peer.address().to_string();
  s->peer_text = endpoint_text(peer);
  logger()->debug("TCP control connected peer={}", s->peer_text);
  if (auto who = s->authenticate(std::nullopt)) s->who = *who;
  // A reply goes out whole at once, not held back for the client's acknowledgement of the last.
  boost::system::error_code ignored;
  s->socket.set_option(tcp::no_delay(true), ignored);
  auto ex = s->socket.get_executor();
  // Either half ending (by error or not) ends the session; an error is logged once.
  auto ended = [s](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        logger()->debug("TCP control: {} peer={}", x.what(), s->peer_text);
      }
    }
    s->end();
  };
  asio::co_spawn(ex, read_lines(s), ended);
  asio::co_spawn(ex, push_ticks(s), ended);
  asio::co_spawn(ex, watch(s, s->reading), ended);
  asio::co_spawn(ex, watch(s, s->writing), ended);
}

// The session to close so that one more from `ip` fits, or none when it fits as it is; `admit`
// says whether it may come in at all. Only sessions waiting for their client are closed, the
// one that waited longest first (sessions without an identity before the others).
std::shared_ptr<Session> make_room(const Sessions& all, const std::string& ip, bool& admit) {
  std::map<std::string, std::size_t> per_address;
  std::vector<std::shared_ptr<Session>> live;
  for (const auto& w : all.open)
    if (auto s = w.lock(); s && !s->ended) {
      ++per_address[s->peer_ip];
      live.push_back(std::move(s));
    }
  const bool local = access::is_loopback(ip);
  const std::size_t cap = local ? max_connections : max_connections - kept_for_local;
  const std::size_t mine = per_address.contains(ip) ? per_address[ip] : 0;
  admit = true;
  if (mine < max_per_address && live.size() < cap) return nullptr;
  // Over its own share: its own. Else from the address holding most, and for a newcomer from
  // elsewhere only from elsewhere when what is left is this machine's.
  auto candidate = [&](const std::string& a) {
    if (mine >= max_per_address) return a == ip;
    return local || live.size() >= max_connections || !access::is_loopback(a);
  };
  std::string from;
  std::size_t most = 0;
  for (const auto& [a, n] : per_address)
    if (candidate(a) && n > most) {
      most = n;
      from = a;
    }
  std::shared_ptr<Session> victim;
  for (const auto& s : live) {
    const bool waiting_for_client = !s->turn.busy() || s->writing.at != Clock::time_point::max();
    if (s->peer_ip != from || !waiting_for_client) continue;
    if (!victim || std::pair(s->who.has_value(), s->last_line) <
                       std::pair(victim->who.has_value(), victim->last_line))
      victim = s;
  }
  admit = victim != nullptr;
  return victim;
}

asio::awaitable<void> accept_loop(ApiService api, std::shared_ptr<Runtime> runtime,
                                  std::shared_ptr<tcp::acceptor> acceptor) {
  auto all = std::make_shared<Sessions>();
  asio::steady_timer pause(acceptor->get_executor());
  auto backoff = std::chrono::milliseconds(50);
  for (;;) {
    boost::system::error_code ec;
    auto socket = co_await acceptor->async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors or memory: the connection waits in the backlog; try again shortly
      // rather than spin, and go on once there is room.
      if (++runtime->accept_errors == 1 || backoff == std::chrono::milliseconds(50))
        logger()->warn("TCP control: accept failed, trying again: {}", ec.message());
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(50);
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    if (peer_ec) continue;  // gone already
    const auto ip = peer.address().to_string();
    bool admit = false;
    if (auto victim = make_room(*all, ip, admit)) {
      ++runtime->tcp_evicted;
      logger()->debug("TCP control: closed to make room peer={}", victim->peer_text);
      victim->end();
    }
    if (!admit) {
      logger()->warn("TCP control: {} connections open already: closed peer={}", all->open.size(),
                     endpoint_text(peer));
      socket.close(peer_ec);
      continue;
    }
    auto s = std::make_shared<Session>(api, runtime, std::move(socket), all);
    s->place = all->open.insert(all->open.end(), s);
    s->listed = true;
    start_session(std::move(s));
  }
}

}  // namespace

void tcp_listen(ApiService service, std::shared_ptr<Runtime> runtime, tcp::endpoint at,
                ServerDone done, std::function<void(std::uint16_t)> bound) {
  auto acceptor = std::make_shared<tcp::acceptor>(runtime->io);
  boost::system::error_code ec;
  auto fail = [&](const boost::system::error_code& e) {
    done(std::unexpected(fmt::format("TCP on {}: {}", endpoint_text(at), e.message())));
  };
  acceptor->open(at.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec);
  if (bound) bound(acceptor->local_endpoint().port());
  logger()->info("control API: TCP text protocol on {}", endpoint_text(at));
  asio::co_spawn(runtime->io, accept_loop(std::move(service), runtime, acceptor),
                 [done, acceptor](std::exception_ptr e) {
                   if (!e) return done({});
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& x) {
                     done(std::unexpected(std::string(x.what())));
                   }
                 });
}

}  // namespace rt
}  // namespace qv::api
