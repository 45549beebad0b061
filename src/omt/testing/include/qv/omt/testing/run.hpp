#pragma once
// Runs a program with exactly the environment given (nothing inherited) and returns what it
// wrote on stdout and stderr together.

#include <filesystem>
#include <string>
#include <vector>

namespace qv::omt::testing {

std::string run_with_env(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env);

}  // namespace qv::omt::testing
