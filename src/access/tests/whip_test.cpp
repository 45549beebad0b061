// The WHIP ingest's admission: this machine, an Operator or Admin key, or a guest key.

#include "qv/access/whip.hpp"

#include <gtest/gtest.h>

#include "qv/platform/log.hpp"
#include "support/access_fixture.hpp"

namespace qv::access {
namespace {

using test::Prepared;

std::string admitted(const std::optional<Who>& who) {
  return who ? caller_text(who->caller) + " as " + role_name(who->role) : "refused";
}

TEST(WhipAdmission, TrustedLocalOperatorKeysAndGuestKeysPass) {
  Prepared p;
  const Access a = p.load();
  qv::log::Capture logs;
  struct Case {
    const char* peer;
    std::string authorization;
    const char* want;
  } cases[] = {
      {"127.0.0.1", "", "this machine as Admin"},
      {"::1", "Bearer qvk_wrong", "this machine as Admin"},
      {"192.0.2.2", "", "refused"},
      {"192.0.2.2", "Bearer " + test::kOperatorKey, "key operator as Operator"},
      {"192.0.2.2", "bearer " + test::kAdminKey, "key admin as Admin"},
      {"192.0.2.2", "Bearer  " + test::kAdminKey + " ", "key admin as Admin"},  // trimmed
      {"192.0.2.2", "BEARER " + test::kAdminKey, "refused"},  // only the two spellings
      {"192.0.2.2", test::kAdminKey, "refused"},
      {"192.0.2.2", "Basic " + test::kAdminKey, "refused"},
      {"192.0.2.2", "Bearer " + test::kViewerKey, "refused"},  // a Viewer may not send
      {"192.0.2.2", "Bearer qvk_wrong", "refused"},
      {"192.0.2.2", "Bearer " + test::kGuestKey, "guest visitor as Viewer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admitted(admit_whip(a, c.peer, c.authorization)), c.want)
        << c.peer << " " << c.authorization;
  EXPECT_EQ(logs.count("guest key used ip=192.0.2.2 guest=visitor"), 1u);
  // Refused once spent; the refusals of wrong keys and spent guests count, the Viewer's not.
  p.clock.advance(guest_idle_limit + 1);
  EXPECT_EQ(admitted(admit_whip(a, "192.0.2.3", "Bearer " + test::kGuestKey)), "refused");
  for (int i = 0; i < 9; ++i) (void)admit_whip(a, "192.0.2.3", "Bearer qvk_wrong");
  EXPECT_TRUE(a.locked_out("192.0.2.3"));
  for (int i = 0; i < 20; ++i) (void)admit_whip(a, "192.0.2.4", "Bearer " + test::kViewerKey);
  EXPECT_FALSE(a.locked_out("192.0.2.4"));
  // This machine needs a key too once it is not trusted.
  ASSERT_TRUE(a.set_trust_local(false));
  EXPECT_EQ(admitted(admit_whip(a, "127.0.0.1", "")), "refused");
  EXPECT_EQ(admitted(admit_whip(a, "127.0.0.1", "Bearer " + test::kOperatorKey)),
            "key operator as Operator");
}

}  // namespace
}  // namespace qv::access
