#pragma once
// A node serving on a free loopback port for the duration of a test, and curl against it.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "node.hpp"
#include "qv/net/testing/loopback.hpp"
#include "qv/platform/log.hpp"
#include "support/fake_host.hpp"

namespace qv::nmos::testing {

// Polls until the condition holds or the (generous) limit passes.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

struct RunningNode {
  explicit RunningNode(std::shared_ptr<NmosHost> h,
                       NodeConfig c = config(net::testing::free_port()), Timing timing = {})
      : host(std::move(h)), port(c.port) {
    auto started = start_with(std::move(c), host, timing);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (started) node = std::move(*started);
    EXPECT_TRUE(wait_until([&] {
      return log.contains("NMOS: Node API and Connection API on") || node.serving_error();
    }));
  }
  ~RunningNode() { node.stop(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  log::Capture log;
  std::shared_ptr<NmosHost> host;
  std::uint16_t port;
  NmosNode node;
};

struct CurlReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// curl -s -i with the arguments (already shell-quoted).
inline CurlReply curl(const std::string& args) {
  std::string out;
  if (FILE* p = ::popen(("curl -s -i --max-time 20 " + args).c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  const auto reply = net::testing::parse_reply(out);
  return {reply.status, reply.headers, reply.body};
}

}  // namespace qv::nmos::testing
