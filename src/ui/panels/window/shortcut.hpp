#pragma once
// Keyboard shortcuts of the main window over a plain key event, so they are tested without Qt.

#include <cstdint>
#include <optional>
#include <string>

#include "core/message.hpp"

namespace qv::ui {

struct App;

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
// At most one Message for an event no widget used. Reads the App only.
std::optional<Message> key_shortcut(const App& app, const KeyEvent& event);
}  // namespace shell

}  // namespace qv::ui
