#pragma once
// The qv-html-host child this process started (its own helpers are its children, not ours).
// Header only: included by the page tests and the page benchmark.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "qv/test_support/files.hpp"

namespace qv::sources::testing {

inline std::optional<pid_t> host_child() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto stat = test_support::read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(qv-html-host)") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state != 'Z')
      return std::stoi(entry.path().filename().string());
  }
  return std::nullopt;
}

}  // namespace qv::sources::testing
