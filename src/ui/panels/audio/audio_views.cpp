/*
 * Gathers the App's fields into the arguments of the panels' view builders, so that those need not
 * know the App.
 */
#include "panels/audio/audio_views.hpp"

#include "core/app.hpp"

namespace qv::ui::audio_mixer {

TabView panel_view(const App& app) {
  // The result refers to the App's mixer copy rather than owning one, so it must not outlive the
  // App.
  return {view({app.mixer, app.inputs, app.config.fader_layout == records::FaderLayout::Page},
               pfl_set(app.engine.get())),
          app.mixer};
}

}  // namespace qv::ui::audio_mixer

namespace qv::ui::audio_buses {

SetupView setup_view(const App& app) {
  return {view({app.audio, app.mixer, app.inputs, app.engine.get()}), app.window_size};
}

BusSettingsView bus_view(const App& app) {
  return bus_settings({app.audio, app.mixer, app.inputs, app.engine.get()},
                      static_cast<std::size_t>(app.modal_input));
}

}  // namespace qv::ui::audio_buses

namespace qv::ui::fx_ui {

std::optional<Editor> editor_view(const App& app) {
  // No target means that the open dialog, if any, edits no effects.
  const auto target = target_of(app.modal, app.modal_input);
  if (!target) return std::nullopt;
  return view(app.inputs, app.mixer, app.engine.get(), *target);
}

}  // namespace qv::ui::fx_ui
