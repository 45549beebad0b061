/*
 * Collects what the tab, the SHOTS… dialog and the delay page read from the App; TabReads mostly
 * holds references, so it serves one call and is not kept.
 */
#include "panels/replay/replay_views.hpp"

#include "core/app.hpp"

namespace qv::ui::replay_ui {
namespace {

TabReads tab_reads(const App& app) {
  return {app.replay, app.inputs, app.services, app.engine.get(), app.config.replay};
}

}  // namespace

Tab panel_view(const App& app) { return view(tab_reads(app)); }

SourcesDialog sources_view(const App& app) { return sources_dialog(tab_reads(app)); }

}  // namespace qv::ui::replay_ui

namespace qv::ui::delay_page {

View panel_view(const App& app) { return view(app.carried.delay, app.replay, app.inputs); }

}  // namespace qv::ui::delay_page
