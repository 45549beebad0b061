// WebSocket sessions at /api/ws with a python3 client (python3-websockets) on loopback against
// a headless engine and a fixture access store; the frames a client may send on a raw socket; the
// handshake refusals with curl; the message forms on their own.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/peer.hpp"
#include "support/served.hpp"
#include "ws.hpp"

namespace qv::api {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;
using test::Peer;
using Mode = test::RecordingHook::Mode;

// Tests WebSocket sessions through a python client that is steered by lines: a test says "send",
// "binary" or "recv" and reads one line back for each message received. The session sends a first
// set of pushes by itself, then replies to commands and pushes changes, all in one stream, so a
// test must read the messages in order or skip the pushes. Refused handshakes are checked by their
// HTTP status, and the texts of replies and pushes are checked without a connection.
const char* const python = "/usr/bin/python3";

// Starts the client against the served port, with the extra headers as further arguments and the
// query put after the path. The first line it prints is "open", or "status" with the code when the
// handshake was refused; a test reads that line before calling next().
std::unique_ptr<Peer> ws_client(const test::ServedHttp& s, std::vector<std::string> headers = {},
                                const std::string& query = {}) {
  std::vector<std::string> argv = {python, test::peers_dir() + "/ws_client.py",
                                   "ws://127.0.0.1:" + std::to_string(s.port) + "/api/ws" + query};
  for (auto& h : headers) argv.push_back(std::move(h));
  return Peer::start(argv);
}

// The next message of the client as JSON ("<none>" and "<closed>" as strings).
json next(Peer& p, double seconds = 30) {
  p.say("recv " + std::to_string(seconds));
  auto l = p.line(std::chrono::seconds(static_cast<int>(seconds) + 30));
  if (!l) return "<no line>";
  if (l->starts_with("<")) return *l;
  return json::parse(*l);
}

TEST(WsForms, RepliesAndPushes) {
  struct Case {
    Result result;
    std::string text;
  };
  // The texts are compared exactly, so the keys must come out in alphabetical order: {"z":1,"a":2}
  // is written with a first.
  const std::vector<Case> cases = {
      {std::unexpected(std::string("unknown command X (try HELP)\nmore")),
       R"j({"error":"unknown command X (try HELP)\nmore","ok":false,"type":"reply"})j"},
      {reply::Ok{}, R"({"ok":true,"type":"reply"})"},
      {reply::Text{"a \"b\""}, R"({"ok":true,"result":"a \"b\"","type":"reply"})"},
      {reply::Json{::qv::json::Value(json{{"z", 1}, {"a", 2}})},
       R"({"ok":true,"result":{"a":2,"z":1},"type":"reply"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::ws_reply(c.result), c.text);
  // A tally push carries just preview and program: the extra "x" is left out, and a field that is
  // missing is sent as null. A clip push keeps the fields it was given and adds its type.
  const Push tally{PushKind::Tally,
                   ::qv::json::Value(json{{"program", {"A"}}, {"preview", {"B"}}, {"x", 1}})};
  EXPECT_EQ(rt::ws_push_text(tally), R"({"preview":["B"],"program":["A"],"type":"tally"})");
  const Push bare{PushKind::Tally, ::qv::json::Value(json::object())};
  EXPECT_EQ(rt::ws_push_text(bare), R"({"preview":null,"program":null,"type":"tally"})");
  const Push clip{PushKind::Clip, ::qv::json::Value(json{{"id", "X"}, {"state", "PLAYING"}})};
  EXPECT_EQ(rt::ws_push_text(clip), R"({"id":"X","state":"PLAYING","type":"clip"})");
}

// Takes one Operator session through the opening pushes, a change, a table of commands, a JSON
// command and a binary message.
TEST(WsSession, PushesCommandsAndReplies) {
  test::ServedHttp s(false);  // the key, not this machine's trust, decides
  const auto cam = s.rig->add_camera("Camera A");
  s.rig->sources["/m/a.mov"] = {"a.mov", "file:///m/a.mov", true, true, "", nullptr};
  s.rig->sources["/m/b.mov"] = {"b.mov", "file:///m/b.mov", true, true, "", nullptr};
  ASSERT_TRUE(s.rig->api->add_input("/m/a.mov").has_value());
  ASSERT_TRUE(s.rig->api->add_input("/m/b.mov").has_value());
  ApiContext ctx;
  ctx.clocks = ::qv::json::Value(json::parse(R"({"lines":[],"segments":[]})"));
  s.rig->api->set_context(ctx);
  const auto key = *s.store.create_key("Panel", Role::Operator);
  auto c = ws_client(s, {"Authorization: Bearer " + key});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->line(), "open");
  // Before the client says anything: tally, a clip per clip input, clocks, state.
  EXPECT_EQ(next(*c)["type"], "tally");
  EXPECT_EQ(next(*c)["type"], "clip");
  EXPECT_EQ(next(*c)["type"], "clip");
  EXPECT_EQ(next(*c), json::parse(R"({"lines":[],"segments":[],"type":"clocks"})"));
  EXPECT_EQ(next(*c)["type"], "state");
  EXPECT_EQ(next(*c, 0.3), "<none>");  // an idle switcher sends nothing more

  c->say("send PROGRAM \"Camera A\"");
  // The reply comes before the pushes that its command causes, then the tally comes before the
  // state.
  EXPECT_EQ(next(*c), json::parse(R"({"ok":true,"type":"reply"})"));
  auto t = next(*c);
  EXPECT_EQ(t["type"], "tally");
  EXPECT_EQ(t["program"].size(), 1u);
  EXPECT_EQ(next(*c)["type"], "state");
  EXPECT_EQ(s.rig->engine.switcher().state().program,
            common::BusSource(common::bus_source::Input{cam}));

  struct Case {
    std::string send;
    json reply;  // null: only "ok" false and an error are checked
  };
  // A blank message is answered with ok, whereas an empty line on TCP gets no reply once admitted.
  // Text that starts with "[" is read as a text command, and the two that start with "{" are
  // refused with an error whose wording is left open.
  const std::vector<Case> cases = {
      {"send ", json::parse(R"({"ok":true,"type":"reply"})")},
      {"send    ", json::parse(R"({"ok":true,"type":"reply"})")},
      {"send [1]",
       json::parse(R"j({"error":"unknown command [1] (try HELP)","ok":false,"type":"reply"})j")},
      {"send {\"broken", nullptr},
      {"send {\"NoSuchCommand\":1}", nullptr},
      {"send ADD mix",
       json::parse(
           R"j({"error":"not allowed: that needs Admin (key Panel is Operator)","ok":false,"type":"reply"})j")},
  };
  // None of these commands changes the switcher, so no push can come between a command and its
  // reply and one next() is enough.
  for (const auto& k : cases) {
    c->say(k.send);
    const auto r = next(*c);
    if (!k.reply.is_null()) {
      EXPECT_EQ(r, k.reply) << k.send;
    } else {
      EXPECT_EQ(r["ok"], false) << k.send;
      EXPECT_TRUE(r["error"].is_string()) << k.send;
    }
  }
  // A JSON string command.
  c->say("send \"Cut\"");
  EXPECT_EQ(next(*c)["ok"], true);
  // A binary message gets no reply: the next reply is the text's.
  c->say("binary CUT");
  c->say("send TALLY");
  // The Cut above changed the buses, so its pushes may come ahead of this reply; they are skipped.
  // The loop also ends on a marker such as "<closed>", which is not an object.
  auto r = next(*c);
  while (r.is_object() && r["type"] != "reply") r = next(*c);
  // A reply to the binary CUT would have been read first, and it would carry no "program".
  EXPECT_TRUE(r["result"].contains("program")) << r;
}

TEST(WsSession, ACommandThatFaultsIsAnsweredWithItsTaskAndTheSessionGoesOn) {
  test::ServedHttp s;
  auto c = ws_client(s);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->line(), "open");
  // Skips the pushes and returns the next reply, or the marker if the session ends first.
  const auto reply = [&] {
    auto r = next(*c);
    while (r.is_object() && r["type"] != "reply") r = next(*c);
    return r;
  };
  c->say("send ADD panic");
  const auto fault = reply();
  EXPECT_EQ(fault["ok"], false) << fault;
  const auto text = fault.value("error", "");
  // The number after "task " is not pinned; the start and the end of the text are.
  EXPECT_TRUE(text.starts_with("task ")) << text;
  EXPECT_TRUE(text.ends_with(R"( panicked with message "the source \"fell\" over")")) << text;
  // Unlike TCP, where the same fault closes the session, the same connection still answers here.
  c->say("send CUT");
  EXPECT_EQ(reply(), json::parse(R"({"ok":true,"type":"reply"})"));
}

TEST(WsSession, ALongCommandHoldsThePushesUntilItsReply) {
  test::ServedHttp s;
  const auto cam = s.rig->add_camera("Camera A");
  auto c = ws_client(s);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->line(), "open");
  EXPECT_EQ(next(*c)["type"], "tally");
  EXPECT_EQ(next(*c)["type"], "state");
  // Set before the command is sent, so that the GUI keeps the call and ONAIR has to wait for its
  // answer.
  s.rig->gui->set_mode(Mode::Keep);
  c->say("send ONAIR on");
  // The command must have reached the GUI before the program is changed; otherwise the change
  // could be pushed ahead of it and the test would prove nothing.
  ASSERT_TRUE(s.rig->gui->wait_calls(1));
  // A change while the command waits is not pushed until the command has its reply.
  s.rig->engine.switcher().command(common::command::Program{common::bus_source::Input{cam}});
  EXPECT_EQ(next(*c, 0.3), "<none>");
  s.rig->gui->release_kept();
  // The release lets the command finish: its reply comes first, then the held pushes.
  EXPECT_EQ(next(*c), json::parse(R"({"ok":true,"type":"reply"})"));
  EXPECT_EQ(next(*c)["type"], "tally");
  EXPECT_EQ(next(*c)["type"], "state");
}

TEST(WsSession, ViewersRefusalsAndARevokedKey) {
  test::ServedHttp s(false);
  const auto viewer = *s.store.create_key("Wall", Role::Viewer);
  {
    // The key goes in the query here instead of a header.
    auto c = ws_client(s, {}, "?key=" + viewer);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->line(), "open");
    EXPECT_EQ(next(*c)["type"], "tally");
    EXPECT_EQ(next(*c)["type"], "state");
    c->say("send CUT");
    EXPECT_EQ(
        next(*c),
        json::parse(
            R"j({"error":"not allowed: that needs Operator (key Wall is Viewer)","ok":false,"type":"reply"})j"));
    // The key revoked: its next command is refused and the session ends.
    ASSERT_TRUE(s.store.revoke_key(s.store.list_keys().front().id).has_value());
    // TALLY is open to a Viewer, so the refusal comes from the revoked key and not from the role.
    // The key is thus checked again for a command, not just at the handshake.
    c->say("send TALLY");
    EXPECT_EQ(
        next(*c),
        json::parse(R"({"error":"wrong key, password or session","ok":false,"type":"reply"})"));
    EXPECT_EQ(next(*c), "<closed>");
  }
  // Unadmitted: the denial reply instead of 101.
  auto c = ws_client(s);
  // The client itself still starts; it is the handshake that is refused, for want of a key.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->line(), "status 401");
}

// A client frame as a browser sends it: masked, unless told otherwise.
std::string client_frame(int opcode, std::string_view payload, bool fin = true,
                         bool masked = true) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(payload.size() | static_cast<unsigned char>(mask_bit)));
  } else {
    f.push_back(static_cast<char>(126 | static_cast<unsigned char>(mask_bit)));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  }
  if (!masked) return f.append(payload);
  const char key[4] = {0x37, 0x0a, 0x5c, 0x11};
  f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return f;
}

// A client on a raw socket: the bytes it sends are its own, the frames it reads the server's.
struct RawWs {
  asio::io_context io;
  tcp::socket socket{io};
  std::string in;
  std::string status;  // of the upgrade's answer

  // `after`: bytes sent in the same write as the upgrade request.
  RawWs(std::uint16_t port, const std::string& after = {}) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const timeval limit{30, 0};  // a safety net: a server that sends nothing fails the test
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    send(
        "GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
        after);
    while (in.find("\r\n\r\n") == std::string::npos)
      if (!fill()) return;
    status = in.substr(9, 3);
    in.erase(0, in.find("\r\n\r\n") + 4);
  }
  void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
  bool fill() {
    char chunk[65536];
    boost::system::error_code ec;
    const auto n = socket.read_some(asio::buffer(chunk), ec);
    if (ec) return false;
    in.append(chunk, n);
    return true;
  }
  // The next frame's opcode and payload; none when the server closed the connection.
  std::optional<std::pair<int, std::string>> frame() {
    for (;;) {
      if (in.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(in[1]);
        EXPECT_EQ(b1 & 0x80, 0) << "server frames are not masked";
        std::size_t head = 2, size = b1 & 0x7f;
        if (size == 126 && in.size() >= 4) {
          size = (static_cast<unsigned char>(in[2]) << 8) | static_cast<unsigned char>(in[3]);
          head = 4;
        }
        if (size != 126 && in.size() >= head + size) {
          std::pair<int, std::string> out{in[0] & 0x0f, in.substr(head, size)};
          EXPECT_EQ(static_cast<unsigned char>(in[0]) & 0xf0, 0x80) << "one whole frame";
          in.erase(0, head + size);
          return out;
        }
      }
      if (!fill()) return std::nullopt;
    }
  }
  // The frames up to and with the first reply or close (pushes and pongs before it too).
  std::vector<std::pair<int, std::string>> until_reply() {
    std::vector<std::pair<int, std::string>> seen;
    while (auto f = frame()) {
      seen.push_back(*f);
      if (f->first == 8 || (f->first == 1 && f->second.ends_with(R"(,"type":"reply"})"))) break;
    }
    return seen;
  }
  // The close code the server ended with, and whether it then closed the connection.
  std::pair<int, bool> closed() {
    int code = -1;
    while (auto f = frame())
      if (f->first == 8) {
        code = f->second.size() >= 2 ? (static_cast<unsigned char>(f->second[0]) << 8) |
                                           static_cast<unsigned char>(f->second[1])
                                     : 0;
        break;
      }
    return {code, !frame().has_value()};
  }
};

TEST(WsSession, FragmentsPingsAndClosesAsAClientSendsThem) {
  test::ServedHttp s;
  s.rig->add_camera("Camera A");
  // A message in two fragments with a ping between them, sent with the upgrade request: the
  // ping is answered at once, the message once whole.
  RawWs c(s.port,
          client_frame(1, "TAL", false) + client_frame(9, "p1") + client_frame(0, "LY", true));
  ASSERT_EQ(c.status, "101");
  auto seen = c.until_reply();
  ASSERT_FALSE(seen.empty());
  const auto pong = std::find_if(seen.begin(), seen.end(), [](auto& f) { return f.first == 10; });
  ASSERT_NE(pong, seen.end());
  EXPECT_EQ(pong->second, "p1");
  EXPECT_EQ(seen.back().first, 1);
  const auto reply = json::parse(seen.back().second);
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_TRUE(reply["result"].contains("program")) << reply;
  // A binary message gets no reply; the text after it does. A reply longer than 125 bytes
  // carries a 16-bit length.
  c.send(client_frame(2, "CUT") + client_frame(1, "STATE"));
  seen = c.until_reply();
  ASSERT_FALSE(seen.empty());
  EXPECT_GT(seen.back().second.size(), 125u);
  EXPECT_EQ(json::parse(seen.back().second)["ok"], true);
  // The client's close is answered with its code, then the connection closes.
  std::string bye =
      "\x03\xe8"
      "bye";
  c.send(client_frame(8, bye));
  EXPECT_EQ(c.closed(), std::pair(1000, true));

  struct Case {
    std::string frames;
    int code;
  };
  const std::vector<Case> faults = {
      {client_frame(1, "CUT", true, false), 1002},                  // not masked
      {client_frame(0, "CUT"), 1002},                               // a continuation of nothing
      {client_frame(1, "CU", false) + client_frame(1, "T"), 1002},  // a new message in one
      {client_frame(9, "p", false), 1002},                          // a fragmented control frame
      {client_frame(5, "CUT"), 1002},                               // an unknown opcode
      {client_frame(1, "CUT\xff"), 1007},                           // not UTF-8
      {client_frame(8, "\x03"), 1002},                              // a close code cut short
  };
  for (const auto& f : faults) {
    RawWs bad(s.port);
    ASSERT_EQ(bad.status, "101");
    bad.send(f.frames);
    EXPECT_EQ(bad.closed(), std::pair(f.code, true)) << f.code;
  }
  // Past the message limit: the frame's length alone ends the session.
  RawWs big(s.port);
  std::string head = {static_cast<char>(0x81), static_cast<char>(0xff)};
  for (int i = 7; i >= 0; --i) head.push_back(static_cast<char>(((2u << 20) >> (8 * i)) & 0xff));
  big.send(head + "abcd");
  EXPECT_EQ(big.closed(), std::pair(1009, true));
}

TEST(WsSession, HandshakeRefusals) {
  test::ServedHttp s;
  struct Case {
    std::vector<std::string> headers;
    std::string method;
    int status;
  };
  // without(i) removes a header by its position, so the order here is tied to the cases below.
  const std::vector<std::string> good = {"Connection: Upgrade", "Upgrade: websocket",
                                         "Sec-WebSocket-Version: 13",
                                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
  auto without = [&](std::size_t i) {
    auto h = good;
    h.erase(h.begin() + static_cast<long>(i));
    return h;
  };
  // A missing Connection or Upgrade header gives 426, a missing version or key 400. An Upgrade
  // header that is there but names h2c is a 400, not a 426. The POST has all four good headers, so
  // its 405 is due to the method alone.
  const std::vector<Case> cases = {
      {without(0), "GET", 426},
      {without(1), "GET", 426},
      {without(2), "GET", 400},
      {without(3), "GET", 400},
      {{"Connection: keep-alive, Upgrade", "Upgrade: WebSocket", "Sec-WebSocket-Version: 12",
        "Sec-WebSocket-Key: x"},
       "GET",
       400},
      {{"Connection: Upgrade", "Upgrade: h2c", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: x"},
       "GET",
       400},
      {good, "POST", 405},
  };
  for (const auto& c : cases) {
    // The body is thrown away and -w prints the status code, so the output is the three digits
    // alone. The time limit ends curl if a handshake is accepted by mistake and the connection
    // stays open.
    std::vector<std::string> argv = {"curl",         "-s", "-o",     "/dev/null",  "-w",
                                     "%{http_code}", "-X", c.method, "--max-time", "10"};
    for (const auto& h : c.headers) {
      argv.push_back("-H");
      argv.push_back(h);
    }
    argv.push_back(s.url("/api/ws"));
    const auto ran = test::run_program(argv);
    EXPECT_EQ(ran.out, std::to_string(c.status)) << c.method << " " << c.headers.size();
  }
}

}  // namespace
}  // namespace qv::api
