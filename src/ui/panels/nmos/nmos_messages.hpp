#pragma once
// The NMOS node's and its settings page's. A Message carries one of these in `msg::NmosMessage`.

#include <variant>

#include "panels/nmos/nmos_msg.hpp"

namespace qv::ui {

namespace msg {

// An NMOS activation from the node, or an edit of the NMOS settings page.
struct Nmos {
  NmosMsg msg;
};

using NmosMessage = std::variant<Nmos>;

}  // namespace msg

}  // namespace qv::ui
