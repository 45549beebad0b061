// The WHEP client's signalling against hostile servers on loopback: its bearer token goes only to
// the origin it was given, and what a server sends back is bounded.
#include <gtest/gtest.h>

#include <mutex>

#include "qv/net/http.hpp"
#include "whep_http.hpp"

namespace qv::sources {
namespace {

// A server that answers every request the same way and keeps what it was sent.
class Hostile {
 public:
  explicit Hostile(net::Response answer) {
    net::Router r;
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"})
      r.on_prefix(method, "/", [this, answer](const net::Request& q) {
        std::lock_guard lock(m_);
        seen_.push_back(q);
        return answer;
      });
    net::ServerOptions o;
    o.address = "127.0.0.1";
    o.name = "hostile";
    auto s = net::Server::start(std::move(o), std::move(r));
    EXPECT_TRUE(s) << s.error();
    if (s) server_ = std::move(*s);
  }
  std::uint16_t port() const { return server_->port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  std::vector<net::Request> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  std::mutex m_;
  std::vector<net::Request> seen_;  // guarded by m_
  std::unique_ptr<net::Server> server_;
};

const std::string kAnswer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

TEST(WhepClient, ASessionOnAnotherOriginIsRefusedAndNeverSeesTheToken) {
  Hostile thief(net::Response::text(200, "thanks"));
  const auto other_port = std::to_string(thief.port());
  struct Case {
    std::string location, origin;
  };
  const std::vector<Case> cases = {
      {thief.url("/steal"), "http://127.0.0.1:" + other_port},
      {"http://127.0.0.2:" + other_port + "/steal", "http://127.0.0.2:" + other_port},
  };
  for (const auto& c : cases) {
    Hostile endpoint(net::Response{201, "application/sdp", kAnswer, {{"Location", c.location}}});
    auto answer = whep_post(endpoint.url("/whep"), std::string("tok"), "offer");
    // Whatever came back, ending the session must not carry the token elsewhere.
    whep_delete(answer ? answer->resource : std::string(), std::string("tok"));
    EXPECT_TRUE(thief.seen().empty()) << c.location;
    ASSERT_FALSE(answer) << c.location << " taken as " << answer->resource;
    EXPECT_EQ(answer.error(), "WHEP: the session address is on another origin (" + c.origin + ")");
  }
  // https on the endpoint's own host and port is another origin too.
  Hostile endpoint(net::Response{
      201, "application/sdp", kAnswer, {{"Location", "https://127.0.0.1:" + other_port + "/s"}}});
  auto answer = whep_post(endpoint.url("/whep"), std::string("tok"), "offer");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "WHEP: the session address is on another origin (https://127.0.0.1:" +
                                other_port + ")");
  EXPECT_TRUE(thief.seen().empty());
}

TEST(WhepClient, ASessionOnTheSameOriginIsEndedWithTheToken) {
  Hostile endpoint(net::Response{201, "application/sdp", kAnswer, {{"Location", "/whep/r/7"}}});
  auto answer = whep_post(endpoint.url("/whep"), std::string("tok"), "offer");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->sdp, kAnswer);
  EXPECT_EQ(answer->resource, endpoint.url("/whep/r/7"));
  whep_delete(answer->resource, std::string("tok"));
  const auto seen = endpoint.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].path, "/whep/r/7");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer tok");
}

// A hostile endpoint once took the client from 128 MB to 2.2 GB with its answer.
TEST(WhepClient, AnAnswerOfMoreThanAMebibyteIsRefused) {
  Hostile endpoint(net::Response{201, "application/sdp", std::string((1 << 20) + 1, 'v'), {}});
  auto answer = whep_post(endpoint.url("/whep"), std::string("tok"), "offer");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "WHEP: the answer is larger than 1048576 bytes");
}

TEST(WhepClient, SpeaksOnlyHttpAndHttps) {
  for (const std::string url :
       {"file:///etc/hostname", "ftp://127.0.0.1/whep", "gopher://127.0.0.1/whep"}) {
    auto answer = whep_post(url, std::string("tok"), "offer");
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error(), "WHEP: Unsupported protocol") << url;
  }
}

}  // namespace
}  // namespace qv::sources
