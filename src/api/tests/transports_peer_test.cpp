// The control transports with real client programs on loopback against a headless engine and
// a fixture access store: ncat on TCP, liblo's oscsend and hand-built python3 datagrams on OSC,
// curl on HTTP. Also the cap that holds against many datagrams: 256 waiting OSC jobs (the
// connection caps are in hostile_peer_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qv/api/osc.hpp"
#include "support/peer.hpp"
#include "support/served.hpp"

namespace qv::api {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using nlohmann::json;
using test::run_program;
using Mode = test::RecordingHook::Mode;

// Drives the TCP, OSC and HTTP control transports with outside programs and checks what comes of
// it. On TCP and HTTP the answer is the program's output, cut into lines or into status, headers
// and body. The OSC tests read no answer from the socket; they poll the switcher's state or wait
// for log lines. The bool given to a served fixture decides whether a loopback client is admitted
// without a key. Steps inside a test build on the state and log left by the earlier ones, so their
// order matters.
const char* const python = "/usr/bin/python3";

// A line feed ends a line and does not start another: "a\nb\n" and "a\nb" both give {"a", "b"},
// and empty text gives no lines. An empty line in the middle is kept as "".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    // Without a further line feed nl is npos; the count is then larger than what is left, and
    // substr stops at the end of the text.
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

using ServedTcp = test::Served<tcp::endpoint, decltype(&rt::tcp_listen)>;
using ServedOsc = test::Served<udp::endpoint, decltype(&rt::osc_listen)>;

// One call is one TCP session: the whole input goes to ncat at once and the replies are what it
// printed. A session closed without a reply gives an empty vector, and ncat must still exit with
// 0.
std::vector<std::string> ncat(const ServedTcp& s, const std::string& input) {
  const auto ran = run_program({"ncat", "127.0.0.1", std::to_string(s.port)}, input);
  EXPECT_EQ(ran.status, 0) << ran.out;
  return split_lines(ran.out);
}

TEST(TcpWithNcat, LinesRepliesAndAuth) {
  ServedTcp open(&rt::tcp_listen, true);
  open.rig->add_camera("A");
  auto lines = ncat(open, "CUT\r\nHELP\nBOGUS\nTALLY\n");
  // Fatal on a wrong count, since the lines below are indexed. Four commands give four replies,
  // and the CR before the first line feed is not part of the command.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "OK");
  // Pins the exact length of the help text, as tcp_test.cpp does, so a change to the text needs
  // both numbers changed.
  EXPECT_EQ(lines[1].size(), 3359u);
  EXPECT_EQ(lines[2], "ERROR unknown command BOGUS (try HELP)");
  EXPECT_TRUE(lines[3].starts_with("{\"preview\":")) << lines[3];

  ServedTcp closed(&rt::tcp_listen, false);
  const auto key = *closed.store.create_key("Panel", Role::Operator);
  // The last CUT shows that the failed AUTH in between did not take away the Operator identity
  // gained before it.
  lines = ncat(closed, "CUT\nAUTH " + key + "\nAUTH nope\nCUT\n");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR access key or login needed: send AUTH <key> first", "OK Operator",
                       "ERROR wrong key, password or session", "OK"}));
  // A browser that reaches the TCP port is closed without a word.
  test::LogLines log;
  lines = ncat(open, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_TRUE(log.wait_for("TCP control: an HTTP request (a web page?): closed"));
  // Invalid UTF-8 ends the session, with its DEBUG line.
  lines = ncat(open, "CUT \xc3\x28\nCUT\n");
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_TRUE(log.wait_for("stream did not contain valid UTF-8"));
}

// A command whose work faults on its own ends its session with the task's text in the log; the
// listener goes on serving.
TEST(TcpWithNcat, ACommandThatFaultsEndsItsSessionAndTheListenerGoesOn) {
  ServedTcp open(&rt::tcp_listen, true);
  test::LogLines log;
  // The CUT behind the faulting command is in the same session, so it goes unanswered: no lines at
  // all rather than one "OK".
  EXPECT_EQ(ncat(open, "ADD panic\nCUT\n"), std::vector<std::string>{});
  EXPECT_TRUE(log.wait_for(R"( panicked with message "the source \"fell\" over")"));
  // Both parts must be in the same log line, so that the fault can be traced to its client. The
  // task's number is not compared, as it may differ from run to run.
  bool numbered = false;
  for (const auto& line : log.lines())
    numbered = numbered || (line.find("TCP control: task ") != std::string::npos &&
                            line.find("peer=127.0.0.1") != std::string::npos);
  EXPECT_TRUE(numbered);
  // A new ncat run is a new connection, which proves that the listener outlived the faulted
  // session.
  EXPECT_EQ(ncat(open, "CUT\n"), std::vector<std::string>{"OK"});
}

// An OSC listener together with two ways to send to it and a way to see the effect. The senders
// check just that their program exited with 0, which says nothing about whether the datagram was
// accepted.
struct Osc {
  ServedOsc s;
  explicit Osc(bool trust_local) : s(&rt::osc_listen, trust_local) {}
  // The arguments follow oscsend's own order: the address, then the type letters, then one value
  // for each letter that takes one. T and F carry their value in the letter.
  void oscsend(std::vector<std::string> args) {
    std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(s.port)};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto ran = run_program(argv);
    EXPECT_EQ(ran.status, 0) << ran.out;
  }
  // Sends the packet that osc_packets.py knows by this name, for forms such as bundles and
  // malformed data that oscsend can't be asked for.
  void packet(const std::string& name) {
    const auto ran = run_program(
        {python, test::peers_dir() + "/osc_packets.py", "127.0.0.1", std::to_string(s.port), name});
    EXPECT_EQ(ran.status, 0) << ran.out;
  }
  // Polls for up to about 10 seconds (1000 rounds of 10 ms), as the sender exits without waiting
  // for the datagram to be handled. The id is the one add_camera returned, not the input's number
  // in the list.
  bool shows(std::uint64_t id, bool preview) {
    const common::BusSource want = common::bus_source::Input{id};
    for (int i = 0; i < 1000; ++i) {
      const auto st = s.rig->engine.switcher().state();
      if ((preview ? st.preview : st.program) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(OscWithPeers, OscsendAndHandBuiltPackets) {
  Osc o(true);
  const auto a = o.s.rig->add_camera("A");
  const auto b = o.s.rig->add_camera("B");
  const auto c = o.s.rig->add_camera("C");
  // Numbers count the inputs from 1 in the order they were added, so 3 is Camera C. Each step
  // picks an input that is not already on the bus it checks; otherwise shows() would succeed
  // before the datagram had any effect.
  o.oscsend({"/qv/preview", "i", "3"});
  EXPECT_TRUE(o.shows(c, true));
  o.oscsend({"/qv/preview/2"});
  EXPECT_TRUE(o.shows(b, true));
  // The /qv prefix may be left out, and doubled or trailing slashes make no empty words: this is
  // "preview 1".
  o.oscsend({"//preview/1/"});
  EXPECT_TRUE(o.shows(a, true));
  o.oscsend({"/qv/cut"});
  EXPECT_TRUE(o.shows(a, false));
  o.oscsend({"/preview/3"});
  EXPECT_TRUE(o.shows(c, true));
  o.oscsend({"/cut"});
  EXPECT_TRUE(o.shows(c, false));
  // What each becomes, read from the refusal of an unknown command (the log is the only answer).
  test::LogLines log;
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The refusal repeats the line the datagram was turned into, which shows how the arguments were
  // written: T and F become on and off, 1.0 loses its fraction, and a string with a space is
  // quoted. In the last case the path's word x stands before the argument -4.
  const std::vector<Case> cases = {
      {{"/qv/bogus", "TF"}, "OSC bogus on off: unknown command bogus"},
      {{"/qv/bogus", "f", "1.0"}, "OSC bogus 1: unknown command bogus"},
      {{"/qv/bogus", "f", "0.5"}, "OSC bogus 0.5: unknown command bogus"},
      {{"/qv/bogus", "s", "two words"}, "OSC bogus \"two words\": unknown command bogus"},
      {{"/qv/bogus/x", "i", "-4"}, "OSC bogus x -4: unknown command bogus"},
  };
  for (const auto& k : cases) {
    o.oscsend(k.args);
    EXPECT_TRUE(log.wait_for(k.line)) << k.line;
  }
  o.packet("blob");
  EXPECT_TRUE(log.wait_for("OSC bogus blob after: unknown command bogus"));
  // Lines of one datagram run in order; a nested bundle in its place.
  o.packet("nested");
  // Waits for the last of the four before reading the log, so that the ones ahead of it are there
  // too. Fatal, as the order means nothing if one is still to come.
  ASSERT_TRUE(log.wait_for("OSC bogus d:"));
  // "OSC bogus " is 10 characters long, so x[10] is the letter after it. The letters are gathered
  // in log order; a line run twice or too early would change "abcd".
  std::string order;
  for (const auto& l : log.lines())
    for (const char* x : {"OSC bogus a:", "OSC bogus b:", "OSC bogus c:", "OSC bogus d:"})
      if (l.find(x) != std::string::npos) order += x[10];
  EXPECT_EQ(order, "abcd");
  o.packet("bundle");
  EXPECT_TRUE(log.wait_for("OSC bogus two:"));
  // Not OSC: one DEBUG line; too long: dropped with its own.
  o.packet("garbage");
  EXPECT_TRUE(log.wait_for("bad OSC packet"));
  o.packet("big");
  EXPECT_TRUE(log.wait_for("OSC datagram over 1536 bytes dropped"));
  // Still 1 after the oversized packet: that one was dropped by its length and never reached the
  // parser, which would have logged a second line.
  EXPECT_EQ(log.count("bad OSC packet"), 1u);
  EXPECT_EQ(log.count("OSC bogus big"), 0u);
  // Work that faults on its own ends its datagram with the task's text; the next one runs.
  o.oscsend({"/qv/add", "s", "panic"});
  EXPECT_TRUE(log.wait_for("panicked with message"));
  // Program and preview have moved since Camera A was last chosen, so seeing it on preview again
  // proves that this datagram ran after the fault.
  o.oscsend({"/qv/preview/1"});
  EXPECT_TRUE(o.shows(a, true));
}

// Fills the OSC queue while the GUI holds back its answers, checks the exact number dropped, then
// lets the jobs finish and checks that the listener takes datagrams again.
TEST(OscCaps, AtMostTwoHundredFiftySixDatagramJobsWait) {
  Osc o(true);
  test::LogLines log;
  // Each job waits for the GUI, so the pool's threads stay busy and later jobs queue.
  o.s.rig->gui->set_mode(Mode::Keep);
  // A clock that stands still: no kept job gives up waiting while the test runs.
  const auto frozen = std::chrono::steady_clock::now();
  // Set before the first datagram, so that no job starts its wait on the real clock.
  o.s.rig->api->set_wait_clock([frozen] { return frozen; });
  asio::io_context io;
  udp::socket sock(io, {asio::ip::make_address("127.0.0.1"), 0});
  // OSC pads strings with NULs to a multiple of four: 9 characters and 3 NULs for the address, 4
  // bytes for ",s", 4 for "on", 20 in all. The length is given because the string would otherwise
  // end at the first NUL.
  std::string datagram("/qv/onair\0\0\0,s\0\0on\0\0", 20);
  const udp::endpoint to{asio::ip::make_address("127.0.0.1"), o.s.port};
  for (int i = 0; i < 300; ++i) {
    sock.send_to(asio::buffer(datagram), to);
    // One at a time, so the socket's buffer never drops one: each is taken in before the next.
    const auto want = static_cast<std::uint64_t>(i + 1);
    // Waits up to about 2 seconds for the counter, which also counts datagrams that are then
    // dropped: it must reach 300, not 256.
    for (int k = 0; k < 2000 && o.s.runtime->osc_received.load() < want; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(o.s.runtime->osc_received.load(), want);
  }
  // A job held by a pool thread still counts towards the 256. If it freed its place on starting,
  // fewer than 44 of the 300 would be dropped.
  EXPECT_EQ(o.s.runtime->osc_dropped.load(), 300u - 256u);
  EXPECT_TRUE(log.wait_for("OSC datagram dropped: 256 wait already (44 dropped)"));
  // Released, the queued jobs run; new datagrams are taken again.
  o.s.rig->gui->set_mode(Mode::Done);
  // The mode is changed before the release, so that jobs starting from here on are not kept as
  // well.
  o.s.rig->gui->release_kept();
  for (int k = 0; k < 1000 && o.s.rig->gui->calls().size() < 256; ++k) {
    // Released again on each pass, so that a call kept around the change of mode does not block
    // its thread. The loop gives up after about 10 seconds.
    o.s.rig->gui->release_kept();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Each accepted job made one call to the GUI and the 44 dropped ones made none.
  EXPECT_EQ(o.s.rig->gui->calls().size(), 256u);
  sock.send_to(asio::buffer(datagram), to);
  EXPECT_TRUE(o.s.rig->gui->wait_calls(257));
  // The count of drops did not move, so the datagram after the release found a free place.
  EXPECT_EQ(o.s.runtime->osc_dropped.load(), 44u);
}

// One HTTP answer as curl printed it. A status of 0 means that no complete header block was found,
// for example because curl could not connect.
struct Curl {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Runs curl with -i, which prints the headers ahead of the body, and takes that output apart. The
// extra arguments go before the URL and can add headers, change the method or give a body.
Curl curl(const test::ServedHttp& s, const std::string& path, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(s.url(path));
  const auto ran = run_program(argv);
  Curl c;
  auto text = ran.out;
  // The last header block (a 100 Continue comes first for big bodies).
  for (;;) {
    // An empty line ends a header block. After a 100 the loop goes round to the real answer's
    // block; after another status the rest of the text is the body, even if it holds empty lines
    // of its own.
    const auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) break;
    const auto head = text.substr(0, end);
    text = text.substr(end + 4);
    // In "HTTP/1.1 200 OK" the version and its space take 9 characters, so the code is at 9 to 11.
    c.status = std::stoi(head.substr(9, 3));
    c.headers.clear();
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      const auto next = head.find("\r\n", at + 2);
      // at is the CR before this header and next the CR after it. The last header has none after
      // it, so npos is passed on and substr runs to the end.
      const auto line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
      const auto colon = line.find(':');
      auto name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The value starts after ": ", two characters past the colon. If a name comes twice, the
      // later value replaces the earlier.
      if (colon != std::string::npos) c.headers[name] = line.substr(colon + 2);
      at = next;
    }
    if (c.status != 100) break;
  }
  c.body = text;
  return c;
}

// Goes through the routes with a table of requests, then checks HEAD and the limits on the size
// and the nesting of a body.
TEST(HttpWithCurl, RoutesStatusesAndBodies) {
  test::ServedHttp s(true);
  s.rig->add_camera("A");
  s.rig->add_camera("B");
  const std::vector<std::string> json_type = {"-H", "Content-Type: application/json"};
  // --data-binary sends the body byte for byte, with its CRs and line feeds, and reads a file when
  // the body starts with "@". Without json_type curl labels it as a form, which /api/text accepts
  // and /api/command refuses with 415.
  auto post = [&](std::vector<std::string> more, const std::string& body) {
    std::vector<std::string> a = {"-X", "POST", "--data-binary", body};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  struct Case {
    std::string path;
    std::vector<std::string> args;
    int status;
    std::string body;  // "" with a status: not compared; "-": must be empty
    std::string allow = {};
  };
  // Broken JSON is a 400, while JSON that parses but has the wrong shape ({"spec":5}) is a 422. A
  // text body with one bad line among good ones is a 400 with that line's error. /api/do runs its
  // command on GET as well as on POST.
  const std::vector<Case> cases = {
      {"/api/state", {}, 200, ""},
      {"/api/tally", {}, 200, ""},
      {"/api/text", post({}, "CUT\r\nSTATE\r\n"), 200, ""},
      {"/api/text", post({}, "PROGRAM A\nBOGUS\nAUTO"), 400,
       R"j({"error":"unknown command BOGUS (try HELP)"})j"},
      {"/api/do/PREVIEW/2", {}, 200, R"({"ok":true})"},
      {"/api/do/PREVIEW/2", {"-X", "POST"}, 200, R"({"ok":true})"},
      {"/api/command", post({}, "\"Cut\""), 415,
       "Expected request with `Content-Type: application/json`"},
      {"/api/command", post(json_type, "{"), 400, ""},
      {"/api/inputs", post(json_type, "{\"spec\":5}"), 422, ""},
      {"/api/state", {"-X", "DELETE"}, 405, "-", "GET, HEAD"},
      {"/api/unknown", {}, 404, ""},
      {"/api/state",
       {"-H", "Origin: http://evil.example", "-H", "Host: localhost:1"},
       403,
       R"j({"error":"a web page can't use this machine's trust: use an API key (Switcher Settings → Access)"})j"},
      {"/api/inputs/" + std::string("A"),
       {"-X", "DELETE"},
       400,
       R"({"error":"no input with ID A"})"},
      {"/api/outputs/x/sdp", {}, 400, ""},
      {"/api/outputs/7/sdp", {}, 404, R"({"error":"no output 7"})"},
      {"/api/snapshot/mvx", {}, 404, "mv<n>"},
      {"/api/snapshot/pgm?w=x", {}, 400, ""},
  };
  for (const auto& c : cases) {
    auto r = curl(s, c.path, c.args);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    if (c.body == "-") {
      EXPECT_EQ(r.body, "") << c.path;
    } else if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
    if (!c.allow.empty()) {
      // A header that did not come reads as "" here, so a missing Allow fails the comparison.
      EXPECT_EQ(r.headers["allow"], c.allow) << c.path;
    }
  }
  // HEAD: GET's status and headers, no body.
  const auto get = curl(s, "/api/tally");
  auto head = curl(s, "/api/tally", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "application/json");
  // The length is that of the body GET would send, although HEAD sends none. Nothing changes the
  // tally between the two requests.
  EXPECT_EQ(head.headers["content-length"], std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
  // Bodies of 2 MiB are read; one byte more is refused before any handler.
  const auto dir = s.dir.path();
  // Writes a file of n bytes, "CUT" padded with spaces, so that a body that is read is also a
  // valid command; n must be at least 3. The size is in the file's name, which keeps the two files
  // apart, and the "@" makes curl read it.
  auto body_file = [&](std::size_t n) {
    const auto p = dir / ("body" + std::to_string(n));
    std::string text(n, ' ');
    text.replace(0, 3, "CUT");
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return "@" + p.string();
  };
  EXPECT_EQ(curl(s, "/api/text", post({}, body_file(2u << 20))).status, 200);
  const auto big = curl(s, "/api/text", post({}, body_file((2u << 20) + 1)));
  EXPECT_EQ(big.status, 413);
  // Nesting: 127 levels are read, 128 are not.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Both depths end in a 400, as nested arrays are no command. The body tells them apart: 128
  // levels fail in the JSON parser, 127 get past it and are refused later.
  EXPECT_EQ(curl(s, "/api/command", post(json_type, nested(127))).status, 400);
  const auto deep = curl(s, "/api/command", post(json_type, nested(128)));
  EXPECT_EQ(deep.status, 400);
  EXPECT_TRUE(deep.body.starts_with("Failed to parse the request body as JSON")) << deep.body;
  EXPECT_FALSE(curl(s, "/api/command", post(json_type, nested(127)))
                   .body.starts_with("Failed to parse the request body as JSON"));
}

// Follows the ways to be admitted without local trust: API keys by header and by query, then a
// password login with its cookie, and last the lock-out.
TEST(HttpWithCurl, SignInKeysAndLockOut) {
  test::ServedHttp s(false);
  const auto key = *s.store.create_key("Panel", Role::Operator);
  EXPECT_EQ(curl(s, "/api/state").status, 401);
  // The bearer header before the query's key; the scheme in capitals is not read.
  EXPECT_EQ(curl(s, "/api/state?key=" + key, {"-H", "Authorization: Bearer nope"}).status, 401);
  EXPECT_EQ(curl(s, "/api/state?key=nope", {"-H", "Authorization: Bearer " + key}).status, 200);
  EXPECT_EQ(curl(s, "/api/state?key=" + key, {"-H", "Authorization: BEARER x"}).status, 200);
  // A Viewer reads the state; its command is refused as a 400.
  const auto viewer = *s.store.create_key("Wall", Role::Viewer);
  EXPECT_EQ(curl(s, "/api/state", {"-H", "Authorization: Bearer " + viewer}).status, 200);
  const auto refused =
      curl(s, "/api/command",
           {"-X", "POST", "--data-binary", "\"Cut\"", "-H", "Authorization: Bearer " + viewer, "-H",
            "Content-Type: application/json"});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"j({"error":"not allowed: that needs Operator (key Wall is Viewer)"})j");
  auto me = curl(s, "/api/me", {"-H", "Authorization: Bearer " + key});
  // Compared as parsed JSON, so the order of the fields does not matter.
  EXPECT_EQ(json::parse(me.body),
            json::parse(R"({"local":false,"role":"Operator","who":"key Panel"})"));
  const std::vector<std::string> json_type = {"-H", "Content-Type: application/json"};
  // Signs in as admin; "a long password" below is the one that the fixture's store accepts.
  auto login = [&](const std::string& password) {
    std::vector<std::string> a = {"-X", "POST", "--data-binary",
                                  R"({"user":"admin","password":")" + password + "\"}"};
    a.insert(a.end(), json_type.begin(), json_type.end());
    return curl(s, "/api/login", a);
  };
  auto wrong = login("not it");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(
      json::parse(wrong.body),
      json::parse(R"({"error":"wrong key, password or session","login":true,"setup":false})"));
  auto right = login("a long password");
  EXPECT_EQ(right.status, 200);
  const auto cookie = right.headers["set-cookie"];
  ASSERT_TRUE(cookie.starts_with("qv_session=")) << cookie;
  // 43200 seconds are 12 hours. HttpOnly keeps the cookie from scripts, and SameSite=Strict keeps
  // the browser from sending it with requests that come from other sites.
  EXPECT_TRUE(cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200")) << cookie;
  // The name=value pair alone; a Cookie header carries none of the attributes after the first
  // semicolon.
  const auto session = cookie.substr(0, cookie.find(';'));
  // Another cookie stands first, so the session must be found by its name and not by its place.
  EXPECT_EQ(curl(s, "/api/state", {"-H", "Cookie: a=b; " + session}).status, 200);
  auto out = curl(s, "/api/logout", {"-X", "POST", "-H", "Cookie: " + session});
  // An empty value with Max-Age=0 makes the browser delete its cookie. The next request shows that
  // the old session is refused by the server too, even when a client goes on sending it.
  EXPECT_EQ(out.headers["set-cookie"], "qv_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  EXPECT_EQ(curl(s, "/api/state", {"-H", "Cookie: " + session}).status, 401);
  // Repeated wrong keys lock the address out: 429.
  int status = 0;
  // Stops at the first 429 and allows up to 40 tries, so the exact limit is not pinned. This comes
  // last because the lock-out would also hit later requests from this address.
  for (int i = 0; i < 40 && status != 429; ++i)
    status = curl(s, "/api/state", {"-H", "Authorization: Bearer wrong"}).status;
  EXPECT_EQ(status, 429);
}

// The acceptor binds port 0, which lets the system pick a free port, and holds it while serve()
// tries to take the same one.
TEST(HttpServe, PortTakenIsReported) {
  asio::io_context io;
  tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  auto rig = test::make_rig();
  test_support::TempDir dir{"api-port"};
  auto store = access::Access::load(dir.path());
  auto r = http::serve(*rig->api, store, "127.0.0.1", port);
  ASSERT_FALSE(r);
  // rfind from position 0 tests for a prefix. The system's own reason follows it and is not
  // compared.
  EXPECT_EQ(r.error().rfind("HTTP on 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << r.error();
}

}  // namespace
}  // namespace qv::api
