#pragma once
// The outputs' and the recorder's. A Message carries one of these in `msg::OutputsMessage`.

#include <variant>

#include "panels/outputs/output_form.hpp"
#include "panels/outputs/recorder_msg.hpp"

namespace qv::ui {

namespace msg {

struct Router {
  router::RouterMsg msg;
};
struct Recorder {
  recorder_ui::RecorderMsg msg;
};

using OutputsMessage = std::variant<Router, Recorder>;

}  // namespace msg

}  // namespace qv::ui
