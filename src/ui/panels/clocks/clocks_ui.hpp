#pragma once
// The production clocks' running state: the show clock, the segment stopwatches, the lines
// the clock strip shows and the engine draws, and the CLOCK command. GUI thread.

#include <optional>
#include <string>
#include <vector>

#include "panels/clocks/clocks_msg.hpp"
#include "qv/api/command.hpp"
#include "qv/common/clocks.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::clocks_ui {

inline constexpr std::size_t kMaxSegments = 8;

// Seconds on the App's monotonic clock, and the local time of day (0 to under 86 400).
double mono_now(const App& app);
double day_now(const App& app);

// The clock lines now; reads the App only.
std::vector<common::ClockItem> tick(const App& app);
// The once-a-tick step: the show clock follows its source, the stopwatch list the segments,
// and the engine gets the lines when they changed.
void start_stop(App& app);
// A CLOCK command; the error of a segment that is not there, none otherwise.
std::optional<std::string> set(App& app, const api::ClockCommand& cmd);
void update(App& app, const ClocksMsg& m);

// A new production: nothing runs, nothing typed, nothing sent, no light switched.
void reset(App& app);

}  // namespace qv::ui::clocks_ui
