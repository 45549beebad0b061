/*
 * Builds, from a const App, the plain values that the main window and its dialogs draw.
 * window_view first gathers sizes, input names, audio levels and bus inputs, passes them to the
 * builders of the parts that do not depend on a tab or menu, then fills the optional parts when
 * their tab, menu or panel is open. The small functions after it do the same for one dialog each.
 * DialogView and QuestionView keep references into the App, so neither may outlive it.
 */
#include "panels/window/window_views.hpp"

#include "core/app.hpp"
#include "core/show.hpp"
#include "core/window_facts.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/replay/delay_ui.hpp"
#include "panels/take/take.hpp"

namespace qv::ui::main_view {

WindowView window_view(const App& app, std::pair<double, double> picture,
                       std::string (*time_of_day)()) {
  const auto s = sizes(app.window_size.first, app.window_size.second);
  const auto names = input_names(app);
  const auto levels = audio_levels(app);
  const auto inputs = bus_inputs(app);
  WindowView v{
      .sizes = s,
      .status = app.status,
      .caption = production_caption(app.production_path, app.dirty),
      .open_menu = app.open_menu,
      .monitors = monitors(app.engine_state, names, levels.lufs, app.config.safe_areas,
                           app.config.vertical_safe, static_cast<std::uint32_t>(picture.first),
                           static_cast<std::uint32_t>(picture.second)),
      .master_levels = levels.master,
      .clocks = clock_strip::strip_view(app),
      .take = take_panel(take_facts(app)),
      .buses = bus_rows(app.engine_state, inputs, app.inputs_panel.input_categories),
      .status_bar = status_bar(status_facts(app)),
      .tab = app.tab,
  };

  const auto open = static_cast<std::size_t>(app.tab);
  std::vector<std::size_t> hidden;
  for (auto t : app.hidden_tabs) hidden.push_back(static_cast<std::size_t>(t));
  // One settled tab feeds both the category buttons and the tiles, so the marked category and the
  // inputs shown agree.
  const auto settled = inputs::current_tab(app.inputs_panel, app.inputs);
  const auto& drag = app.inputs_panel.strip_drag;
  v.dragging = drag.has_value();
  std::array<int, 2> replay_states{0, 0};
  if (app.tab == Tab::Replay && app.services.replay)
    for (std::size_t c = 0; c < 2; ++c) {
      const auto p = app.services.replay->player_status(c);
      // Live wins over playing: 0 is live, 1 playing, 2 neither, so a player that is both live and
      // playing reads 0. Off the Replay tab, or without a replay service, both entries stay 0.
      replay_states[c] = p.live ? 0 : p.playing ? 1 : 2;
    }
  const auto& cam = app.ptz.selected;
  // A selected camera whose input no longer exists reads as none, and header_buttons below gets
  // that same answer.
  v.ptz_camera = cam && app.find_input(*cam) ? cam : std::nullopt;
  v.headers = header_buttons(open, v.ptz_camera.has_value(), replay_states, app.replay.player);
  if (app.tab == Tab::Inputs)
    v.categories = category_tabs(inputs::category_inputs(app.inputs), app.inputs_panel.categories,
                                 app.inputs_panel.input_categories, settled, drag);
  v.tab_buttons = tab_buttons(open, hidden);

  if (app.tab == Tab::Inputs) {
    auto shown = strip_inputs(app);
    for (auto& in : shown) {
      // Inputs with no entry in the level map stay as strip_inputs made them.
      if (auto it = levels.inputs.find(in.id); it != levels.inputs.end()) {
        in.has_sound = true;
        in.levels = it->second;
      }
    }
    // Without an engine, the on-air inputs come from the App's own engine_state.
    const auto tally = app.engine ? app.engine->tally() : app.engine_state.on_air_inputs();
    v.strip = strip(shown, inputs::tiles(app.inputs_panel, app.inputs, settled), tally, drag);
  }
  if (auto facts = delay_ui::panel_facts(app.replay, app.carried.delay, *app.engine))
    v.delay = WindowView::Delay{delay_panel(*facts), delay_ui::running(app.replay)->mix_input};
  if (app.show_engine_stats) v.stats = stats_panel(stats_facts(app, time_of_day()));

  if (const auto k = app.take_panel.take_button_menu)
    if (auto menu = take_menu(s, *k)) v.take_menu = WindowView::TakeButtonMenu{*k, *menu};
  // tile_menu pairs an optional input id with a position. With no id, or when input_menu_facts
  // finds nothing for it, the view carries no input menu.
  if (app.inputs_panel.tile_menu && app.inputs_panel.tile_menu->first) {
    const auto id = *app.inputs_panel.tile_menu->first;
    if (auto facts = input_menu_facts(app, id)) {
      const auto [x, y] = app.inputs_panel.tile_menu->second;
      v.input_menu = WindowView::TileMenu{id, input_menu(*facts, x, y, s.width, s.height)};
    }
  }
  v.modal = app.modal;
  if (app.open_menu)
    v.menu = WindowView::MenuDrop{menu_entries(*app.open_menu, menu_facts(app)),
                                  app.recent_submenu_open};
  return v;
}

std::optional<Modal> open_modal(const App& app) { return app.modal; }

}  // namespace qv::ui::main_view

namespace qv::ui::syscheck_ui {

DialogView dialog_view(const App& app) { return {app.syscheck}; }

}  // namespace qv::ui::syscheck_ui

namespace qv::ui::help_ui {

DurationView duration_view(const App& app) {
  const auto which = app.modal_input;
  // Only the fade and morph targets are matched; any other argument shows the fade to black
  // frames.
  const std::uint32_t frames = which == take::kFadeTarget    ? app.take_panel.mix_frames
                               : which == take::kMorphTarget ? app.take_panel.morph_frames
                                                             : app.engine_state.ftb_frames;
  return {which, frames, show::house_format(app).rate};
}

SuperView super_view(const App& app) {
  SuperView v{app.modal_input, std::nullopt};
  // The slot is the dialog's argument, so it is checked before it indexes supers.
  if (v.slot < common::super_count) v.super = app.engine_state.supers[v.slot];
  return v;
}

QuestionView question_view(const App& app) {
  // With no format pending, the text is that of a default VideoFormat.
  return {app.carried.pending_format.value_or(common::VideoFormat{}).to_string(),
          show::house_format(app).to_string(), app.carried.opened_waiting};
}

}  // namespace qv::ui::help_ui
