#pragma once
// The audio panels' views of the App, built each time they show: the AUDIO tab, the bus set-up
// and bus dialogs, and the effects editor of a strip or the master.

#include <optional>
#include <utility>

#include "panels/audio/audio_buses.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/audio/fx_ui.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::audio_mixer {

struct TabView {
  Tab tab;
  const std::optional<audio::AudioView>& mixer;  // the master strip's meters read it whole
};
TabView panel_view(const App& app);

}  // namespace qv::ui::audio_mixer

namespace qv::ui::audio_buses {

struct SetupView {
  View setup;
  std::pair<float, float> window_size;  // the frame fits itself into the window
};
SetupView setup_view(const App& app);
// The bus the open dialog edits (its index is the dialog's argument).
BusSettingsView bus_view(const App& app);

}  // namespace qv::ui::audio_buses

namespace qv::ui::fx_ui {

// None while no effects dialog is open.
std::optional<Editor> editor_view(const App& app);

}  // namespace qv::ui::fx_ui
