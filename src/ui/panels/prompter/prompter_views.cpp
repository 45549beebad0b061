/*
 * Binds the tab's view to the App's own members by reference, copying nothing.
 */
#include "panels/prompter/prompter_views.hpp"

#include "core/app.hpp"

namespace qv::ui::prompter_ui {

PanelView panel_view(const App& app) {
  return {app.prompter, app.show_settings.prompter, app.inputs};
}

}  // namespace qv::ui::prompter_ui
