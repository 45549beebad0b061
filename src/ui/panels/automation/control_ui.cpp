/*
 * Handles control-surface messages and builds the views that show them. A movement enters through
 * update and either teaches a waiting binding or is dispatched to the matching bindings of the map
 * in force, whose commands go to commands::run_text. The other messages edit a map by scope and
 * index, drive learning, or move profiles in and out. AutomationState holds what they share: the
 * production's own map, the learning state, the last movement and the armed clear. settings_view
 * and binding_card read that state and the maps without changing them.
 */
#include "panels/automation/control_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "core/file_actions.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/output_entry.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "core/session.hpp"
#include "panels/automation/action_catalogue.hpp"
#include "panels/automation/automation_state.hpp"
#include "panels/automation/commands.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"
#include "qv/control/bindings.hpp"
#include "qv/records/config.hpp"
#include "qv/records/production.hpp"

namespace qv::ui::control_ui {

namespace {

namespace cm = control_msg;
namespace ca = control_actions;
namespace act = records::action;
namespace cond = records::condition;
using records::Binding;

constexpr std::string_view kCustom = "Custom command";

// Asking for the production's map creates an empty one if there is none, and from then on dispatch
// uses it instead of the workstation's. Code that only reads should use map_of, which creates
// nothing. The pointer is to the live vector, so pointers to its elements don't outlast an
// insertion or a removal.
std::vector<Binding>* map_for_edit(AutomationState& state, const PanelContext& ctx,
                                   MapScope scope) {
  if (scope == MapScope::Workstation) return &ctx.workstation.config().control.bindings;
  if (!state.production_control) state.production_control.emplace();
  return &*state.production_control;
}

// Gives null when the index is past the end, so a message about a binding that has since gone
// changes nothing.
Binding* binding_at(AutomationState& state, const PanelContext& ctx, MapScope scope,
                    std::size_t index) {
  auto* map = map_for_edit(state, ctx, scope);
  return index < map->size() ? &(*map)[index] : nullptr;
}

// Only the workstation's map is written out here. The production's map stays in the panel's state.
void save_if_workstation(const PanelContext& ctx, MapScope scope) {
  if (scope == MapScope::Workstation) ctx.workstation.save();
}

// Null for the T-bar, which has no command text. The pointer leads into the action itself and is
// dead once the action is replaced.
const std::string* text_of(const records::Action& a) {
  if (const auto* p = std::get_if<act::Press>(&a)) return &p->text;
  if (const auto* v = std::get_if<act::Value>(&a)) return &v->lines;
  return nullptr;
}

// The whole trimmed text must be a number: "0.5x" and empty text give none. from_chars also reads
// "inf" and "nan", hence the test for a finite value.
std::optional<float> read_float(std::string_view text) {
  const auto t = common::trim(text);
  float v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// An unsigned decimal number, an optional "+" before it.
template <typename T>
std::optional<T> read_unsigned(std::string_view text) {
  // from_chars doesn't take a leading "+", so one is removed first. A value too large for T gives
  // none rather than wrapping: "300" read as an 8-bit number is refused.
  auto t = common::trim(text);
  if (t.starts_with('+')) t.remove_prefix(1);
  T v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// The condition's target as editable text, which make_condition can read back. Conditions without
// a target give an empty string.
std::string target_text(const records::Condition& c) {
  return std::visit(common::Overloaded{
                        [](const cond::Tally& t) { return t.input; },
                        [](const cond::Program& t) { return t.input; },
                        [](const cond::Preview& t) { return t.input; },
                        [](const cond::Super& s) { return std::to_string(s.number); },
                        [](const auto&) { return std::string(); },
                    },
                    c);
}

// The kinds are the condition variant's own indices, because an edit of the target passes
// when.index() back in; the cases must stay in the order of the alternatives. A super's number
// that can't be read becomes 1. Kinds above 7 all give DelayCovering.
records::Condition make_condition(std::size_t kind, std::string_view text) {
  const std::string input(common::trim(text));
  switch (kind) {
    case 0:
      return cond::Tally{input};
    case 1:
      return cond::Program{input};
    case 2:
      return cond::Preview{input};
    case 3:
      return cond::Super{read_unsigned<std::uint64_t>(text).value_or(1)};
    case 4:
      return cond::Ftb{};
    case 5:
      return cond::Transitioning{};
    case 6:
      return cond::ReplayPlaying{};
    case 7:
      return cond::ReplayLive{};
    default:
      return cond::DelayCovering{};
  }
}

// The T-bar keeps its action and at most records the pick, if its catalogue lists the id. Other
// actions go through apply_pick. Callers pass take_range as true for a newly chosen group or
// action, and false when a single option changes.
void apply(Binding& b, const records::Pick& pick, bool take_range) {
  if (std::holds_alternative<act::TBar>(b.action)) {
    if (ca::catalogue_for(b.action).end() !=
        std::find_if(ca::catalogue_for(b.action).begin(), ca::catalogue_for(b.action).end(),
                     [&](const auto& e) { return e.id == pick.action; }))
      b.pick = pick;
    return;
  }
  ca::apply_pick(b, pick, take_range);
}

void end_learning(AutomationState& state) { state.control_learn = learn::Idle{}; }

// One overload per message and no catch-all, so a new message type without a handler fails to
// compile.
struct Update {
  AutomationState& state;
  const PanelContext& ctx;

  void operator()(cm::Moved& m) {
    // Recorded before anything else, so the page shows the movement in every mode. While a
    // learning is under way the movement goes to it and isn't dispatched, so teaching a control
    // doesn't run its commands.
    state.last_moved = {control::label(m.control), m.value};
    if (auto* one = std::get_if<learn::One>(&state.control_learn)) return learn_one(*one, m);
    if (auto* layout = std::get_if<learn::Layout>(&state.control_learn))
      return learn_layout(*layout, m);
    dispatch(m);
  }

  void dispatch(const cm::Moved& m) {
    // The stored control values are updated even when no binding matches, which keeps the pressed
    // state and position current for the next movement.
    const auto [pressed, x] = state.control_values.update({m.control, m.value});
    // The production's own map replaces the workstation's; the two are not merged. An empty own
    // map therefore means that no binding runs.
    const auto& map = state.production_control ? *state.production_control
                                               : ctx.workstation.config().control.bindings;
    // A copy: a binding's command may change the map in force.
    const auto matching = bindings_of_control(map, m.control);
    for (const auto& b : matching) {
      // Inverting mirrors the position within 0 to 1: 0.25 becomes 0.75.
      const float v = b.invert ? 1.0f - x : x;
      // This name goes in front of a parse error in the status line, so the user can tell which
      // binding failed.
      const std::string source = b.label.empty() ? control::label(m.control) : b.label;
      if (std::holds_alternative<act::TBar>(b.action)) {
        ctx.update(msg::TBarMoved{v});
        continue;
      }
      // A press binding acts only when the update reports a press. Value bindings follow the
      // movement either way.
      if (std::holds_alternative<act::Press>(b.action) && !pressed) continue;
      if (auto text = control::command_for(b.action, v)) commands::run_text(ctx, source, *text);
    }
  }

  // The learning is taken by value because end_learning replaces the variant that holds it, and
  // its scope is still needed afterwards.
  void learn_one(learn::One one, const cm::Moved& m) {
    auto* map = map_for_edit(state, ctx, one.scope);
    // If the binding no longer exists, the movement is judged as for a press. Once one is
    // accepted, learning ends and no binding changes.
    Binding* target = one.index < map->size() ? &(*map)[one.index] : nullptr;
    const records::Action press = act::Press{};
    const records::Action& action = target ? target->action : press;
    const auto* pad = std::get_if<records::control::Pad>(&m.control);
    // accepts refuses a stick for a press binding, so this case is tested separately. The stick
    // must be more than 0.3 from its centre at 0.5: 0.85 is taken, 0.75 is not.
    const bool stick = std::holds_alternative<act::Press>(action) && pad && pad->axis &&
                       std::fabs(m.value - 0.5f) > 0.3f;
    if (!stick && !accepts(action, m.control, m.value)) return;
    end_learning(state);
    if (target) {
      if (stick) {
        // The text is moved out first, because assigning the new action destroys the old one. The
        // command stays, now with the full range from 0 to 1.
        std::string lines = std::get<act::Press>(target->action).text;
        target->action = act::Value{std::move(lines), 0.0f, 1.0f};
      }
      target->control = m.control;
    }
    save_if_workstation(ctx, one.scope);
  }

  // Each accepted movement takes the front step, gives it the control and appends it to the map,
  // so the map keeps the layout's order. A movement that doesn't suit the step is ignored and the
  // same step goes on waiting.
  void learn_layout(learn::Layout& layout, const cm::Moved& m) {
    if (layout.steps.empty()) return end_learning(state);
    if (!accepts(layout.steps.front().action, m.control, m.value)) return;
    Binding b = std::move(layout.steps.front());
    layout.steps.pop_front();
    b.control = m.control;
    // A step may come with a light, but a control that can't light has no use for it.
    if (!can_light(b.control)) b.feedback.reset();
    // Scope and the finished flag are copied here because end_learning below destroys the layout
    // this reference points to.
    const MapScope scope = layout.scope;
    const bool done = layout.steps.empty();
    map_for_edit(state, ctx, scope)->push_back(std::move(b));
    if (done) end_learning(state);
    save_if_workstation(ctx, scope);
  }

  void operator()(cm::Add& m) {
    Binding b;
    // A gamepad control with no device stands for "not set"; is_set checks for exactly this.
    b.control = records::control::Pad{};
    b.action = act::Press{};
    map_for_edit(state, ctx, m.scope)->push_back(std::move(b));
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::Remove& m) {
    // Learning points at its binding by index, and a removal shifts those behind it. While binding
    // 3 is learning, removing binding 1 would leave the index on the wrong one, so learning stops
    // first.
    end_learning(state);
    auto* map = map_for_edit(state, ctx, m.scope);
    if (m.index < map->size()) map->erase(map->begin() + std::ptrdiff_t(m.index));
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::Learn& m) {
    state.control_learn = learn::One{m.scope, m.index};
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::StopLearning&) { end_learning(state); }
  void operator()(cm::Edit& m) {
    if (Binding* b = binding_at(state, ctx, m.scope, m.index)) edit(*b, m);
    save_if_workstation(ctx, m.scope);
  }
  void edit(Binding& b, const cm::Edit& m) {
    using F = cm::Edit::Field;
    auto* value = std::get_if<act::Value>(&b.action);
    switch (m.field) {
      case F::Label:
        b.label = m.text;
        break;
      case F::Command:
        // The text goes to whichever of the two kinds the binding has. For a T-bar neither applies
        // and nothing changes.
        if (auto* p = std::get_if<act::Press>(&b.action)) p->text = m.text;
        if (value) value->lines = m.text;
        break;
      case F::Min:
      case F::Max:
        // Unreadable text keeps the old bound. The two bounds aren't compared with each other.
        if (auto v = read_float(m.text); v && value)
          (m.field == F::Min ? value->min : value->max) = *v;
        break;
      case F::LightTarget:
        // The condition is rebuilt with the same kind, so only its target changes.
        if (b.feedback) b.feedback->when = make_condition(b.feedback->when.index(), m.text);
        break;
      case F::LedOn:
      case F::LedOff:
      case F::LedPreview: {
        if (!b.feedback) break;
        // Levels stop at 127: "200" is stored as 127, while "300" doesn't fit in 8 bits, reads as
        // none and leaves the old level.
        const auto v = read_unsigned<std::uint8_t>(m.text);
        if (!v) break;
        const auto capped = std::min<std::uint8_t>(*v, 127);
        (m.field == F::LedOn    ? b.feedback->on
         : m.field == F::LedOff ? b.feedback->off
                                : b.feedback->preview) = capped;
        break;
      }
    }
  }
  void operator()(cm::SetKind& m) {
    if (Binding* b = binding_at(state, ctx, m.scope, m.index)) {
      // The pick belongs to the old kind's catalogue, so it is dropped.
      b->pick.reset();
      const std::string* t = text_of(b->action);
      // Copied before the assignments below, since the pointer leads into the action they replace.
      // Press and value bindings hand their text to each other; turning into a T-bar loses it.
      // Choosing the value kind also sets the range back to 0 to 1.
      std::string text = t ? *t : std::string();
      if (m.kind == 0) b->action = act::Press{std::move(text)};
      if (m.kind == 1) b->action = act::Value{std::move(text), 0.0f, 1.0f};
      if (m.kind == 2) b->action = act::TBar{};
    }
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::ToggleInvert& m) {
    if (Binding* b = binding_at(state, ctx, m.scope, m.index)) b->invert = !b->invert;
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::SetLight& m) {
    if (Binding* b = binding_at(state, ctx, m.scope, m.index)) {
      // Choice 0 is "No light", and numbers past the list are treated the same way. Choices 1 to 9
      // are the condition kinds 0 to 8.
      if (m.choice == 0 || m.choice > 9) {
        b->feedback.reset();
      } else {
        // The old target carries over to the new condition where it can. A tally on "3" changed to
        // a super gives super 3, while a tally on "#3" gives super 1, as "#3" isn't a plain
        // number. An existing light also keeps its levels.
        const std::string kept = b->feedback ? target_text(b->feedback->when) : std::string();
        auto when = make_condition(m.choice - 1u, kept);
        if (b->feedback)
          b->feedback->when = std::move(when);
        else
          b->feedback = records::Feedback{std::move(when), 127, 0, 127};
      }
    }
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::LearnLayout& m) {
    // Starts from the first step and replaces any learning in progress. Bindings already in the
    // map stay, and learned ones are added behind them.
    const auto steps = layout_steps();
    state.control_learn = learn::Layout{m.scope, {steps.begin(), steps.end()}};
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::SkipStep&) {
    // Skipping drops the front step without adding a binding. Skipping the last one ends the
    // learning, and outside a layout the message does nothing.
    auto* layout = std::get_if<learn::Layout>(&state.control_learn);
    if (!layout) return;
    if (!layout->steps.empty()) layout->steps.pop_front();
    if (layout->steps.empty()) end_learning(state);
  }
  // Turning the own map on copies the workstation's bindings over whatever the production had, and
  // turning it off discards the production's. Learning ends because its index may no longer fit
  // the map.
  void operator()(cm::UseOwnMap& m) {
    if (m.own)
      state.production_control = ctx.workstation.config().control.bindings;
    else
      state.production_control.reset();
    end_learning(state);
  }
  void operator()(cm::PickGroup& m) {
    if (Binding* b = binding_at(state, ctx, m.scope, m.index)) {
      if (m.group == kCustom) {
        // Choosing the custom group marks the pick only. The command text stays and becomes
        // editable in the card.
        b->pick = records::Pick{"custom", {}};
      } else {
        const auto& catalogue = ca::catalogue_for(b->action);
        // A group stands for its first entry in catalogue order, which is applied with no options
        // set. An unknown group changes nothing.
        const auto it = std::find_if(catalogue.begin(), catalogue.end(),
                                     [&](const auto& e) { return e.group == m.group; });
        if (it != catalogue.end()) apply(*b, {it->id, {}}, true);
      }
    }
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::PickAction& m) {
    if (Binding* b = binding_at(state, ctx, m.scope, m.index)) apply(*b, {m.id, {}}, true);
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::SetOption& m) {
    if (Binding* b = binding_at(state, ctx, m.scope, m.index))
      if (auto pick = current_pick(*b)) {
        pick->options[m.option] = m.value;
        apply(*b, *pick, false);
      }
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::Export& m) {
    files::Values v;
    v.production = m.scope == MapScope::Production;
    ctx.file_dialogs.start(FileAction::ExportControlProfile, v);
  }
  void operator()(cm::Import& m) {
    files::Values v;
    v.production = m.scope == MapScope::Production;
    ctx.file_dialogs.start(FileAction::ImportControlProfile, v);
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::ClearAll& m) {
    // Clearing takes two messages for the same scope: the first arms it, the second empties the
    // map. A message for the other scope moves the arming there instead of clearing.
    if (state.clear_armed != m.scope) {
      state.clear_armed = m.scope;
    } else {
      map_for_edit(state, ctx, m.scope)->clear();
      end_learning(state);
      state.clear_armed.reset();
    }
    save_if_workstation(ctx, m.scope);
  }
  void operator()(cm::Exported& m) {
    if (!m.path) return;
    // A production without its own map exports an empty list. The static vector gives the
    // reference something lasting to bind to.
    static const std::vector<Binding> none;
    const auto* map = map_of(state, ctx.workstation.config().control.bindings, m.scope);
    auto done = records::export_profile(*m.path, map ? *map : none);
    state.control_status = done ? *done : done.error();
  }
  void operator()(cm::Imported& m) {
    if (!m.path) return;
    // Read off the GUI thread: a regular file of at most 4 MiB.
    ctx.reads.run([path = *m.path, scope = m.scope]() -> Message {
      return msg::ControlUi{
          cm::ImportRead{scope, path, read_whole_file(path, std::size_t(4) << 20)}};
    });
  }
  void operator()(cm::ImportRead& m) {
    const auto& path = m.path;
    if (!m.text) {
      state.control_status =
          fmt::format("Not imported: couldn't read {}: {}", path, m.text.error());
    } else {
      // The profile is parsed into a separate map, so a failed import adds nothing. Imported
      // bindings are appended without a check for duplicates; two bindings on one control both
      // run.
      records::ControlMap into;
      auto done = records::import_profile(into, *m.text, path);
      if (done) {
        auto* map = map_for_edit(state, ctx, m.scope);
        map->insert(map->end(), into.bindings.begin(), into.bindings.end());
      }
      state.control_status = done ? *done : done.error();
    }
    save_if_workstation(ctx, m.scope);
  }
};

}  // namespace

// The message is the function's own copy, so handlers may move parts out of it.
void update(AutomationState& state, const PanelContext& ctx, ControlUiMsg message) {
  std::visit(Update{state, ctx}, message);
}

// The reading counterpart of map_for_edit. It returns null instead of creating the production's
// map.
const std::vector<Binding>* map_of(const AutomationState& state,
                                   const std::vector<Binding>& workstation, MapScope scope) {
  if (scope == MapScope::Workstation) return &workstation;
  return state.production_control ? &*state.production_control : nullptr;
}

// The standard bindings with their controls cleared to the "not set" form, so learning supplies
// each one.
std::vector<Binding> layout_steps() {
  auto steps = standard_bindings();
  for (auto& b : steps) {
    b.control = records::control::Pad{};
    if (b.feedback) b.feedback->preview = 127;
  }
  return steps;
}

// A press needs a clear push: notes and gamepad buttons from 0.5, other controls from 0.99, so a
// release isn't learned. Value and T-bar targets refuse notes and gamepad buttons. A stick must go
// below 0.2 or above 0.8, which keeps small movements around the centre from being taken, and
// other controls are accepted at any value.
bool accepts(const records::Action& target, const records::Control& control, float value) {
  namespace rc = records::control;
  const auto* pad = std::get_if<rc::Pad>(&control);
  if (std::holds_alternative<act::Press>(target)) {
    if (std::holds_alternative<rc::Note>(control)) return value >= 0.5f;
    if (pad) return !pad->axis && value >= 0.5f;
    return value >= 0.99f;
  }
  if (std::holds_alternative<rc::Note>(control)) return false;
  if (pad) return pad->axis && std::fabs(value - 0.5f) > 0.3f;
  return true;
}

std::optional<records::Pick> current_pick(const Binding& binding) {
  if (std::holds_alternative<act::TBar>(binding.action)) return std::nullopt;
  return ca::pick_of(binding);
}

std::optional<std::string> current_group(const Binding& binding) {
  const auto pick = current_pick(binding);
  // Without a pick, written text counts as a custom command. Blank text and the T-bar give no
  // group. A pick whose id the catalogue doesn't list gives none either.
  if (!pick) {
    const std::string* text = text_of(binding.action);
    if (!text || common::trim(*text).empty()) return std::nullopt;
    return std::string(kCustom);
  }
  if (pick->action == "custom") return std::string(kCustom);
  for (const auto& e : ca::catalogue_for(binding.action))
    if (e.id == pick->action) return e.group;
  return std::nullopt;
}

// Only gamepad controls can be unset: the empty device name marks the placeholder that new
// bindings and layout steps start with.
bool is_set(const records::Control& control) {
  if (const auto* pad = std::get_if<records::control::Pad>(&control)) return !pad->device.empty();
  return true;
}

bool can_light(const records::Control& control) {
  return std::holds_alternative<records::control::Note>(control) ||
         std::holds_alternative<records::control::Cc>(control);
}

std::string device_label(const control::SurfaceDevice& device) {
  return fmt::format("{} ({}{})", device.name, device.kind, device.leds ? ", LEDs" : "");
}

// The order is tied to SetLight and make_condition: the text at position n is condition kind n -
// 1, so "Super on" at 4 is kind 3. Reordering the texts alone would make the list set the wrong
// condition.
const std::vector<std::string>& light_choices() {
  static const std::vector<std::string> choices{
      "No light",      "Tally (pgm / pvw)",  "On programme",   "On preview",  "Super on",
      "Fade to black", "Transition running", "Replay playing", "Replay live", "Delay covering"};
  return choices;
}

namespace {

using Choices = std::vector<std::pair<std::string, std::string>>;

// The value is the input's position counted from 1, not its name, so a stored "#2" shows whichever
// input is second at the moment.
Choices input_choices(const std::vector<InputEntry>& inputs) {
  Choices out;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    out.emplace_back(fmt::format("{} {}", i + 1, inputs[i].shared->name()),
                     fmt::format("#{}", i + 1));
  return out;
}

OptionView option_view(const PageReads& reads, const ca::OptionDef& def,
                       const records::Pick& pick) {
  OptionView o;
  o.id = def.id;
  o.label = def.label;
  const auto it = pick.options.find(def.id);
  // An option the pick doesn't mention shows the catalogue's default.
  const std::string current = it != pick.options.end() ? it->second : def.default_;
  using K = ca::OptionKind;
  Choices choices;
  switch (def.kind) {
    case K::Source:
      choices = {{"Black", "BLACK"}, {"Bars", "BARS"}};
      for (auto& c : input_choices(reads.inputs)) choices.push_back(std::move(c));
      break;
    case K::Input:
      choices = input_choices(reads.inputs);
      break;
    case K::Camera:
      choices = {{"the one on preview", "PREVIEW"}, {"the one on programme", "PROGRAM"}};
      for (auto& c : input_choices(reads.inputs)) choices.push_back(std::move(c));
      break;
    case K::Output:
      for (const auto& out : reads.outputs)
        choices.emplace_back(fmt::format("{}. {}", out.id, out.name), std::to_string(out.id));
      break;
    case K::Choice:
      for (const auto& [value, label] : def.choices) choices.emplace_back(label, value);
      break;
    case K::Text:
      // A text option returns without a choice list, which tells the page to draw a field.
      o.text = current;
      return o;
  }
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].second == current) o.selected = i;
  // A stored value missing from the list is added to it, so the card still shows what the binding
  // holds. With four inputs, a source of "#7" comes after Black, Bars and the inputs, at position
  // 6. An empty value selects nothing.
  if (!o.selected && !current.empty()) {
    choices.emplace_back(current, current);
    o.selected = choices.size() - 1;
  }
  o.choices = std::move(choices);
  return o;
}

// The shortest text that reads back as the same float, so an unedited bound survives the trip
// through its field.
std::string plain(float v) { return fmt::format("{}", v); }

}  // namespace

CardView binding_card(const PageReads& reads, MapScope scope, std::size_t index,
                      const Binding& binding) {
  CardView c;
  c.index = index;
  c.label = binding.label;
  c.control_set = is_set(binding.control);
  c.control = c.control_set ? control::label(binding.control) : "— not set —";
  const auto* one = std::get_if<learn::One>(&reads.state.control_learn);
  // Scope and index must both match, as the two maps use the same index numbers.
  c.learning = one && one->scope == scope && one->index == index;
  c.kind = std::uint8_t(binding.action.index());
  c.invert = binding.invert;
  if (std::holds_alternative<act::TBar>(binding.action)) {
    c.tbar_note = "Moves the T-bar like the one on screen (INVERT if it runs the wrong way).";
  } else {
    const auto& catalogue = ca::catalogue_for(binding.action);
    c.groups = ca::action_groups(catalogue);
    c.groups.emplace_back(kCustom);
    const auto group = current_group(binding);
    if (group)
      for (std::size_t i = 0; i < c.groups.size(); ++i)
        if (c.groups[i] == *group) c.group = i;
    const bool value = std::holds_alternative<act::Value>(binding.action);
    if (group == kCustom) {
      // The pointer can't be null here: the T-bar took the branch above, and the other two kinds
      // have text.
      c.command = *text_of(binding.action);
      c.command_placeholder = value ? "command with {v} for its position, e.g. GAIN #1 {v}"
                                    : "command(s), e.g. PROGRAM #1   ·   CUT   ·   REPLAY LAST 10";
    } else if (group) {
      c.action_list = true;
      const auto pick = current_pick(binding);
      for (const auto& e : catalogue) {
        if (e.group != *group) continue;
        // The list's size before the entry is added is the position that entry will get.
        if (pick && e.id == pick->action) c.action = c.actions.size();
        c.actions.emplace_back(e.label, e.id);
      }
      // The entry is looked up in the whole catalogue by the pick's id. The test for a pick inside
      // the search also guards its use for the options below.
      const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                      [&](const auto& e) { return pick && e.id == pick->action; });
      if (entry != catalogue.end())
        for (const auto& def : entry->options) c.options.push_back(option_view(reads, def, *pick));
    }
    if (const auto* v = std::get_if<act::Value>(&binding.action))
      c.range = {plain(v->min), plain(v->max)};
  }
  const bool lights = can_light(binding.control);
  // The light row is hidden only when the control is set, can't light and has no light configured.
  // A light left from an earlier control keeps the row visible, so it can still be removed.
  c.led_row = !(c.control_set && !lights && !binding.feedback);
  if (binding.feedback) {
    const auto& f = *binding.feedback;
    // Kinds 0 to 2 name an input and kind 3 a super's number; the rest have no target field. The
    // preview level is shown for a tally alone.
    const auto kind = f.when.index();
    c.light = std::uint8_t(kind + 1);
    if (kind <= 2) c.target = {{"#1 or a name", target_text(f.when)}};
    if (kind == 3) c.target = {{"1–10", target_text(f.when)}};
    c.on = std::to_string(f.on);
    c.off = std::to_string(f.off);
    if (kind == 0) c.pvw = std::to_string(f.preview);
    c.cant_light = !lights;
  }
  return c;
}

PageView settings_view(const PageReads& reads, MapScope scope) {
  const auto& state = reads.state;
  PageView p;
  std::vector<control::SurfaceDevice> devices;
  // Without a running hub the list stays empty and reads the same as no controllers connected.
  if (reads.hub) devices = reads.hub->devices();
  if (devices.empty()) {
    p.controllers =
        "No controllers connected (MIDI devices and gamepads appear here when plugged in).";
  } else {
    for (const auto& d : devices) {
      if (!p.controllers.empty()) p.controllers += " · ";
      p.controllers += device_label(d);
    }
  }
  p.last_moved = state.last_moved ? fmt::format("Last moved: {} = {:.2f}", state.last_moved->first,
                                                state.last_moved->second)
                                  : "Last moved: —";
  const auto* map = map_of(state, reads.workstation, scope);
  if (scope == MapScope::Production) {
    p.map_choice = true;
    p.own_map = map != nullptr;
    p.map_note = p.own_map ? "Saved with the production; starts as a copy of the workstation's."
                           : "Using Switcher Settings → Control surfaces.";
    // Only the production's map can be null. Returning here is what lets the code below use the
    // map without a check.
    if (!map) {
      p.header_only = true;
      return p;
    }
  }
  const auto* layout = std::get_if<learn::Layout>(&state.control_learn);
  p.layout_lit = layout && layout->scope == scope;
  p.clear_lit = state.clear_armed == scope;
  p.clear_label = p.clear_lit ? "CONFIRM: CLEAR ALL" : "CLEAR ALL";
  // One learning runs at a time, so this prompt and the layout's can't both apply. Each shows only
  // on the page of its own scope.
  if (const auto* one = std::get_if<learn::One>(&state.control_learn); one && one->scope == scope) {
    p.prompt = "Touch the control for the binding marked LEARNING…";
    p.stop = true;
  }
  if (p.layout_lit && !layout->steps.empty()) {
    p.prompt = fmt::format("Press the control for {}  ({} to go)", layout->steps.front().label,
                           layout->steps.size());
    p.skip = true;
    p.stop = true;
  }
  p.status = state.control_status;
  for (std::size_t i = 0; i < map->size(); ++i)
    p.cards.push_back(binding_card(reads, scope, i, (*map)[i]));
  if (map->empty())
    p.empty =
        "Nothing mapped yet. SWITCHER LAYOUT learns a whole panel (PGM / PVW rows, CUT, AUTO, FTB, "
        "T-bar); + ADD maps one control to any command.";
  return p;
}

// Returns every binding on the control in map order, so one movement can run several. They are
// copies, independent of later changes to the map.
std::vector<records::Binding> bindings_of_control(const std::vector<records::Binding>& bindings,
                                                  const records::Control& control) {
  std::vector<records::Binding> out;
  for (const auto& b : bindings)
    if (b.control == control) out.push_back(b);
  return out;
}

}  // namespace qv::ui::control_ui

namespace qv::ui {

// Defined from the enclosing namespace by its qualified name; the parameter's type, coming after
// that name, is looked up in control_ui. This overload gives one label per controller in the same
// order, and an empty list for none.
std::vector<std::string> control_ui::device_label(
    std::span<const ConnectedController> controllers) {
  std::vector<std::string> out;
  for (const auto& c : controllers)
    out.push_back(fmt::format("{} ({}{})", c.name, c.kind, c.leds ? ", LEDs" : ""));
  return out;
}

}  // namespace qv::ui
