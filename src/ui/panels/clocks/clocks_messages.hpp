#pragma once
// The clocks' and the indicator lights'. A Message carries one of these in `msg::ClocksMessage`.

#include <variant>

#include "panels/clocks/clocks_msg.hpp"
#include "panels/clocks/lights_msg.hpp"

namespace qv::ui {

namespace msg {

struct Clocks {
  ClocksMsg msg;
};
struct Lights {
  LightsMsg msg;
};

using ClocksMessage = std::variant<Clocks, Lights>;

}  // namespace msg

}  // namespace qv::ui
