#pragma once
// The node's threads: the node thread that opens the listener and runs the registration cycles,
// and what `NmosNode::stop` ends.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "qv/net/http.hpp"
#include "state.hpp"

namespace qv::nmos {

// The node's thread and servers; the last handle's end stops them.
struct NodeRuntime {
  NodeRuntime() = default;
  NodeRuntime(const NodeRuntime&) = delete;
  NodeRuntime& operator=(const NodeRuntime&) = delete;
  ~NodeRuntime();
  std::shared_ptr<NodeState> state;
  std::shared_ptr<std::atomic<bool>> registered;
  std::shared_ptr<NmosNode::ErrorCell> serving_error;

  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;                // guarded by mutex
  bool finished = false;                // guarded by mutex: the node thread has ended
  std::unique_ptr<net::Server> server;  // guarded by mutex
  std::thread thread;                   // guarded by mutex: the node thread, until joined

  // Ends the node thread and joins it, then the server and the scheduled activations. Any
  // thread but the node's own; idempotent.
  void stop();
  // Waits `delay` or until stopped; false when stopped.
  bool pause(std::chrono::milliseconds delay);
};

// Starts with the given timing (tests shorten the cycles).
std::expected<NmosNode, std::string> start_with(NodeConfig config, std::shared_ptr<NmosHost> host,
                                                Timing timing);

// The socket address as logged: "1.2.3.4:7893", "[::1]:7893".
std::string socket_text(const std::string& address, std::uint16_t port);

}  // namespace qv::nmos
