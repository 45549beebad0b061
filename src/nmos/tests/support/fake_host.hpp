/*
 * Stands in for the program around the node, so tests can choose what the node sees and check what
 * it asks for. A test sets a snapshot, the node reads it through the host interface, and the
 * node's connect and patch calls are stored in order of arrival. One mutex guards all of this,
 * because the calls may come from other threads than the test's. The free functions supply fixed
 * senders, receivers and settings, on which the expected ids and URLs in the tests depend.
 */
#pragma once
// A host made for the node's tests: a snapshot the test sets, and every notification recorded.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qv/nmos/node.hpp"
#include "state.hpp"

namespace qv::nmos::testing {

inline const Uuid kNodeId = *parse_uuid("5b7d8a4e-2f35-4c1e-9a61-0d3c2b1a9f80");

class FakeHost final : public NmosHost {
 public:
  struct Connect {
    std::string name;
    std::optional<std::string> sdp;
    std::optional<std::string> sender_id;
  };
  struct Patch {
    std::string name;
    std::optional<Target> target;
    bool enabled = false;
  };

  // Returns a copy made under the lock, so a later set() cannot alter a snapshot already handed
  // out. When failing is switched on it throws instead, and the stored snapshot is kept.
  NodeSnapshot snapshot() override {
    std::lock_guard lock(mutex_);
    if (failing_) throw std::runtime_error("snapshot failed");
    return snapshot_;
  }
  void connect_receiver(std::string name, std::optional<std::string> sdp,
                        std::optional<std::string> sender_id) override {
    std::lock_guard lock(mutex_);
    // Stored before the notification, so a woken waiter finds the call already counted.
    connects_.push_back({std::move(name), std::move(sdp), std::move(sender_id)});
    changed_.notify_all();
  }
  void patch_sender(std::string name, std::optional<Target> target, bool enabled) override {
    std::lock_guard lock(mutex_);
    patches_.push_back({std::move(name), std::move(target), enabled});
    changed_.notify_all();
  }

  // Wakes nobody: waiters count calls, not snapshot changes.
  void set(NodeSnapshot s) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(s);
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  std::vector<Connect> connects() const {
    std::lock_guard lock(mutex_);
    return connects_;
  }
  std::vector<Patch> patches() const {
    std::lock_guard lock(mutex_);
    return patches_;
  }
  // Waits (generously) until `count` notifications of either kind have arrived.
  bool wait_for_calls(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The total is cumulative over both kinds and is never reset: after two calls, waiting for one
    // more means passing 3. Calls that came earlier count at once, and false means the limit
    // passed.
    return changed_.wait_for(lock, limit,
                             [&] { return connects_.size() + patches_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  NodeSnapshot snapshot_;
  bool failing_ = false;
  std::vector<Connect> connects_;
  std::vector<Patch> patches_;
};

inline SenderInfo video_sender(std::string name = "out1-video") {
  SenderInfo s;
  s.name = std::move(name);
  s.label = "Program video";
  s.destination = "239.1.1.1";
  s.port = 5004;
  s.source_ip = "192.168.1.10";
  s.sdp = "v=0\r\nm=video 5004 RTP/AVP 96\r\n";
  s.kind = 0;
  s.width = 1920;
  s.height = 1080;
  s.rate_num = 50;
  s.rate_den = 1;
  s.active = true;
  return s;
}

// Starts from the video sender, so the source address, the 50/1 rate and the active flag carry
// over unless replaced here.
inline SenderInfo audio_sender(std::string name = "out1-audio") {
  SenderInfo s = video_sender(std::move(name));
  s.label = "Program audio";
  s.destination = "239.1.1.2";
  s.port = 5006;
  s.sdp = "v=0\r\nm=audio 5006 RTP/AVP 97\r\n";
  s.kind = 1;
  s.width = 2;
  s.height = 0;
  return s;
}

// The number and type form the name, so receiver(1, true) is "rx1-video".
inline ReceiverInfo receiver(int n, bool video) {
  ReceiverInfo r;
  r.name = "rx" + std::to_string(n) + (video ? "-video" : "-audio");
  r.label = "NMOS " + std::to_string(n) + (video ? " video" : " audio");
  r.video = video;
  return r;
}

inline NodeConfig config(std::uint16_t port = 7893) {
  NodeConfig c;
  c.host = "127.0.0.1";
  c.label = "Studio A";
  c.interface = "eth0";
  c.node_id = kNodeId;
  c.port = port;
  // Tests bind loopback through the same variable the program reads.
  c.bind = bind_address("127.0.0.1");
  return c;
}

// A node state without threads of its own but the runtime, for calling the handler directly.
inline std::shared_ptr<NodeState> make_state(std::shared_ptr<NmosHost> host,
                                             NodeConfig c = config()) {
  // The host is shared, so a test that keeps its own pointer can change the snapshot between
  // builds.
  auto s = std::make_shared<NodeState>();
  s->config = std::move(c);
  s->host = std::move(host);
  s->runtime = std::make_shared<Runtime>();
  return s;
}

}  // namespace qv::nmos::testing
