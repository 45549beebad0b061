#pragma once
// The Production Settings "Clocks" and "Indicators" tabs as plain values: the field texts (typed
// text first, else the stored value), the selected chips, the rows and whether more can be
// added. Their edits are clocks_ui's and lights_ui's messages. Reads only; GUI thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/common/clocks.hpp"
#include "qv/records/settings.hpp"

namespace qv::ui {
struct ClocksState;
}

namespace qv::ui::clock_pages {

struct SegmentRow {
  std::string number;  // "1"
  std::string name;
  std::string length;  // typed text, else "5:00" / "1:02:03", else empty
  bool operator==(const SegmentRow&) const = default;
};

struct ClocksPage {
  std::string air;      // "19:00", "07:05:30", the typed text, or empty
  std::string off_air;  // likewise
  common::ShowSource show = common::ShowSource::Off;
  bool clips = false;
  bool can_add = true;  // else "8 at most" shows
  std::vector<SegmentRow> segments;
  bool operator==(const ClocksPage&) const = default;
};
// The production's clocks and the clocks panel's typed texts.
ClocksPage clocks_page(const common::ClockSettings& settings, const ClocksState& panel);

// The source list's labels, in the order of records::LightSource.
inline constexpr std::array<std::string_view, 5> kSourceLabels{"Mic live", "Recording", "Streaming",
                                                               "Manual (click it)", "Control API"};
inline constexpr std::array<std::string_view, 4> kColourLabels{"RED", "AMBER", "GREEN", "BLUE"};

struct LightRow {
  std::string number;  // "2" for the first: ON AIR is 1
  std::string label;
  records::LightSource source = records::LightSource::MicLive;
  records::LightColour colour = records::LightColour::Red;
  bool operator==(const LightRow&) const = default;
};

struct IndicatorsPage {
  bool can_add = true;  // else "3 besides ON AIR, at most" shows
  std::vector<LightRow> lights;
  bool operator==(const IndicatorsPage&) const = default;
};
IndicatorsPage indicators_page(const std::vector<records::LightDef>& lights);

inline constexpr std::string_view kClocksHelp =
    "Shown under the house clock in the Production panel (and in multiview CLOCKS cells). Only "
    "the clocks set up here appear.";
inline constexpr std::string_view kAirHelp =
    "Counts down to the on-air time, then (with an off-air time) down to off air, then over in "
    "red. Amber in the last minute, red in the last 10 s. Empty: off.";
inline constexpr std::string_view kClipHelp =
    "Time left on the clip on programme (to its out point): amber in the last 10 s, red in the "
    "last 5.";
inline constexpr std::string_view kSegmentsHelp =
    "Stopwatches: click one in the Production panel to start or stop it, \u21ba to reset. With a "
    "length, it counts down, then over in red. Triggers, take buttons and the API: CLOCK <name> "
    "START | STOP | RESET | RESTART.";
inline constexpr std::string_view kIndicatorsHelp =
    "Lights under ON AIR in the Production panel, saved with the production (ON AIR's own "
    "source: Switcher Settings \u2192 General). Mic live: on while a microphone (an input marked "
    "MIC) is open to air \u2014 unmuted, fader up, feeding master and, with audio-follow-video, on "
    "air. Manual: click it. Control API: LIGHT <n or label> on|off|toggle.";

}  // namespace qv::ui::clock_pages
