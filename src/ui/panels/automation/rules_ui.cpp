/*
 * Applies the triggers editor's messages to the trigger definitions and builds the view that is
 * drawn from both. update() visits the message with an Update, whose edits change a copy of the
 * list from the rules service and put the whole list back. The panel holds the selection, the
 * texts as typed and the errors. A refused name or event stays in the panel with its error and
 * leaves the definition alone, while an action's command is stored as typed and only marked.
 * Without a rules service the list reads as empty and nothing is stored.
 */
#include "panels/automation/rules_ui.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "core/panel_context.hpp"
#include "core/services.hpp"
#include "panels/inputs/input_lists.hpp"
#include "qv/api/api.hpp"
#include "qv/api/text.hpp"
#include "qv/common/text.hpp"
#include "qv/script/rules.hpp"
#include "qv/script/runner.hpp"

namespace qv::ui::rules_ui {

namespace {

namespace t = records::trigger;
using records::RuleDef;

// Starting texts for a new action: AddAction copies the command, and parts such as "Camera 1" or
// name are there to be typed over. The last entry gives an empty command. Change the size with the
// list: too many entries won't compile, and too few leave blank ones at the end.
const std::array<QuickAction, 23> kQuick{{
    {"Cut", "CUT"},
    {"Auto (the transition)", "AUTO"},
    {"Fade", "FADE"},
    {"Fade to black", "FTB"},
    {"Input to preview", "PREVIEW \"Camera 1\""},
    {"Input to programme", "PROGRAM \"Camera 1\""},
    {"Super on", "SUPER 1 ON"},
    {"Super off", "SUPER 1 OFF"},
    {"All supers off", "SUPERS off"},
    {"REC ALL start", "RECORD start"},
    {"REC ALL stop", "RECORD stop"},
    {"ON AIR on", "ONAIR on"},
    {"ON AIR off", "ONAIR off"},
    {"Run a script", "SCRIPT RUN name"},
    {"Fire another trigger", "TRIGGER FIRE name"},
    {"PTZ preset", "PTZ \"Camera 1\" PRESET 1"},
    {"Mute an input", "MUTE \"Camera 1\" on"},
    {"Unmute an input", "MUTE \"Camera 1\" off"},
    {"Replay: play", "REPLAY PLAY"},
    {"Replay: back to live", "REPLAY LIVE"},
    {"Output start", "OUTPUT START 1"},
    {"Output stop", "OUTPUT STOP 1"},
    {"Any command", ""},
}};

// The digits of the text as milliseconds; 0 without digits or beyond 32 bits; an hour at most.
std::uint32_t delay_of(std::string_view text) {
  // Other characters are dropped wherever they stand: "1 500 ms" gives 1500 and "1.5" gives 15.
  // "5000000" is cut to 3600000, while "5000000000" doesn't fit 32 bits and gives 0.
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  std::uint32_t value = 0;
  if (digits.empty()) return 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  return std::min<std::uint32_t>(value, 3'600'000);
}

// The event a new trigger waits for: the first offered input to programme.
records::Trigger first_event(const std::vector<InputEntry>& inputs) {
  for (const auto& e : inputs) {
    if (is_delay_input(e.shared->spec())) continue;
    const auto uid = e.shared->uid();
    // The first input that isn't a delay decides. If it has no uid the result is Opened, and later
    // inputs aren't tried.
    if (!uid.empty()) return t::Program{uid};
    return t::Opened{};
  }
  return t::Opened{};
}

// except leaves out the trigger being renamed, so "Intro" may become "INTRO" without clashing with
// itself. An empty except equals no index, so every trigger is compared.
bool name_taken(const std::vector<RuleDef>& defs, std::string_view name,
                std::optional<std::size_t> except = std::nullopt) {
  for (std::size_t i = 0; i < defs.size(); ++i)
    if (i != except && common::ascii_iequal(defs[i].name, name)) return true;
  return false;
}

// Returns the error text, or nothing when the line is accepted. Without an api object the line is
// only parsed, against the context's own command context.
std::optional<std::string> check_line(const PanelContext& ctx, const std::string& line) {
  if (ctx.api) {
    if (auto r = ctx.api->check_line(line); !r) return r.error();
    return std::nullopt;
  }
  if (auto r = api::text::parse_command(line, ctx.command_context()); !r) return r.error();
  return std::nullopt;
}

// The visitor for one message. It holds references to the panel and the context, so it must not
// outlive the update() call that makes it.
struct Update {
  RulesPanel& panel;
  const PanelContext& ctx;
  // Read from ctx, which therefore has to be declared above it; null when there is no rules
  // service.
  const script::Rules* rules = rules_of(ctx.services);

  // Returns a copy, so changes to it have no effect until put() hands the list back.
  std::vector<RuleDef> defs() const { return rules ? rules->defs() : std::vector<RuleDef>{}; }
  void put(std::vector<RuleDef> list) const {
    if (rules) rules->put(std::move(list));
  }

  // The open trigger's edit: the change runs on a fresh copy, which is handed back; false when
  // no trigger is open.
  template <typename F>
  bool edit_open(F&& change) {
    // Also returns false when the change itself refuses, for example on an action index past the
    // end; the copy is then dropped and nothing is stored.
    auto list = defs();
    if (!panel.selected || *panel.selected >= list.size()) return false;
    if (!change(list[*panel.selected])) return false;
    put(std::move(list));
    return true;
  }

  // Starts from a blank panel, so texts and errors of the trigger open before don't carry over.
  // With open false or an index past the end nothing is selected. It reads the definitions again,
  // so call it after put().
  void open_editor(bool open, std::size_t index) {
    panel = RulesPanel{};
    const auto list = defs();
    if (open && index < list.size()) {
      panel.selected = index;
      panel.name_text = list[index].name;
      auto f = to_fields(list[index].when);
      panel.kind = f.kind;
      panel.when_text = f.text;
      if (f.input) {
        // The uid serves as the name until an input with that uid is found, and stays if there is
        // none.
        InputChoice c{*f.input, *f.input};
        for (const auto& e : ctx.inputs)
          if (e.shared->uid() == *f.input) {
            c.name = e.shared->name();
            break;
          }
        panel.picked_input = std::move(c);
      }
    }
    check_actions();
  }

  // Rebuilds the errors from the stored actions, with one entry for each action at the same
  // position. Call it after any edit that adds, removes, moves or rewrites actions, or an error
  // would show beside the wrong one; a new delay doesn't need it.
  void check_actions() {
    panel.action_errors.clear();
    const auto list = defs();
    if (!panel.selected || *panel.selected >= list.size()) return;
    for (const auto& a : list[*panel.selected].actions)
      panel.action_errors.push_back(check_line(ctx, a.command));
  }

  // Tries to build the event from the panel's kind, input and text. If that fails, the error is
  // kept and the stored trigger keeps its earlier event, so half-typed text never reaches the
  // definitions. SetKind, PickInput and SetWhenText all end here.
  void apply_when() {
    std::optional<std::string> uid;
    if (panel.picked_input) uid = panel.picked_input->uid;
    auto made = records::build_trigger(panel.kind, uid, panel.when_text);
    if (!made) {
      panel.when_error = made.error();
      return;
    }
    panel.when_error.reset();
    edit_open([&](RuleDef& d) {
      d.when = *made;
      return true;
    });
  }

  void operator()(rules_msg::New&) {
    auto list = defs();
    // Names are looked up ignoring ASCII case, so the number skips any spelling of a name in use.
    std::size_t n = list.size() + 1;
    while (name_taken(list, fmt::format("Trigger {}", n))) ++n;
    // With two triggers named "Trigger 1" and "Trigger 3", n starts at 3, finds it taken and
    // becomes 4. The new trigger is enabled and has one action without delay.
    list.push_back(
        RuleDef{fmt::format("Trigger {}", n), true, first_event(ctx.inputs), {{"SUPER 1 ON", 0}}});
    // Worked out before put() takes the list away by move.
    const std::size_t index = list.size() - 1;
    put(std::move(list));
    open_editor(true, index);
  }
  // Selecting the open trigger closes it. Opening one loads its texts from the definitions, so
  // refused text typed earlier is gone.
  void operator()(rules_msg::Select& m) {
    if (panel.selected == m.index)
      open_editor(false, 0);
    else
      open_editor(true, m.index);
  }
  void operator()(rules_msg::Delete& m) {
    // Only this trigger's actions stop; the others keep their counts, timers and running actions.
    if (rules) rules->remove(m.index);
    // Closes the editor whichever trigger went, because later positions move down by one: with
    // index 3 open and index 1 deleted, the open trigger would now be at 2 and edits would land on
    // its neighbour.
    open_editor(false, 0);
  }
  // The service fires by name, so the row's index is turned into a name first. The enabled flag
  // isn't looked at here, and a failure goes to the status text.
  void operator()(rules_msg::Fire& m) {
    const auto list = defs();
    if (m.index >= list.size() || !rules) return;
    if (auto r = rules->fire(list[m.index].name); !r) ctx.status = "Trigger: " + r.error();
  }
  // Works on the row's own index and not through edit_open, since a trigger can be switched
  // without being open.
  void operator()(rules_msg::SetEnabled& m) {
    auto list = defs();
    if (m.index >= list.size()) return;
    list[m.index].enabled = m.on;
    put(std::move(list));
  }
  void operator()(rules_msg::Rename& m) {
    // Kept exactly as typed, because the view shows this text; only the trimmed name is stored. "
    // Intro " stays in the field while the definition gets "Intro". After an empty or taken name
    // the definition keeps its old one.
    panel.name_text = m.text;
    const std::string name(common::trim(m.text));
    if (name.empty()) {
      panel.name_error = "needs a name";
      return;
    }
    const auto list = defs();
    if (panel.selected && *panel.selected < list.size() && name_taken(list, name, panel.selected)) {
      panel.name_error = "another trigger has that name";
      return;
    }
    panel.name_error.reset();
    edit_open([&](RuleDef& d) {
      d.name = name;
      return true;
    });
  }
  void operator()(rules_msg::SetKind& m) {
    // Only a real change of kind resets the text, so choosing the same kind again keeps what was
    // typed. Super number, interval and time get a starting value; other kinds get an empty text.
    // The picked input is left alone and is still there on return to a kind that uses one.
    if (m.kind != panel.kind) {
      panel.kind = m.kind;
      switch (m.kind) {
        case WhenKind::SuperOn:
        case WhenKind::SuperOff:
          panel.when_text = "1";
          break;
        case WhenKind::Every:
          panel.when_text = "30";
          break;
        case WhenKind::At:
          panel.when_text = local_hh_mm();
          break;
        default:
          panel.when_text.clear();
          break;
      }
    }
    apply_when();
  }
  void operator()(rules_msg::PickInput& m) {
    panel.picked_input = m.choice;
    apply_when();
  }
  void operator()(rules_msg::SetWhenText& m) {
    panel.when_text = m.text;
    apply_when();
  }
  // The command is stored even if it doesn't parse. check_actions then reads it back and puts the
  // error beside it, so a command can be typed through invalid stages.
  void operator()(rules_msg::SetCommand& m) {
    edit_open([&](RuleDef& d) {
      if (m.index >= d.actions.size()) return false;
      d.actions[m.index].command = m.text;
      return true;
    });
    check_actions();
  }
  // Text without digits stores 0, which the view shows as an empty field.
  void operator()(rules_msg::SetDelay& m) {
    edit_open([&](RuleDef& d) {
      if (m.index >= d.actions.size()) return false;
      d.actions[m.index].delay_ms = delay_of(m.text);
      return true;
    });
  }
  void operator()(rules_msg::RemoveAction& m) {
    edit_open([&](RuleDef& d) {
      if (m.index >= d.actions.size()) return false;
      d.actions.erase(d.actions.begin() + std::ptrdiff_t(m.index));
      return true;
    });
    check_actions();
  }
  // The first action has nothing above it, so index 0 is refused. The whole action moves, its
  // delay along with its command.
  void operator()(rules_msg::MoveActionUp& m) {
    edit_open([&](RuleDef& d) {
      if (m.index == 0 || m.index >= d.actions.size()) return false;
      std::swap(d.actions[m.index - 1], d.actions[m.index]);
      return true;
    });
    check_actions();
  }
  // Appended last and without delay. The command may be empty, as it is for the last quick action.
  void operator()(rules_msg::AddAction& m) {
    edit_open([&](RuleDef& d) {
      d.actions.push_back({m.action.command, 0});
      return true;
    });
    check_actions();
  }
};

// Gives "1 action", but "0 actions" and "2 actions".
std::string plural(std::uint64_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

}  // namespace

// Null without a scripts service, and also when that service returns no rule service, so callers
// have to test the result.
const script::Rules* rules_of(const Services& services) {
  return services.scripts ? services.scripts->rule_service() : nullptr;
}
const script::Scripts* scripts_of(const Services& services) {
  return services.scripts ? services.scripts->script_runner() : nullptr;
}

void update(RulesPanel& panel, const PanelContext& ctx, RulesMsg message) {
  // The message goes in as an lvalue because the handlers take non-const references. Update's
  // third member isn't given here and comes from its own initialiser.
  std::visit(Update{panel, ctx}, message);
}

std::span<const QuickAction> quick_actions() { return kQuick; }

std::span<const WhenKind> when_kinds() { return records::trigger_kinds(); }

// Position of the kind in the picker's list; a kind that isn't listed gives 0, the first entry.
std::size_t kind_index(WhenKind kind) {
  const auto kinds = when_kinds();
  const auto it = std::find(kinds.begin(), kinds.end(), kind);
  return it == kinds.end() ? 0 : std::size_t(it - kinds.begin());
}

// Splits a stored event into the kind, input and text that the editor shows. On air and recording
// are one type each with a flag, which becomes two kinds here. The last return serves Opened but
// would also take any new trigger type, so such a type needs its own branch above it.
WhenFields to_fields(const records::Trigger& trigger) {
  return std::visit(
      [](const auto& w) -> WhenFields {
        using T = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<T, t::Program>) return {WhenKind::Program, w.input, ""};
        if constexpr (std::is_same_v<T, t::ProgramOut>) return {WhenKind::ProgramOut, w.input, ""};
        if constexpr (std::is_same_v<T, t::Preview>) return {WhenKind::Preview, w.input, ""};
        if constexpr (std::is_same_v<T, t::ClipEnd>) return {WhenKind::ClipEnd, w.input, ""};
        if constexpr (std::is_same_v<T, t::OnAir>)
          return {w.on ? WhenKind::OnAirOn : WhenKind::OnAirOff, std::nullopt, ""};
        if constexpr (std::is_same_v<T, t::Recording>)
          return {w.on ? WhenKind::RecordingStarts : WhenKind::RecordingStops, std::nullopt, ""};
        if constexpr (std::is_same_v<T, t::SuperOn>)
          return {WhenKind::SuperOn, std::nullopt, std::to_string(w.number)};
        if constexpr (std::is_same_v<T, t::SuperOff>)
          return {WhenKind::SuperOff, std::nullopt, std::to_string(w.number)};
        if constexpr (std::is_same_v<T, t::Every>)
          return {WhenKind::Every, std::nullopt, fmt::format("{}", w.seconds)};
        if constexpr (std::is_same_v<T, t::At>) return {WhenKind::At, std::nullopt, w.time};
        return {WhenKind::Opened, std::nullopt, ""};
      },
      trigger);
}

std::vector<InputChoice> input_choices(const std::vector<InputEntry>& inputs) {
  std::vector<InputChoice> out;
  for (auto& n : rules_ui::collect_inputs(inputs)) out.push_back({n.uid, n.name});
  return out;
}

// Passes on the names the inputs have now, so the description can show a name where the trigger
// holds only a uid.
std::string describe(const std::vector<InputEntry>& inputs, const records::Trigger& trigger) {
  const auto choices = rules_ui::collect_inputs(inputs);
  std::vector<records::InputName> names;
  for (const auto& c : choices) names.push_back({c.uid, c.name});
  return records::describe(trigger, names);
}

// Local time on the 24-hour clock with leading zeros, such as "09:05": five characters and the
// terminator, which fit the buffer. localtime_r fills the caller's struct, not a shared one.
std::string local_hh_mm() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[8] = {};
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}

// Tells which one control the editor shows beside the kind. It has to agree with to_fields: the
// kinds that carry an input there are Input here, and those that carry a text are Text.
WhenField when_field(WhenKind kind) {
  switch (kind) {
    case WhenKind::Program:
    case WhenKind::ProgramOut:
    case WhenKind::Preview:
    case WhenKind::ClipEnd:
      return WhenField::Input;
    case WhenKind::SuperOn:
    case WhenKind::SuperOff:
    case WhenKind::Every:
    case WhenKind::At:
      return WhenField::Text;
    default:
      return WhenField::None;
  }
}

std::string_view when_placeholder(WhenKind kind) {
  switch (kind) {
    case WhenKind::SuperOn:
    case WhenKind::SuperOff:
      return "super number";
    case WhenKind::Every:
      return "seconds";
    case WhenKind::At:
      return "HH:MM";
    default:
      return "";
  }
}

// Matches by uid, so a renamed input is still found. With nothing picked, both shown and missing
// stay empty; with a picked input that isn't in the list, missing holds its name, or its uid if
// the name is empty.
InputPicker input_picker(const std::vector<InputEntry>& inputs,
                         const std::optional<InputChoice>& picked) {
  InputPicker p;
  p.entries = input_choices(inputs);
  if (!picked) return p;
  for (std::size_t i = 0; i < p.entries.size(); ++i)
    if (p.entries[i].uid == picked->uid) p.shown = i;
  if (!p.shown) p.missing = picked->name.empty() ? picked->uid : picked->name;
  return p;
}

// Builds everything anew on each call. Rows come from the definitions and their status. The open
// editor mixes two sources: name and event texts come from the panel as typed, commands and delays
// from the definitions.
TriggersView view(const RulesPanel& panel, const script::Rules* rules,
                  const std::vector<InputEntry>& inputs) {
  TriggersView v;
  if (!rules) return v;
  const auto list = rules->defs();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& d = list[i];
    // Status is looked up by name and not by position, so two triggers with the same name would
    // show the same status.
    const auto status = rules->status(d.name);
    TriggerRow r;
    r.index = i;
    r.enabled = d.enabled;
    r.toggle = d.enabled ? "ON" : "OFF";
    r.running = status.running;
    // Running goes before an error: a trigger that failed last time shows "▶ " while it runs, and
    // its last error is still given below.
    const char* mark = status.running ? "▶ " : status.error ? "⚠ " : "";
    r.name = mark + d.name;
    r.open = panel.selected == i;
    r.summary =
        fmt::format("When {} → {}", describe(inputs, d.when), plural(d.actions.size(), "action"));
    // A trigger that has fired three times ends in " · fired 3×"; one that hasn't fired yet shows
    // no count.
    if (status.fired > 0) r.summary += fmt::format(" · fired {}×", status.fired);
    r.dim = !d.enabled;
    if (status.error) r.last_error = "Last time: " + *status.error;
    v.rows.push_back(std::move(r));
  }
  // The selection is only a position, so it is checked against the list as it is now; past the
  // end, the view has no editor.
  if (panel.selected && *panel.selected < list.size()) {
    const auto& d = list[*panel.selected];
    EditorView e;
    e.index = *panel.selected;
    e.name_text = panel.name_text;
    e.name_error = panel.name_error;
    e.kind = panel.kind;
    e.field = when_field(panel.kind);
    e.placeholder = std::string(when_placeholder(panel.kind));
    e.when_text = panel.when_text;
    e.inputs = input_picker(inputs, panel.picked_input);
    if (panel.when_error) e.when_error = "Not changed yet: " + *panel.when_error;
    for (std::size_t k = 0; k < d.actions.size(); ++k) {
      ActionRow a;
      a.index = k;
      a.number = fmt::format("{}.", k + 1);
      // No delay is shown as an empty field, and delay_of reads an empty text back as 0.
      a.delay = d.actions[k].delay_ms ? std::to_string(d.actions[k].delay_ms) : "";
      a.command = d.actions[k].command;
      // The errors date from the last check and may be fewer than the actions now listed; an
      // action without an entry shows none.
      if (k < panel.action_errors.size()) a.error = panel.action_errors[k];
      e.actions.push_back(std::move(a));
    }
    v.editor = std::move(e);
  }
  return v;
}

std::string help_text() {
  return "When this happens, do that: each trigger waits for one event and then runs its "
         "actions — control commands, each after an optional delay, in order. FIRE runs them "
         "now. They're saved with the production; what they do shows in the log in Production "
         "→ Scripts….";
}

std::string reference_line() {
  return fmt::format("Any control command works ({}); delays count from the action before.",
                     kApiReference);
}

}  // namespace qv::ui::rules_ui
