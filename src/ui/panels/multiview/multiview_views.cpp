/*
 * Gathers the App's multiview state, engine, inputs and saved layouts for view; app.engine must
 * point to an engine.
 */
#include "panels/multiview/multiview_views.hpp"

#include "core/app.hpp"
#include "core/show.hpp"

namespace qv::ui::mv_editor {

DialogView dialog_view(const App& app) {
  const auto format = show::house_format(app);
  return {view({app.multiview, *app.engine, app.inputs, app.config.mv_layouts}),
          {double(format.width), double(format.height)}};
}

}  // namespace qv::ui::mv_editor
