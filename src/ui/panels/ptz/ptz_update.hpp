#pragma once
// The PTZ tab's handler: its messages change the tab's slice and reach the camera controller
// through the handler's context. GUI thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "panels/ptz/ptz_msg.hpp"
#include "panels/ptz/ptz_state.hpp"
#include "qv/api/services.hpp"
#include "qv/records/ptz.hpp"

namespace qv::ui {
struct PanelContext;
}

namespace qv::ui::ptz_ui {

void update(PtzState& panel, const PanelContext& context, PtzMsg message);

// The form for a camera's set-up, or the defaults for an input without one.
PtzForm form_from_config(const std::optional<records::PtzConfig>& config);
// The set-up that Apply hands to the controller (presets left empty).
records::PtzConfig config_from_form(const PtzForm& form);
// Sends one command to the selected camera: an error goes to the status line as "PTZ: …", a
// success clears a PTZ text there and leaves any other.
void send(const PtzState& panel, const PanelContext& context, const api::PtzOp& command);
// The camera's preset in that slot, if it has one.
const records::Preset* preset_of(const std::optional<records::PtzConfig>& config,
                                 std::int32_t slot);
// Whether the source spec names an NDI source.
bool is_ndi_input(std::string_view spec);

}  // namespace qv::ui::ptz_ui
