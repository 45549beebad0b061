// WebSocket sessions at /api/ws: one command per text message, answered with a "reply", and
// the tally, clip, clocks and state pushed on change, checked every 40 ms.
//
// Threads: the HTTP server hands the upgraded socket over on its own I/O thread; the session
// then runs on the qv-api I/O thread and moves commands and the state gathering to the pool.
// A session serves one thing at a time (a message or a push cycle), in order. Beast answers the
// upgrade; the frames are read and written here on the socket, a reply with one send.
#include "ws.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "qv/api/http.hpp"
#include "qv/api/reports.hpp"
#include "qv/common/json/codec.hpp"
#include "qv/common/text.hpp"
#include "runtime.hpp"

namespace qv::api::rt {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using asio::ip::tcp;
using nj = nlohmann::json;

// A command is one line or one JSON command: as long as a TCP line may be. A reply or push goes
// out as one frame in one send.
constexpr std::size_t max_message = 1u << 20;
// The read room a session keeps between messages.
constexpr std::size_t kept_read_room = 64u << 10;
// Sessions open at once, in all and from one address; the upgrade past either is refused 503.
constexpr std::size_t max_sessions = 256;
constexpr std::size_t max_sessions_per_address = 32;

std::string compact(const nj& j) {
  auto t = ::qv::json::to_compact_text(::qv::json::Value(j));
  return t ? *t : std::string("null");
}

// The I/O thread's own executor type: the type-erased default was copied, moved and destroyed
// several times in every read and write.
using Socket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;

// Frame opcodes and the close codes this server sends.
enum Opcode : unsigned char { cont = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };
constexpr std::uint16_t close_normal = 1000, close_protocol_error = 1002, close_bad_payload = 1007,
                        close_too_big = 1009;

struct WsSession {
  WsSession(ApiService a, std::shared_ptr<Runtime> r, Socket s, qv::net::Request q, Who w)
      : api(std::move(a)),
        runtime(std::move(r)),
        socket(std::move(s)),
        ticker(runtime->io),
        turn(runtime->io.get_executor()),
        write_watch(runtime->io),
        request(std::move(q)),
        who(std::move(w)),
        token(http::bearer_token(request)),
        cookie(http::cookie_value(request, http::session_cookie)) {}

  ApiService api;
  std::shared_ptr<Runtime> runtime;
  Socket socket;
  beast::flat_buffer input;  // what the client sent and the reader has not yet taken
  asio::steady_timer ticker;
  Turn turn;
  asio::steady_timer write_watch;  // ends the session when a message isn't taken in time
  // When the message being written must be taken by (max while none is), and the watch
  // timer's expiry: the timer moves only when a deadline comes earlier than it.
  std::chrono::steady_clock::time_point write_due = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point watch_armed = std::chrono::steady_clock::time_point::max();
  // The frame being written (one at a time, under the turn): its head and what is left of it.
  std::array<unsigned char, 10> head{};
  std::array<asio::const_buffer, 4> parts;
  bool counted = false;  // in the runtime's session counts
  qv::net::Request request;
  std::optional<Who> who;
  std::optional<std::string> token, cookie;  // what the caller presented at the upgrade
  Pushed sent;
  bool ended = false;

  ~WsSession() {
    if (counted) runtime->ws_leave(request.remote_address);
  }

  void end() {
    if (ended) return;
    ended = true;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    ticker.cancel();
    turn.cancel();
    write_watch.cancel();
  }
};

void arm_write_watch(const std::shared_ptr<WsSession>& s,
                     std::chrono::steady_clock::time_point at) {
  s->watch_armed = at;
  s->write_watch.expires_at(at);
  s->write_watch.async_wait([w = std::weak_ptr<WsSession>(s)](boost::system::error_code ec) {
    if (ec) return;  // moved earlier: the new wait watches
    auto s = w.lock();
    if (!s || s->ended) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= s->write_due) {
      ++s->runtime->ws_timed_out;
      s->end();
    } else if (s->write_due != std::chrono::steady_clock::time_point::max()) {
      arm_write_watch(s, s->write_due);
    } else {
      s->watch_armed = std::chrono::steady_clock::time_point::max();
    }
  });
}

// A frame's payload in up to three pieces, written as one: a reply wraps a shared document's
// text between its own fields rather than copying it.
using Pieces = std::array<std::string_view, 3>;

// A frame is first written at once, with one send; only one the socket has no room for waits,
// and only then does the client's time to take it run.
enum class Sent { all, rest, failed };
Sent write_frame(WsSession& s, Opcode op, const Pieces& payload) {
  std::size_t n = 0;
  s.head[n++] = static_cast<unsigned char>(0x80 | op);
  const auto size = payload[0].size() + payload[1].size() + payload[2].size();
  if (size < 126) {
    s.head[n++] = static_cast<unsigned char>(size);
  } else if (size <= 0xffff) {
    s.head[n++] = 126;
    s.head[n++] = static_cast<unsigned char>(size >> 8);
    s.head[n++] = static_cast<unsigned char>(size);
  } else {
    s.head[n++] = 127;
    for (int i = 7; i >= 0; --i) s.head[n++] = static_cast<unsigned char>(size >> (8 * i));
  }
  s.parts = {asio::buffer(s.head.data(), n), asio::buffer(payload[0]), asio::buffer(payload[1]),
             asio::buffer(payload[2])};
  boost::system::error_code ec;
  auto sent = s.socket.write_some(s.parts, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    sent = 0;
  } else if (ec) {
    return Sent::failed;
  }
  std::size_t left = 0;
  for (auto& p : s.parts) {
    const auto k = std::min(sent, p.size());
    p += k;
    sent -= k;
    left += p.size();
  }
  return left == 0 ? Sent::all : Sent::rest;
}

// Around the wait for the rest of a frame: a client that takes nothing loses its session after
// write_time, holding nothing meanwhile.
void write_waits(const std::shared_ptr<WsSession>& s) {
  s->write_due = std::chrono::steady_clock::now() + write_time;
  if (s->write_due < s->watch_armed) arm_write_watch(s, s->write_due);
}
void write_ended(WsSession& s) { s.write_due = std::chrono::steady_clock::time_point::max(); }

// Callers pass named pieces: g++ 12 destroys non-trivial temporaries of a co_await expression
// twice.
asio::awaitable<void> send(std::shared_ptr<WsSession> s, Opcode op, const Pieces& payload) {
  const auto sent = write_frame(*s, op, payload);
  if (sent == Sent::failed) throw boost::system::system_error(asio::error::broken_pipe);
  if (sent == Sent::all) co_return;
  write_waits(s);
  co_await asio::async_write(s->socket, s->parts, use_awaitable);
  write_ended(*s);
}

// What ws_reply makes of Ok, the reply of most commands: written out once, not built as a
// document per message.
const std::string ok_reply = R"({"ok":true,"type":"reply"})";

}  // namespace

std::string ws_reply(const Result& result) {
  if (result && std::holds_alternative<reply::Ok>(*result)) return ok_reply;
  nj reply = {{"type", "reply"}};
  if (!result) {
    reply["ok"] = false;
    reply["error"] = result.error();
  } else {
    reply["ok"] = true;
    if (const auto* j = std::get_if<reply::Json>(&*result))
      reply["result"] = j->value.native();
    else if (const auto* t = std::get_if<reply::Text>(&*result))
      reply["result"] = t->text;
  }
  return compact(reply);
}

namespace {
// A reply as it is written: the shared document's text of a JSON answer, a text made once, or
// a text of its own.
struct Reply {
  std::shared_ptr<const std::string> document;
  const std::string* fixed = nullptr;
  std::string own;
};

Reply own_reply(std::string text) {
  Reply r;
  r.own = std::move(text);
  return r;
}

Reply reply_of(const Answered& answered) {
  if (!answered) return own_reply(ws_reply(std::unexpected(answered.error())));
  Reply r;
  switch (answered->kind) {
    case Answer::Kind::Ok:
      r.fixed = &ok_reply;
      break;
    case Answer::Kind::Text:
      r.own = ws_reply(Result(reply::Text{*answered->text}));
      break;
    case Answer::Kind::Json:
      r.document = answered->text;
      break;
  }
  return r;
}

// The reply's message, in the pieces it is written in: the same text ws_reply makes of the same
// reply.
Pieces pieces(const Reply& r) {
  static constexpr std::string_view before = R"({"ok":true,"result":)";
  static constexpr std::string_view after = R"(,"type":"reply"})";
  if (r.document) return {before, *r.document, after};
  if (r.fixed) return {*r.fixed, {}, {}};
  return {r.own, {}, {}};
}

std::string ws_answer(const Answered& answered) {
  const auto reply = reply_of(answered);
  const auto p = pieces(reply);
  std::string out;
  out.reserve(p[0].size() + p[1].size() + p[2].size());
  for (auto piece : p) out += piece;
  return out;
}
}  // namespace

Result ws_command(const ApiService& api, std::string_view text, const Who& who) {
  const auto line = common::trim(text);
  if (line.empty() || (line.front() != '"' && line.front() != '{')) {
    auto r = api.run_line(line, who);
    if (!r) return std::unexpected(r.error());
    if (!*r) return reply::Ok{};
    return std::move(**r);
  }
  auto value = ::qv::json::value_from_text(line);
  if (!value) return std::unexpected(value.error().text());
  auto command = api.command_from_json(std::move(*value));
  if (!command) return std::unexpected(command.error());
  return api.run_command(ApiCommand{api_command::Engine{std::move(*command)}}, who);
}

std::string ws_push_text(const Push& push) {
  nj body = push.body.native();
  if (push.kind == PushKind::Tally) {
    auto member = [&](const char* k) {
      return body.is_object() && body.contains(k) ? body[k] : nj();
    };
    body = nj{{"preview", member("preview")}, {"program", member("program")}};
  }
  if (!body.is_object()) body = nj::object();
  static constexpr const char* types[] = {"tally", "clip", "clocks", "state"};
  body["type"] = types[static_cast<int>(push.kind)];
  return compact(body);
}

namespace {

// The identity for the next command: the one of the upgrade while it holds, else what the
// credentials of the upgrade give now (a re-roled user keeps going with the new role), else the
// refusal.
std::expected<Who, std::string> current_who(WsSession& s) {
  const auto& access = s.runtime->access;
  if (!access || !s.who) return *s.who;
  const auto& peer = s.request.remote_address;
  auto view = [](const std::optional<std::string>& o) {
    return o ? std::optional<std::string_view>(*o) : std::nullopt;
  };
  if (access->recheck(peer, *s.who, view(s.token), view(s.cookie))) return *s.who;
  auto fresh = access->authenticate(peer, view(s.token), view(s.cookie));
  if (!fresh) return std::unexpected(access::denied_text(fresh.error()));
  s.who = *fresh;
  return *fresh;
}

// A command line's reply, as ws_reply makes it of run_line's result: STATE and TALLY wrap the
// shared document's text, where a copy of the document re-written cost a reply more than its
// send.
std::string line_reply(const ApiService& api, std::string_view line, const Who& who) {
  auto admitted = admit_line(api, line, who);
  if (!admitted) return ws_reply(std::unexpected(admitted.error()));
  if (!*admitted) return ws_reply(Result(reply::Ok{}));
  return ws_answer(answer(api, std::move(**admitted), who));
}

// A client frame at the front of what was read: whole, or how many bytes it needs in all, or the
// close code of the fault it is.
struct Frame {
  bool fin = false;
  Opcode op = Opcode::cont;
  std::size_t head = 0;  // the bytes before its payload
  std::size_t size = 0;  // its payload's
  std::array<unsigned char, 4> key{};
};
struct Parsed {
  std::optional<Frame> frame;
  std::size_t needs = 2;
  std::uint16_t fault = 0;
};
// `room`: what the message begun may take still; `begun`: whether one waits for continuations.
Parsed parse_frame(const unsigned char* p, std::size_t n, std::size_t room, bool begun) {
  Parsed out;
  if (n < 2) return out;
  Frame f;
  f.fin = (p[0] & 0x80) != 0;
  const unsigned op = p[0] & 0x0f;
  const bool control = (op & 0x08) != 0;
  // No extension is agreed, so no reserved bit may be set; client frames must be masked.
  const bool known =
      op == cont || op == text || op == binary || op == close || op == ping || op == pong;
  if ((p[0] & 0x70) != 0 || !known || (p[1] & 0x80) == 0) {
    out.fault = close_protocol_error;
    return out;
  }
  f.op = static_cast<Opcode>(op);
  const unsigned short_size = p[1] & 0x7f;
  const std::size_t extended = short_size == 126 ? 2 : short_size == 127 ? 8 : 0;
  f.head = 2 + extended + 4;
  out.needs = f.head;
  if (n < f.head) return out;
  std::uint64_t size = short_size;
  if (extended) {
    size = 0;
    for (std::size_t i = 0; i < extended; ++i) size = (size << 8) | p[2 + i];
  }
  // A control frame is whole and short; a length is written in its shortest form; a
  // continuation continues something and a new message waits for the last to end.
  const bool bad = (control && (!f.fin || short_size > 125)) || (short_size == 126 && size < 126) ||
                   (short_size == 127 && (size <= 0xffff || (size >> 63) != 0)) ||
                   (!control && (op == cont) != begun);
  if (bad) {
    out.fault = close_protocol_error;
    return out;
  }
  if (!control && size > room) {
    out.fault = close_too_big;
    return out;
  }
  f.size = static_cast<std::size_t>(size);
  std::copy_n(p + 2 + extended, 4, f.key.begin());
  out.needs = f.head + f.size;
  if (n >= out.needs) out.frame = f;
  return out;
}

bool valid_close_code(unsigned code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

// The close frame's payload of a code.
std::array<char, 2> close_payload(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

// A client at fault is told why with a close frame, then its session ends once it has closed its
// side, or after write_time. Nothing else is written meanwhile: the turn is kept.
asio::awaitable<void> fail(std::shared_ptr<WsSession> s, std::uint16_t code) {
  bool mine = s->turn.take_free(s->ended);
  if (!mine) mine = co_await s->turn.take(s->ended);
  if (!mine) co_return;
  const auto reason = close_payload(code);
  const Pieces payload = {std::string_view(reason.data(), reason.size()), {}, {}};
  co_await send(s, Opcode::close, payload);
  boost::system::error_code ec;
  s->socket.shutdown(tcp::socket::shutdown_send, ec);
  write_waits(s);
  for (;;) {
    s->input.clear();
    co_await s->socket.async_read_some(s->input.prepare(16384), use_awaitable);
  }
}

asio::awaitable<void> read_messages(std::shared_ptr<WsSession> s) {
  auto& in = s->input;
  // A fragmented message's fragments so far, and its opcode while one is begun.
  std::string fragments;
  std::optional<Opcode> begun;
  for (;;) {
    auto* bytes = static_cast<unsigned char*>(in.data().data());
    const auto parsed =
        parse_frame(bytes, in.size(), max_message - fragments.size(), begun.has_value());
    if (parsed.fault) {
      co_await fail(s, parsed.fault);
      co_return;
    }
    if (!parsed.frame) {
      // The read room is kept from one message to the next, unless a long message made it
      // large.
      if (in.size() == 0 && in.capacity() > kept_read_room) in.shrink_to_fit();
      const auto room = std::max<std::size_t>(parsed.needs - in.size(), 16384);
      const auto n = co_await s->socket.async_read_some(in.prepare(room), use_awaitable);
      in.commit(n);
      continue;
    }
    const auto& f = *parsed.frame;
    auto* payload = reinterpret_cast<char*>(bytes + f.head);
    for (std::size_t i = 0; i < f.size; ++i)
      payload[i] = static_cast<char>(payload[i] ^ f.key[i & 3]);
    // The bytes stay where they are until the next read, which waits for this frame's turn.
    in.consume(f.head + f.size);
    std::string_view data(payload, f.size);

    if (f.op == Opcode::close) {
      const bool coded = data.size() >= 2;
      const unsigned code =
          coded ? (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])
                : 0;
      std::uint16_t fault = 0;
      if (data.size() == 1 || (coded && !valid_close_code(code)))
        fault = close_protocol_error;
      else if (coded && !common::valid_utf8(data.substr(2)))
        fault = close_bad_payload;
      if (fault) {
        co_await fail(s, fault);
        co_return;
      }
      // The client's close answered with its code, then the connection closed.
      bool mine = s->turn.take_free(s->ended);
      if (!mine) mine = co_await s->turn.take(s->ended);
      if (!mine) co_return;
      const auto echo = close_payload(coded ? static_cast<std::uint16_t>(code) : close_normal);
      const Pieces reply = {std::string_view(echo.data(), coded ? echo.size() : 0), {}, {}};
      co_await send(s, Opcode::close, reply);
      co_return;
    }
    if (f.op == Opcode::ping) {
      bool mine = s->turn.take_free(s->ended);
      if (!mine) mine = co_await s->turn.take(s->ended);
      if (!mine) co_return;
      const Pieces pong_payload = {data, {}, {}};
      co_await send(s, Opcode::pong, pong_payload);
      s->turn.give();
      continue;
    }
    if (f.op == Opcode::pong) continue;
    if (!f.fin || begun) {
      if (!begun) begun = f.op;
      fragments.append(data);
      if (!f.fin) continue;
      data = fragments;
    }
    const bool is_text = (begun ? *begun : f.op) == Opcode::text;
    begun.reset();
    if (!is_text) {  // binary messages get no reply
      fragments.clear();
      continue;
    }
    if (!common::valid_utf8(data)) {
      co_await fail(s, close_bad_payload);
      co_return;
    }
    const std::string_view text = data;
    bool mine = s->turn.take_free(s->ended);
    if (!mine) mine = co_await s->turn.take(s->ended);
    if (!mine) co_return;
    // A line is parsed here, and a command that waits for nothing runs here and is answered
    // at once; the others (and JSON commands) run on the pool.
    std::optional<Reply> outcome;
    bool go_on = true;  // false: a caller whose rights have gone is told once, then it ends
    const auto line = common::trim(text);
    if (!line.empty() && line.front() != '"' && line.front() != '{') {
      auto who = current_who(*s);
      if (!who) {
        outcome = own_reply(ws_reply(std::unexpected(who.error())));
        go_on = false;
      } else if (auto admitted = admit_line(s->api, line, *who); !admitted) {
        outcome = own_reply(ws_reply(std::unexpected(admitted.error())));
      } else if (!*admitted) {
        outcome = reply_of(Answer{});
      } else if (runs_at_once(s->api, **admitted)) {
        outcome = reply_of(answer(s->api, std::move(**admitted), *who));
      }
    }
    if (!outcome) {
      auto run = [s, text = std::string(text)]() -> std::pair<std::string, bool> {
        auto who = current_who(*s);
        if (!who) return {ws_reply(std::unexpected(who.error())), false};
        const auto line = common::trim(text);
        if (line.empty() || (line.front() != '"' && line.front() != '{'))
          return {line_reply(s->api, line, *who), true};
        return {ws_reply(ws_command(s->api, text, *who)), true};
      };
      const auto joined = co_await on_pool(*s->runtime, std::move(run));
      // A task that did not finish is answered as the executor's errors are.
      outcome = own_reply(joined ? joined->first : ws_reply(std::unexpected(joined.error())));
      go_on = !joined || joined->second;
    }
    fragments.clear();
    // Written here rather than through send(): no coroutine frame of its own per message (a
    // heap block from the allocator's shared arena, under its lock).
    const auto message = pieces(*outcome);
    const auto sent = write_frame(*s, Opcode::text, message);
    if (sent == Sent::failed) co_return;
    if (sent == Sent::rest) {
      write_waits(s);
      co_await asio::async_write(s->socket, s->parts, use_awaitable);
      write_ended(*s);
    }
    s->turn.give();
    if (!go_on) co_return;
  }
}

// One push cycle: false when the documents can't be built or the client is gone (the session
// then ends).
asio::awaitable<bool> push_cycle(std::shared_ptr<WsSession> s) {
  // None built yet: the first build is on its way, and this cycle waits for nothing.
  const auto docs = s->runtime->push_documents(s->api);
  if (!docs) co_return true;
  if (!docs->state || !docs->tally) co_return false;
  const auto due = pushes_due(s->sent, docs);
  for (const auto& piece : due) {
    const Pieces payload = {piece->message, {}, {}};
    const auto sent = write_frame(*s, Opcode::text, payload);
    if (sent == Sent::failed) co_return false;
    if (sent == Sent::rest) {
      write_waits(s);
      co_await asio::async_write(s->socket, s->parts, use_awaitable);
      write_ended(*s);
    }
  }
  co_return true;
}

asio::awaitable<void> push_ticks(std::shared_ptr<WsSession> s) {
  // The first cycle at once, then on a fixed 40 ms grid: cycles missed while a command ran come
  // back to back.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    boost::system::error_code ec;
    s->ticker.expires_at(next);
    co_await s->ticker.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec || s->ended) co_return;
    next += push_period;
    const bool mine = co_await s->turn.take(s->ended);
    if (!mine) co_return;
    const bool ok = co_await push_cycle(s);
    s->turn.give();
    if (!ok) co_return;
  }
}

// The upgrade request as it came, for the handshake to read again.
std::string request_bytes(const qv::net::Request& r) {
  std::string out = r.method + " " + r.target + " HTTP/1.1\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  return out;
}

asio::awaitable<void> run(std::shared_ptr<WsSession> s, std::string raw) {
  {
    // Beast answers the upgrade; the frames are this file's, on the socket itself.
    websocket::stream<Socket&> handshake(s->socket);
    co_await handshake.async_accept(asio::buffer(raw), use_awaitable);
  }
  auto ended = [s](std::exception_ptr) { s->end(); };
  asio::co_spawn(s->runtime->io, read_messages(s), ended);
  asio::co_spawn(s->runtime->io, push_ticks(s), ended);
}

}  // namespace

void ws_start(ApiService api, std::shared_ptr<Runtime> runtime, int fd, std::string ahead,
              qv::net::Request request, Who who) {
  auto& io = runtime->io;
  asio::post(io, [api = std::move(api), runtime = std::move(runtime), fd, ahead = std::move(ahead),
                  request = std::move(request), who = std::move(who)]() mutable {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    boost::system::error_code ec;
    Socket socket(runtime->io);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
      socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    else
      ec = boost::system::error_code(errno, boost::system::system_category());
    if (ec) {
      ::close(fd);
      return;
    }
    if (!runtime->ws_enter(request.remote_address, max_sessions, max_sessions_per_address)) {
      ++runtime->ws_refused;
      // Refused before the handshake: a plain answer the client can read, then the close.
      static constexpr std::string_view text = "too many WebSocket sessions open";
      auto refusal = std::make_shared<std::string>(fmt::format(
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
          text.size(), text));
      auto held = std::make_shared<Socket>(std::move(socket));
      asio::async_write(*held, asio::buffer(*refusal),
                        [held, refusal](boost::system::error_code, std::size_t) {
                          boost::system::error_code ignore;
                          held->shutdown(tcp::socket::shutdown_both, ignore);
                          held->close(ignore);
                        });
      return;
    }
    // Pushes come to every session: what one that stops reading leaves waiting is bounded.
    socket.set_option(asio::socket_base::send_buffer_size(push_send_buffer), ec);
    // A reply goes out whole at once, not held back for the client's acknowledgement of the last.
    socket.set_option(tcp::no_delay(true), ec);
    // Frames are written at once; only what the socket has no room for waits.
    socket.non_blocking(true, ec);
    auto raw = request_bytes(request);
    auto s = std::make_shared<WsSession>(std::move(api), runtime, std::move(socket),
                                         std::move(request), std::move(who));
    s->counted = true;
    // What the client sent after its upgrade request: its first frames.
    s->input.commit(asio::buffer_copy(s->input.prepare(ahead.size()), asio::buffer(ahead)));
    asio::co_spawn(runtime->io, run(s, std::move(raw)), [s](std::exception_ptr e) {
      if (e) s->end();
    });
  });
}

}  // namespace qv::api::rt
