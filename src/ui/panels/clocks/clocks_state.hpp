#pragma once
// The production clocks' and the indicator lights' state in the App, one member of it. GUI
// thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv/common/clocks.hpp"

namespace qv::ui {

struct ClocksState {
  // The show clock's start (monotonic seconds), one stopwatch per segment, the texts typed on
  // the Clocks page, the lines the engine has.
  std::optional<double> show_clock;
  std::vector<common::Stopwatch> segment_watches;
  std::vector<std::optional<std::string>> segment_length_texts;
  std::optional<std::string> air_time_text;
  std::optional<std::string> off_air_time_text;
  std::vector<common::ClockItem> sent_clock_lines;
  std::function<double()> day_seconds;  // the local time of day; tests set their own
  // The switched state of each Manual or Control API light, by light index; missing is off.
  std::vector<bool> light_states;
};

}  // namespace qv::ui
