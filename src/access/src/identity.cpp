/*
 * Turns roles and callers into the short texts that people read, visiting the caller variant with
 * one lambda for each kind.
 */
#include <fmt/format.h>

#include "qv/access/caller.hpp"
#include "qv/access/role.hpp"
#include "qv/common/overloaded.hpp"

namespace qv::access {

const char* role_name(Role role) {
  switch (role) {
    case Role::Viewer:
      return "Viewer";
    case Role::Operator:
      return "Operator";
    case Role::Admin:
      return "Admin";
  }
  // Reached only by a value outside the enum, which then reads as the role that ranks lowest.
  return "Viewer";
}

std::string caller_text(const Caller& caller) {
  return std::visit(common::Overloaded{
                        [](const caller::Local&) { return std::string("this machine"); },
                        [](const caller::User& u) { return fmt::format("user {}", u.name); },
                        [](const caller::Key& k) { return fmt::format("key {}", k.name); },
                        [](const caller::Guest& g) { return fmt::format("guest {}", g.name); },
                    },
                    caller);
}

}  // namespace qv::access
