#pragma once
// "st2110src": the UDP receiver of an ST 2110 video stream. A 1080p50 stream is 216 000
// datagrams a second; this framework's udpsrc reads one a call and, on a loaded machine, lets
// its socket overflow. This one reads many a call (recvmmsg), takes a sender's segmented batch
// as one datagram where the system joins them (UDP_GRO), drops what another sender than the
// description's inclusive source sent, and hands each round to the depayloader as one buffer
// list of RTP packets.
//
// Properties as udpsrc names them: "address", "port", "multicast-iface", "buffer-size",
// "caps"; and "source", the only sender let through (none: any).

#include <expected>
#include <string>

namespace qv::sources::st2110 {
// At the media framework's start.
std::expected<void, std::string> register_receiver_element();
}  // namespace qv::sources::st2110
