#include "qv/platform/opener.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/platform_support.hpp"

namespace p = qv::platform;
using qv::test::ScopedEnv;
using qv::test::TempDir;

namespace {

TEST(OpenWithShell, TargetArrivesWholeAsOneArgument) {
  p::Workers workers;
  TempDir dir;
  // A stand-in opener that records how many arguments it got and what they were, and the
  // descriptors it was started with.
  qv::test::write_file(dir / "xdg-open",
                       "#!/bin/sh\nls -l /proc/$$/fd > \"$QV_OPENED.fds\"\n"
                       "printf '%s\\n' \"$#\" \"$@\" > \"$QV_OPENED.part\"\n"
                       "mv \"$QV_OPENED.part\" \"$QV_OPENED\"\n",
                       true);
  // A listening socket of ours, as the program's API has, open across exec.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  ScopedEnv out("QV_OPENED", (dir / "opened").string());
  const std::string target = "/docs/open source; notices $(touch " + (dir / "pwned").string() +
                             ") `id` 'a' \"b\" & c.html";
  auto r = p::open_with_shell(target, workers);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(qv::test::eventually([&] { return std::filesystem::exists(dir / "opened"); }));
  EXPECT_EQ(qv::test::read_file(dir / "opened"), "1\n" + target + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  // What the opener starts may outlive the program: it holds none of its sockets.
  const auto fds = qv::test::read_file(dir / "opened.fds");
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  ::close(listener);
  // The reaping job ends once the opener has exited: no zombie is left.
  EXPECT_TRUE(qv::test::eventually([&] { return workers.counts().busy == 0; }));
  EXPECT_TRUE(workers.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

TEST(OpenWithShell, MissingOpenerIsTheStartError) {
  p::Workers workers;
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  auto r = p::open_with_shell("https://example.invalid/", workers);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
