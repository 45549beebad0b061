// The Node API and the Connection API's lists over loopback, as curl sees them: listings, the
// resources, the error object, the cross-origin headers on every answer, HEAD and OPTIONS.
#include <gtest/gtest.h>

#include "qv/test_support/threads.hpp"
#include "resources.hpp"
#include "support/running_node.hpp"

namespace qv::nmos {
namespace {

using testing::curl;

// Runs a real node around a fake host, sends it curl requests one after another and compares
// status, body and headers with fixed expectations. Test and node share the host, so a snapshot
// set while the node runs shows in the next answer without a restart. The header check here is
// applied to every row of the table, errors included, and again to HEAD. The second test runs two
// nodes in turn on one port and compares the number of live "qv-nmos" threads before, during and
// after.
void expect_cors(const testing::CurlReply& r, const std::string& what) {
  EXPECT_EQ(r.headers.count("access-control-allow-origin")
                ? r.headers.at("access-control-allow-origin")
                : "",
            "*")
      << what;
  EXPECT_EQ(r.headers.count("access-control-allow-methods")
                ? r.headers.at("access-control-allow-methods")
                : "",
            "GET, PUT, POST, PATCH, HEAD, OPTIONS, DELETE")
      << what;
  EXPECT_EQ(r.headers.count("access-control-allow-headers")
                ? r.headers.at("access-control-allow-headers")
                : "",
            "Content-Type, Accept")
      << what;
}

TEST(NodeApiPeer, CurlTable) {
  auto host = std::make_shared<testing::FakeHost>();
  NodeSnapshot snap;
  // One receiver and no sender: this is why the rows for flows and senders expect "[]" while the
  // receivers' list holds one id.
  snap.receivers = {testing::receiver(1, true)};
  host->set(snap);
  testing::RunningNode node(host);
  // Stops the test at once if the node does not serve, as the requests below would then fail for
  // that one reason.
  ASSERT_FALSE(node.node.serving_error());
  // The id follows from the node's id and the name "rx1-video", so the test can work it out
  // instead of asking the node for it.
  const auto rx = uuid_text(uuid_v5(testing::kNodeId, "rx1-video"));
  // The same id in capitals separates the two APIs: the Node API answers 404 to it, the Connection
  // API finds the receiver.
  std::string upper = rx;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // One request with its expected answer. A row fills in `body` or `error`, or neither when the
  // status and headers are enough.
  struct Case {
    std::string args;  // after curl -s -i
    int status;
    std::string body;   // exact; empty: not checked
    std::string error;  // the error object's text, when one
  };
  const std::string u = node.url("");
  // Bodies are compared as exact text, so spacing and the order of members count. The error rows
  // tell a known path with the wrong method, 405, from a path that does not exist, 404; DELETE on
  // a staged resource counts as the latter.
  const Case cases[] = {
      {u + "/", 200, R"(["x-nmos/"])", ""},
      {u + "/x-nmos", 200, R"(["node/","connection/"])", ""},
      {u + "/x-nmos/", 200, R"(["node/","connection/"])", ""},
      {"'" + u + "/x-nmos?a=b'", 200, R"(["node/","connection/"])", ""},
      {u + "/x-nmos/node/v1.3/", 200,
       R"(["self/","sources/","flows/","devices/","senders/","receivers/"])", ""},
      {"--path-as-is " + u + "//x-nmos//node/v1.3", 200,
       R"(["self/","sources/","flows/","devices/","senders/","receivers/"])", ""},
      {u + "/x-nmos/connection/v1.1", 200, R"(["bulk/","single/"])", ""},
      {u + "/x-nmos/connection/v1.1/single", 200, R"(["senders/","receivers/"])", ""},
      {u + "/x-nmos/node/v1.3/flows", 200, "[]", ""},
      {u + "/x-nmos/node/v1.3/senders/", 200, "[]", ""},
      {u + "/x-nmos/connection/v1.1/single/senders", 200, "[]", ""},
      {u + "/x-nmos/connection/v1.1/single/receivers", 200, "[\"" + rx + "/\"]", ""},
      {u + "/x-nmos/node/v1.3/nodes", 404, "", "nodes not found"},
      {u + "/x-nmos/node/v1.3/self/x", 404, "", "self not found"},
      {u + "/x-nmos/node/v1.3/receivers/" + upper, 404, "", upper + " not found"},
      {u + "/x-nmos/connection/v1.1/single/receivers/" + upper + "/", 200,
       R"(["constraints/","staged/","active/","transporttype/"])", ""},
      {u + "/x-nmos/connection/v1.1/single/senders/xyz", 404, "", "xyz not found"},
      {u + "/x-nmos/connection/v1.1/single/senders/" + rx, 404, "", rx + " not found"},
      {u + "/x-nmos/connection/v1.1/bulk", 200, R"(["senders/","receivers/"])", ""},
      {u + "/x-nmos/connection/v1.1/bulk/senders", 405, "", "method not allowed"},
      {u + "/x-nmos/connection/v1.1/bulk/receivers/", 405, "", "method not allowed"},
      {u + "/x-nmos/connection/v1.1/bulk/flows", 404, "",
       "/x-nmos/connection/v1.1/bulk/flows not found"},
      {"-X POST -d '{' " + u + "/x-nmos/connection/v1.1/bulk/receivers", 400, "", "not JSON"},
      {"-X POST -d '[]' " + u + "/x-nmos/connection/v1.1/bulk/receivers", 200, "[]", ""},
      {"-X POST -d '[{\"id\":5}]' " + u + "/x-nmos/connection/v1.1/bulk/senders", 400, "",
       "id: a text in every entry"},
      {"-X PUT -d '{}' " + u + "/x-nmos/node/v1.3/receivers/" + rx + "/target", 501, "",
       "target: routing goes through the Connection API"},
      {"-X PUT -d '{}' " + u + "/x-nmos/node/v1.3/receivers/" + upper + "/target", 404, "",
       upper + " not found"},
      {"-X POST " + u + "/x-nmos/node/v1.3/receivers/" + rx + "/target", 405, "",
       "method not allowed"},
      {u + "/x-nmos/node/v1.3/receivers/" + rx + "/x", 404, "",
       "/x-nmos/node/v1.3/receivers/" + rx + "/x not found"},
      {u + "/elsewhere", 404, "", "/elsewhere not found"},
      {"-X POST " + u + "/x-nmos/node/v1.3/senders", 405,
       R"({"code":405,"debug":null,"error":"method not allowed"})", ""},
      {"-X DELETE " + u + "/x-nmos/connection/v1.1/single/receivers/" + rx + "/staged", 404, "",
       "/x-nmos/connection/v1.1/single/receivers/" + rx + "/staged not found"},
      {"-X PATCH " + u + "/x-nmos/node/v1.3/self/a/b/c", 405, "", "method not allowed"},
      {"-X OPTIONS " + u + "/x-nmos/node/v1.3/senders", 200, "", ""},
  };
  for (const auto& c : cases) {
    // Adds the row's curl arguments to a failure message, since the assertions in the loop are the
    // same for each row.
    SCOPED_TRACE(c.args);
    const auto r = curl(c.args);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (!c.error.empty()) {
      const auto j = Json::parse(r.body, nullptr, false);
      EXPECT_EQ(j.value("error", std::string()), c.error) << r.body;
      // The error object repeats the HTTP status in its "code".
      EXPECT_EQ(j.value("code", 0), c.status);
    }
    // Errors and rows that expect JSON text must be labelled as JSON.
    if (c.status != 200 || c.body.starts_with("[") || c.body.starts_with("{")) {
      EXPECT_EQ(r.headers.count("content-type") ? r.headers.at("content-type") : "",
                c.args.starts_with("-X OPTIONS") ? "" : "application/json");
    }
    expect_cors(r, c.args);
  }
  // OPTIONS has no body; HEAD has GET's headers and no body.
  EXPECT_EQ(curl("-X OPTIONS " + u + "/").body, "");
  // Taken before the snapshot changes below, so that GET and HEAD describe the same resource and
  // their lengths can be compared.
  const auto get = curl(u + "/x-nmos/node/v1.3/self");
  const auto head = curl("-I " + u + "/x-nmos/node/v1.3/self");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD must announce the length GET would send, although its own body is empty.
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size()));
  expect_cors(head, "HEAD");
  // "source" and "sources" agree, with an output.
  snap.senders = {testing::video_sender()};
  // The snapshot still holds the receiver. The one source expected below thus comes from the new
  // sender, and the receiver adds none.
  host->set(snap);
  const auto sources = curl(u + "/x-nmos/node/v1.3/sources");
  EXPECT_EQ(sources.body, curl(u + "/x-nmos/node/v1.3/source").body);
  EXPECT_EQ(Json::parse(sources.body).size(), 1u);
}

// The end of a node's last handle stops it: its port closes and none of its threads is left.
TEST(NodeApiPeer, TheLastHandleGoneStopsTheNodeAndItsThreads) {
  auto threads = [] { return test_support::live_threads().count("qv-nmos"); };
  // A baseline rather than zero, so threads already alive in the test process do not disturb the
  // comparison.
  const auto before = threads();
  auto host = std::make_shared<testing::FakeHost>();
  host->set(NodeSnapshot{});
  // Both nodes below use this one port, so the second can serve on it only once the first has let
  // it go.
  const auto port = net::testing::free_port();
  {
    auto started = start_with(testing::config(port), host, Timing{});
    ASSERT_TRUE(started) << started.error();
    // The copy refers to the same node: stop() goes through the other handle, and the copy must
    // then report no serving error.
    auto copy = *started;
    started->stop();  // a copy stops the node for all of them
    EXPECT_TRUE(copy.serving_error() == std::nullopt);
  }
  // Both handles went out of scope with the block, so the count must be back at the baseline.
  EXPECT_EQ(threads(), before);
  {
    // Set up before the start so that the message awaited below cannot be missed.
    log::Capture log;
    auto started = start_with(testing::config(port), host, Timing{});
    ASSERT_TRUE(started) << started.error();
    // The request follows only after the node has logged that it serves, so a slow start is not
    // taken for a failure.
    ASSERT_TRUE(
        testing::wait_until([&] { return log.contains("NMOS: Node API and Connection API on"); }));
    EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(port) + "/").status, 200);
    // Shows that the thread count does react to a running node; without it the equal counts before
    // and after would prove little.
    EXPECT_GT(threads(), before);
  }
  // No stop() was called in this block, so the end of the last handle alone must have ended the
  // threads.
  EXPECT_EQ(threads(), before);
  // A status of 0 stands for no HTTP answer, as expected once the port is closed.
  EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(port) + "/").status, 0) << "still served";
}

}  // namespace
}  // namespace qv::nmos
