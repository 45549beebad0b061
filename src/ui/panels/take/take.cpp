// Take and transition controls: what the T-bar, FADE, MORPH and the take buttons send to the
// engine, and the take-button editor's edits of its copy. GUI thread.
#include "panels/take/take.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/engine_port.hpp"
#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "panels/audio/audio_mixer.hpp"
#include "panels/automation/commands.hpp"
#include "panels/take/take_state.hpp"
#include "qv/audio/engine_mixer.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"

namespace qv::ui {

namespace tk = common::transition_kind;

namespace take {

// Turns take buttons, the T-bar and the duration controls into engine commands, and edits the copy
// of a button held in button_edit. Styles are numbers that style_of and style_transition map from
// and to transition kinds, so the two must stay inverses. A handler sends SetTransition only at
// rest, judged by the cached engine state, and before the Auto or TBar that uses it; the state is
// then read back. set_transition and set_transition_style replace the edited action first and call
// sync_stinger_editor last. The view functions send nothing themselves: they return rows and chips
// that carry messages.
TakeStyle style_of(const common::TransitionKind& kind) {
  return std::visit(common::Overloaded{
                        [](const tk::Mix&) -> TakeStyle { return 0; },
                        [](const tk::Dip&) -> TakeStyle { return 1; },
                        [](const tk::Wipe& w) -> TakeStyle {
                          return static_cast<TakeStyle>(2 + static_cast<int>(w.pattern));
                        },
                        [](const tk::Merge&) -> TakeStyle { return 7; },
                        [](const tk::Stinger&) -> TakeStyle { return kStingerStyle; },
                    },
                    kind);
}

// The style number doubles as an index into kStyles, so that table must keep the order style_of
// uses.
std::string_view transition_label(const common::Transition& transition) {
  return kStyles[style_of(transition.kind)].label;
}

// Labels the editor may overwrite. relabel_take_button leaves other text alone, so a name typed by
// the operator survives a change of style. The match is exact, and the empty label counts as
// automatic.
bool is_automatic_label(std::string_view label) {
  static constexpr std::string_view automatic[] = {
      "", "FADE", "IRIS", "MIX", "DIP", "BOX", "MORPH", "STING", "WIPE ⇨", "WIPE ⇩", "WIPE ◢"};
  return std::ranges::find(automatic, label) != std::end(automatic);
}

// Tells tbar_moved whether the engine needs a new SetTransition. The kinds are compared by index
// first, so the std::get calls on b below cannot throw. Stingers are compared by length alone,
// which tbar_moved never relies on: its first argument comes from tbar_transition, which gives no
// stinger.
bool transitions_differ(const common::Transition& a, const common::Transition& b) {
  if (a.frames != b.frames || a.kind.index() != b.kind.index()) return true;
  if (const auto* wa = std::get_if<tk::Wipe>(&a.kind)) {
    const auto& wb = std::get<tk::Wipe>(b.kind);
    return wa->softness != wb.softness || wa->reverse != wb.reverse || wa->pattern != wb.pattern;
  }
  if (const auto* da = std::get_if<tk::Dip>(&a.kind))
    return da->color != std::get<tk::Dip>(b.kind).color;
  return false;
}

namespace {
// The format text only has to contain RGBA or BGRA somewhere; an input without video information
// counts as having no alpha.
bool has_alpha_format(const InputEntry& e) {
  const auto& v = e.info.video;
  return v && (v->find("RGBA") != std::string::npos || v->find("BGRA") != std::string::npos);
}
bool is_file_input(const InputEntry& e) {
  return e.shared->spec().starts_with("file://") || e.info.desc.starts_with("file://");
}
}  // namespace

// Picks the clip for a new stinger by preference: the first input with a "stinger:" spec, then the
// first file with an alpha format, then simply the first input. The separate passes let a stinger
// input late in the list win over an earlier file. Zero means there are no inputs.
std::uint64_t stinger_clip_input(const std::vector<InputEntry>& inputs) {
  for (const auto& e : inputs)
    if (e.shared->spec().starts_with("stinger:")) return e.shared->id();
  for (const auto& e : inputs)
    if (is_file_input(e) && has_alpha_format(e)) return e.shared->id();
  return inputs.empty() ? 0 : inputs.front().shared->id();
}

// Styles 2 to 6 become wipe patterns 0 to 4, with softness 0.04 and not reversed. A stinger starts
// with its cut halfway, so 25 frames put it at frame 12. Style 0 and unknown numbers give a mix.
common::Transition style_transition(TakeStyle style, std::uint32_t frames,
                                    const std::vector<InputEntry>& inputs) {
  auto wipe = [](common::WipePattern p) { return tk::Wipe{p, 0.04f, false}; };
  common::TransitionKind kind = tk::Mix{};
  switch (style) {
    case 1:
      kind = tk::Dip{{0.0f, 0.0f, 0.0f}};
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      kind = wipe(static_cast<common::WipePattern>(style - 2));
      break;
    case 7:
      kind = tk::Merge{};
      break;
    case kStingerStyle:
      kind = tk::Stinger{stinger_clip_input(inputs), frames / 2};
      break;
    default:
      break;
  }
  return {kind, frames};
}

// The T-bar never runs a stinger: a button holding one, or holding no transition at all, gives a
// 25-frame mix instead.
common::Transition tbar_transition(const records::TakeButton& button) {
  if (const auto* t = std::get_if<records::take_action::Transition>(&button.action);
      t && !std::holds_alternative<tk::Stinger>(t->transition.kind))
    return t->transition;
  return {tk::Mix{}, 25};
}

double frames_per_second(common::FrameRate rate) {
  return static_cast<double>(rate.num) / static_cast<double>(rate.den);
}

// At a rate of 25/1, 50 frames read "50 f · 2.00 s".
std::string duration_text(std::uint32_t frames, common::FrameRate rate) {
  return fmt::format("{} f · {:.2f} s", frames, double(frames) / frames_per_second(rate));
}

// An inverted lever is drawn from the far end: position 0.25 shows at 0.75, and a lever not moving
// shows at 1. The negated test also sends NaN to 0.
float tbar_handle(bool moving, bool inverted, float position) {
  const float p = moving ? position : 0.0f;
  const float shown = inverted ? 1.0f - p : p;
  if (!(shown > 0.0f)) return 0.0f;
  return std::min(shown, 1.0f);
}

std::string duration_title(std::uint64_t target) {
  const char* what = target == kFadeTarget ? "FADE" : target == kMorphTarget ? "MORPH" : "FTB";
  return fmt::format("{} duration", what);
}

// Both outputs are cleared first, so without an engine the caller gets empty results rather than
// old ones. The mixer also stays empty when the engine's audio object is not an EngineMixer.
void copy_mixer_settings(
    const EnginePort& engine, const std::vector<InputEntry>& inputs,
    std::optional<audio::AudioView>& mixer,
    std::unordered_map<std::uint64_t, common::Transition>& sub_mix_transitions) {
  mixer.reset();
  sub_mix_transitions.clear();
  const auto e = engine.handle();
  if (!e) return;
  if (auto engine_mixer = std::dynamic_pointer_cast<audio::EngineMixer>(e->audio()))
    mixer = audio_mixer::merged_view(engine_mixer->mixer().settings_view(),
                                     engine_mixer->mixer().snapshot());
  const auto settings = e->settings();
  for (const auto& in : inputs)
    if (auto mix = settings.sub_mix(in.shared->id()))
      sub_mix_transitions.emplace(in.shared->id(), mix->state.transition);
}

// ---- the handlers ----

namespace {
// at_rest and moving_now are exact opposites; a change to one needs the same change in the other.
bool at_rest(const common::SwitcherState& s) { return !s.auto_running && !(s.position > 0.0f); }
bool moving_now(const common::SwitcherState& s) { return s.position > 0.0f || s.auto_running; }
}  // namespace

// The lever works from either end. After a full throw tbar_flipped is set and travel is measured
// from the other end, so a value of 0.9 then means 0.1; reaching 1 again flips it back.
void tbar_moved(TakeState& take, const PanelContext& ctx, float value) {
  auto& state = ctx.engine_state;
  float v = take.tbar_flipped ? 1.0f - value : value;
  v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  // A lever at its starting end with no progress in the engine has nothing to report.
  if (!(state.position > 0.0f) && !(v > 0.0f)) return;
  bool inverted = take.tbar_flipped;
  if (v >= 1.0f) inverted = !inverted;
  // The transition is chosen only as a move begins; later moves send positions alone, so editing
  // the button cannot change a take under way.
  if (at_rest(state)) {
    const auto t = tbar_transition(take.tbar_button);
    if (transitions_differ(t, state.transition))
      ctx.engine.command(common::command::SetTransition{t});
  }
  ctx.engine.command(common::command::TBar{v});
  take.tbar_flipped = inverted;
  state = ctx.engine.state();
  take.tbar_moving = moving_now(state);
}

void run_take_button(TakeState& take, const PanelContext& ctx, std::size_t index) {
  auto& state = ctx.engine_state;
  // An index past the list gives null, and the press is ignored.
  const records::TakeButton* b = index == kTBarButton               ? &take.tbar_button
                                 : index < take.take_buttons.size() ? &take.take_buttons[index]
                                                                    : nullptr;
  if (!b) return;
  if (const auto* c = std::get_if<records::take_action::Commands>(&b->action)) {
    // A copy: the text may replace the buttons.
    const auto label = b->label;
    const auto text = c->text;
    commands::run_text(ctx, label, text);
    return;
  }
  const auto* t = std::get_if<records::take_action::Transition>(&b->action);
  if (!t) return;
  if (index == kTBarButton) {
    const bool off_rest = state.position > 0.0f;
    // A lever left midway is finished by Auto alone, with the transition it started with. Any
    // other press while a take is under way is ignored.
    if (off_rest && !state.auto_running && take.tbar_moving) {
      ctx.engine.command(common::command::Auto{});
    } else if (off_rest || state.auto_running) {
      return;
    } else {
      ctx.engine.command(common::command::SetTransition{tbar_transition(*b)});
      ctx.engine.command(common::command::Auto{});
    }
    state = ctx.engine.state();
    take.tbar_moving = moving_now(state);
    return;
  }
  // The ordinary buttons start only from rest; a press during a take is dropped, not queued.
  if (!at_rest(state)) return;
  ctx.engine.command(common::command::SetTransition{t->transition});
  ctx.engine.command(common::command::Auto{});
  state = ctx.engine.state();
}

// The T-bar button returns to its default fade and an ordinary slot to an empty TakeButton. An
// index past the list changes no button, but the menu still closes.
void reset_take_button(TakeState& take, std::size_t index) {
  if (index == kTBarButton)
    take.tbar_button = records::TakeButton::default_fade();
  else if (index < take.take_buttons.size())
    take.take_buttons[index] = records::TakeButton{};
  take.take_button_menu.reset();
}

// FADE and MORPH lengths are raised to at least 1 and stored even while a take runs. Only the
// arming needs rest, and it is skipped, not postponed, when the engine is busy. Every target other
// than those two sets the FTB length.
void set_take_frames(TakeState& take, const PanelContext& ctx, std::uint64_t target,
                     std::uint32_t frames) {
  // The take the operator set last is the one Enter runs: the engine's transition at rest.
  const auto arm = [&](const common::Transition& t) {
    if (!at_rest(ctx.engine_state)) return;
    ctx.engine.command(common::command::SetTransition{t});
    ctx.engine_state = ctx.engine.state();
  };
  if (target == kFadeTarget) {
    take.mix_frames = std::max<std::uint32_t>(frames, 1);
    arm({common::transition_kind::Mix{}, take.mix_frames});
  } else if (target == kMorphTarget) {
    take.morph_frames = std::max<std::uint32_t>(frames, 1);
    arm({common::transition_kind::Merge{}, take.morph_frames});
  } else {
    ctx.engine.command(common::command::FtbFrames{frames});
    ctx.engine_state = ctx.engine.state();
  }
}

// Call this after the action has changed, because the label is derived from the new one. With no
// transition an automatic label becomes empty.
void relabel_take_button(TakeState& take) {
  if (!take.button_edit || !is_automatic_label(take.button_edit->label)) return;
  const auto* t = std::get_if<records::take_action::Transition>(&take.button_edit->action);
  take.button_edit->label = t ? std::string(transition_label(t->transition)) : std::string();
}

void set_transition_style(TakeState& take, const PanelContext& ctx, std::uint8_t style) {
  // A number past the table is refused here.
  if (!take.button_edit || style >= kStyles.size()) return;
  const auto* old = std::get_if<records::take_action::Transition>(&take.button_edit->action);
  // The length carries over from the old transition; a button that had none starts at 25 frames.
  const std::uint32_t frames = old ? old->transition.frames : 25;
  take.button_edit->action =
      records::take_action::Transition{style_transition(style, frames, ctx.inputs)};
  relabel_take_button(take);
  take.stinger_reload = style == kStingerStyle;
  sync_stinger_editor(take, ctx);
}

void set_transition(TakeState& take, const PanelContext& ctx,
                    const common::Transition& transition) {
  if (!take.button_edit) return;
  const tk::Stinger* old_sting = nullptr;
  if (const auto* old = std::get_if<records::take_action::Transition>(&take.button_edit->action))
    old_sting = std::get_if<tk::Stinger>(&old->transition.kind);
  const auto* new_sting = std::get_if<tk::Stinger>(&transition.kind);
  // This has to run before the action is replaced, because old_sting points into it. A new cut or
  // length on the same clip does not raise the flag, so dragging a marker asks for no reload.
  if ((old_sting && !new_sting) ||
      (new_sting && (!old_sting || old_sting->input != new_sting->input)))
    take.stinger_reload = true;
  take.button_edit->action = records::take_action::Transition{transition};
  sync_stinger_editor(take, ctx);
}

// Kind 1 is a transition, 2 is commands, and any other number empties the action. Choosing the
// kind the button already has returns early, which keeps its transition or command text.
void set_take_action(TakeState& take, std::uint8_t kind) {
  if (!take.button_edit) return;
  auto& action = take.button_edit->action;
  switch (kind) {
    case 2:
      if (std::holds_alternative<records::take_action::Commands>(action)) return;
      action = records::take_action::Commands{};
      break;
    case 1:
      if (std::holds_alternative<records::take_action::Transition>(action)) return;
      action = records::take_action::Transition{{tk::Mix{}, 25}};
      break;
    default:
      action = records::take_action::None{};
      break;
  }
  relabel_take_button(take);
}

}  // namespace take

}  // namespace qv::ui

namespace qv::ui::take {

namespace tk = common::transition_kind;

// The fraction is cut off, so 12.7 gives 12 frames. NaN and negative values give 0, because
// converting NaN or -1 to an unsigned integer is undefined.
Message duration_message(const common::Transition& transition, float value) {
  auto t = transition;
  t.frames = std::isnan(value) || value < 0.0f ? 0u : static_cast<std::uint32_t>(value);
  return msg::SetTransition{t};
}

// A transition that is not a wipe is sent back unchanged.
Message softness_message(const common::Transition& transition, float value) {
  auto t = transition;
  if (auto* w = std::get_if<tk::Wipe>(&t.kind)) w->softness = value;
  return msg::SetTransition{t};
}

TransitionEditor transition_editor_view(const TakeState& take, common::FrameRate rate,
                                        const std::vector<InputEntry>& inputs,
                                        const common::Transition& transition, bool tbar_button) {
  TransitionEditor v;
  const auto style = style_of(transition.kind);
  // The T-bar is offered only the styles numbered below kStingerStyle, in line with
  // tbar_transition. A style outside the offered range leaves style_selected unset.
  const std::size_t offered = tbar_button ? kStingerStyle : kStyles.size();
  for (std::size_t i = 0; i < offered; ++i)
    v.styles.push_back(
        {std::string(kStyles[i].name), msg::TransitionStyle{static_cast<std::uint8_t>(i)}});
  if (style < offered) v.style_selected = style;
  // A stinger gets no slider, since its end is set in the clip editor.
  if (style != kStingerStyle)
    v.duration = SliderRow{
        "Duration", 1, 200, 1, float(transition.frames), duration_text(transition.frames, rate)};
  std::visit(
      common::Overloaded{
          [](const tk::Mix&) {},
          [&](const tk::Dip& d) {
            for (const auto& c : kDipColours) {
              Chip chip{std::string(c.label), d.color == c.rgb};
              // Each chip carries a whole transition, so picking a colour keeps the length.
              chip.message = msg::SetTransition{{tk::Dip{c.rgb}, transition.frames}};
              v.dip_chips.push_back(std::move(chip));
            }
          },
          [&](const tk::Wipe& w) {
            v.softness = SliderRow{"Softness", 0,          0.5f,
                                   0.01f,      w.softness, fmt::format("{:.2f}", w.softness)};
            auto flipped = w;
            flipped.reverse = !w.reverse;
            // The chip shows the present direction, while its message carries the opposite one.
            v.direction = Chip{w.reverse ? "DIRECTION: REVERSE" : "DIRECTION: NORMAL", w.reverse};
            v.direction->message = msg::SetTransition{{flipped, transition.frames}};
          },
          [&](const tk::Merge&) { v.help = std::string(kMergeHelp); },
          [&](const tk::Stinger& s) {
            for (const auto& e : inputs) {
              const auto id = e.shared->id();
              // The input in use is listed even when it is neither a file nor a stinger source, so
              // the selection stays visible.
              if (id != s.input && !is_file_input(e) && !e.shared->spec().starts_with("stinger:"))
                continue;
              // Read before the push, the size is the index of the entry about to be added.
              if (id == s.input) v.clip_selected = v.clips.size();
              // The cut is kept within the length: a cut at 30 with 20 frames is sent as 20.
              v.clips.push_back(
                  {e.shared->name(),
                   msg::SetTransition{
                       {tk::Stinger{id, std::min(s.cut, transition.frames)}, transition.frames}}});
            }
            if (!take.stinger) v.stinger_note = "Opening the clip…";
            v.help = std::string(kStingerHelp);
          },
      },
      transition.kind);
  return v;
}

}  // namespace qv::ui::take

namespace qv::ui {

// Buttons past the sixth move, in order, into empty slots among the first six. With eight buttons
// and only the third empty, the seventh takes its place and the eighth is dropped. Lists of six or
// fewer come back as they are, without padding.
std::vector<records::TakeButton> fit_to_six(std::vector<records::TakeButton> buttons) {
  if (buttons.size() <= 6) return buttons;
  std::vector<records::TakeButton> rest(std::make_move_iterator(buttons.begin() + 6),
                                        std::make_move_iterator(buttons.end()));
  // The extras were moved to rest above; resizing before that would destroy them.
  buttons.resize(6);
  auto empty = [](const records::TakeButton& b) {
    return std::holds_alternative<records::take_action::None>(b.action);
  };
  for (auto& extra : rest) {
    if (empty(extra)) continue;
    for (auto& slot : buttons) {
      // A filled slot no longer tests as empty, so the next extra goes on to a later one.
      if (empty(slot)) {
        slot = std::move(extra);
        break;
      }
    }
  }
  return buttons;
}

}  // namespace qv::ui

namespace qv::ui {

namespace take {

// The button's own label wins over the derived one. Commands and empty actions without a label
// give an empty string.
std::string transition_label(const records::TakeButton& button) {
  if (!button.label.empty()) return button.label;
  const auto* t = std::get_if<records::take_action::Transition>(&button.action);
  if (!t) return "";
  using namespace common::transition_kind;
  return std::visit(common::Overloaded{
                        [](const Mix&) -> std::string { return "MIX"; },
                        [](const Dip&) -> std::string { return "DIP"; },
                        [](const Wipe& w) -> std::string {
                          switch (w.pattern) {
                            case common::WipePattern::Horizontal:
                              return "WIPE ⇨";
                            case common::WipePattern::Vertical:
                              return "WIPE ⇩";
                            case common::WipePattern::Diagonal:
                              return "WIPE ◢";
                            case common::WipePattern::Circle:
                              return "IRIS";
                            case common::WipePattern::Box:
                              return "BOX";
                          }
                          // Reached only when the pattern holds a value outside the five cases
                          // above.
                          return "WIPE";
                        },
                        [](const Stinger&) -> std::string { return "STING"; },
                        [](const Merge&) -> std::string { return "MORPH"; },
                    },
                    t->transition.kind);
}

}  // namespace take

}  // namespace qv::ui
