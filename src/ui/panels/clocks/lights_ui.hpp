#pragma once
// The production's indicator lights under ON AIR: their edits, their clicks, whether each is
// lit now, and the control API's LIGHT. GUI thread.

#include <optional>
#include <string>
#include <string_view>

#include "panels/clocks/lights_msg.hpp"
#include "qv/api/command.hpp"

namespace qv::ui {
struct App;
struct ClocksState;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::lights_ui {

inline constexpr std::size_t kMaxLights = 3;

// "MIC LIVE", "REC", "STREAMING", "CUE".
std::string_view default_label(records::LightSource source);
// The label the strip shows: trimmed, or the source's default when blank.
std::string shown_label(const records::LightDef& light);

// Whether light `index` is on now; past the list, off.
bool is_lit(const App& app, std::size_t index);
void update(ClocksState& clocks, const PanelContext& context, const LightsMsg& m);
// LIGHT <n or label> on|off|toggle: none, or the answer's error.
std::optional<std::string> light(App& app, std::string_view name, api::Switch state);

}  // namespace qv::ui::lights_ui
