#pragma once
// The profanity delay's and the REPLAY tab's. A Message carries one of these in
// `msg::ReplayMessage`.

#include <optional>
#include <string>
#include <variant>

#include "panels/replay/replay_msg.hpp"

namespace qv::ui {

namespace msg {

// The delay panel's DUMP buttons (a length in seconds, or none for DUMP ALL) and CANCEL.
struct DelayDump {
  std::optional<float> seconds;
};
struct DelayCancel {};
// The Profanity delay page's DUMP buttons field (each keystroke) and DUMP ALL.
struct DelayDumps {
  std::string text;
};
struct DelayDumpAll {
  bool on = false;
};
// The REPLAY tab.
struct ReplayTab {
  replay_ui::ReplayMsg msg;
};

using ReplayMessage = std::variant<DelayDump, DelayCancel, DelayDumps, DelayDumpAll, ReplayTab>;

}  // namespace msg

}  // namespace qv::ui
