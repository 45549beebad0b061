// The HTTP server against careless and hostile clients on loopback. Timing is judged by what the
// server did (answers, closes, its counters) while other sockets were still open, never by how
// long something took; deadlines are only a safety net.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "qv/net/http.hpp"
#include "qv/net/testing/loopback.hpp"

namespace qv::net {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::exchange;
using testing::parse_reply;

template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

const std::string kGet = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

Router hello_router() {
  Router r;
  r.on("GET", "/hello", [](const Request&) { return Response::text(200, "hi"); });
  return r;
}

std::unique_ptr<Server> serve(Router router, Limits limits = {}, Fields headers = {}) {
  ServerOptions o;
  o.address = "127.0.0.1";
  o.name = "net-test";
  o.limits = limits;
  o.headers = std::move(headers);
  auto s = Server::start(std::move(o), std::move(router));
  EXPECT_TRUE(s) << s.error();
  return s ? std::move(*s) : nullptr;
}

// A gate a handler waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock lock(m);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_for_waiters(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(HttpRouter, PicksTheRouteOrSaysWhyNot) {
  Router r;
  r.on("POST", "/whip/endpoint", [](const Request& q) { return Response::text(201, q.body); });
  r.on_prefix("DELETE", "/whip/endpoint/",
              [](const Request& q) { return Response::text(200, "gone " + q.rest); });
  r.on_prefix("PATCH", "/whip/endpoint/",
              [](const Request&) -> Response { throw std::runtime_error("boom"); });
  r.on("GET", "/state", [](const Request& q) { return Response::text(200, q.method); });
  r.on("GET", "/own-head", [](const Request&) { return Response::text(200, "get"); });
  r.on("HEAD", "/own-head", [](const Request&) { return Response::text(204, ""); });
  r.on_prefix("*", "/any/",
              [](const Request& q) { return Response::text(200, q.method + " " + q.rest); });
  struct Case {
    std::string method, path;
    int status;
    std::string body, allow;
  };
  const std::vector<Case> cases = {
      {"POST", "/whip/endpoint", 201, "offer", ""},
      {"DELETE", "/whip/endpoint/ab12", 200, "gone ab12", ""},
      {"GET", "/whip/endpoint", 405, "method not allowed", "POST"},
      {"GET", "/whip/endpoint/x", 405, "method not allowed", "DELETE, PATCH"},
      {"PATCH", "/whip/endpoint/x", 500, "internal error", ""},
      {"POST", "/whip/endpointx", 404, "not found", ""},
      {"POST", "/", 404, "not found", ""},
      // HEAD goes to the GET route, which sees a GET.
      {"HEAD", "/state", 200, "GET", ""},
      {"POST", "/state", 405, "method not allowed", "GET, HEAD"},
      {"HEAD", "/own-head", 204, "", ""},
      {"HEAD", "/whip/endpoint", 405, "method not allowed", "POST"},
      // A route of every method sees each as it came, HEAD included.
      {"PROPFIND", "/any/x", 200, "PROPFIND x", ""},
      {"HEAD", "/any/", 200, "HEAD ", ""},
      {"OPTIONS", "/any/y/z", 200, "OPTIONS y/z", ""},
  };
  for (const auto& c : cases) {
    Request q;
    q.method = c.method;
    q.path = c.path;
    q.body = "offer";
    const auto a = r.dispatch(q);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.path;
    std::string allow;
    for (const auto& [k, v] : a.headers)
      if (k == "Allow") allow = v;
    EXPECT_EQ(allow, c.allow) << c.method << " " << c.path;
  }
}

TEST(HttpBearer, OnlyTheExactTokenPasses) {
  struct Case {
    std::string header;
    std::string token;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"Bearer s3cret", "s3cret", true},
      {"bearer s3cret", "s3cret", true},
      {"Bearer s3cre", "s3cret", false},
      {"Bearer s3cretx", "s3cret", false},
      {"Bearer S3CRET", "s3cret", false},
      {"Basic s3cret", "s3cret", false},
      {"s3cret", "s3cret", false},
      {"", "s3cret", false},
      {"Bearer ", "", false},  // no token set: nobody gets in
      {"Bearer", "", false},
  };
  for (const auto& c : cases) {
    Request q;
    if (!c.header.empty()) q.headers.emplace_back("Authorization", c.header);
    EXPECT_EQ(bearer_matches(q, c.token), c.passes)
        << "'" << c.header << "' vs '" << c.token << "'";
  }
  const auto refused = unauthorized("a bearer token is needed");
  EXPECT_EQ(refused.status, 401);
  ASSERT_EQ(refused.headers.size(), 1u);
  EXPECT_EQ(refused.headers[0].first, "WWW-Authenticate");
  EXPECT_EQ(refused.headers[0].second, "Bearer");
}

TEST(HttpServer, AnswersWithItsHeadersAndKeepsTheConnection) {
  Router r;
  r.on("POST", "/echo", [](const Request& q) {
    Response a{
        201,
        "application/sdp",
        q.body + "|" + std::string(q.header("x-Tag")) + "|" + q.query + "|" + q.remote_address,
        {{"Location", "/echo/1"}}};
    return a;
  });
  r.on("GET", "/odd", [](const Request&) { return Response::text(1234, "?"); });
  auto server = serve(std::move(r), {}, {{"Access-Control-Allow-Origin", "*"}});
  ASSERT_TRUE(server);
  // A status no client could read is the handler's fault.
  EXPECT_EQ(exchange(server->port(), "GET /odd HTTP/1.1\r\nHost: x\r\n\r\n").status, 500);
  Client c(server->port());
  ASSERT_TRUE(
      c.send("POST /echo?a=1 HTTP/1.1\r\nHost: x\r\nX-Tag: t\r\nContent-Length: 5\r\n\r\n"
             "offer"));
  auto first = parse_reply(c.read_reply());
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, "offer|t|a=1|127.0.0.1");
  EXPECT_EQ(first.headers["content-type"], "application/sdp");
  EXPECT_EQ(first.headers["location"], "/echo/1");
  EXPECT_EQ(first.headers["access-control-allow-origin"], "*");
  // The same connection serves the next request; an unknown path still gets the shared headers.
  ASSERT_TRUE(c.send("GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto second = parse_reply(c.read_reply());
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(second.headers["access-control-allow-origin"], "*");
  EXPECT_TRUE(wait_until([&] { return c.closed_by_peer(); }));
  EXPECT_EQ(server->counters().answered, 3u);
}

// Closed to newcomers at once, while what is under way goes on: an owner whose stop takes long.
TEST(HttpServer, AClosedListenerRefusesNewcomersAndServesTheOpenConnections) {
  Gate gate;
  Router r = hello_router();
  r.on("GET", "/wait", [&](const Request&) {
    gate.pass();
    return Response::text(200, "waited");
  });
  auto server = serve(std::move(r));
  ASSERT_TRUE(server);
  Client open(server->port()), busy(server->port());
  ASSERT_TRUE(open.connected() && busy.connected());
  ASSERT_TRUE(busy.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  gate.wait_for_waiters(1);
  server->close_listener();
  EXPECT_FALSE(Client(server->port()).connected()) << "refused from the call's return on";
  ASSERT_TRUE(open.send(kGet));
  EXPECT_EQ(parse_reply(open.read_reply()).body, "hi");
  gate.release();
  EXPECT_EQ(parse_reply(busy.read_reply()).body, "waited");
  server->close_listener();  // again: nothing more
  server->stop();
}

TEST(HttpServer, AQuickTryAnswersWhileEveryHandlerIsBusyAndADeclinedOneGoesToTheHandler) {
  Gate gate;
  Router r;
  r.on("GET", "/wait", [&](const Request&) {
    gate.pass();
    return Response::text(200, "waited");
  });
  r.on_prefix("GET", "/do/", [](const Request& q) {
     return Response::text(200, "handler " + q.rest);
   }).quick([](const Request& q) -> std::optional<Response> {
    if (q.rest == "later") return std::nullopt;
    return Response::text(200, "quick " + q.rest);
  });
  auto server = serve(std::move(r));
  ASSERT_TRUE(server);
  // Every handler thread (four) held at the gate.
  std::vector<Client> busy;
  for (int i = 0; i < 4; ++i) {
    busy.emplace_back(server->port());
    ASSERT_TRUE(busy.back().send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  gate.wait_for_waiters(4);
  const auto now =
      exchange(server->port(), "GET /do/cut HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(now.status, 200);
  EXPECT_EQ(now.body, "quick cut");
  Client later(server->port());
  ASSERT_TRUE(later.send("GET /do/later HTTP/1.1\r\nHost: x\r\n\r\n"));
  gate.release();
  EXPECT_EQ(parse_reply(later.read_reply()).body, "handler later");
  for (auto& c : busy) EXPECT_EQ(parse_reply(c.read_reply()).body, "waited");
  // HEAD takes the handler's road.
  const auto head =
      exchange(server->port(), "HEAD /do/cut HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(std::string("handler cut").size()));
  server->stop();
}

TEST(HttpServer, HeadSendsGetsHeadersWithoutTheBody) {
  auto server = serve(hello_router());
  ASSERT_TRUE(server);
  Client c(server->port());
  // A body sent for HEAD would be read as the start of the next answer.
  ASSERT_TRUE(c.send("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n" +
                     std::string("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  const auto text = c.read_all();
  const auto second = text.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << text;
  auto head = parse_reply(text.substr(0, second));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "2");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(parse_reply(text.substr(second)).body, "hi");
}

TEST(HttpServer, AHandlerTakesTheConnectionOver) {
  Router r;
  std::atomic<int> taken{-1};
  std::string ahead;
  r.on("GET", "/up", [&](const Request&) {
    Response a;
    a.take_over = [&](int fd, std::string bytes) {
      ahead = std::move(bytes);
      const std::string_view hello = "HTTP/1.1 101 Switching Protocols\r\n\r\nmine";
      EXPECT_EQ(::write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
      taken = fd;
    };
    return a;
  });
  auto server = serve(std::move(r));
  ASSERT_TRUE(server);
  Client c(server->port());
  ASSERT_TRUE(c.send("GET /up HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(wait_until([&] { return taken.load() >= 0; }));
  // The server let go of the socket: only the new owner's bytes come, and it closes it.
  ::close(taken.load());
  EXPECT_EQ(c.read_all(), "HTTP/1.1 101 Switching Protocols\r\n\r\nmine");
  EXPECT_EQ(ahead, "");
  EXPECT_TRUE(wait_until([&] { return server->counters().open == 0; }));
  EXPECT_EQ(server->counters().answered, 0u);
}

// curl holds a body of more than 1 KiB back for a second unless the server says go on.
TEST(HttpServer, TellsAClientThatExpectsItToSendItsBody) {
  Router r;
  r.on("POST", "/o", [](const Request& q) { return Response::text(200, q.body); });
  auto server = serve(std::move(r));
  ASSERT_TRUE(server);
  Client c(server->port());
  ASSERT_TRUE(
      c.send("POST /o HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  const auto go_on = c.read_reply();
  EXPECT_TRUE(go_on.starts_with("HTTP/1.1 100 Continue\r\n")) << go_on;
  ASSERT_TRUE(c.send("body"));
  auto a = parse_reply(c.read_reply());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "body");
}

TEST(HttpServer, OversizedOrMalformedRequestsAreRefusedBeforeAnyHandler) {
  std::atomic<int> handled{0};
  Router r;
  r.on("POST", "/o", [&](const Request&) {
    ++handled;
    return Response::text(200, "ok");
  });
  Limits limits;
  limits.header_bytes = 1024;
  limits.body_bytes = 2048;
  auto server = serve(std::move(r), limits);
  ASSERT_TRUE(server);
  struct Case {
    std::string name, request;
    int status;
  };
  const std::vector<Case> cases = {
      {"long header",
       "POST /o HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(2000, 'a') + "\r\n\r\n", 431},
      {"announced body too large", "POST /o HTTP/1.1\r\nHost: x\r\nContent-Length: 4096\r\n\r\n",
       413},
      {"chunked body too large",
       "POST /o HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
           std::string(4096, 'b') + "\r\n0\r\n\r\n",
       413},
      {"overflowing length",
       "POST /o HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"no request line", "\x01\x02\x03 garbage\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const auto a = exchange(server->port(), c.request);
    EXPECT_EQ(a.status, c.status) << c.name;
  }
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(server->counters().rejected, cases.size());
}

// The slow-client rule: the header must be complete by header_time and the whole request by
// request_time after the connection began, however steadily the client trickles.
TEST(HttpServer, AClientTricklingItsRequestIsDroppedByTheRule) {
  Limits limits;
  limits.header_time = 300ms;
  limits.request_time = 600ms;
  auto server = serve(hello_router(), limits);
  ASSERT_TRUE(server);
  struct Case {
    std::string name, head, trickle;
  };
  const std::vector<Case> cases = {
      {"header", "GET /hello HTTP/1.1\r\nX-Slow: ", "a"},
      {"body", "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", "b"},
  };
  std::uint64_t dropped = 0;
  for (const auto& c : cases) {
    Client slow(server->port());
    ASSERT_TRUE(slow.send(c.head));
    // A byte every 20 ms: every single read is quick, only the total is too slow.
    bool closed = false;
    for (int i = 0; i < 1500 && !closed; ++i) {
      std::this_thread::sleep_for(20ms);
      closed = !slow.send(c.trickle) || slow.closed_by_peer();
    }
    EXPECT_TRUE(closed) << c.name;
    ++dropped;
    EXPECT_TRUE(wait_until([&] { return server->counters().timed_out == dropped; })) << c.name;
  }
  EXPECT_EQ(exchange(server->port(), kGet).status, 200);
}

// Twenty clients that stall in the middle of their header: a real request is answered while
// every one of them is still connected (each used to hold the endpoint for its full time).
TEST(HttpServer, SlowClientsDoNotHoldARealRequest) {
  Limits limits;
  limits.header_time = 120s;  // only serving them side by side can answer in time
  limits.request_time = 120s;
  auto server = serve(hello_router(), limits);
  ASSERT_TRUE(server);
  std::vector<Client> slow;
  for (int i = 0; i < 20; ++i) {
    slow.emplace_back(server->port());
    ASSERT_TRUE(slow.back().send("POST /hello HTTP/1.1\r\nX-Slow: "));
  }
  ASSERT_TRUE(wait_until([&] { return server->counters().open == 20; }));
  const auto a = exchange(server->port(), kGet);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hi");
  for (auto& s : slow) EXPECT_FALSE(s.closed_by_peer());
  const auto n = server->counters();
  EXPECT_EQ(n.timed_out, 0u);
  EXPECT_EQ(n.evicted, 0u);
}

// Two hundred idle sockets from the guest's own address: the oldest make room, so the guest is
// answered while the newest idle ones are still open.
TEST(HttpServer, IdleSocketsDoNotLockAClientOut) {
  Limits limits;
  limits.header_time = 120s;
  limits.request_time = 120s;
  auto server = serve(hello_router(), limits);
  ASSERT_TRUE(server);
  std::vector<Client> idle;
  for (int i = 0; i < 200; ++i) {
    idle.emplace_back(server->port());
    ASSERT_TRUE(idle.back().connected());
  }
  const auto cap = limits.connections_per_address;
  ASSERT_TRUE(wait_until([&] { return server->counters().evicted == 200 - cap; }));
  EXPECT_EQ(exchange(server->port(), kGet).status, 200);
  // The guest took the oldest idle socket's place; the rest are still there.
  for (std::size_t i = 200 - cap + 1; i < 200; ++i)
    EXPECT_FALSE(idle[i].closed_by_peer()) << "idle socket " << i;
  EXPECT_TRUE(idle[0].closed_by_peer());
  const auto n = server->counters();
  EXPECT_EQ(n.refused, 0u);
  EXPECT_EQ(n.timed_out, 0u);
  EXPECT_EQ(n.evicted, 200 - cap + 1);
}

// One address cannot take every slot: past the total, room is made at the address holding
// most, so another address still gets in; busy connections are never closed for room.
TEST(HttpServer, RoomIsMadeAtTheBusiestAddressAndNeverFromABusyRequest) {
  Gate gate;
  Router r = hello_router();
  r.on("GET", "/busy", [&](const Request&) {
    gate.pass();
    return Response::text(200, "done");
  });
  Limits limits;
  limits.header_time = 120s;
  limits.request_time = 120s;
  limits.connections = 6;
  limits.connections_per_address = 4;
  auto server = serve(std::move(r), limits);
  ASSERT_TRUE(server);
  // 127.0.0.2 holds two busy requests and two idle sockets; 127.0.0.3 one idle socket.
  std::vector<Client> busy, idle;
  for (int i = 0; i < 2; ++i) {
    busy.emplace_back(server->port(), "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(busy.back().send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  gate.wait_for_waiters(2);
  for (int i = 0; i < 2; ++i) idle.emplace_back(server->port(), "127.0.0.1", "127.0.0.2");
  idle.emplace_back(server->port(), "127.0.0.1", "127.0.0.3");
  ASSERT_TRUE(wait_until([&] { return server->counters().open == 5; }));

  // A fifth from 127.0.0.2 is over its share: its own oldest idle socket goes.
  Client fifth(server->port(), "127.0.0.1", "127.0.0.2");
  EXPECT_TRUE(wait_until([&] { return idle[0].closed_by_peer(); }));
  EXPECT_FALSE(idle[1].closed_by_peer());
  // Full (6): a newcomer from 127.0.0.4 takes room from 127.0.0.2, the busiest, whose oldest
  // sockets are its busy requests: the idle one goes instead.
  Client sixth(server->port(), "127.0.0.1", "127.0.0.3");
  ASSERT_TRUE(wait_until([&] { return server->counters().open == 6; }));
  const auto newcomer = [&] {
    Client c(server->port(), "127.0.0.1", "127.0.0.4");
    c.send(kGet);
    return parse_reply(c.read_reply());
  }();
  EXPECT_EQ(newcomer.status, 200);
  EXPECT_TRUE(idle[1].closed_by_peer());
  EXPECT_FALSE(idle[2].closed_by_peer());  // 127.0.0.3's socket stays
  EXPECT_EQ(server->counters().evicted, 2u);

  EXPECT_FALSE(busy[0].closed_by_peer());
  EXPECT_FALSE(busy[1].closed_by_peer());
  gate.release();
  for (auto& b : busy) EXPECT_EQ(parse_reply(b.read_reply()).body, "done");
}

TEST(HttpServer, WithEveryConnectionBusyANewOneIsRefused) {
  Gate gate;
  Router r;
  r.on("GET", "/busy", [&](const Request&) {
    gate.pass();
    return Response::text(200, "done");
  });
  Limits limits;
  limits.connections_per_address = 2;
  auto server = serve(std::move(r), limits);
  ASSERT_TRUE(server);
  std::vector<Client> busy;
  for (int i = 0; i < 2; ++i) {
    busy.emplace_back(server->port());
    ASSERT_TRUE(busy.back().send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  gate.wait_for_waiters(2);
  Client third(server->port());
  EXPECT_TRUE(wait_until([&] { return third.closed_by_peer(); }));
  EXPECT_EQ(server->counters().refused, 1u);
  gate.release();
  for (auto& b : busy) EXPECT_EQ(parse_reply(b.read_reply()).body, "done");
}

TEST(HttpServer, TimedWorkRunsOnAHandlerThreadAndIsDroppedAtStop) {
  auto server = serve(hello_router());
  ASSERT_TRUE(server);
  std::atomic<int> ran{0};
  std::atomic<bool> on_handler_thread{false};
  server->post_after(10ms, [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    on_handler_thread = std::string(name) == "net-test-w";
    ++ran;
  });
  server->post_after(1h, [&] { ++ran; });
  ASSERT_TRUE(wait_until([&] { return ran.load() == 1; }));
  EXPECT_TRUE(on_handler_thread.load());
  server->stop();
  EXPECT_EQ(ran.load(), 1);
}

// Stopping with sockets open and a handler running: the handler finishes, the sockets close,
// nothing hangs.
TEST(HttpServer, StopsWithOpenSocketsAndARunningHandler) {
  Gate gate;
  Router r;
  r.on("GET", "/busy", [&](const Request&) {
    gate.pass();
    return Response::text(200, "done");
  });
  auto server = serve(std::move(r));
  ASSERT_TRUE(server);
  std::vector<Client> idle;
  for (int i = 0; i < 10; ++i) idle.emplace_back(server->port());
  Client busy(server->port());
  busy.send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
  gate.wait_for_waiters(1);
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.release();
  });
  server.reset();
  opener.join();
  for (auto& c : idle) EXPECT_TRUE(c.closed_by_peer());
  EXPECT_TRUE(busy.closed_by_peer());
}

// A client that resets its connection while its answer is being written: the write fails, the
// process lives on and serves the next client. Run in a child with SIGPIPE back at its default
// after the start, so only sending without the signal can save it.
TEST(HttpServerDeathTest, AResetDuringTheAnswerDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Router r = hello_router();
        r.on("GET", "/big",
             [](const Request&) { return Response::text(200, std::string(8 << 20, 'x')); });
        auto server = serve(std::move(r));
        struct sigaction query {};
        ::sigaction(SIGPIPE, nullptr, &query);
        if (query.sa_handler != SIG_IGN) std::_Exit(3);
        signal(SIGPIPE, SIG_DFL);
        for (int i = 0; i < 5; ++i) {
          Client c(server->port());
          c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
          c.read_all(50ms);  // the answer is on its way
          c.reset();
        }
        const auto a = exchange(server->port(), kGet);
        std::_Exit(a.status == 200 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv::net
