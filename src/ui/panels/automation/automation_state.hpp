#pragma once
// The triggers editor's, the SCRIPTS dialog's, the switcher-event watch's and the control
// surfaces' state in the App, one member of it. GUI thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "panels/automation/control_ui_msg.hpp"
#include "panels/automation/rules_msg.hpp"
#include "panels/automation/scripts_msg.hpp"
#include "qv/control/bindings.hpp"
#include "qv/records/control.hpp"

namespace qv::ui {

// What the switcher-event watch saw at its last look (empty or unknown at first).
struct EventWatch {
  std::set<std::uint64_t> programme;
  std::set<std::uint64_t> preview;
  std::optional<bool> on_air;
  std::optional<bool> recording;
  std::vector<bool> supers;  // the ten supers' on-air flags
  std::chrono::steady_clock::time_point clip_end_checked_at{};
  std::set<std::string> ended_clips;  // uids
};

struct AutomationState {
  EventWatch event_watch;
  // The production's own control map; none: the workstation's is used.
  std::optional<std::vector<records::Binding>> production_control;
  // Control surfaces: the last value of each control (presses are rises through 0.5) and the
  // last movement, as its label and value.
  control::Edges control_values;
  std::optional<std::pair<std::string, float>> last_moved;
  // What a control movement teaches instead of running bindings; the map whose CLEAR ALL waits
  // for confirmation; the Control surfaces page's export and import results.
  LearnState control_learn;
  std::optional<MapScope> clear_armed;
  std::optional<std::string> control_status;
  // The triggers editor and the SCRIPTS dialog (their definitions live in the services).
  RulesPanel rules;
  ScriptsPanel scripts;
};

}  // namespace qv::ui
