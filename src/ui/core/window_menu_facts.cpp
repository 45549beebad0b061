// The facts the input menu, the menus and the meters read of the App.
#include <algorithm>

#include "core/app.hpp"
#include "core/window_facts.hpp"
#include "panels/multiview/mv_editor.hpp"

namespace qv::ui::main_view {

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
  for (const auto& m : mv_editor::multiviews(*app.engine)) f.multiviews.push_back(m.name);
  for (const auto& w : app.multiview.windows) f.open_windows.push_back(w.number);
  return f;
}

AudioLevels audio_levels(const App& app) {
  AudioLevels out;
  if (app.mixer) out.lufs = app.mixer->master_meter.momentary_lufs;
  const auto engine = app.engine ? app.engine->handle() : std::nullopt;
  if (!engine || !engine->audio()) return out;
  const auto meters = engine->audio()->frame_snapshot();
  out.master = meters.master;
  for (const auto& [id, levels] : meters.inputs)
    if (std::isfinite(levels.first) || std::isfinite(levels.second)) out.inputs[id] = levels;
  return out;
}

}  // namespace qv::ui::main_view
