// The registry client: the request text byte for byte, and what each kind of reply gives.
#include <gtest/gtest.h>

#include "registry.hpp"
#include "support/registry.hpp"

namespace qv::nmos {
namespace {

using testing::Registry;

// Covers request building without any connection. The base address and the relative path are
// joined with single slashes, so "//nmos//" plus the path gives "/nmos/x-nmos/...". A missing port
// becomes "80" for connecting but stays out of the Host line. IPv6 brackets are dropped from the
// host to connect to and kept in the Host line.
TEST(RegistryClient, RequestLinesAndHosts) {
  struct Case {
    std::string registry;
    std::string host, port, request_line, host_line;
  };
  const std::string path = "x-nmos/registration/v1.3/resource";
  const Case cases[] = {
      {"http://192.0.2.7", "192.0.2.7", "80", "POST /x-nmos/registration/v1.3/resource HTTP/1.1",
       "Host: 192.0.2.7"},
      {"http://192.0.2.7:8010", "192.0.2.7", "8010",
       "POST /x-nmos/registration/v1.3/resource HTTP/1.1", "Host: 192.0.2.7:8010"},
      {"http://192.0.2.7:8010//nmos//", "192.0.2.7", "8010",
       "POST /nmos/x-nmos/registration/v1.3/resource HTTP/1.1", "Host: 192.0.2.7:8010"},
      {"http://reg.example/a/b/", "reg.example", "80",
       "POST /a/b/x-nmos/registration/v1.3/resource HTTP/1.1", "Host: reg.example"},
      {"http://[fd00::1]", "fd00::1", "80", "POST /x-nmos/registration/v1.3/resource HTTP/1.1",
       "Host: [fd00::1]"},
      {"http://[fd00::1]:8010/", "fd00::1", "8010",
       "POST /x-nmos/registration/v1.3/resource HTTP/1.1", "Host: [fd00::1]:8010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registry);
    const auto r = build_registry_request(c.registry, "POST", path, nullptr);
    // The lines below dereference the result, so a refusal must end the test here.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->port, c.port);
    // Without a body there is no content to name a type for.
    EXPECT_EQ(r->text, c.request_line + "\r\n" + c.host_line +
                           "\r\nAccept: application/json\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
  }
  for (const char* refused : {"https://192.0.2.7", "HTTP://192.0.2.7", "http:/", ""}) {
    const auto r = registry_request(refused, "POST", path, nullptr);
    EXPECT_EQ(r, std::unexpected(std::string("only http:// registries (HTTPS later)"))) << refused;
  }
}

TEST(RegistryClient, SendsTheExactBytes) {
  Registry registry;
  // The members are given with "type" first, but the expected payload has "data" first:
  // serialising orders keys by name, whatever order the test writes them in.
  const Json body = {{"type", "node"}, {"data", {{"label", "Studio é"}}}};
  const auto r =
      registry_request(registry.url(), "POST", "x-nmos/registration/v1.3/resource", &body);
  // The default rule answers 201 to a POST whose path ends in "/resource", so this status also
  // shows that the path arrived intact.
  EXPECT_EQ(r, (std::expected<std::uint16_t, std::string>(201)));
  ASSERT_EQ(registry.count(), 1u);
  const std::string payload = R"({"data":{"label":"Studio é"},"type":"node"})";
  EXPECT_EQ(registry.seen()[0].raw,
            "POST /x-nmos/registration/v1.3/resource HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(registry.port()) +
                "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                "Content-Length: " +
                std::to_string(payload.size()) + "\r\nConnection: close\r\n\r\n" + payload);
  EXPECT_EQ(payload.size(), 44u) << "the é counted as its two bytes";
}

// A bracketed IPv6 registry is connected on its own port, and on port 80 without one.
TEST(RegistryClient, BracketedIpv6Registry) {
  Registry registry(Registry::healthy, 0, true);
  // A failed bind leaves the port at 0, which is how a machine without ::1 is told apart from a
  // real failure.
  if (registry.port() == 0) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  // The added trailing slash must not double up in the path.
  const auto r =
      registry_request(registry.url() + "/", "POST", "x-nmos/registration/v1.3/resource", nullptr);
  EXPECT_EQ(r, (std::expected<std::uint16_t, std::string>(201)));
  ASSERT_EQ(registry.count(), 1u);
  EXPECT_NE(
      registry.seen()[0].raw.find("\r\nHost: [::1]:" + std::to_string(registry.port()) + "\r\n"),
      std::string::npos)
      << registry.seen()[0].raw;
  // Nothing listens on port 80 of ::1 here: the connection is refused, the address read fine.
  EXPECT_EQ(registry_request("http://[::1]", "POST", "x", nullptr),
            std::unexpected(std::string("Connection refused")));
}

TEST(RegistryClient, Replies) {
  struct Case {
    std::string reply;  // pieces split at "|"
    std::expected<std::uint16_t, std::string> result;
  };
  // The status is the second whitespace-separated word, even past a line break or a non-breaking
  // space, and the first word is not checked. It must be a number that fits 16 bits, so 70000
  // fails while "+200" and "0200" give 200. One complete line is enough, but "HTTP/1.1 200 OK"
  // without its line end counts as a closed connection. Errors quote the first line, with invalid
  // UTF-8 replaced by U+FFFD.
  const Case cases[] = {
      {"HTTP/1.1 2|01 Created\r\n\r\n", 201},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404},
      {"HTTP/1.1 500 Oops\r\n", 500},
      {"HTTP/1.1 200 OK", std::unexpected(std::string("connection closed"))},
      {"", std::unexpected(std::string("connection closed"))},
      {"hello world\r\n", std::unexpected(std::string("not HTTP: hello world"))},
      {"HTTP/1.1 70000 X\r\n", std::unexpected(std::string("not HTTP: HTTP/1.1 70000 X"))},
      {"HTTP/1.1\r\n", std::unexpected(std::string("not HTTP: HTTP/1.1"))},
      {"\nHTTP/1.1\r\n", std::unexpected(std::string("not HTTP: "))},
      {"HTTP/1.1 +200 OK\r\n", 200},
      {"HTTP/1.1 0200 OK\r\n", 200},
      {"HTTP/1.1 2x0 OK\r\n", std::unexpected(std::string("not HTTP: HTTP/1.1 2x0 OK"))},
      {"HTTP/1.1\r\n200 OK\r\n", 200},
      {"\xff\xfe 200 OK\r\n", 200},
      {"bad \xff\r\n", std::unexpected(std::string("not HTTP: bad \xef\xbf\xbd"))},
      {"  HTTP/1.1\xc2\xa0"
       "204 No\r\n",
       204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // An empty string is still an answer: nothing is sent and the connection closes. Only an empty
    // optional would hold it open.
    Registry registry([&](const Registry::Seen&) { return std::optional<std::string>(c.reply); });
    EXPECT_EQ(registry_request(registry.url(), "DELETE", "x", nullptr), c.result);
  }
}

TEST(RegistryClient, RefusalAndSilence) {
  Registry gone;
  const auto url = gone.url();
  // Closing the listener makes the port refuse connections. The destructor's second stop() then
  // returns at once.
  gone.stop();
  const auto refused = registry_request(url, "POST", "x", nullptr);
  EXPECT_EQ(refused, std::unexpected(std::string("Connection refused")));

  // The empty optional keeps the accepted connection open without a byte, so only the client's own
  // limit can end the call.
  Registry silent([](const Registry::Seen&) { return std::optional<std::string>(); });
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = registry_request(silent.url(), "POST", "x", nullptr);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r, std::unexpected(std::string("timed out")));
  EXPECT_EQ(silent.count(), 1u) << "the request was sent before the wait";
  // The lower bound proves that the client really waited, and the wide upper bound leaves room for
  // a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(3990));
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace qv::nmos
