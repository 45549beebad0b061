// Hostile and careless clients against the control transports on loopback: pages of other sites,
// forged OSC senders, guessers, floods of sign-ins, connections, sessions and datagrams, clients
// that trickle or never read. Judged by the answers, the closes, the log and the servers'
// counters; waits are bounded safety nets, never the measure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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
using namespace std::chrono_literals;
using test::run_program;

const char* const python = "/usr/bin/python3";

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

struct Curl {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

Curl curl(const test::ServedHttp& s, const std::string& path, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(s.url(path));
  const auto ran = run_program(argv);
  Curl c;
  const auto end = ran.out.find("\r\n\r\n");
  if (end == std::string::npos || ran.out.size() < 12) return c;
  const auto head = ran.out.substr(0, end);
  c.status = std::stoi(head.substr(9, 3));
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    const auto next = head.find("\r\n", at + 2);
    const auto line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    const auto colon = line.find(':');
    auto name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (colon != std::string::npos) c.headers[name] = line.substr(colon + 2);
    at = next;
  }
  c.body = ran.out.substr(end + 4);
  return c;
}

std::vector<std::string> post(const std::string& body, std::vector<std::string> more = {}) {
  std::vector<std::string> a = {"-X", "POST", "--data-binary", body};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::vector<std::string> sign_in(const std::string& user, const std::string& password) {
  return post(R"({"user":")" + user + R"(","password":")" + password + "\"}",
              {"-H", "Content-Type: application/json"});
}

// The session cookie of a good sign-in, as "qv_session=…".
std::string session_of(const test::ServedHttp& s) {
  const auto r = curl(s, "/api/login", sign_in("admin", "a long password"));
  EXPECT_EQ(r.status, 200) << r.body;
  const auto cookie = r.headers.count("set-cookie") ? r.headers.at("set-cookie") : "";
  return cookie.substr(0, cookie.find(';'));
}

TEST(CrossSite, PagesOfOtherOriginsDriveNothingWithTheBrowsersCredentials) {
  test::ServedHttp s(false, access::now_secs, {"http://panel.example:8080"});
  s.rig->add_camera("A");
  s.rig->add_camera("B");
  const auto cookie = "Cookie: " + session_of(s);
  const auto own = "http://127.0.0.1:" + std::to_string(s.port);
  struct Case {
    std::string what, path;
    std::vector<std::string> args;
    int status;
  };
  auto with = [&](std::vector<std::string> args, std::vector<std::string> headers) {
    args.insert(args.end(), {"-H", cookie});
    for (auto& h : headers) args.insert(args.end(), {"-H", h});
    return args;
  };
  const std::vector<Case> cases = {
      {"the console's own page", "/api/text", with(post("CUT"), {"Origin: " + own}), 200},
      {"no browser at all", "/api/text", with(post("CUT"), {}), 200},
      {"a page of another site", "/api/text", with(post("CUT"), {"Origin: http://evil.example"}),
       403},
      {"another port of this host", "/api/text", with(post("CUT"), {"Origin: http://127.0.0.1:1"}),
       403},
      {"an opaque origin", "/api/text", with(post("CUT"), {"Origin: null"}), 403},
      {"a referring page of another site", "/api/text",
       with(post("CUT"), {"Referer: http://evil.example/page.html"}), 403},
      {"a fetch the browser calls same-site", "/api/text",
       with(post("CUT"), {"Sec-Fetch-Site: same-site"}), 403},
      {"an origin in the list", "/api/text",
       with(post("CUT"), {"Origin: http://panel.example:8080"}), 200},
      {"command words by GET", "/api/do/CUT", with({}, {"Origin: http://evil.example"}), 403},
      {"a JSON command", "/api/command",
       with(post("\"Cut\"", {"-H", "Content-Type: application/json"}),
            {"Origin: http://evil.example"}),
       403},
      {"a read", "/api/state", with({}, {"Origin: http://evil.example"}), 200},
      {"a sign-in", "/api/login",
       with(sign_in("admin", "a long password"), {"Origin: http://evil.example"}), 403},
  };
  for (const auto& c : cases) {
    const auto r = curl(s, c.path, c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 403) {
      EXPECT_TRUE(r.body.find("a page of another site can't control the switcher") !=
                  std::string::npos)
          << c.what << ": " << r.body;
    }
  }
  // The WebSocket upgrade: refused for another site's page, taken for the console's.
  auto upgrade = [&](const std::string& origin) {
    auto peer = test::Peer::start({python, test::peers_dir() + "/raw_clients.py", "ws", "127.0.0.1",
                                   std::to_string(s.port), "1", cookie, "Origin: " + origin});
    return peer->line().value_or("<none>");
  };
  EXPECT_EQ(upgrade("http://evil.example"), "403");
  EXPECT_EQ(upgrade("http://127.0.0.1:1"), "403");
  EXPECT_EQ(upgrade(own), "101");

  // This machine's trust: a page of another site is a web page even when only its Referer says so.
  test::ServedHttp local(true);
  EXPECT_EQ(curl(local, "/api/state", {"-H", "Referer: http://evil.example/"}).status, 403);
  EXPECT_EQ(curl(local, "/api/state").status, 200);
}

// OSC and the HTTP API of one runtime and one store.
struct HttpAndOsc {
  test::ServedHttp s{false};
  std::uint16_t osc_port = 0;
  HttpAndOsc() {
    rt::osc_listen(
        *s.rig->api, s.runtime, udp::endpoint{asio::ip::make_address("127.0.0.1"), 0},
        [](std::expected<void, std::string> end) {
          if (!end) ADD_FAILURE() << end.error();
        },
        [this](std::uint16_t p) { osc_port = p; });
  }
  void oscsend(std::vector<std::string> args) {
    std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(osc_port)};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run_program(argv).status, 0);
  }
};

TEST(LockOut, ForgedDatagramsAndPagesLockNobodyOut) {
  HttpAndOsc h;
  auto& s = h.s;
  const auto key = *s.store.create_key("Panel", Role::Operator);
  const std::vector<std::string> bearer = {"-H", "Authorization: Bearer " + key};
  test::LogLines log;
  // Twelve wrong keys over OSC, which anyone can send in this address's name.
  for (int i = 0; i < 12; ++i) h.oscsend({"/qv/auth", "s", "not-the-key"});
  ASSERT_TRUE(eventually([&] { return s.runtime->osc_received.load() >= 12; }));
  ASSERT_TRUE(log.wait_for("OSC /qv/auth: too many failed attempts from this address", 2));
  // The address's key still works on HTTP; only OSC is locked for it.
  EXPECT_EQ(curl(s, "/api/state", bearer).status, 200);
  h.oscsend({"/qv/auth", "s", key});
  EXPECT_TRUE(log.wait_for("OSC /qv/auth: too many failed attempts from this address", 3));

  // Twelve wrong keys in a URL's query, as any web page can make a browser send them: not
  // counted, so the address's key goes on working.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(curl(s, "/api/tally?key=bogus").status, 401);
  EXPECT_EQ(curl(s, "/api/tally", bearer).status, 200);
  // Wrong keys in the header, which no page of another site can send, still lock it.
  int status = 0;
  for (int i = 0; i < 12 && status != 429; ++i)
    status = curl(s, "/api/state", {"-H", "Authorization: Bearer wrong"}).status;
  EXPECT_EQ(status, 429);
}

TEST(SignIn, OneNameGuessedFromManyAddressesWaitsItsTurn) {
  std::atomic<access::Secs> now{1'000'000};
  test::ServedHttp s(false, [&now] { return now.load(); });
  auto from = [&](int address, const std::string& password) {
    auto args = sign_in("admin", password);
    args.insert(args.end(), {"--interface", "127.0.0." + std::to_string(2 + address)});
    return curl(s, "/api/login", args);
  };
  // 40 addresses, three guesses each, within one second: each address stays below its own
  // limit, but the name takes five failures, then a sixth that makes it wait.
  int checked = 0, waiting = 0;
  for (int a = 0; a < 40; ++a)
    for (int g = 0; g < 3; ++g) {
      const auto r = from(a, "guess " + std::to_string(g));
      if (r.status == 401) ++checked;
      if (r.status == 429) {
        ++waiting;
        EXPECT_EQ(json::parse(r.body)["error"],
                  "too many failed sign-ins for this user: try again in a minute");
      }
    }
  EXPECT_EQ(checked, 6);
  EXPECT_EQ(waiting, 114);
  // The right password waits too, until the wait is over; then it gets in and the name starts
  // afresh.
  EXPECT_EQ(from(50, "a long password").status, 429);
  now += 1;
  EXPECT_EQ(from(50, "a long password").status, 200);
  EXPECT_EQ(from(51, "guess").status, 401);
  EXPECT_EQ(from(51, "a long password").status, 200);
}

TEST(SignIn, AFloodOfSignInsHoldsUpNoOtherAnswer) {
  test::ServedHttp s(false);
  const auto key = *s.store.create_key("Panel", Role::Viewer);
  auto peer = test::Peer::start({python, test::peers_dir() + "/raw_clients.py", "signin",
                                 "127.0.0.1", std::to_string(s.port), "32"});
  // Sign-ins queue on their own lane; the rest of the queue is refused at once.
  ASSERT_TRUE(eventually([&] { return s.server->counters().slow_waiting >= 4; }));
  // Meanwhile another route answers at once: its answer comes while sign-ins still wait.
  asio::io_context io;
  tcp::socket c(io);
  c.connect({asio::ip::make_address("127.0.0.1"), s.port});
  const std::string ask = "GET /api/tally HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          key + "\r\nConnection: close\r\n\r\n";
  asio::write(c, asio::buffer(ask));
  asio::streambuf answer;
  boost::system::error_code ec;
  asio::read_until(c, answer, "\r\n", ec);
  const auto waiting_after = s.server->counters().slow_waiting;
  std::string status_line;
  std::istream(&answer) >> status_line >> status_line;
  EXPECT_EQ(status_line, "200");
  EXPECT_GT(waiting_after, 0u);
  std::map<std::string, int> statuses;
  for (auto line = peer->line(); line && *line != "done"; line = peer->line()) ++statuses[*line];
  EXPECT_EQ(statuses["401"] + statuses["503"], 32) << statuses.size();
  EXPECT_GT(statuses["503"], 0);
  EXPECT_EQ(static_cast<int>(s.server->counters().slow_refused), statuses["503"]);
}

using ServedTcp = test::Served<tcp::endpoint, decltype(&rt::tcp_listen)>;

// Whether a TCP control client gets its TALLY answered.
bool answered(tcp::socket& c) {
  boost::system::error_code ec;
  asio::write(c, asio::buffer(std::string("TALLY\n")), ec);
  asio::streambuf b;
  asio::read_until(c, b, '\n', ec);
  return !ec;
}

bool closed_by_peer(tcp::socket& c) {
  char byte;
  boost::system::error_code ec;
  c.read_some(asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

TEST(TcpControl, IdleConnectionsMakeRoomForANewClient) {
  ServedTcp s(&rt::tcp_listen, true);
  asio::io_context io;
  const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), s.port};
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<tcp::socket>(io));
    idle.back()->connect(at);
  }
  // 32 from one address at most: each one more closed the one that waited longest.
  tcp::socket client(io);
  client.connect(at);
  EXPECT_TRUE(answered(client));
  EXPECT_EQ(s.runtime->tcp_evicted.load(), 300u + 1u - 32u);
  EXPECT_TRUE(closed_by_peer(*idle.front()));
  // The client that sent a line outlasts those that never did.
  for (int i = 0; i < 40; ++i) {
    tcp::socket more(io);
    more.connect(at);
    EXPECT_TRUE(answered(more));
  }
  EXPECT_TRUE(answered(client));
}

TEST(TcpControl, LinesThatTrickleAndClientsThatSayNothingAreCut) {
  auto short_times = [](rt::Runtime& r) {
    r.tcp_times.line = 1s;
    r.tcp_times.idle = 1s;
  };
  // This machine's clients have their identity from the start: no time for a first line.
  ServedTcp s(&rt::tcp_listen, true, "127.0.0.1", access::now_secs, short_times);
  // Here every client must AUTH first.
  ServedTcp closed(&rt::tcp_listen, false, "127.0.0.1", access::now_secs, short_times);
  asio::io_context io;
  const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), s.port};
  std::vector<std::unique_ptr<tcp::socket>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<tcp::socket>(io));
    slow.back()->connect(at);
  }
  tcp::socket silent(io), quiet(io);
  silent.connect({asio::ip::make_address("127.0.0.1"), closed.port});
  quiet.connect(at);
  // One byte at a time, never a line feed, until the server closes them.
  std::size_t open = slow.size();
  for (int round = 0; round < 600 && open > 0; ++round) {
    open = 0;
    for (auto& c : slow) {
      if (!c) continue;
      boost::system::error_code ec;
      asio::write(*c, asio::buffer(std::string("A")), ec);
      if (ec) {
        c.reset();
        continue;
      }
      ++open;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(open, 0u);
  EXPECT_EQ(s.runtime->tcp_timed_out.load(), 20u);
  EXPECT_TRUE(closed_by_peer(silent));
  EXPECT_EQ(closed.runtime->tcp_timed_out.load(), 1u);
  // Whole lines, however far apart, and silence with an identity keep a session.
  EXPECT_TRUE(answered(quiet));
}

TEST(TcpControl, TheListenerGoesOnAfterTheDescriptorsRanOut) {
  ServedTcp s(&rt::tcp_listen, true);
  asio::io_context io;
  tcp::socket client(io);
  client.open(tcp::v4());  // its descriptor, before the table is full
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  std::size_t in_use = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++in_use;
  rlimit tight = before;
  tight.rlim_cur = in_use + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  fillers.push_back(null);
  for (int fd; (fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers.push_back(fd);
  client.connect({asio::ip::make_address("127.0.0.1"), s.port});
  const bool failed = eventually([&] { return s.runtime->accept_errors.load() >= 2; });
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(answered(client));
  tcp::socket later(io);
  later.connect({asio::ip::make_address("127.0.0.1"), s.port});
  EXPECT_TRUE(answered(later));
}

TEST(WebSocket, SessionsAreCappedAndMessagesBounded) {
  test::ServedHttp s(true);
  s.rig->add_camera("A");
  auto many = test::Peer::start({python, test::peers_dir() + "/raw_clients.py", "ws", "127.0.0.1",
                                 std::to_string(s.port), "33"});
  for (int i = 0; i < 32; ++i) ASSERT_EQ(many->line().value_or("<none>"), "101") << i;
  EXPECT_EQ(many->line().value_or("<none>"), "503");
  EXPECT_EQ(s.runtime->ws_refused.load(), 1u);

  // 32 sessions pushing: the state is built once for many of their cycles, not once each.
  const auto asked = s.runtime->documents_asked.load();
  const auto built = s.runtime->documents_built.load();
  ASSERT_TRUE(eventually([&] { return s.runtime->documents_asked.load() >= asked + 640; }));
  const auto asked_now = s.runtime->documents_asked.load() - asked;
  const auto built_now = s.runtime->documents_built.load() - built;
  EXPECT_LE(built_now * 4, asked_now) << built_now << " of " << asked_now;
  many.reset();
  ASSERT_TRUE(eventually([&] { return s.runtime->ws_open() == 0; }));

  // A command fits in a message of up to 1 MiB; a longer message ends the session.
  auto ws = [&] {
    return test::Peer::start({python, test::peers_dir() + "/ws_client.py",
                              "ws://127.0.0.1:" + std::to_string(s.port) + "/api/ws"});
  };
  auto fits = ws();
  ASSERT_EQ(fits->line().value_or(""), "open");
  fits->say("send TALLY" + std::string(900 * 1024, ' '));
  bool replied = false;
  for (int i = 0; i < 50 && !replied; ++i) {
    fits->say("recv 30");
    replied = fits->line().value_or("").find("\"type\":\"reply\"") != std::string::npos;
  }
  EXPECT_TRUE(replied);
  auto too_long = ws();
  ASSERT_EQ(too_long->line().value_or(""), "open");
  too_long->say("send TALLY" + std::string(2u << 20, ' '));
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {
    too_long->say("recv 30");
    closed = too_long->line().value_or("<closed>") == "<closed>";
  }
  EXPECT_TRUE(closed);
}

TEST(WebSocket, AClientThatTakesNoRepliesLosesItsSessionAndNobodyElseWaits) {
  test::ServedHttp s(true);
  s.rig->add_camera("A");
  asio::io_context io;
  const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), s.port};
  tcp::socket deaf(io);
  deaf.open(tcp::v4());
  deaf.set_option(asio::socket_base::receive_buffer_size(4096));
  deaf.connect(at);
  asio::write(deaf, asio::buffer(std::string(
                        "GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")));
  asio::streambuf head;
  asio::read_until(deaf, head, "\r\n\r\n");
  // STATE asked again and again, its replies never read: far more than the sockets hold.
  const std::string state = {
      static_cast<char>(0x81), static_cast<char>(0x85), 0, 0, 0, 0, 'S', 'T', 'A', 'T', 'E'};
  std::string asks;
  for (int i = 0; i < 400; ++i) asks += state;
  deaf.non_blocking(true);
  boost::system::error_code ec;
  asio::write(deaf, asio::buffer(asks), ec);
  // The session waits for its client only so long, then it ends, and it is counted.
  ASSERT_TRUE(eventually([&] { return s.runtime->ws_timed_out.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return s.runtime->ws_open() == 0; }));
  EXPECT_EQ(curl(s, "/api/tally").status, 200);
}

TEST(Http, ClientsThatNeverReadTheirAnswersLockNobodyOut) {
  test::ServedHttp s(true);
  s.rig->add_camera("A");
  asio::io_context io;
  const tcp::endpoint at{asio::ip::make_address("127.0.0.1"), s.port};
  // Each asks for far more than its small window and the server's socket buffer hold.
  std::string pipelined;
  for (int i = 0; i < 2000; ++i)
    pipelined += "GET /api/do/HELP HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto taken = [&] {
    const auto c = s.server->counters();
    return c.accepted + c.refused;
  };
  const auto taken_before = taken();
  std::vector<std::unique_ptr<tcp::socket>> deaf;
  for (int i = 0; i < 40; ++i) {
    deaf.push_back(std::make_unique<tcp::socket>(io));
    deaf.back()->open(tcp::v4());
    deaf.back()->set_option(asio::socket_base::receive_buffer_size(4096));
    deaf.back()->connect(at);
    deaf.back()->non_blocking(true);
    boost::system::error_code ec;
    deaf.back()->write_some(asio::buffer(pipelined), ec);
  }
  // They hold every place this address has, each stuck in an answer.
  ASSERT_TRUE(eventually([&] { return s.server->counters().answered >= 32 * 2; }));
  // The kernel holds a connection until the server takes it: every deaf one is taken in or
  // refused before the count starts, or its refusal would be counted as a client's.
  ASSERT_TRUE(eventually([&] { return taken() >= taken_before + 40; }));
  // Until their answers have filled their sockets, all of them may be in a handler at once when
  // a client comes, and a place given up stays taken until its connection has wound down (both
  // often so on a loaded machine): the server refuses that client, and counts it, rather than
  // cut a handler that runs. A refusal the server did not count, or a client that never gets
  // in, is a fault.
  const auto refused_before = s.server->counters().refused;
  std::uint64_t refused = 0;
  const auto gets_in = [&] {
    return eventually([&] {
      if (curl(s, "/api/tally").status == 200) return true;
      ++refused;
      EXPECT_EQ(s.server->counters().refused - refused_before, refused);
      return false;
    });
  };
  int good = 0;
  for (int i = 0; i < 34; ++i) good += gets_in() ? 1 : 0;
  EXPECT_EQ(good, 34) << refused << " clients refused";
  EXPECT_EQ(s.server->counters().refused - refused_before, refused);
  EXPECT_GT(s.server->counters().evicted, 0u);
}

TEST(Osc, OutsideTextIsEscapedAndAFloodLogsLittle) {
  using ServedOsc = test::Served<udp::endpoint, decltype(&rt::osc_listen)>;
  ServedOsc s(&rt::osc_listen, false);
  test::LogLines log;
  // A string that would forge a log line and clear the terminal.
  const std::string forged = "x\n2026-01-01 00:00:00 [error] forged line\x1b[2J";
  ASSERT_EQ(run_program({"oscsend", "127.0.0.1", std::to_string(s.port), "/qv/bogus", "s", forged})
                .status,
            0);
  ASSERT_TRUE(log.wait_for("refused: send /qv/auth <key> first"));
  bool escaped = false;
  for (auto line : log.lines()) {
    while (!line.empty() && line.back() == '\n') line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    escaped = escaped || line.find("x\\n2026-01-01") != std::string::npos;
  }
  EXPECT_TRUE(escaped);

  // 2000 refused datagrams: a few warnings a second, not one each.
  asio::io_context io;
  udp::socket sock(io, udp::v4());
  const udp::endpoint to{asio::ip::make_address("127.0.0.1"), s.port};
  // "/qv/cut" with no arguments.
  const std::string datagram("/qv/cut\0,\0\0\0", 12);
  const auto start = std::chrono::steady_clock::now();
  const auto received = s.runtime->osc_received.load();
  for (int i = 0; i < 2000; ++i) {
    sock.send_to(asio::buffer(datagram), to);
    // Never more in flight than the socket holds.
    if (i % 50 == 49) {
      ASSERT_TRUE(eventually([&] { return s.runtime->osc_received.load() >= received + i + 1; }));
    }
  }
  ASSERT_TRUE(eventually([&] { return s.runtime->osc_received.load() >= received + 2000; }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto warned = log.count("OSC cut refused");
  EXPECT_LE(static_cast<double>(warned), 20.0 * (seconds + 2.0)) << seconds << " s";
  EXPECT_LT(warned, 500u);
  // Once a second has passed, the next warning says how many were left out.
  bool counted = false;
  for (int i = 0; i < 200 && !counted; ++i) {
    sock.send_to(asio::buffer(datagram), to);
    counted = log.count("more warnings like these were not logged") > 0;
    if (!counted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(counted);
}

}  // namespace
}  // namespace qv::api
