#pragma once
// The node's IS-04 resources, built afresh from one snapshot; only their versions are kept.

#include <string>
#include <vector>

#include "state.hpp"

namespace qv::nmos {

struct NodeResource {
  Json data;         // complete with its "version"
  std::string kind;  // "node", "device", "source", "flow", "sender", "receiver"
  Uuid id{};
  std::uint64_t activations = 0;  // IS-05 activations of a sender or receiver so far
};

// Node, device, then source, flow and sender of every sender, then every receiver. Any thread.
std::vector<NodeResource> build_resources(NodeState& state, const NodeSnapshot& snapshot);

// Sets "version": kept while the object's text and its count of activations stay the same, the
// time of now when either changes.
Json stamp_version(NodeState& state, const Uuid& id, Json data, std::uint64_t activations = 0);

// "L", "R" for two channels, else "Channel 1" .. "Channel n".
Json channel_list(std::uint32_t channels);

// An IPv4 address in 224.0.0.0/4 or an IPv6 address whose first byte is 0xff.
bool is_multicast(const std::string& address);

// The ids of a snapshot's members, as the Node and Connection APIs publish them.
Uuid sender_id(const NodeConfig& config, const SenderInfo& s);
Uuid receiver_id(const NodeConfig& config, const ReceiverInfo& r);

// "http://host:port" with an IPv6 host in brackets.
std::string base_url(const NodeConfig& config);

}  // namespace qv::nmos
