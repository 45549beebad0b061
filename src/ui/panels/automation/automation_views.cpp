/*
 * Gathers what each automation page reads out of the App and passes it to that page's own view
 * function or struct, changing nothing in the App.
 */
#include "panels/automation/automation_views.hpp"

#include "core/app.hpp"

namespace qv::ui::rules_ui {

TriggersView triggers_view(const App& app) {
  return view(app.automation.rules, rules_of(app.services), app.inputs);
}

}  // namespace qv::ui::rules_ui

namespace qv::ui::scripts_ui {

ScriptsView scripts_view(const App& app) {
  return view(app.automation.scripts, rules_ui::scripts_of(app.services), app.inputs,
              app.config.allow_python);
}

}  // namespace qv::ui::scripts_ui

namespace qv::ui::control_ui {

// The hub is passed as a borrowed pointer; the services keep it.
PageReads page_reads(const App& app) {
  return {app.automation, app.config.control.bindings, app.services.control_hub.get(), app.inputs,
          app.outputs};
}

}  // namespace qv::ui::control_ui
