/*
 * Maps one event to at most one Message and changes nothing itself. The stages run in a fixed
 * order and the first that applies decides: the release that ends a drag, Ctrl combinations,
 * whatever Escape has to close, Shift with a digit, named keys, then typed text. So Ctrl+S still
 * saves while a dialog is open, but Space does not cut behind it.
 */
#include "panels/window/shortcut.hpp"

#include <cctype>

#include "core/input_entry.hpp"
#include "core/message.hpp"

namespace qv::ui::shell {

namespace {

// Counts from 1: n = 1 reads inputs[0], while 0 or a number past the end gives nothing.
std::optional<std::uint64_t> nth_input(const std::vector<InputEntry>& inputs, std::uint64_t n) {
  if (n < 1 || n > inputs.size()) return std::nullopt;
  return inputs[n - 1].shared->id();
}

// A text that reads as a whole decimal number.
std::optional<std::uint64_t> as_number(const std::string& text) {
  // Eighteen digits stay below 10^18, which fits 64 bits, so the loop needs no overflow check.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

Message menu(MenuAction action) { return msg::Menu{action, 0, 0}; }

}  // namespace

std::optional<Message> key_shortcut(const KeyReads& r, const KeyEvent& e) {
  using Kind = KeyEvent::Kind;
  using Named = KeyEvent::Named;
  // With both drags set, the strip's ends and the other gets no message from this release.
  if (e.kind == Kind::LeftRelease && r.strip_drag) return msg::Strip{strip_msg::DragEnd{}};
  if (e.kind == Kind::LeftRelease && r.drag) return msg::EndDrag{};
  if (e.kind != Kind::KeyPress) return std::nullopt;

  if (e.ctrl && !e.alt && !e.logo) {
    if (e.named != Named::None || e.text.size() != 1) return std::nullopt;
    // tolower needs a non-negative value, hence the unsigned char. Lowering lets "S" typed with
    // Shift or Caps Lock match too.
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(e.text[0])));
    if (c == 's') return menu(e.shift ? MenuAction::SaveAs : MenuAction::Save);
    // Save is the one Ctrl key with a Shift form; Ctrl+Shift+Q, for one, must not quit.
    if (e.shift) return std::nullopt;
    if (c == 'o') return menu(MenuAction::Open);
    if (c == 'n') return menu(MenuAction::New);
    if (c == 'q') return menu(MenuAction::Quit);
    return std::nullopt;
  }
  if (e.ctrl || e.alt || e.logo) return std::nullopt;

  const bool escape = e.named == Named::Escape;
  // From here to the tile menu, an open menu or dialog swallows every key but Escape.
  if (r.menu_open) return escape ? std::optional<Message>(msg::OpenMenu{}) : std::nullopt;
  // A dialog over the take button's menu closes first, and the menu with it.
  if (r.modal) return escape ? std::optional<Message>(msg::CloseModal{}) : std::nullopt;
  if (r.take_button_menu)
    return escape ? std::optional<Message>(msg::ShowTakeButtonMenu{}) : std::nullopt;
  if (r.tile_menu) return escape ? std::optional<Message>(msg::ShowTileMenu{}) : std::nullopt;

  if (e.shift) {
    // Uses the key's position because Shift changes what it types: on a US layout Shift+2 types
    // "@", yet it still puts the second input on programme.
    if (!e.physical_digit) return std::nullopt;
    auto id = nth_input(r.inputs, *e.physical_digit);
    if (!id) return std::nullopt;
    return msg::Engine{common::command::Program{common::bus_source::Input{*id}}};
  }
  switch (e.named) {
    case Named::Enter:
      return msg::Engine{common::command::Auto{}};
    case Named::Space:
      return msg::Engine{common::command::Cut{}};
    case Named::F1:
      return menu(MenuAction::UserGuide);
    case Named::Escape:
      return std::nullopt;
    case Named::None:
      break;
  }
  // Pressing the key of the tab already shown goes back to Inputs.
  if (e.text == "a") return msg::SetTab{r.tab == Tab::Audio ? Tab::Inputs : Tab::Audio};
  if (e.text == "o") return msg::SetTab{r.tab == Tab::Outputs ? Tab::Inputs : Tab::Outputs};
  if (e.text == "f") return msg::Engine{common::command::FadeToBlack{}};
  if (e.text == "m") return msg::ToggleMvWindow{0};
  if (auto n = as_number(e.text)) {
    if (auto id = nth_input(r.inputs, *n))
      return msg::Engine{common::command::Preview{common::bus_source::Input{*id}}};
  }
  return std::nullopt;
}

}  // namespace qv::ui::shell
