#pragma once
// Control surfaces on the GUI thread: control movements run the bindings of the map in force or
// teach a waiting binding its control, the binding cards and the Control surfaces page edit a
// map, and profiles travel in and out. The page and its cards are display-free views the shell
// draws; they change nothing themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panels/automation/control_ui_msg.hpp"
#include "panels/kit/button_looks.hpp"
#include "qv/control/hub.hpp"
#include "qv/records/control.hpp"

namespace qv::ui {
struct AutomationState;
class ControlHub;
struct InputEntry;
struct OutputEntry;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::control_ui {

void update(AutomationState& state, const PanelContext& ctx, ControlUiMsg message);

// The map a scope names; the production's is none while it uses the workstation's.
const std::vector<records::Binding>* map_of(const AutomationState& state,
                                            const std::vector<records::Binding>& workstation,
                                            MapScope scope);

// The 20 bindings the switcher layout learns, in order.
std::vector<records::Binding> layout_steps();

// Whether a learning target takes this movement. Learning one press binding also takes a stick
// pushed well off centre (and turns the binding into a value binding); the layout never does.
bool accepts(const records::Action& target, const records::Control& control, float value);

// The binding's kept pick, else the one its command stands for; none for the T-bar.
std::optional<records::Pick> current_pick(const records::Binding& binding);
// The catalogue group shown for the binding, "Custom command", or none.
std::optional<std::string> current_group(const records::Binding& binding);

// A MIDI control, or a gamepad control with a device.
bool is_set(const records::Control& control);
bool can_light(const records::Control& control);

// "Pad One (MIDI, LEDs)", "Gamepad Two (Gamepad)".
std::string device_label(const control::SurfaceDevice& device);

// One control of a catalogue option: a list, or a field when `choices` is none.
struct OptionView {
  std::string id;
  std::string label;  // the list's or the field's placeholder
  std::optional<std::vector<std::pair<std::string, std::string>>> choices;  // (text, value)
  std::optional<std::size_t> selected;
  std::string text;  // a field's text
};

struct CardView {
  std::size_t index = 0;
  std::string label;
  std::string control;  // its description, or "— not set —"
  bool control_set = false;
  bool learning = false;
  std::uint8_t kind = 0;  // 0 press, 1 value, 2 T-bar
  bool invert = false;
  // Row 2. The T-bar shows only its note.
  std::optional<std::string> tbar_note;
  std::vector<std::string> groups;  // the catalogue's, then "Custom command"
  std::optional<std::size_t> group;
  std::optional<std::string> command;  // the command field while the group is custom
  std::string command_placeholder;
  std::vector<std::pair<std::string, std::string>> actions;  // (label, id)
  bool action_list = false;
  std::optional<std::size_t> action;
  std::vector<OptionView> options;
  std::optional<std::pair<std::string, std::string>> range;  // "from", "to" of a value binding
  // Row 3.
  bool led_row = false;
  std::uint8_t light = 0;                                     // the LED list's choice
  std::optional<std::pair<std::string, std::string>> target;  // (placeholder, text)
  std::string on, off;
  std::optional<std::string> pvw;
  bool cant_light = false;
};

struct PageView {
  std::string controllers;
  std::string last_moved;
  // The production page's map choice.
  bool map_choice = false;
  bool own_map = false;
  std::string map_note;
  bool header_only = false;  // the production uses the workstation's map
  bool layout_lit = false;
  std::string clear_label;
  bool clear_lit = false;
  std::optional<std::string> prompt;
  bool skip = false;
  bool stop = false;
  std::optional<std::string> status;
  std::vector<CardView> cards;
  std::optional<std::string> empty;
};

// The texts of the LED list, choice 0 first.
const std::vector<std::string>& light_choices();

// What the page and its cards read: the panel's state, the workstation's map, the surfaces
// connected (none: the hub does not run), and the inputs and outputs the options name.
struct PageReads {
  const AutomationState& state;
  const std::vector<records::Binding>& workstation;
  const ControlHub* hub = nullptr;
  const std::vector<InputEntry>& inputs;
  const std::vector<OutputEntry>& outputs;
};
CardView binding_card(const PageReads& reads, MapScope scope, std::size_t index,
                      const records::Binding& binding);
PageView settings_view(const PageReads& reads, MapScope scope);

// The bindings of `control`, in order.
std::vector<records::Binding> bindings_of_control(const std::vector<records::Binding>& bindings,
                                                  const records::Control& control);

}  // namespace qv::ui::control_ui

namespace qv::ui {

namespace control_ui {
struct ConnectedController {
  std::string name;
  std::string kind;
  bool leds = false;
};
// "Desk (MIDI)", "Desk (MIDI, LEDs)".
std::vector<std::string> device_label(std::span<const ConnectedController> controllers);
}  // namespace control_ui

}  // namespace qv::ui
