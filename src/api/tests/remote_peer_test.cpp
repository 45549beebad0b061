// Clients that are not this machine: the test runs itself again inside a network namespace of
// its own (unshare -rn) where 192.0.2.1 sits on the namespace's loopback device, so peers
// there have an address that is not loopback and no packet leaves the machine. The outer test
// fails, never skips, when the namespace cannot be made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/peer.hpp"
#include "support/served.hpp"

namespace qv::api {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using nlohmann::json;

const char* const remote = "192.0.2.1";

std::string self_path() {
  char buf[4096];
  const auto n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(RemotePeers, RunInANetworkNamespace) {
  const std::string script = std::string("ip link set lo up && ip addr add ") + remote +
                             "/32 dev lo && exec \"$0\" --gtest_also_run_disabled_tests "
                             "--gtest_filter='DISABLED_InNamespace*'";
  const auto ran = test::run_program({"unshare", "-rn", "sh", "-c", script, self_path()});
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("[  PASSED  ] 3 tests."), std::string::npos) << ran.out;
}

// The store's clock, moved by the test.
struct MovedClock {
  std::shared_ptr<std::atomic<access::Secs>> now =
      std::make_shared<std::atomic<access::Secs>>(access::now_secs());
  access::Clock clock() const {
    return [n = now] { return n->load(); };
  }
};

using ServedOsc = test::Served<udp::endpoint, decltype(&rt::osc_listen)>;
using ServedTcp = test::Served<tcp::endpoint, decltype(&rt::tcp_listen)>;

TEST(DISABLED_InNamespace, OscGrantsAnAddressForAnHour) {
  MovedClock moved;
  ServedOsc s(&rt::osc_listen, false, remote, moved.clock());
  ASSERT_TRUE(s.store.set_remote(true).has_value());
  const auto key = *s.store.create_key("Desk", Role::Operator);
  s.rig->add_camera("A");
  const auto b = s.rig->add_camera("B");
  test::LogLines log;
  auto preview_is = [&](std::uint64_t id) {
    const common::BusSource want = common::bus_source::Input{id};
    for (int i = 0; i < 1000; ++i) {
      if (s.rig->engine.switcher().state().preview == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  auto oscsend = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"oscsend", remote, std::to_string(s.port)};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto ran = test::run_program(argv);
    EXPECT_EQ(ran.status, 0) << ran.out;
  };
  oscsend({"/qv/preview/2"});
  EXPECT_TRUE(log.wait_for("OSC preview 2 refused: send /qv/auth <key> first"));
  oscsend({"/qv/auth", "s", "wrong"});
  EXPECT_TRUE(log.wait_for("OSC /qv/auth: wrong key, password or session"));
  oscsend({"/qv/auth", "s", key});
  EXPECT_TRUE(log.wait_for("OSC: authorised"));
  // Each oscsend sends from a port of its own: the address holds the grant.
  oscsend({"/qv/preview/2"});
  EXPECT_TRUE(preview_is(b));
  // An hour and a second without a datagram: the grant has gone.
  moved.now->fetch_add(3601);
  oscsend({"/qv/preview/1"});
  EXPECT_TRUE(log.wait_for("OSC preview 1 refused: send /qv/auth <key> first"));
  EXPECT_EQ(log.count(key), 0u);
}

TEST(DISABLED_InNamespace, TcpWantsAKey) {
  ServedTcp s(&rt::tcp_listen, true, remote);
  ASSERT_TRUE(s.store.set_remote(true).has_value());
  ASSERT_TRUE(s.store.add_user("admin", Role::Admin, "a long password").has_value());
  const auto key = *s.store.create_key("Panel", Role::Operator);
  const auto ran =
      test::run_program({"ncat", remote, std::to_string(s.port)}, "CUT\nAUTH " + key + "\nCUT\n");
  EXPECT_EQ(ran.out, "ERROR access key or login needed: send AUTH <key> first\nOK Operator\nOK\n");
}

TEST(DISABLED_InNamespace, HttpFromAnotherMachine) {
  test::ServedHttp s(true);
  ASSERT_TRUE(s.store.set_remote(true).has_value());
  ASSERT_TRUE(s.store.add_user("admin", Role::Admin, "a long password").has_value());
  const auto key = *s.store.create_key("Panel", Role::Viewer);
  s.server.reset();
  auto served =
      http::serve(*s.rig->api, s.store, remote, 0, rt::ws_starter(*s.rig->api, s.runtime));
  ASSERT_TRUE(served) << served.error();
  const auto base = std::string("http://") + remote + ":" + std::to_string((*served)->port());
  auto status = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {"curl", "-s",           "-o",         "/dev/null",
                                     "-w",   "%{http_code}", "--max-time", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::run_program(argv).out;
  };
  EXPECT_EQ(status({base + "/api/state"}), "401");
  // The web-page rule guards only this machine's trust: a key passes with any Host.
  EXPECT_EQ(status({"-H", "Authorization: Bearer " + key, "-H", "Host: mybox.local:7890",
                    base + "/api/state"}),
            "200");
  EXPECT_EQ(status({base + "/api/state?key=" + key}), "200");
  auto me = test::run_program({"curl", "-s", "--max-time", "10", base + "/api/me?key=" + key});
  EXPECT_EQ(json::parse(me.out),
            json::parse(R"({"local":false,"role":"Viewer","who":"key Panel"})"));
}

}  // namespace
}  // namespace qv::api
