/*
 * Gathers the App's settings, panel states and running facts into one PagesView for the settings
 * pages; members held by reference follow the App, while the node check and recorded-input count
 * are taken at the call.
 */
#include "panels/settings/settings_views.hpp"

#include "core/app.hpp"

namespace qv::ui::settings_ui {

PagesView pages_view(const App& app) {
  return {app.config,
          app.show_settings,
          app.settings,
          app.logo,
          app.clocks,
          app.inputs_panel,
          app.inputs,
          app.engine_state,
          app.engine.get(),
          app.nmos,
          app.access_panel,
          app.window_size,
          {app.config, app.settings, app.nmos.node != nullptr, app.clock_ref.get()},
          access_ui::reads(app),
          app.services.replay ? app.services.replay->recorded_inputs().size() : 0};
}

}  // namespace qv::ui::settings_ui
