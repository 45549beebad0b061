#pragma once
// The production's indicator lights under ON AIR: their edits, their clicks, whether each is
// lit now, and the control API's LIGHT. GUI thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/clocks/lights_msg.hpp"
#include "qv/api/command.hpp"

namespace qv::audio {
struct AudioView;
}
namespace qv::ui {
struct ClocksState;
struct OutputEntry;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::lights_ui {

inline constexpr std::size_t kMaxLights = 3;

// "MIC LIVE", "REC", "STREAMING", "CUE".
std::string_view default_label(records::LightSource source);
// The label the strip shows: trimmed, or the source's default when blank.
std::string shown_label(const records::LightDef& light);

// What a light follows: the production's lights, the switched ones, the mixer (none without
// one), the outputs, and whether REC ALL runs.
struct LitReads {
  const std::vector<records::LightDef>& lights;
  const ClocksState& clocks;
  const std::optional<audio::AudioView>& mixer;
  const std::vector<OutputEntry>& outputs;
  bool recording_all = false;
};
// Whether light `index` is on now; past the list, off.
bool is_lit(const LitReads& reads, std::size_t index);
void update(ClocksState& clocks, const PanelContext& context, const LightsMsg& m);
// LIGHT <n or label> on|off|toggle: none, or the answer's error.
std::optional<std::string> light(ClocksState& clocks, const PanelContext& context,
                                 std::string_view name, api::Switch state);

}  // namespace qv::ui::lights_ui
