#pragma once
// Work in a forked child: for what a test must not do to its own process (give up root, take a
// limit, change mounts).

#include <functional>
#include <optional>
#include <string>

namespace qv::test_support {

// Runs `work` in a forked child and returns what it returned, or nullopt when the child died.
std::optional<std::string> in_child(const std::function<std::string()>& work);

}  // namespace qv::test_support
