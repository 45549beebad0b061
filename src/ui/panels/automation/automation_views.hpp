#pragma once
// The automation panels' views of the App, built each time they show: the triggers page, the
// scripts dialog and the control-surfaces page (whose scope the page picks).

#include "panels/automation/control_ui.hpp"
#include "panels/automation/rules_ui.hpp"
#include "panels/automation/scripts_ui.hpp"

namespace qv::ui {
struct App;
}

namespace qv::ui::rules_ui {

TriggersView triggers_view(const App& app);

}  // namespace qv::ui::rules_ui

namespace qv::ui::scripts_ui {

ScriptsView scripts_view(const App& app);

}  // namespace qv::ui::scripts_ui

namespace qv::ui::control_ui {

PageReads page_reads(const App& app);

}  // namespace qv::ui::control_ui
