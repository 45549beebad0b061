#pragma once
// The production clocks' running state: the show clock, the segment stopwatches, the lines
// the clock strip shows and the engine draws, and the CLOCK command. GUI thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "panels/clocks/clocks_msg.hpp"
#include "qv/api/command.hpp"
#include "qv/common/clocks.hpp"

namespace qv::common {
struct SwitcherState;
}
namespace qv::ui {
class EnginePort;
struct ClocksState;
struct InputEntry;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::clocks_ui {

inline constexpr std::size_t kMaxSegments = 8;

// Seconds on the App's monotonic clock (empty: the steady clock), and the local time of day
// (0 to under 86 400).
double mono_now(const std::function<std::chrono::steady_clock::time_point()>& now);
double day_now(const ClocksState& clocks);

// What the clock lines read beyond the clocks' own state: the settings, the time, and the
// programme's clip when the settings show one.
struct ClockReads {
  const common::ClockSettings& settings;
  double mono = 0.0;
  std::optional<common::ClipNow> clip;
};
ClockReads reads(const common::ClockSettings& settings, double mono,
                 const common::SwitcherState& engine_state, const std::vector<InputEntry>& inputs,
                 const EnginePort* engine);
ClockReads reads(const PanelContext& context);

// The clock lines now; changes nothing.
std::vector<common::ClockItem> tick(const ClocksState& clocks, const ClockReads& reads);
// The once-a-tick step: the show clock follows its source, the stopwatch list the segments,
// and the engine gets the lines when they changed.
void start_stop(ClocksState& clocks, const PanelContext& context);
// A CLOCK command; the error of a segment that is not there, none otherwise.
std::optional<std::string> set(ClocksState& clocks, const PanelContext& context,
                               const api::ClockCommand& cmd);
void update(ClocksState& clocks, const PanelContext& context, const ClocksMsg& m);

// A new production: nothing runs, nothing typed, nothing sent, no light switched.
void reset(ClocksState& clocks);

}  // namespace qv::ui::clocks_ui
