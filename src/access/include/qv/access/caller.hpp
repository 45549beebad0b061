#pragma once
// Who made a request, as the access store tells the control transports and the WHIP ingest: this
// machine, or a user, an API key or a guest key, each with its name. The identity a transport
// works with is a `Who`: the caller with its role.
//
// Plain values: an identity is a copy and does not follow later changes of the accounts; rights
// are taken away by the store (Access::recheck, the dropped sessions and grants).

#include <string>
#include <variant>

#include "qv/access/role.hpp"

namespace qv::access {

namespace caller {
struct Local {
  friend bool operator==(const Local&, const Local&) = default;
};
// A web-console user, with the name as stored.
struct User {
  std::string name;
  friend bool operator==(const User&, const User&) = default;
};
// An API key, with the key's name (key names need not be unique).
struct Key {
  std::string name;
  friend bool operator==(const Key&, const Key&) = default;
};
// A guest key, with the guest's name.
struct Guest {
  std::string name;
  friend bool operator==(const Guest&, const Guest&) = default;
};
}  // namespace caller

using Caller = std::variant<caller::Local, caller::User, caller::Key, caller::Guest>;

// "this machine", "user {}", "key {}", "guest {}".
std::string caller_text(const Caller& caller);

struct Who {
  Caller caller;
  Role role = Role::Viewer;
  friend bool operator==(const Who&, const Who&) = default;
};

}  // namespace qv::access
