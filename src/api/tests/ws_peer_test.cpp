// WebSocket sessions at /api/ws with a python3 client (python3-websockets) on loopback against
// a headless engine and a fixture access store; the handshake refusals with curl; the message
// forms on their own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/peer.hpp"
#include "support/served.hpp"
#include "ws.hpp"

namespace qv::api {
namespace {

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
