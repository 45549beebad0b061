/*
 * Builds what the panels draw from the App's engine, inputs and panel state, anew at each call.
 * The App is only read here, and parts that don't apply stay empty.
 */
#include "panels/inputs/inputs_views.hpp"

#include <algorithm>

#include "core/app.hpp"

namespace qv::ui::vertical_ui {

TabView panel_view(const App& app) {
  const Reads reads{app.engine.get(), app.inputs};
  TabView v{view(reads), {1.0, 1.0}, {}};
  const auto f = app.engine ? app.engine->format() : common::VideoFormat{};
  // A side of 0 becomes 1, so the shape can be divided by either side.
  v.house = {double(std::max<std::uint32_t>(f.width, 1)),
             double(std::max<std::uint32_t>(f.height, 1))};
  v.canvases.reserve(v.tab.verticals.size());
  // Pushed in the order of the verticals: a canvas is matched to its vertical by index alone.
  for (const auto& vertical : v.tab.verticals)
    v.canvases.push_back(facts(reads, vertical.id).canvas);
  return v;
}

}  // namespace qv::ui::vertical_ui

namespace qv::ui::add_source {

View dialog_view(const App& app) { return view_model(app.inputs_panel, app.inputs); }

}  // namespace qv::ui::add_source

namespace qv::ui::input_dialog {

DialogView dialog_view(const App& app) {
  DialogView v{view(reads(app), app.modal_input), app.window_size, std::nullopt, std::nullopt};
  // A removed input leaves here with both pages empty, before the lines below dereference the
  // engine.
  if (v.dialog.removed) return v;
  const auto input = app.modal_input;
  if (v.dialog.page == Page::Layers)
    v.layers = composite_ui::layers_page(app.inputs_panel, app.inputs, *app.engine, input,
                                         inputs::editable_layers(*app.engine, input));
  if (v.dialog.page == Page::Key)
    v.key = key_ui::view(app.inputs_panel, app.inputs, *app.engine, input,
                         v.dialog.form == Form::Composite);
  return v;
}

}  // namespace qv::ui::input_dialog
