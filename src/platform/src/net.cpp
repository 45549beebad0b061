/*
 * Lists the machine's running IPv4 interfaces and finds which local address the system would use
 * to reach a given destination. The interface list comes from getifaddrs, while the source address
 * comes from connecting a datagram socket and reading back its local end. win::primary_address()
 * joins the two, matching the source address to the interface that carries it. Failures give an
 * empty list or no value, without a reason.
 */
#include "qv/platform/net.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qv::platform {
namespace {

Ipv4Address from_in_addr(const in_addr& a) {
  Ipv4Address out;
  std::memcpy(out.octets.data(), &a.s_addr, 4);  // network order is the dotted order
  return out;
}

}  // namespace

std::string Ipv4Address::text() const {
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
}

std::vector<Interface> interfaces() {
  std::vector<Interface> list;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return list;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    // An entry can come without an address, so the pointer is tested before its family is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_RUNNING)) continue;
    auto address = from_in_addr(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
    // getifaddrs gives one entry per address, so an interface with two IPv4 addresses turns up
    // twice; the second is added to the item already listed under that name.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Interface& i) { return i.name == a->ifa_name; });
    if (it == list.end()) {
      list.push_back({a->ifa_name, ::if_nametoindex(a->ifa_name), {}});
      it = list.end() - 1;
    }
    it->addresses.push_back(address);
  }
  ::freeifaddrs(all);
  return list;
}

void loopback_last(std::vector<InterfaceAddress>& pairs) {
  // The stable form keeps the system's order within both groups.
  std::stable_partition(pairs.begin(), pairs.end(),
                        [](const InterfaceAddress& p) { return !p.address.is_loopback(); });
}

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> pairs;
  for (const auto& i : interfaces())
    for (const auto& a : i.addresses) pairs.push_back({i.name, a});
  loopback_last(pairs);
  return pairs;
}

std::optional<Ipv4Address> route_source(const std::string& address, std::uint16_t port) {
  sockaddr_in far{};
  far.sin_family = AF_INET;
  far.sin_port = htons(port);
  // Accepts only a numeric IPv4 address. Host names are not looked up, and IPv6 text fails here
  // too, which is what sends route_source_text() on to its second attempt.
  if (::inet_pton(AF_INET, address.c_str(), &far.sin_addr) != 1) return std::nullopt;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  // Connecting a datagram socket only chooses the route and source address.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&far), sizeof far) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0;
  ::close(s);
  if (!ok) return std::nullopt;
  return from_in_addr(local.sin_addr);
}

std::optional<std::string> route_source_text(const std::string& address, std::uint16_t port) {
  if (auto v4 = route_source(address, port)) return v4->text();
  // Also reached when an IPv4 address has no route; its text then fails the IPv6 parse below and
  // the result is empty.
  sockaddr_in6 far{};
  far.sin6_family = AF_INET6;
  far.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, address.c_str(), &far.sin6_addr) != 1) return std::nullopt;
  int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  sockaddr_in6 local{};
  socklen_t len = sizeof local;
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&far), sizeof far) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0;
  ::close(s);
  char text[INET6_ADDRSTRLEN] = {};
  if (!ok || !::inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> win::primary_address() {
  // Nothing is sent to this address: it only stands for a destination out on the internet, so that
  // the route lookup picks the outward interface.
  auto source = route_source("8.8.8.8", 53);
  if (!source) return std::nullopt;
  for (const auto& i : interfaces())
    if (std::find(i.addresses.begin(), i.addresses.end(), *source) != i.addresses.end())
      return i.name;
  return std::nullopt;
}

}  // namespace qv::platform
