#pragma once
// The Access page's and the guest links' state in the App, one member of it. GUI thread.

#include <chrono>

#include "panels/access/access_msg.hpp"

namespace qv::ui {

struct AccessState {
  AccessForm form;  // the Access page's fields and its once-shown secret
  std::chrono::steady_clock::time_point guests_touched_at;
};

}  // namespace qv::ui
