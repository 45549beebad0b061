#pragma once
// The PTZ tab's state in the App, one member of it. GUI thread.

#include <cstdint>
#include <optional>

#include "panels/ptz/ptz_msg.hpp"
#include "qv/common/switcher.hpp"

namespace qv::ui {

struct PtzState {
  std::optional<std::uint64_t> selected;
  // The preview the shot logic last acted on; none until the first tick.
  std::optional<common::BusSource> last_preview;
  PtzForm form;
  std::int32_t slot = 1;
  float speed = 0.5f;
  bool storing = false;
  bool moving = false;
};

}  // namespace qv::ui
