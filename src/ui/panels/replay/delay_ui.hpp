#pragma once
// The profanity delay as the production runs it: the delayed programme, its clean feed and the
// "Profanity Delay" sub-mix that switches to the cover while a dump airs, kept in line with the
// production's delay settings (the carried `SavedDelay`, whose cover input is an input id while
// the show runs). GUI thread only; the delay records and plays on the replay library's threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "panels/window/main_view.hpp"
#include "qv/records/delay.hpp"
#include "qv/replay/delay.hpp"

namespace qv::ui {

class EnginePort;
struct PanelContext;
struct ReplayState;
namespace main_view {
struct DelayFacts;
}

namespace delay_ui {

// Dump intervals on the house frame grid, [start, end), ordered, never overlapping or touching.
using Intervals = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The delay while it runs: the settings it was started with and what it made.
struct Run {
  records::SavedDelay settings;
  replay::delay::Delay delay;
  std::uint64_t delayed_input = 0;  // "Delayed PGM"
  std::optional<std::uint64_t> clean_feed;
  std::uint64_t mix_input = 0;  // "Profanity Delay"
  Intervals intervals;
};

// Adds [start, end) after dropping what ended at or before `now`, merging every interval it
// overlaps or touches.
// The running delay (none: off), kept in the replay panel's state from apply until stop.
Run* running(const ReplayState& replay);
// The DUMP lengths as the operator last typed them (empty: none typed).
const std::string& dumps_text(const ReplayState& replay);

void add_interval(Intervals& intervals, std::uint64_t start, std::uint64_t end, std::uint64_t now);

// Brings the running delay in line with the settings: stops it when off, retimes it when only the
// length changed, else builds it anew. A failed build leaves nothing behind, switches the setting
// off and says why in the status line. `settings`: the production's delay settings.
void apply(ReplayState& replay, records::SavedDelay& settings, const PanelContext& ctx);
// Removes the delay's inputs and stops it; nothing when none runs.
void stop(ReplayState& replay, const PanelContext& ctx);
// Marks a dump: everything in the delay, or (`last`) only its last `seconds`.
void dump(ReplayState& replay, const PanelContext& ctx, bool last, double seconds);
// Ends the dump on air at the next frame and cancels one still pending.
void end_dump(ReplayState& replay, const PanelContext& ctx);

// What the main window's delay panel shows; none while no delay runs.
std::optional<main_view::DelayFacts> panel_facts(const ReplayState& replay,
                                                 const records::SavedDelay& settings,
                                                 const EnginePort& engine);
// The delay mix is on its cover now.
bool covering(const ReplayState& replay, const EnginePort& engine);

// The delay's settings as the settings page and the words change them.
namespace change {
struct On {
  bool on = false;
};
struct Seconds {
  std::uint32_t seconds = 0;
};
struct Cover {
  records::CoverKind cover = records::CoverKind::Silent;
};
struct CoverInput {
  std::uint64_t input = 0;
};
struct Dumps {
  std::string text;
};
struct DumpAll {
  bool on = false;
};
}  // namespace change
using Change = std::variant<change::On, change::Seconds, change::Cover, change::CoverInput,
                            change::Dumps, change::DumpAll>;

void update(ReplayState& replay, records::SavedDelay& settings, const PanelContext& ctx,
            const Change& change);

// The delay lengths the settings page offers, in seconds.
inline constexpr std::uint32_t kLengths[] = {3, 5, 7, 10, 15, 20, 30, 45, 60};

}  // namespace delay_ui
}  // namespace qv::ui

namespace qv::ui {

namespace delay_ui {
// The typed DUMP lengths: split at commas and blanks, numbers above 0, the first six. Empty when
// nothing reads, and the caller keeps the lengths it had.
std::vector<double> parse_dumps(std::string_view text);
}  // namespace delay_ui

}  // namespace qv::ui
