#pragma once
// The Access page's and the remote-access set-up's. A Message carries one of these in
// `msg::AccessMessage`.

#include <variant>

#include "panels/access/access_msg.hpp"

namespace qv::ui {

namespace msg {

// The Access page of Switcher Settings and the remote-access set-up dialog.
struct Access {
  AccessMsg msg;
};

using AccessMessage = std::variant<Access>;

}  // namespace msg

}  // namespace qv::ui
