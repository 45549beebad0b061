#pragma once
// Runs a child program to its end with a time limit, collecting its standard output.

#include <chrono>
#include <expected>
#include <string>

#include "qv/platform/process.hpp"

namespace qv::sources {

struct RunResult {
  int status = -1;
  std::string out;
  bool timed_out = false;
};

// Starts the command (stdin from nothing, stdout piped, stderr dropped), reads its output and
// kills it when the limit passes. Fails only when it cannot start ("could not run ...").
std::expected<RunResult, std::string> run_with_limit(platform::Command command,
                                                     std::chrono::milliseconds limit);

}  // namespace qv::sources
