// The source tile menu's actions.

#include "panels/inputs/tile_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/app.hpp"
#include "core/message.hpp"
#include "panels/inputs/add_source.hpp"
#include "panels/inputs/strip.hpp"

namespace qv::ui::inputs {

namespace {

namespace c = common::command;
namespace tk = common::transition_kind;
using K = InputActionKind;

bool take_refused(const App& app) {
  return app.engine_state.auto_running || app.engine_state.position > 0.0f;
}

// The name for a composite made from `base`'s input: "<name> box", then "<name> box 2", ...
std::string free_name(const App& app, const std::string& base) {
  std::set<std::string> names;
  for (const auto& p : app.engine->inputs()) names.insert(p->name());
  if (!names.contains(base)) return base;
  for (std::uint64_t n = 2;; ++n) {
    auto name = fmt::format("{} {}", base, n);
    if (!names.contains(name)) return name;
  }
}

void new_composite(App& app, const InputEntry& source) {
  const auto source_id = source.shared->id();
  const auto base = source.shared->name() + " box";
  // The category is read before the add, which regroups nothing yet.
  std::optional<std::string> category;
  if (auto it = app.inputs_panel.input_categories.find(source_id);
      it != app.inputs_panel.input_categories.end())
    category = it->second;
  auto added = app.add_input("composite");
  if (!added) return;
  const auto id = *added;
  common::CompositeLayer layer;
  layer.source = common::bus_source::Input{source_id};
  layer.transform.x = 0.5f;
  layer.transform.y = 0.5f;
  layer.transform.scale = 1.0f;
  layer.opacity = 1.0f;
  app.engine->set_layers(id, {layer});
  const auto name = free_name(app, base);
  app.engine->rename_input(id, name);
  set_category(app.inputs_panel, app.panel_context(), id, category);
  app.update(msg::OpenModal{Modal::InputSettings, id});
  app.inputs_panel.input_name_text = name;
  app.inputs_panel.composite_layer = 0;
}

}  // namespace

void tile_action(App& app, std::uint64_t id, InputAction action) {
  app.inputs_panel.tile_menu.reset();
  const auto* entry = app.find_input(id);
  const common::BusSource source = common::bus_source::Input{id};
  switch (action.kind) {
    case K::CutToProgram:
      app.engine->command(c::Program{source});
      break;
    case K::FadeToProgram:
    case K::DipToProgram:
    case K::MorphToProgram:
    case K::AutoToProgram: {
      if (take_refused(app)) return;
      app.engine->command(c::Preview{source});
      app.engine_state = app.engine->state();
      if (action.kind == K::AutoToProgram) return app.update(msg::Engine{c::Auto{}});
      if (take_refused(app)) break;
      // All three run for the fade's length, the morph too.
      const std::uint32_t frames = std::max<std::uint32_t>(app.take_panel.mix_frames, 1);
      common::TransitionKind kind = tk::Mix{};
      if (action.kind == K::DipToProgram) kind = tk::Dip{{0.0f, 0.0f, 0.0f}};
      if (action.kind == K::MorphToProgram) kind = tk::Merge{};
      app.engine->command(c::SetTransition{common::Transition{kind, frames}});
      app.engine->command(c::Auto{});
      break;
    }
    case K::Preview:
      app.engine->command(c::Preview{source});
      break;
    case K::QuickPlay:
      return app.update(msg::CutToInput{id});
    case K::Loop:
      if (!entry) return;
      if (auto e = app.engine->handle()) e->lineup().set_clip_loop(id, action.value);
      break;
    case K::PlayOnTake:
      if (!entry) return;
      if (auto e = app.engine->handle())
        e->lineup().play_clip(id, action.value, entry->shared->looping());
      break;
    case K::Restart:
      if (!entry) return;
      (void)entry->shared->send_control("restart");
      break;
    case K::Shot:
      if (auto e = app.engine->handle()) (void)e->settings().select_shot(id, action.shot);
      break;
    case K::ReplaceWith:
      add_source::open_replace(app, id);
      break;
    case K::NewComposite:
      if (!entry) return;
      new_composite(app, *entry);
      break;
    case K::Settings:
      app.update(msg::OpenModal{Modal::InputSettings, id});
      app.inputs_panel.composite_layer.reset();
      break;
    case K::Remove:
      app.engine->remove_inputs(id);
      break;
  }
  app.engine_state = app.engine->state();
}

}  // namespace qv::ui::inputs
