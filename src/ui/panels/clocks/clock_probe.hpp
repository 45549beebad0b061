#pragma once
// The clock reference probe with its process list given, so that a test runs it over tools of
// its own on PATH and a list of daemons of its choosing.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "panels/clocks/clock_ref.hpp"

namespace qv::ui::misc_ui {

struct ProbeTools {
  // Which of the named programs run, as the system spells them, sorted.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> running;
  // How long pmc and chronyc may each take before they are killed and count as failed.
  std::chrono::milliseconds limit{2000};
};

ClockStatus ptp_status_with(const ProbeTools& tools);

}  // namespace qv::ui::misc_ui
