// What the input menu's rows do to the App, and the facts the menu and the meters read of it.

#include <algorithm>

#include "core/app.hpp"
#include "panels/inputs/add_source.hpp"
#include "panels/multiview/mv_editor.hpp"
#include "panels/window/main_view.hpp"

namespace qv::ui::main_view {

namespace {

// A take from the menu: nothing while a transition runs or the T-bar is off its rest.
void take_input(App& app, std::uint64_t id, std::optional<common::Transition> transition) {
  // The same condition as transition_runs, so a menu take can't replace the preview or the
  // transition while one is still in progress.
  if (app.engine_state.auto_running || app.engine_state.position > 0.0f) return;
  // Order matters: Auto comes last so that it acts on the preview source and transition sent just
  // before it. With no transition given, as the "Auto to program" row asks, the one already set in
  // the engine is left as it was.
  app.engine->command(common::command::Preview{common::bus_source::Input{id}});
  if (transition) app.engine->command(common::command::SetTransition{*transition});
  app.engine->command(common::command::Auto{});
}

}  // namespace

// Looks the input up by id on each call and gives nullopt once it is gone. The number is its place
// in app.inputs plus one, so it changes when inputs are moved or removed.
std::optional<InputMenuFacts> input_menu_facts(const App& app, std::uint64_t id) {
  for (std::size_t i = 0; i < app.inputs.size(); ++i) {
    const auto& in = *app.inputs[i].shared;
    if (in.id() != id) continue;
    InputMenuFacts f;
    f.number = i + 1;
    f.name = in.name();
    f.spec = in.spec();
    f.has_control = in.has_control();
    f.looping = in.looping();
    f.play_on_take = in.play_on_take();
    const auto engine = app.engine->handle();
    f.composite = engine && engine->settings().layers(id).has_value();
    if (const auto set = app.engine->virtual_set(id)) {
      f.shots.emplace();
      for (const auto& shot : set->shots) f.shots->push_back(shot.name);
      f.current_shot = set->current;
    }
    return f;
  }
  return std::nullopt;
}

MenuFacts menu_facts(const App& app) {
  MenuFacts f{app.config.safe_areas, app.config.vertical_safe, app.show_engine_stats, {}};
  for (auto t : app.hidden_tabs) f.hidden_tabs.push_back(static_cast<std::size_t>(t));
  f.recent = app.recent;
  f.recent_open = app.recent_submenu_open;
  for (const auto& m : mv_editor::multiviews(app)) f.multiviews.push_back(m.name);
  for (const auto& w : app.mv_windows) f.open_windows.push_back(w.number);
  return f;
}

// Gives the engine's layers for the input if it has them, otherwise a single default layer whose
// source is the input itself, so the caller gets a usable list even without a running engine.
std::vector<common::CompositeLayer> layers_for(const App& app, std::uint64_t id) {
  if (const auto engine = app.engine->handle())
    if (auto layers = engine->settings().layers(id)) return std::move(*layers);
  common::CompositeLayer own;
  own.source = common::bus_source::Input{id};
  return {own};
}

AudioLevels audio_levels(const App& app) {
  AudioLevels out;
  // Read before the engine checks, so the loudness is still reported when there is no engine
  // handle or no engine audio.
  if (app.mixer) out.lufs = app.mixer->master_meter.momentary_lufs;
  const auto engine = app.engine ? app.engine->handle() : std::nullopt;
  if (!engine || !engine->audio()) return out;
  const auto meters = engine->audio()->frame_snapshot();
  out.master = meters.master;
  // An input is listed if at least one of its two levels is finite; one with neither is absent
  // from the map, not present with a zero.
  for (const auto& [id, levels] : meters.inputs)
    if (std::isfinite(levels.first) || std::isfinite(levels.second)) out.inputs[id] = levels;
  return out;
}

void input_menu_action(App& app, const msg::InputMenuAction& m) {
  namespace c = common::command;
  namespace tk = common::transition_kind;
  // Done before the lookup, so the menu closes even when its input has been removed in the
  // meantime.
  app.tile_menu.reset();
  const auto* entry = app.find_input(m.id);
  if (!entry) return;
  const auto& input = *entry->shared;
  const common::BusSource source = common::bus_source::Input{m.id};
  // The numbers are the action values that input_menu puts in its rows, so the two must change
  // together. Cases that hand over to app.update return at once and skip the state refresh at the
  // end.
  switch (m.action) {
    case 0:
      app.engine->command(c::Program{source});
      break;
    case 1:
      take_input(app, m.id, common::Transition{tk::Mix{}, app.mix_frames});
      break;
    case 2:
      take_input(app, m.id, common::Transition{tk::Dip{}, app.mix_frames});
      break;
    case 3:
      take_input(app, m.id, common::Transition{tk::Merge{}, app.morph_frames});
      break;
    case 4:
      take_input(app, m.id, std::nullopt);
      break;
    case 5:
      app.engine->command(c::Preview{source});
      break;
    case 6:
      return app.update(msg::CutToInput{m.id});
    case 7:
      if (auto e = app.engine->handle()) e->lineup().set_clip_loop(m.id, m.value);
      break;
    case 8:
      if (auto e = app.engine->handle()) e->lineup().play_clip(m.id, m.value, input.looping());
      break;
    case 9:
      return app.update(msg::SendInputControl{m.id, "restart"});
    case 10:
      return app.update(msg::Vset{vset_msg::TakeShot{m.id, m.shot}});
    case 11:
      add_source::open_replace(app, m.id);
      break;
    case 12:
      composite_ui::new_box(app, m.id);
      break;
    case 13:
      return app.update(msg::OpenModal{Modal::InputSettings, m.id});
    case 14:
      app.engine->remove_inputs(m.id);
      break;
    default:
      break;
  }
  // Takes the engine's state straight after the command, so that a following take_input tests
  // fresh values.
  app.engine_state = app.engine->state();
}

}  // namespace qv::ui::main_view
