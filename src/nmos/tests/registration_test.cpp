// The registration cycles against a registry made for the test, with the cycle, retry and
// heartbeat intervals shortened: the order of registrations, removals and heartbeats, the
// `registered` cell, and what is logged once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "discovery.hpp"
#include "resources.hpp"
#include "support/registry.hpp"
#include "support/running_node.hpp"

namespace qv::nmos {
namespace {

using testing::Registry;
using testing::wait_until;

const Timing kFast{std::chrono::milliseconds(50), std::chrono::milliseconds(150),
                   std::chrono::milliseconds(600), std::chrono::milliseconds(2000)};

NodeSnapshot one_output() {
  NodeSnapshot s;
  s.senders = {testing::video_sender()};
  s.receivers = {testing::receiver(1, true)};
  return s;
}

std::string kind_of(const Registry::Seen& s) {
  if (s.path.find("/health/nodes/") != std::string::npos) return "heartbeat";
  if (s.method == "DELETE")
    return "delete " + s.path.substr(s.path.find("/resource/") + 10,
                                     s.path.rfind('/') - s.path.find("/resource/") - 10);
  return Json::parse(s.body)["type"].get<std::string>();
}

std::vector<std::string> kinds(const std::vector<Registry::Seen>& seen, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < seen.size(); ++i) out.push_back(kind_of(seen[i]));
  return out;
}

// The first n kinds (all of them when there are fewer).
std::vector<std::string> first(const std::vector<Registry::Seen>& seen, std::size_t n) {
  auto all = kinds(seen);
  all.resize(std::min(all.size(), n));
  return all;
}

struct Fixture {
  explicit Fixture(std::string registry_url, NodeSnapshot snap = one_output()) {
    host->set(std::move(snap));
    auto c = testing::config(net::testing::free_port());
    c.registry = std::move(registry_url);
    node = std::make_unique<testing::RunningNode>(host, c, kFast);
  }
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::unique_ptr<testing::RunningNode> node;
};

TEST(Registration, FirstCycleRegistersInOrderThenBeats) {
  Registry registry;
  Fixture f(registry.url());
  ASSERT_TRUE(registry.wait_for(7));
  ASSERT_TRUE(wait_until([&] { return f.node->node.registered(); }));
  const auto seen = registry.seen();
  EXPECT_EQ(first(seen, 7), (std::vector<std::string>{"node", "device", "source", "flow", "sender",
                                                      "receiver", "heartbeat"}));
  const auto node_body = Json::parse(seen[0].body);
  EXPECT_EQ(seen[0].path, "/x-nmos/registration/v1.3/resource");
  EXPECT_EQ(node_body["data"]["id"], uuid_text(testing::kNodeId));
  EXPECT_TRUE(seen[0].body.starts_with(R"({"data":)"));
  EXPECT_EQ(seen[6].path, "/x-nmos/registration/v1.3/health/nodes/" + uuid_text(testing::kNodeId));
  EXPECT_TRUE(seen[6].raw.ends_with("Content-Length: 0\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(seen[6].raw.find("Content-Type"), std::string::npos) << "a heartbeat has no body";
  EXPECT_NE(seen[0].raw.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  // The steady state: only heartbeats.
  ASSERT_TRUE(registry.wait_for(9));
  EXPECT_EQ(kinds(registry.seen(), 7), (std::vector<std::string>{"heartbeat", "heartbeat"}));
  EXPECT_EQ(f.node->log.count("NMOS registration registered=true registry=" + registry.url()), 1u);

  // A changed resource alone is registered again.
  auto snap = one_output();
  snap.receivers[0].sdp = "v=0\r\nm=video 5004 RTP/AVP 96\r\n";
  f.host->set(snap);
  const auto mark = registry.count();
  ASSERT_TRUE(wait_until([&] {
    for (const auto& k : kinds(registry.seen(), mark))
      if (k != "heartbeat") return true;
    return false;
  }));
  ASSERT_TRUE(registry.wait_for(registry.count() + 1));
  std::vector<std::string> changed;
  for (const auto& k : kinds(registry.seen(), mark))
    if (k != "heartbeat") changed.push_back(k);
  EXPECT_EQ(changed, std::vector<std::string>{"receiver"});

  // A removed output: its sender, flow and source are deleted in that order, without bodies.
  snap.senders.clear();
  f.host->set(snap);
  const auto mark2 = registry.count();
  ASSERT_TRUE(wait_until([&] {
    std::size_t deletes = 0;
    for (const auto& k : kinds(registry.seen(), mark2)) deletes += k.starts_with("delete");
    return deletes == 3;
  }));
  ASSERT_TRUE(registry.wait_for(registry.count() + 1));
  std::vector<std::string> removed;
  const auto after_removal = registry.seen();
  for (std::size_t i = mark2; i < after_removal.size(); ++i) {
    const auto& s = after_removal[i];
    const auto k = kind_of(s);
    if (k == "heartbeat") continue;
    removed.push_back(k);
    if (s.method == "DELETE") {
      EXPECT_TRUE(s.body.empty());
    }
  }
  // The device lists its senders, so it is registered again first.
  EXPECT_EQ(removed, (std::vector<std::string>{"device", "delete senders", "delete flows",
                                               "delete sources"}));
  EXPECT_EQ(f.node->log.count("NMOS registration"), 1u);
}

TEST(Registration, StoppedRegistryWarnsOnceAndComesBack) {
  auto registry = std::make_unique<Registry>();
  const auto url = registry->url();
  const auto port = registry->port();
  Fixture f(url);
  ASSERT_TRUE(wait_until([&] { return f.node->node.registered(); }));
  registry.reset();
  const std::string warning = "NMOS registry " + url + ": Connection refused (retrying every 5 s)";
  ASSERT_TRUE(wait_until([&] { return f.node->log.contains(warning); }));
  EXPECT_FALSE(f.node->node.registered());
  // Several failed cycles later (each retries the node first), still one warning and one change
  // of state.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(f.node->log.count(warning), 1u);
  EXPECT_EQ(f.node->log.count("NMOS registration registered=false"), 1u);

  // Back on its port: everything is registered again, the heartbeat in the same cycle.
  Registry back(Registry::healthy, port);
  ASSERT_EQ(back.port(), port);
  ASSERT_TRUE(back.wait_for(7));
  EXPECT_EQ(first(back.seen(), 7), (std::vector<std::string>{"node", "device", "source", "flow",
                                                             "sender", "receiver", "heartbeat"}));
  ASSERT_TRUE(wait_until([&] { return f.node->node.registered(); }));
}

// A 200 to the node's first registration means the registry kept an earlier one: the node is
// removed there and registered afresh before anything else.
TEST(Registration, TwoHundredToTheFirstNodeRegistrationStartsAfresh) {
  std::atomic<int> node_posts{0};
  Registry registry([&](const Registry::Seen& s) {
    if (s.method == "POST" && s.body.find(R"("type":"node")") != std::string::npos)
      return std::optional<std::string>(Registry::status(++node_posts == 1 ? 200 : 201));
    return Registry::healthy(s);
  });
  Fixture f(registry.url());
  ASSERT_TRUE(registry.wait_for(9));
  ASSERT_TRUE(wait_until([&] { return f.node->node.registered(); }));
  const auto seen = registry.seen();
  EXPECT_EQ(first(seen, 9),
            (std::vector<std::string>{"node", "delete nodes", "node", "device", "source", "flow",
                                      "sender", "receiver", "heartbeat"}));
  EXPECT_EQ(seen[1].path,
            "/x-nmos/registration/v1.3/resource/nodes/" + uuid_text(testing::kNodeId));
  EXPECT_TRUE(seen[1].body.empty());
  EXPECT_EQ(seen[1].raw.find("Content-Type"), std::string::npos);
  // Only the first registration of a run does that: a later change updates in place.
  auto snap = one_output();
  snap.receivers[0].sdp = "v=0\r\nm=video 5004 RTP/AVP 96\r\n";
  f.host->set(snap);
  ASSERT_TRUE(wait_until([&] {
    for (const auto& k : kinds(registry.seen(), 9))
      if (k == "receiver") return true;
    return false;
  }));
  for (const auto& k : kinds(registry.seen(), 9)) EXPECT_NE(k, "delete nodes");
}

TEST(Registration, RefusedSenderStopsTheCycle) {
  Registry registry([](const Registry::Seen& s) {
    if (s.body.find(R"("type":"sender")") != std::string::npos)
      return std::optional<std::string>(Registry::status(400));
    return std::optional<std::string>(Registry::status(201));
  });
  Fixture f(registry.url());
  ASSERT_TRUE(wait_until([&] {
    return f.node->log.contains("NMOS registry refused a sender (400) (retrying every 5 s)");
  }));
  ASSERT_TRUE(registry.wait_for(10));
  EXPECT_EQ(first(registry.seen(), 10),
            (std::vector<std::string>{"node", "device", "source", "flow", "sender", "node",
                                      "device", "source", "flow", "sender"}));
  EXPECT_FALSE(f.node->node.registered());
  EXPECT_EQ(f.node->log.count("NMOS registry refused a sender (400)"), 1u);
}

TEST(Registration, ForgottenNodeRegistersAgain) {
  std::atomic<int> beats{0};
  Registry registry([&](const Registry::Seen& s) {
    if (s.path.find("/health/") != std::string::npos)
      return std::optional<std::string>(Registry::status(++beats == 2 ? 404 : 200));
    return std::optional<std::string>(Registry::status(201));
  });
  Fixture f(registry.url(), NodeSnapshot{});
  ASSERT_TRUE(wait_until(
      [&] { return f.node->log.contains("NMOS registry forgot this node: registering again"); }));
  ASSERT_TRUE(registry.wait_for(8));
  EXPECT_EQ(first(registry.seen(), 7),
            (std::vector<std::string>{"node", "device", "heartbeat", "heartbeat", "node", "device",
                                      "heartbeat"}));
  ASSERT_TRUE(wait_until([&] { return f.node->node.registered(); }));
  EXPECT_EQ(f.node->log.count("NMOS registration registered=false"), 1u);
}

TEST(Registration, HttpsRegistryIsRefusedOnce) {
  Fixture f("https://127.0.0.1:1");
  const std::string warning =
      "NMOS registry https://127.0.0.1:1: only http:// registries (HTTPS later) (retrying every 5 "
      "s)";
  ASSERT_TRUE(wait_until([&] { return f.node->log.contains(warning); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(f.node->log.count(warning), 1u);
  EXPECT_FALSE(f.node->node.registered());
}

TEST(Registration, FailedSnapshotRemovesNothing) {
  Registry registry;
  Fixture f(registry.url());
  ASSERT_TRUE(wait_until([&] { return f.node->node.registered(); }));
  f.host->set_failing(true);
  const auto mark = registry.count();
  // Two heartbeats while the snapshot fails: nothing deleted, nothing registered.
  ASSERT_TRUE(registry.wait_for(mark + 2));
  EXPECT_EQ(kinds(registry.seen(), mark), (std::vector<std::string>{"heartbeat", "heartbeat"}));
  EXPECT_TRUE(f.node->node.registered());
}

TEST(Registration, PortInUseSendsNothing) {
  Registry registry;
  auto host = std::make_shared<testing::FakeHost>();
  testing::RunningNode first(host);
  auto c = testing::config(first.port);
  c.registry = registry.url();
  testing::RunningNode second(host, c, kFast);
  const auto error = second.node.serving_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error,
            "can't listen on 127.0.0.1:" + std::to_string(first.port) + ": Address already in use");
  EXPECT_TRUE(second.log.contains("NMOS: can't listen on 127.0.0.1:" + std::to_string(first.port) +
                                  ": Address already in use"));
  // The node thread has ended: nothing can reach the registry any more.
  second.node.stop();
  EXPECT_EQ(registry.count(), 0u);
  EXPECT_FALSE(second.node.registered());
}

TEST(Discovery, ListingsGiveUsableRegistriesBestFirst) {
  struct Case {
    std::string listing;
    std::vector<std::string> registries;
  };
  const std::string t = ";_nmos-register._tcp;local;reg.local;";
  const Case cases[] = {
      {"", {}},
      {"+;eth0;IPv4;reg;_nmos-register._tcp;local\n", {}},  // found, not resolved
      {"=;eth0;IPv4;a" + t +
           "192.0.2.1;8010;\"api_proto=http\" \"api_ver=v1.2,v1.3\" \"pri=20\"\n"
           "=;eth0;IPv4;b" +
           t +
           "192.0.2.2;8011;\"api_ver=v1.3\" \"pri=10\" \"api_auth=false\"\n"
           "=;eth0;IPv6;b" +
           t +
           "fd00::2;8011;\"api_ver=v1.3\" \"pri=10\"\n"
           "=;eth0;IPv4;c" +
           t +
           "192.0.2.3;80;\"api_proto=https\" \"pri=1\"\n"
           "=;eth0;IPv4;d" +
           t +
           "192.0.2.4;80;\"api_ver=v1.2\" \"pri=1\"\n"
           "=;eth0;IPv4;e" +
           t +
           "192.0.2.5;80;\"api_auth=true\" \"pri=1\"\n"
           "=;eth0;IPv4;f" +
           t +
           "192.0.2.6;8080;\"api_proto=http\"\n"
           "=;lo;IPv4;a" +
           t +
           "192.0.2.1;8010;\"api_ver=v1.3\" \"pri=20\"\n"
           "=;eth0;IPv4;g;_http._tcp;local;web.local;192.0.2.7;80;\n",
       {"http://192.0.2.2:8011", "http://[fd00::2]:8011", "http://192.0.2.1:8010",
        "http://192.0.2.6:8080"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    EXPECT_EQ(registries_in_listing(c.listing), c.registries);
  }
}

// With no registry configured the node browses DNS-SD (avahi-browse, here a stand-in on PATH that
// lists two loopback registries and keeps running), registers with the best one, and when that one
// stops moves to the next at once, well before the registry that had it would let it expire, with
// all of its resources.
TEST(Discovery, FoundRegistriesFailOverInPriorityOrder) {
  auto best = std::make_unique<Registry>();
  Registry next;
  const auto dir =
      std::filesystem::temp_directory_path() / ("qv-nmos-dnssd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream script(dir / "avahi-browse");
    const std::string t = ";_nmos-register._tcp;local;reg.local;127.0.0.1;";
    script << "#!/bin/sh\n"
           << "echo '+;lo;IPv4;second;_nmos-register._tcp;local'\n"
           << "echo '=;lo;IPv4;second" << t << next.port()
           << ";\"api_proto=http\" \"api_ver=v1.3\" \"pri=20\"'\n"
           << "echo '=;lo;IPv4;first" << t << best->port()
           << ";\"api_proto=http\" \"api_ver=v1.3\" \"pri=10\"'\n"
           << "ls -l /proc/$$/fd > \"$(dirname \"$0\")/fds\"\n"
           << "exec sleep 600\n";
  }
  std::filesystem::permissions(dir / "avahi-browse", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

  auto host = std::make_shared<testing::FakeHost>();
  host->set(one_output());
  // A failed cycle would wait a minute: only the move to the next registry can be quick.
  const Timing timing{std::chrono::milliseconds(50), std::chrono::seconds(60),
                      std::chrono::milliseconds(600), std::chrono::milliseconds(2000)};
  testing::RunningNode node(host, testing::config(net::testing::free_port()), timing);
  ASSERT_TRUE(best->wait_for(8));
  EXPECT_EQ(first(best->seen(), 8),
            (std::vector<std::string>{"node", "device", "source", "flow", "sender", "receiver",
                                      "heartbeat", "heartbeat"}));
  EXPECT_EQ(next.count(), 0u);
  EXPECT_TRUE(node.node.registered());
  EXPECT_TRUE(
      node.log.contains("NMOS: registries found by DNS-SD: " + best->url() + ", " + next.url()));
  // The browse runs in a group of its own and outlives a killed node: it holds none of the
  // node's sockets, or the node's port stays taken after it ends.
  std::stringstream fds;
  fds << std::ifstream(dir / "fds").rdbuf();
  EXPECT_EQ(fds.str().find("socket:"), std::string::npos) << fds.str();

  best->stop();
  ASSERT_TRUE(next.wait_for(8));
  EXPECT_EQ(first(next.seen(), 8),
            (std::vector<std::string>{"node", "device", "source", "flow", "sender", "receiver",
                                      "heartbeat", "heartbeat"}));
  EXPECT_TRUE(node.log.contains("NMOS: moving to registry " + next.url()));
  ASSERT_TRUE(wait_until([&] { return node.node.registered(); }));
  // The node kept its resources: what the second registry holds is what the node serves.
  const auto senders = testing::curl(node.url("/x-nmos/node/v1.3/senders"));
  ASSERT_EQ(senders.status, 200);
  const auto served = Json::parse(senders.body);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(Json::parse(next.seen()[4].body)["data"], served[0]);
  ::setenv("PATH", old_path.c_str(), 1);
  std::filesystem::remove_all(dir);
}

// A stand-in for avahi-browse on PATH for the test's life: the script's text, or none at all.
struct FakeBrowse {
  explicit FakeBrowse(const std::string& name, const std::optional<std::string>& script)
      : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
    if (script) {
      std::ofstream(dir / "avahi-browse") << "#!/bin/sh\n" << *script;
      std::filesystem::permissions(dir / "avahi-browse", std::filesystem::perms::owner_all);
    }
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Without a script the browser is not found; sh and tail still are, by their full paths.
    ::setenv("PATH", script ? (dir.string() + ":" + old_path).c_str() : dir.c_str(), 1);
  }
  ~FakeBrowse() {
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::string old_path;
};

// One resolved "_nmos-register._tcp" service on loopback, as avahi-browse prints it.
std::string advert(const std::string& name, std::uint16_t port, int priority,
                   const std::string& version = "v1.3") {
  return fmt::format(
      "=;lo;IPv4;{};_nmos-register._tcp;local;reg.local;127.0.0.1;{};\"api_proto=http\" "
      "\"api_ver={}\" \"pri={}\"\n",
      name, port, version, priority);
}

const std::vector<std::string> kFullRegistration{"node",   "device",   "source",    "flow",
                                                 "sender", "receiver", "heartbeat", "heartbeat"};

// The browse keeps running: registries advertised after the node registered are moved to, in
// priority order, the moment the one in use stops answering; one that accepts the connection
// and never answers is left after the request deadline, and one that offers another API
// version is never used.
TEST(Discovery, LaterAdvertsAreMovedToPastOneThatHangs) {
  auto primary = std::make_unique<Registry>();
  auto second = std::make_unique<Registry>();
  Registry hanging([](const Registry::Seen&) { return std::optional<std::string>(); });
  Registry last, wrong_version;
  FakeBrowse browse("qv-nmos-later",
                    "exec /usr/bin/tail -s 0.05 -n +1 -f \"$(dirname \"$0\")/listing\"\n");
  const auto listing = browse.dir / "listing";
  std::ofstream(listing) << "+;lo;IPv4;primary;_nmos-register._tcp;local\n"
                         << advert("primary", primary->port(), 0);

  auto host = std::make_shared<testing::FakeHost>();
  host->set(one_output());
  // A failed cycle would wait a minute: only a move to the next registry can be quick.
  const Timing timing{std::chrono::milliseconds(50), std::chrono::seconds(60),
                      std::chrono::milliseconds(600), std::chrono::milliseconds(1000)};
  testing::RunningNode node(host, testing::config(net::testing::free_port()), timing);
  ASSERT_TRUE(primary->wait_for(8));
  EXPECT_EQ(first(primary->seen(), 8), kFullRegistration);

  std::ofstream(listing, std::ios::app)
      << advert("wrong", wrong_version.port(), 5, "v1.2") << advert("second", second->port(), 10)
      << advert("hanging", hanging.port(), 20) << advert("last", last.port(), 30);
  const auto all = "NMOS: registries found by DNS-SD: " + primary->url() + ", " + second->url() +
                   ", " + hanging.url() + ", " + last.url();
  ASSERT_TRUE(wait_until([&] { return node.log.contains(all); })) << all;

  primary->stop();
  ASSERT_TRUE(second->wait_for(8));
  EXPECT_EQ(first(second->seen(), 8), kFullRegistration);
  EXPECT_TRUE(node.log.contains("NMOS: moving to registry " + second->url()));

  second->stop();
  ASSERT_TRUE(last.wait_for(8));
  EXPECT_EQ(first(last.seen(), 8), kFullRegistration);
  EXPECT_GE(hanging.count(), 1u);
  EXPECT_EQ(wrong_version.count(), 0u);
  EXPECT_TRUE(node.log.contains("NMOS: moving to registry " + last.url()));
  ASSERT_TRUE(wait_until([&] { return node.node.registered(); }));
  // What the last registry holds is what the node serves.
  const auto served = Json::parse(testing::curl(node.url("/x-nmos/node/v1.3/senders")).body);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(Json::parse(last.seen()[4].body)["data"], served[0]);

  // A service that goes away leaves the list.
  std::ofstream(listing, std::ios::app) << "-;lo;IPv4;hanging;_nmos-register._tcp;local\n";
  const auto rest = "NMOS: registries found by DNS-SD: " + primary->url() + ", " + second->url() +
                    ", " + last.url();
  EXPECT_TRUE(wait_until([&] { return node.log.contains(rest); })) << rest;
}

// Without Avahi the browse can't run: said once, however often it is tried again.
TEST(Discovery, UnavailableBrowsingIsLoggedOnce) {
  struct Case {
    std::string name;
    std::optional<std::string> script;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"qv-nmos-nodaemon",
       "echo run >> \"$(dirname \"$0\")/runs\"\n"
       "echo 'Failed to create client object: Daemon not running' >&2\nexit 1\n",
       "(Failed to create client object: Daemon not running)"},
      {"qv-nmos-noavahi", std::nullopt, "(avahi-browse is not installed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowse browse(c.name, c.script);
    const Timing timing{std::chrono::milliseconds(20), std::chrono::milliseconds(30),
                        std::chrono::milliseconds(600), std::chrono::milliseconds(1000)};
    testing::RunningNode node(std::make_shared<testing::FakeHost>(),
                              testing::config(net::testing::free_port()), timing);
    const auto line = "NMOS: DNS-SD browsing is unavailable " + c.reason;
    ASSERT_TRUE(wait_until([&] { return node.log.contains(line); })) << line;
    if (c.script) {
      // Tried again several times over, still said once.
      ASSERT_TRUE(wait_until([&] {
        std::ifstream runs(browse.dir / "runs");
        return std::count(std::istreambuf_iterator<char>(runs), {}, '\n') >= 5;
      }));
    }
    EXPECT_EQ(node.log.count("DNS-SD browsing is unavailable"), 1u);
    EXPECT_FALSE(node.node.registered());
  }
}

// Every thread of a running node carries the one name.
TEST(NodeThreads, AllNamedQvNmos) {
  const auto names = [] {
    std::map<std::string, int> count;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      ++count[name];
    }
    return count;
  };
  const auto before = names();
  testing::RunningNode node(std::make_shared<testing::FakeHost>());
  ASSERT_FALSE(node.node.serving_error());
  auto after = names();
  // The node thread, two runtime workers, the server's socket thread and its handlers.
  EXPECT_GE(after["qv-nmos"] - (before.count("qv-nmos") ? before.at("qv-nmos") : 0), 8);
  for (const auto& [name, n] : after)
    EXPECT_FALSE(name.starts_with("qv-nmos") && name != "qv-nmos") << name;
}

}  // namespace
}  // namespace qv::nmos
