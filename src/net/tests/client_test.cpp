#include "qv/net/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "qv/net/http.hpp"

namespace qv::net {
namespace {

// A server that records what reached it.
struct Peer {
  std::mutex m;
  std::vector<Request> seen;  // guarded by m
  std::unique_ptr<Server> server;

  explicit Peer(Router r, const std::string& address = "127.0.0.1") {
    ServerOptions o;
    o.address = address;
    o.name = "client-peer";
    auto s = Server::start(std::move(o), std::move(r));
    EXPECT_TRUE(s) << s.error();
    if (s) server = std::move(*s);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + path;
  }
  Handler record(Response answer) {
    return [this, answer](const Request& q) {
      std::lock_guard lock(m);
      seen.push_back(q);
      return answer;
    };
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return seen.size();
  }
};

TEST(HttpClient, PostsWithTheTokenAndReadsTheAnswer) {
  Router r;
  Peer* self = nullptr;
  r.on("POST", "/whep", [&](const Request& q) {
    return self->record({201, "application/sdp", "answer", {{"Location", "/whep/r/1"}}})(q);
  });
  Peer peer(std::move(r));
  self = &peer;
  ClientRequest q;
  q.method = "POST";
  q.url = peer.url("/whep");
  q.bearer = "tok";
  q.content_type = "application/sdp";
  q.body = std::string(3000, 'o');  // past curl's 1 KiB, where it asks to go on first
  auto a = fetch(q);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->status, 201);
  EXPECT_EQ(a->body, "answer");
  EXPECT_EQ(a->location, "/whep/r/1");
  ASSERT_EQ(peer.count(), 1u);
  EXPECT_EQ(peer.seen[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(peer.seen[0].header("content-type"), "application/sdp");
  EXPECT_EQ(peer.seen[0].body, q.body);
}

// A hostile server answering with an endless body once took the client to gigabytes.
TEST(HttpClient, AnAnswerPastTheCapFailsTheRequest) {
  Router r;
  r.on("GET", "/big",
       [](const Request&) { return Response::text(200, std::string((1 << 20) + 1, 'x')); });
  r.on("GET", "/fits",
       [](const Request&) { return Response::text(200, std::string(1 << 20, 'x')); });
  Peer peer(std::move(r));
  ClientRequest q;
  q.url = peer.url("/big");
  auto big = fetch(q);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "the answer is larger than 1048576 bytes");
  q.url = peer.url("/fits");
  auto fits = fetch(q);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->body.size(), 1u << 20);
  q.answer_bytes = 100;
  auto small_cap = fetch(q);
  ASSERT_FALSE(small_cap);
  EXPECT_EQ(small_cap.error(), "the answer is larger than 100 bytes");
}

TEST(HttpClient, SpeaksOnlyHttpAndFollowsNoRedirect) {
  Router there;
  Peer elsewhere(std::move(there));
  Router r;
  const auto target = elsewhere.url("/steal");
  r.on("POST", "/whep", [target](const Request&) {
    return Response{307, "text/plain", "moved", {{"Location", target}}};
  });
  Peer peer(std::move(r));
  ClientRequest q;
  q.method = "POST";
  q.url = peer.url("/whep");
  q.bearer = "tok";
  auto a = fetch(q);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->status, 307);
  EXPECT_EQ(elsewhere.server->counters().accepted, 0u);
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "dict://127.0.0.1/x",
                                "gopher://127.0.0.1/x", "scp://127.0.0.1/x"}) {
    q.url = url;
    auto refused = fetch(q);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), "Unsupported protocol") << url;
  }
}

TEST(HttpClient, ASessionAddressIsTakenOnlyOnTheEndpointsOrigin) {
  const std::string base = "http://media.example:8080/whep/endpoint?x=1";
  struct Case {
    std::string location;
    std::string result;  // the address, or the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/whep/resource/ab", "http://media.example:8080/whep/resource/ab", true},
      {"resource/ab", "http://media.example:8080/whep/resource/ab", true},
      {"http://MEDIA.example:8080/r/1", "http://MEDIA.example:8080/r/1", true},
      {"http://media.example:9090/r/1",
       "the session address is on another origin (http://media.example:9090)", false},
      {"https://media.example:8080/r/1",
       "the session address is on another origin (https://media.example:8080)", false},
      {"http://evil.example:8080/r/1",
       "the session address is on another origin (http://evil.example:8080)", false},
      {"//evil.example/r/1", "the session address is on another origin (http://evil.example:80)",
       false},
      {"http://media.example:8080@evil.example/r",
       "the session address is on another origin (http://evil.example:80)", false},
  };
  for (const auto& c : cases) {
    auto got = same_origin(base, c.location);
    if (c.ok) {
      ASSERT_TRUE(got) << c.location << ": " << got.error();
      EXPECT_EQ(*got, c.result) << c.location;
    } else {
      ASSERT_FALSE(got) << c.location << " gave " << *got;
      EXPECT_EQ(got.error(), c.result) << c.location;
    }
  }
  // Default ports are the same origin as the same port written out.
  auto https = same_origin("https://h.example/whep", "https://h.example:443/r/1");
  ASSERT_TRUE(https) << https.error();
}

}  // namespace
}  // namespace qv::net
