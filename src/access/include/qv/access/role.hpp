#pragma once
// The rights of a remote caller, least to most. A caller may run a command when its role is at
// least the one the command needs.
//
// Plain values: safe to copy between threads.

#include <fmt/format.h>

#include <string_view>

namespace qv::access {

enum class Role { Viewer, Operator, Admin };

// "Viewer", "Operator", "Admin": in messages and in access.json.
const char* role_name(Role role);

}  // namespace qv::access

template <>
struct fmt::formatter<qv::access::Role> : fmt::formatter<std::string_view> {
  auto format(qv::access::Role r, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(qv::access::role_name(r), ctx);
  }
};
