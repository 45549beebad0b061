/*
 * Checks the listing and ordering of this machine's interface addresses, and the local address a
 * route to a given destination starts from. Ordering and address text use fixed input. The other
 * cases ask the running machine, so they compare its answers with each other or with the system's,
 * and two of them skip where there is no loopback interface or no route.
 */
#include "qv/platform/net.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

namespace p = qv::platform;

namespace {

p::InterfaceAddress pair(const char* name, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                         std::uint8_t d) {
  return {name, {{a, b, c, d}}};
}

TEST(InterfaceAddresses, LoopbackGoesLastKeepingTheOrder) {
  std::vector<p::InterfaceAddress> pairs = {pair("lo", 127, 0, 0, 1), pair("eth0", 10, 0, 0, 5),
                                            pair("lo", 127, 0, 1, 1), pair("eth1", 192, 168, 1, 2),
                                            pair("eth0", 10, 0, 0, 6)};
  // Only loopback entries move, and both groups keep their order: the second eth0 address stays
  // behind eth1 instead of joining the first.
  p::loopback_last(pairs);
  std::vector<p::InterfaceAddress> want = {pair("eth0", 10, 0, 0, 5), pair("eth1", 192, 168, 1, 2),
                                           pair("eth0", 10, 0, 0, 6), pair("lo", 127, 0, 0, 1),
                                           pair("lo", 127, 0, 1, 1)};
  EXPECT_EQ(pairs, want);
  EXPECT_EQ(pair("x", 192, 168, 1, 20).address.text(), "192.168.1.20");
}

TEST(InterfaceAddresses, ThisMachineListsLoopbackLast) {
  auto list = p::interfaces();
  auto lo = std::find_if(list.begin(), list.end(), [](auto& i) { return i.name == "lo"; });
  // Also guards the uses of lo below, which would otherwise dereference the end of the list.
  if (lo == list.end()) GTEST_SKIP() << "no loopback interface is up here";
  EXPECT_EQ(lo->index, ::if_nametoindex("lo"));
  EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), p::Ipv4Address{{127, 0, 0, 1}}),
            lo->addresses.end());

  auto pairs = p::interface_addresses();
  auto first_loopback =
      std::find_if(pairs.begin(), pairs.end(), [](auto& x) { return x.address.is_loopback(); });
  EXPECT_TRUE(
      std::all_of(first_loopback, pairs.end(), [](auto& x) { return x.address.is_loopback(); }));
  // Needed beside the check above, which holds for an empty range too and so would pass with no
  // loopback address listed.
  EXPECT_NE(first_loopback, pairs.end());
}

TEST(PrimaryAddress, IsOneOfTheListedInterfacesOrNone) {
  auto name = p::win::primary_address();
  if (!name) GTEST_SKIP() << "no route towards the internet here";
  // The primary address is given as an interface name, so it is looked up by name and not by
  // number.
  auto list = p::interfaces();
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](auto& i) { return i.name == *name; }))
      << *name;
}

}  // namespace

namespace {

TEST(RouteSource, LoopbackRoutesOfBothFamiliesAndNoAddress) {
  struct Case {
    const char* address;
    std::optional<std::string> want;
  };
  // Only a plain numeric address gets an answer: brackets, a host name, an empty text and a second
  // double colon all give none.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},  {"::1", "::1"},     {"[::1]", std::nullopt},
      {"localhost", std::nullopt}, {"", std::nullopt}, {"fd00::5::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(p::route_source_text(c.address, 9), c.want) << c.address;
  EXPECT_FALSE(p::route_source("::1", 9)) << "the IPv4 form takes only IPv4";
  // An IPv6 address of this machine that is not loopback routes from one of its own.
  std::ifstream inet6("/proc/net/if_inet6");
  std::string hex, rest;
  // Each line starts with the address as 32 hex digits without colons; getline drops the other
  // columns. Without IPv6 the file is missing or empty and the loop does not run.
  while (inet6 >> hex && std::getline(inet6, rest)) {
    // Link-local addresses are skipped because they need an interface to be routable, and ::1,
    // written as 31 zeros and a 1, is in the table above.
    if (hex.size() != 32 || hex.starts_with("fe80") || hex == std::string(31, '0') + "1") continue;
    std::string text;
    // Puts a colon before every group of four digits but the first: fd00 followed by 27 zeros and
    // a 5 becomes fd00:0000:0000:0000:0000:0000:0000:0005.
    for (std::size_t i = 0; i < 32; i += 4) text += (i ? ":" : "") + hex.substr(i, 4);
    const auto from = p::route_source_text(text, 9);
    ASSERT_TRUE(from) << text;
    // The source may be another of the machine's addresses, so only its family is checked.
    EXPECT_NE(from->find(':'), std::string::npos) << *from;
  }
}

}  // namespace
