#pragma once
// The add-source dialog as a display-free model: its title, and the chooser's tiles or the
// chosen page's items followed by the footer, each with its texts, selected and enabled flags
// and the Message it sends. The Qt widget draws it every frame. GUI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "qv/sources/devices.hpp"

namespace qv::ui {

struct InputEntry;
struct InputsState;

namespace add_source {

// A pressable row, tile or button.
struct Entry {
  std::string left;    // a tile's icon, a row's kind label
  std::string text;    // a button's label, a tile's or row's name
  std::string detail;  // a tile's or option row's description
  bool selected = false;
  bool enabled = true;
  Message message = msg::Nothing{};
};

enum class ItemKind : std::uint8_t {
  Header,   // "‹ Back" (entries[0]) and the page title (text)
  Heading,  // a section heading
  Text,     // a plain line
  Hint,     // a small explanation
  Notice,   // the NDI notice: its line (text) and the link button (entries[0])
  Warning,  // a line in the warning colour
  Error,    // the dialog's error line
  Field,    // a text field: label, text, placeholder, on_text
  Choice,   // a drop-down: label, options (the last may stand for none), chosen, on_choice
  Rows,     // a list of rows (entries), `empty` when there are none
  Options,  // option rows with descriptions (entries)
  Buttons,  // a row of buttons (entries), after a label when there is one
  Tiles,    // the kind chooser's tiles (entries), three to a row
  Footer,   // CANCEL, then ADD / REPLACE (entries) or the text "Choose a source"
};

struct Item {
  ItemKind kind = ItemKind::Text;
  std::string label;
  std::string text;
  std::string placeholder;
  std::vector<Entry> entries;
  std::vector<std::string> options;
  std::optional<std::size_t> chosen;
  std::function<Message(std::string)> on_text;
  std::function<Message(std::size_t)> on_choice;
};

struct View {
  std::string title;  // "Add source", or "Replace input {} · {}"
  std::vector<Item> items;
};

// Reads the INPUTS panel (the dialog's form, the devices found, the categories) and the inputs.
View view_model(const InputsState& panel, const std::vector<InputEntry>& inputs);

}  // namespace add_source
}  // namespace qv::ui

namespace qv::ui {

namespace add_source {

using Kind = AddSourceKind;

// Live Network (`network`): NDI and OMT sources; Live Capture: every other device.
std::vector<const sources::devices::CatalogueEntry*> collect_devices(
    std::span<const sources::devices::CatalogueEntry> devices, bool network);

}  // namespace add_source

}  // namespace qv::ui
