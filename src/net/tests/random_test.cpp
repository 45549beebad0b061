#include "qv/net/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qv::net {
namespace {

TEST(RandomHex, GivesFreshIdsOfTheirExactForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = random_hex(12);
    EXPECT_TRUE(is_random_hex(id, 12)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  const auto id = random_hex(12);
  for (const std::string& bad : {id + "0", id.substr(1), id.substr(0, 23) + "G",
                                 id.substr(0, 23) + "A", std::string(), " " + id.substr(1)})
    EXPECT_FALSE(is_random_hex(bad, 12)) << "'" << bad << "'";
  EXPECT_EQ(random_hex(16).size(), 32u);
}

}  // namespace
}  // namespace qv::net
