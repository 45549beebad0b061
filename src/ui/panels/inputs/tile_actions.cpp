// The source tile menu's actions.

#include "panels/inputs/tile_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/inputs/add_source.hpp"
#include "panels/inputs/inputs_state.hpp"
#include "panels/inputs/strip.hpp"

namespace qv::ui::inputs {

namespace {

namespace c = common::command;
namespace tk = common::transition_kind;
using K = InputActionKind;

// Reads the copy in ctx.engine_state and not the engine, so a caller that has just sent a command
// must refresh the copy before asking again.
bool take_refused(const PanelContext& ctx) {
  return ctx.engine_state.auto_running || ctx.engine_state.position > 0.0f;
}

// The name for a composite made from `base`'s input: "<name> box", then "<name> box 2", ...
std::string free_name(const PanelContext& ctx, const std::string& base) {
  // With "Cam box" and "Cam box 2" taken, the base "Cam box" gives "Cam box 3". The loop ends
  // because the set of names is finite.
  std::set<std::string> names;
  for (const auto& p : ctx.engine.inputs()) names.insert(p->name());
  if (!names.contains(base)) return base;
  for (std::uint64_t n = 2;; ++n) {
    auto name = fmt::format("{} {}", base, n);
    if (!names.contains(name)) return name;
  }
}

// Builds a one-layer composite that shows the source centred at full size, gives it the source's
// category and opens its settings. If the add fails, nothing after it runs.
void new_composite(InputsState& panel, const PanelContext& ctx, const InputEntry& source) {
  const auto source_id = source.shared->id();
  const auto base = source.shared->name() + " box";
  // The category is read before the add, which regroups nothing yet.
  std::optional<std::string> category;
  if (auto it = panel.input_categories.find(source_id); it != panel.input_categories.end())
    category = it->second;
  auto added = ctx.add_input("composite");
  if (!added) return;
  const auto id = *added;
  common::CompositeLayer layer;
  layer.source = common::bus_source::Input{source_id};
  layer.transform.x = 0.5f;
  layer.transform.y = 0.5f;
  layer.transform.scale = 1.0f;
  layer.opacity = 1.0f;
  ctx.engine.set_layers(id, {layer});
  const auto name = free_name(ctx, base);
  ctx.engine.rename_input(id, name);
  set_category(panel, ctx, id, category);
  ctx.update(msg::OpenModal{Modal::InputSettings, id});
  panel.input_name_text = name;
  panel.composite_layer = 0;
}

}  // namespace

// The menu closes first, whatever the action does. Cases that end in break reach the refresh of
// ctx.engine_state at the bottom, while those that return skip it.
void tile_action(InputsState& panel, const PanelContext& ctx, std::uint32_t mix_frames,
                 std::uint64_t id, InputAction action) {
  panel.tile_menu.reset();
  // Null when the id is not among the inputs. The cases that read the entry or act on its clip
  // check it, and the others pass the id on.
  const auto* entry = find_input(ctx.inputs, id);
  const common::BusSource source = common::bus_source::Input{id};
  switch (action.kind) {
    case K::CutToProgram:
      ctx.engine.command(c::Program{source});
      break;
    case K::FadeToProgram:
    case K::DipToProgram:
    case K::MorphToProgram:
    case K::AutoToProgram: {
      // Asked before the preview command, so a refused take leaves the preview as it was.
      if (take_refused(ctx)) return;
      ctx.engine.command(c::Preview{source});
      // The second check below needs the state as it is after the preview command, not the copy
      // from before.
      ctx.engine_state = ctx.engine.state();
      // Sets no transition of its own, so the kind and length already chosen in the engine apply.
      if (action.kind == K::AutoToProgram) return ctx.update(msg::Engine{c::Auto{}});
      // Leaves by break and not by return, because the preview has been changed and the closing
      // refresh should still run.
      if (take_refused(ctx)) break;
      // All three run for the fade's length, the morph too.
      const std::uint32_t frames = std::max<std::uint32_t>(mix_frames, 1);
      common::TransitionKind kind = tk::Mix{};
      if (action.kind == K::DipToProgram) kind = tk::Dip{{0.0f, 0.0f, 0.0f}};
      if (action.kind == K::MorphToProgram) kind = tk::Merge{};
      ctx.engine.command(c::SetTransition{common::Transition{kind, frames}});
      ctx.engine.command(c::Auto{});
      break;
    }
    case K::Preview:
      ctx.engine.command(c::Preview{source});
      break;
    case K::QuickPlay:
      return ctx.update(msg::CutToInput{id});
    case K::Loop:
      if (!entry) return;
      if (auto e = ctx.engine.handle()) e->lineup().set_clip_loop(id, action.value);
      break;
    case K::PlayOnTake:
      if (!entry) return;
      // The clip's present loop state is handed back, so this row changes only whether it plays on
      // a take.
      if (auto e = ctx.engine.handle())
        e->lineup().play_clip(id, action.value, entry->shared->looping());
      break;
    case K::Restart:
      if (!entry) return;
      (void)entry->shared->send_control("restart");
      break;
    case K::Shot:
      // As the shot buttons take it: a shot that can't be taken says why in the status line.
      return ctx.update(msg::Vset{vset_msg::TakeShot{id, action.shot}});
    case K::ReplaceWith:
      add_source::open_replace(panel, ctx, id);
      break;
    case K::NewComposite:
      if (!entry) return;
      new_composite(panel, ctx, *entry);
      break;
    case K::Settings:
      ctx.update(msg::OpenModal{Modal::InputSettings, id});
      // Drops a layer selection left over from another composite.
      panel.composite_layer.reset();
      break;
    case K::Remove:
      ctx.engine.remove_inputs(id);
      break;
  }
  ctx.engine_state = ctx.engine.state();
}

}  // namespace qv::ui::inputs
