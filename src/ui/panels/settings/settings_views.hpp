#pragma once
// What the Switcher and Production Settings pages read of the App, built each time a page
// shows: the workstation's and the production's settings, the states the pages edit, and the
// few running facts they show. References into the App; valid for the one sync.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "panels/access/access_state.hpp"
#include "panels/access/access_ui.hpp"
#include "panels/clocks/clocks_state.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/nmos/nmos_state.hpp"
#include "panels/settings/hardware_ui.hpp"
#include "panels/settings/settings_state.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/config.hpp"
#include "qv/records/settings.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::settings_ui {

struct PagesView {
  const records::SwitcherConfig& config;
  const records::ProductionSettings& show_settings;
  const SettingsState& settings;
  const std::optional<std::filesystem::path>& logo;
  const ClocksState& clocks;
  const InputsState& inputs_panel;
  const std::vector<InputEntry>& inputs;
  const common::SwitcherState& engine_state;
  EnginePort* engine = nullptr;  // none: no engine
  const NmosState& nmos;
  const AccessState& access_panel;
  std::pair<float, float> window_size;
  hardware_ui::Reads hardware;
  access_ui::Reads access;
  std::size_t recorded_inputs = 0;  // the inputs the replay recorder records now
};
PagesView pages_view(const App& app);

}  // namespace qv::ui::settings_ui
