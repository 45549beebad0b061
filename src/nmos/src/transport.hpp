#pragma once
// What the RTP transport parameters mean once they are in force: "auto" resolved to the value
// the node uses, a receiver's parameters read from its SDP, and an SDP made from a receiver's
// parameters when a controller connects it with parameters alone.

#include <optional>
#include <string>
#include <string_view>

#include "state.hpp"

namespace qv::nmos {

// The address a receiver of this node listens on: the bound address, or the advertised one when
// the node listens on every address.
std::string interface_address(const NodeConfig& config);

// A copy of the document whose "transport_params" hold no "auto": the sender's own addresses and
// ports, the receiver's interface address and port 5004, FEC and RTCP ports next to RTP's.
Json resolve_auto(const Json& document, const NodeConfig& config, const SenderInfo* sender);

// The receiver parameters that an SDP's media section of that kind gives: "destination_port",
// "multicast_ip" (null for a unicast address) and, with a source filter, "source_ip". Empty when
// the SDP has no such section.
Json sdp_params(std::string_view sdp, bool video);

// An SDP for a receiver connected by parameters alone: the address, port and source filter from
// the (resolved) parameters, the picture format of the node's first video sender (the house
// format) or 1080p25 without one, 2 channels of L24 for audio.
std::string params_sdp(const Json& params, const ReceiverInfo& receiver,
                       const NodeSnapshot& snapshot);

// The sender's SDP with the destination of its active parameters: the port of its m= line, the
// address of its c= lines and the destination of a source filter.
std::string sdp_with_destination(std::string_view sdp, const Json& leg);

}  // namespace qv::nmos
