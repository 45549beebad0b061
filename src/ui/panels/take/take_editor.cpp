// The take-button editor dialog's model: the label, the action and either the command text with
// its presets or the transition section. GUI thread; reads only.
#include "panels/take/take_editor.hpp"

#include <fmt/format.h>

#include <array>

#include "core/message.hpp"
#include "panels/take/take_state.hpp"
#include "qv/api/text.hpp"
#include "qv/common/overloaded.hpp"
#include "qv/common/text.hpp"

namespace qv::ui::take {

// Cuts the text at each separator, trims the piece and parses it, stopping at the first failure,
// so a later error shows only once the earlier one is gone. In "super 1 toggle; auto" the first
// cut falls at 14 and the next piece starts at 15.
std::optional<std::string> check_commands(const std::function<api::ParseContext()>& context,
                                          std::string_view text) {
  std::size_t start = 0;
  std::optional<api::ParseContext> parse;
  // Equality is allowed so that a trailing separator just yields one last blank piece; after the
  // final piece start is size + 1, which ends the loop.
  while (start <= text.size()) {
    auto end = text.find_first_of(";\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(common::trim(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty()) continue;
    // Built at the first line that needs parsing and reused for the rest, so the callback runs at
    // most once a call.
    if (!parse) parse = context();
    if (auto parsed = api::text::parse_command(line, *parse); !parsed)
      return fmt::format("{}: {}", line, parsed.error());
  }
  return std::nullopt;
}

// Works from the panel's button_edit, the copy being edited, so the dialog shows changes that are
// not saved yet.
std::optional<ButtonEditor> button_editor_view(const EditorReads& r) {
  if (r.modal != Modal::TakeEditor || !r.panel.button_edit) return std::nullopt;
  const auto& b = *r.panel.button_edit;
  ButtonEditor v;
  v.index = r.modal_input;
  const bool tbar = v.index == kTBarButton;
  // Indices count from 0 and titles from 1: index 2 reads "Take button 3".
  v.title = tbar ? std::string("T-bar button") : fmt::format("Take button {}", v.index + 1);
  v.label = b.label;
  v.action =
      std::visit(common::Overloaded{
                     [](const records::take_action::None&) -> std::uint8_t { return 0; },
                     [](const records::take_action::Transition&) -> std::uint8_t { return 1; },
                     [](const records::take_action::Commands&) -> std::uint8_t { return 2; },
                 },
                 b.action);
  // The order must match the action numbers above, because k picks the name, decides the selection
  // and is the kind the chip sends.
  const char* names[] = {"NOTHING", "TRANSITION", "COMMANDS"};
  for (std::uint8_t k = 0; k < 3; ++k) {
    Chip c{names[k], v.action == k};
    c.message = msg::TakeAction{k};
    v.actions.push_back(std::move(c));
  }
  if (const auto* c = std::get_if<records::take_action::Commands>(&b.action)) {
    v.commands = c->text;
    for (const auto& p : command_presets()) {
      // Selected only when the whole text equals the preset's command; one extra space or a second
      // command deselects it.
      Chip chip{std::string(p.label), c->text == p.command, {0.15f, 0.45f, 0.85f, 1.0f}};
      chip.message = msg::TakePreset{std::string(p.label), std::string(p.command)};
      v.presets.push_back(std::move(chip));
    }
    v.command_error = check_commands(r.command_context, c->text);
  } else if (const auto* t = std::get_if<records::take_action::Transition>(&b.action)) {
    if (tbar) v.caption = std::string(kTBarCaption);
    v.transition = transition_editor_view(r.panel, r.rate, r.inputs, t->transition, tbar);
    v.edited = t->transition;
  } else {
    v.note = std::string(kNoActionNote);
  }
  v.save = msg::SaveTakeButton{v.index};
  return v;
}

}  // namespace qv::ui::take

namespace qv::ui {

namespace {

// Indexed by TransitionChoice's values, so the order must follow that enum.
constexpr std::array<std::string_view, 9> kTransitionTexts{
    "Mix", "Dip", "Wipe ⇨", "Wipe ⇩", "Wipe ◢", "Iris", "Box", "Morph", "Stinger"};

constexpr std::array<take::CommandPreset, 6> kPresets{{
    {"SUPER 1", "super 1 toggle"},
    {"SUPER 2", "super 2 toggle"},
    {"SUPER 3", "super 3 toggle"},
    {"SUPER 4", "super 4 toggle"},
    {"BARS", "preview bars"},
    {"REC", "output program ~/Videos/recording.mkv"},
}};

}  // namespace

std::string_view take::transition_text(TransitionChoice choice) {
  // The modulo keeps a value outside the enum within the table: 9 wraps to "Mix".
  return kTransitionTexts[static_cast<std::size_t>(choice) % kTransitionTexts.size()];
}

std::span<const take::CommandPreset> take::command_presets() { return kPresets; }

}  // namespace qv::ui
