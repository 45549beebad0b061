#pragma once

#include <cstdint>

#include "qv/api/services.hpp"

namespace qv::ui {

// The camera controller as the window uses it: the control API's operations and a stop sent
// only to a camera that is moving.
class Cameras : public api::PtzController {
 public:
  virtual void stop_if_moving(std::uint64_t input) = 0;
};

}  // namespace qv::ui
