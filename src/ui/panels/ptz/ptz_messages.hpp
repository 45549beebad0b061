#pragma once
// The PTZ tab's. A Message carries one of these in `msg::PtzMessage`.

#include <variant>

#include "panels/ptz/ptz_msg.hpp"

namespace qv::ui {

namespace msg {

// The PTZ tab.
struct Ptz {
  ptz_ui::PtzMsg msg;
};

using PtzMessage = std::variant<Ptz>;

}  // namespace msg

}  // namespace qv::ui
