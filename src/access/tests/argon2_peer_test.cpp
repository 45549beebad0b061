// Hash strings made by Debian's argon2 command verify here: the algorithm, version and
// parameters are taken from the string.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qv/access/credentials.hpp"

namespace qv::access {
namespace {

// The encoded hash the argon2 command prints for the password, or "" when it cannot run.
std::string argon2_cli(const std::string& password, const std::string& args) {
  const std::string cmd = "printf '%s' '" + password + "' | argon2 somesaltvalue " + args + " -e";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Argon2Peer, HashesOfTheArgon2CommandVerify) {
  struct Case {
    const char* args;
    const char* prefix;
  } cases[] = {
      {"-i -t 3 -m 12 -p 2", "$argon2i$v=19$m=4096,t=3,p=2$"},
      {"-d -t 1 -m 10 -p 1", "$argon2d$v=19$m=1024,t=1,p=1$"},
      {"-id -t 2 -m 14 -p 4 -l 16", "$argon2id$v=19$m=16384,t=2,p=4$"},
      {"-i -t 2 -m 12 -p 1 -v 10", "$argon2i$v=16$m=4096,t=2,p=1$"},  // the older version
  };
  for (const auto& c : cases) {
    const std::string phc = argon2_cli("open sesame", c.args);
    ASSERT_FALSE(phc.empty()) << "the argon2 command (package argon2) did not run: " << c.args;
    EXPECT_TRUE(phc.starts_with(c.prefix)) << phc;
    EXPECT_TRUE(verify_password("open sesame", phc)) << phc;
    EXPECT_FALSE(verify_password("open sesame!", phc)) << phc;
  }
}

}  // namespace
}  // namespace qv::access
