/*
 * Builds the outputs panel from what the App's outputs_reads() returns.
 */
#include "panels/outputs/outputs_views.hpp"

#include "core/app.hpp"

namespace qv::ui::router {

Panel panel_view(const App& app) { return view(app.outputs_reads()); }

}  // namespace qv::ui::router
