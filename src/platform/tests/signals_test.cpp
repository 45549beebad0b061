// The signal dispositions set at start: a peer that goes away or a file-size limit gives an error
// to the code that wrote, and the process lives on.

#include "qv/platform/signals.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "support/platform_support.hpp"

namespace {

// Writes to a pipe whose reader has gone and past a file-size limit, in a forked child that
// starts from the default dispositions; answers the two errors, or nothing when it was killed.
std::optional<std::string> write_errors(bool init) {
  qv::test::TempDir dir;
  return qv::test::in_child([&]() -> std::string {
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    if (init) {
      qv::platform::init_process_signals();
      qv::platform::init_process_signals();  // twice changes nothing
    }
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    ::close(fds[0]);
    std::string out = ::write(fds[1], "x", 1) < 0 ? std::strerror(errno) : "written";
    ::close(fds[1]);

    rlimit lim{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return "no file size limit";
    const std::string big(8192, 'x');
    const auto path = (dir / "big").string();
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "no file";
    const bool ok = std::fwrite(big.data(), 1, big.size(), f) == big.size() && std::fflush(f) == 0;
    out += std::string("|") + (ok ? "written" : std::strerror(errno));
    std::fclose(f);
    return out;
  });
}

TEST(ProcessSignals, APeerGoneAndAFileSizeLimitAreErrorsNotTheEnd) {
  EXPECT_EQ(write_errors(true), "Broken pipe|File too large");
  // Without them the same child is killed: the test sees the fault it guards against.
  EXPECT_EQ(write_errors(false), std::nullopt);
}

}  // namespace
