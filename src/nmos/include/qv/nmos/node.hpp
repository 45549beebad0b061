#pragma once
// The NMOS node: the switcher's ST 2110 senders and a fixed set of receivers, served through the
// IS-04 Node API v1.3 and the IS-05 Connection API v1.1, and kept registered with an IS-04
// registry when one is set.
//
// The node sees the switcher only through `NmosHost`. It asks for a snapshot on every request and
// every registration cycle, and hands each IS-05 activation back through the host, whose
// operations must return promptly (post a message, take no lock held across a wait). Every
// thread of the node is named "qv-nmos": the node thread (listener set-up and registration
// cycles), two runtime workers (scheduled activations) and the HTTP server's threads, on which
// snapshots are taken and activations handed over.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::nmos {

using Uuid = std::array<std::uint8_t, 16>;

struct NodeConfig {
  std::string host;                     // the address written into every published URL
  std::string label;                    // the node's and the device's label
  std::string interface;                // the one network interface of the node
  std::optional<std::string> registry;  // base URL of the registry, no trailing '/'
  Uuid node_id{};
  std::uint16_t port = 7893;
  std::string bind = "0.0.0.0";  // IPv4 or IPv6 address the APIs listen on
};

struct SenderInfo {
  std::string name;  // key of the sender; its ids derive from it
  std::string label;
  std::string destination;  // destination address (unicast or multicast)
  std::uint16_t port = 0;   // destination and source UDP port
  std::string source_ip = "0.0.0.0";
  std::string sdp;           // served as the transport file
  std::uint8_t kind = 0;     // 0 video, 1 audio
  bool interlaced = false;   // video: top field first
  std::uint32_t width = 0;   // video: pixels; audio: channels
  std::uint32_t height = 0;  // video: lines
  std::uint32_t rate_num = 0;
  std::uint32_t rate_den = 1;
  bool active = false;  // the stream is being sent
};

struct ReceiverInfo {
  std::string name;
  std::string label;
  std::optional<std::string> sdp;        // present: connected to that transport file
  std::optional<std::string> sender_id;  // the sender it follows
  bool video = true;
};

struct NodeSnapshot {
  std::vector<SenderInfo> senders;
  std::vector<ReceiverInfo> receivers;
  bool aligned = false;  // the media clock runs aligned: the node publishes a PTP clock
};

// The node's only view of the switcher. Called on the node's HTTP threads and its node thread;
// each operation returns promptly and never waits for the GUI.
class NmosHost {
 public:
  virtual ~NmosHost() = default;
  // The current senders and receivers, copied under the host's own lock.
  virtual NodeSnapshot snapshot() = 0;
  // An activation connected the receiver to `sdp` (none: disconnected), following `sender_id`.
  virtual void connect_receiver(std::string name, std::optional<std::string> sdp,
                                std::optional<std::string> sender_id) = 0;
  struct Target {
    std::optional<std::string> address;  // none: keep the sender's address
    std::uint16_t port = 0;
  };
  // An activation moved the sender to `target` (none: keep its destination) and switched it on
  // or off.
  virtual void patch_sender(std::string name, std::optional<Target> target, bool enabled) = 0;
};

struct NodeRuntime;

// What the program keeps of a running node: two cells the settings page reads when it draws.
class NmosNode {
 public:
  NmosNode() = default;
  // True while the registry holds the node.
  bool registered() const { return registered_ && registered_->load(); }
  // Why the APIs are not served ("can't listen on ..."), once the bind failed.
  std::optional<std::string> serving_error() const;

  // Ends the node's threads and joins them, as the end of its last handle does. Any thread but
  // the node's own; idempotent.
  void stop();

  struct ErrorCell {
    mutable std::mutex mutex;
    std::optional<std::string> text;  // guarded by mutex
  };
  NmosNode(std::shared_ptr<std::atomic<bool>> registered, std::shared_ptr<ErrorCell> error,
           std::shared_ptr<NodeRuntime> runtime)
      : registered_(std::move(registered)),
        serving_error_(std::move(error)),
        runtime_(std::move(runtime)) {}

 private:
  std::shared_ptr<std::atomic<bool>> registered_;
  std::shared_ptr<ErrorCell> serving_error_;
  std::shared_ptr<NodeRuntime> runtime_;
};

// Starts the node and returns at once; the APIs come up on the node's own thread. Fails only
// when its threads cannot be started.
std::expected<NmosNode, std::string> start(NodeConfig config, std::shared_ptr<NmosHost> host);

// A new random node id (version 4), in the 36-character lower-case hyphenated form.
std::string new_node_id();

// The TAI time stamp of now ("seconds:nanoseconds"), and of a time since 1970 in UTC.
std::string tai_now();
std::string tai_text(std::int64_t unix_seconds, std::uint32_t nanoseconds);

// The 36-character lower-case hyphenated form, and a reading of the usual text forms (32 hex
// digits, hyphenated, in braces, "urn:uuid:"), either case.
std::string uuid_text(const Uuid& id);
std::optional<Uuid> parse_uuid(std::string_view text);

// The address the APIs bind: QV_NMOS_BIND when set, else `listen`; trimmed, and 0.0.0.0 when it
// is no IP address.
std::string bind_address(std::string_view listen);

}  // namespace qv::nmos
