#pragma once
// The machine's IPv4 interfaces, for the settings pages that offer addresses to listen on.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};

  bool is_loopback() const { return octets[0] == 127; }
  std::string text() const;  // dotted quad
  bool operator==(const Ipv4Address&) const = default;
};

struct Interface {
  std::string name;  // the kernel's interface name ("eth0")
  std::uint32_t index = 0;
  std::vector<Ipv4Address> addresses;  // unicast, in the system's order
};

// The interfaces that are up and running with at least one IPv4 address, in the system's order
// (getifaddrs). Empty when the system cannot list them.
std::vector<Interface> interfaces();

struct InterfaceAddress {
  std::string name;
  Ipv4Address address;
  bool operator==(const InterfaceAddress&) const = default;
};

// One pair per address of every listed interface, in list order, loopback addresses last.
std::vector<InterfaceAddress> interface_addresses();

// Stable reorder putting loopback addresses after all others.
void loopback_last(std::vector<InterfaceAddress>& pairs);

// The local address the system would send from towards `address` (dotted quad) and `port`: a
// UDP socket is connected there and read back, nothing is sent. None when there is no route.
std::optional<Ipv4Address> route_source(const std::string& address, std::uint16_t port);
// The same for an IPv4 or IPv6 address (no brackets), as text: "192.0.2.7", "fd00::7".
std::optional<std::string> route_source_text(const std::string& address, std::uint16_t port);

namespace win {
// The name of the interface the system would use to reach the internet: the route a UDP socket
// gets when connected towards a public address (nothing is sent). None when there is no route
// or the interface is not listed.
std::optional<std::string> primary_address();
}  // namespace win

}  // namespace qv::platform
