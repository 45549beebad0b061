#pragma once
// Keyboard shortcuts of the main window over a plain key event, so they are tested without Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "core/window_kinds.hpp"

namespace qv::ui {

struct App;
struct InputEntry;

struct KeyEvent {
  enum class Kind : std::uint8_t { KeyPress, LeftRelease, Other };
  // The key's meaning when it is a named key; Character keys carry `text`.
  enum class Named : std::uint8_t { None, Enter, Space, Escape, F1 };
  Kind kind = Kind::KeyPress;
  Named named = Named::None;
  std::string text;  // what the key types (for Character keys)
  bool ctrl = false, shift = false, alt = false, logo = false;
  // The digit 1 to 9 of the main block's key at this position, whatever it types.
  std::optional<std::uint8_t> physical_digit;
};

namespace shell {
// What the shortcuts read: the inputs, the drags a release ends, what Escape closes first, and
// the tab shown.
struct KeyReads {
  const std::vector<InputEntry>& inputs;
  bool strip_drag = false;
  bool drag = false;
  bool menu_open = false;
  bool take_button_menu = false;
  bool tile_menu = false;
  bool modal = false;
  Tab tab = Tab::Inputs;
};
// The App's, as the shortcuts read them now.
KeyReads key_reads(const App& app);

// At most one Message for an event no widget used. Reads only.
std::optional<Message> key_shortcut(const KeyReads& r, const KeyEvent& event);
}  // namespace shell

}  // namespace qv::ui
