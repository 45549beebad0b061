#pragma once
// The node's shared state and the pieces every part of the node uses: name-based ids, the
// runtime for timed work and the time texts.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv/nmos/node.hpp"

namespace qv::nmos {

using Json = nlohmann::json;

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};

template <class T>
using IdMap = std::unordered_map<Uuid, T, UuidHash>;

// The version 5 id of `name` under `ns`.
Uuid uuid_v5(const Uuid& ns, std::string_view name);

// Compact JSON text; invalid UTF-8 in host texts is replaced, never thrown.
std::string dump(const Json& value);

// How often the registration cycle runs; the registry's deadline. Fixed in the program; tests
// shorten them so that cycles pass quickly.
struct Timing {
  std::chrono::milliseconds cycle{1000};      // pause after a good cycle
  std::chrono::milliseconds retry{5000};      // pause after a failed one
  std::chrono::milliseconds heartbeat{5000};  // between heartbeats
  std::chrono::milliseconds deadline{4000};   // one registry request
};

// The timed work of the node (scheduled activations) runs here: two "qv-nmos" workers.
class Runtime {
 public:
  Runtime();
  ~Runtime();  // stop()
  void stop();
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
};

// One scheduled activation waiting for its time.
struct Pending {
  std::uint64_t token = 0;
  std::shared_ptr<void> timer;  // the runtime's timer; cancelled with the activation
};

struct NodeState {
  NodeConfig config;
  std::shared_ptr<NmosHost> host;
  Timing timing;
  std::shared_ptr<Runtime> runtime;

  std::mutex versions_mutex;
  IdMap<std::pair<std::uint64_t, std::string>> versions;  // guarded by versions_mutex
  std::mutex staged_mutex;
  IdMap<Json> staged;  // guarded by staged_mutex
  std::mutex active_mutex;
  IdMap<Json> active;  // guarded by active_mutex
  // How many activations each resource has had: every one moves its IS-04 version, even one
  // that puts the same parameters in force again.
  IdMap<std::uint64_t> activations;  // guarded by active_mutex
  // At most one scheduled activation per resource; a PATCH while one waits is refused.
  std::mutex pending_mutex;
  IdMap<Pending> pending;        // guarded by pending_mutex
  std::uint64_t next_token = 1;  // guarded by pending_mutex
};

// The host's snapshot; none when the host throws.
std::optional<NodeSnapshot> try_snapshot(NodeState& state);
// The same, an empty snapshot when the host throws.
inline NodeSnapshot take_snapshot(NodeState& state) {
  return try_snapshot(state).value_or(NodeSnapshot{});
}

}  // namespace qv::nmos
