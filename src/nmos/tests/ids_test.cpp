// Node ids, name-based resource ids and TAI time stamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "qv/nmos/node.hpp"
#include "state.hpp"

namespace qv::nmos {
namespace {

// Checks the text and byte forms of ids, the TAI time text and the choice of bind address by
// comparing results with fixed expected values. Ids go through parse_uuid and back through
// uuid_text, so the two functions check each other. The bind address test changes the process
// environment and puts it back at the end; the other tests share no state.
TEST(NodeIds, NewNodeIdsAreRandomVersionFourAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const auto text = new_node_id();
    ASSERT_EQ(text.size(), 36u);
    const auto id = parse_uuid(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ((*id)[6] >> 4, 4) << text;
    // The mask keeps the top two bits, which must be 10, so this byte lies between 0x80 and 0xbf.
    EXPECT_EQ((*id)[8] & 0xc0, 0x80) << text;
    EXPECT_EQ(uuid_text(*id), text) << "lower-case hyphenated";
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST(NodeIds, TextFormsParseAndOthersDoNot) {
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  struct Case {
    std::string text;
    bool parses;
  };
  // The moved-hyphen case still has 32 digits and four hyphens, so counting characters isn't
  // enough to reject it.
  const Case cases[] = {
      {canonical, true},
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", true},
      {"6ba7b8109dad11d180b400c04fd430c8", true},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", true},
      {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", false},
      {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", false},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", false},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8", false},
      {"xyz", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto id = parse_uuid(c.text);
    EXPECT_EQ(id.has_value(), c.parses) << c.text;
    if (id) {
      EXPECT_EQ(uuid_text(*id), canonical) << c.text;
    }
  }
}

// Goldens from python3: uuid.uuid5(uuid.UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), name).
TEST(NodeIds, NameBasedIdsMatchTheReference) {
  const auto ns = *parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(uuid_text(uuid_v5(ns, "python.org")), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

TEST(TaiTime, StampsAreUtcPlusThirtySevenSeconds) {
  EXPECT_EQ(tai_text(1'700'000'000, 5000), "1700000037:5000");
  // Negative seconds count as zero and drop their nanoseconds: -5 and 12 give 0 + 37 and 0.
  EXPECT_EQ(tai_text(-5, 12), "37:0");
  EXPECT_EQ(tai_text(0, 999'999'999), "37:999999999");
  const auto now = tai_now();
  const auto colon = now.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_GT(std::stoull(now.substr(0, colon)), 1'700'000'037ull);
}

TEST(BindAddress, EnvironmentThenListenThenAnyAddress) {
  struct Case {
    const char* env;  // nullptr: unset
    const char* listen;
    const char* bind;
  };
  const Case cases[] = {
      {nullptr, "", "0.0.0.0"},
      {nullptr, " 192.168.1.4 ", "192.168.1.4"},
      {nullptr, "studio.local", "0.0.0.0"},
      {nullptr, "::1", "::1"},
      {"127.0.0.1", "192.168.1.4", "127.0.0.1"},
      {" fd00::2 ", "", "fd00::2"},
      {"nonsense", "192.168.1.4", "0.0.0.0"},
  };
  const char* saved = std::getenv("QV_NMOS_BIND");
  // Copied because setenv may invalidate the pointer from getenv; nullopt keeps unset distinct
  // from empty.
  const std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    if (c.env)
      ::setenv("QV_NMOS_BIND", c.env, 1);
    else
      ::unsetenv("QV_NMOS_BIND");
    EXPECT_EQ(bind_address(c.listen), c.bind) << (c.env ? c.env : "(unset)") << " / " << c.listen;
  }
  if (keep)
    ::setenv("QV_NMOS_BIND", keep->c_str(), 1);
  else
    ::unsetenv("QV_NMOS_BIND");
}

}  // namespace
}  // namespace qv::nmos
