#pragma once
// The fixed choice lists the views offer (settings tabs, main-window tab names, add-source and
// output kinds, transitions, take-button presets), the lists built from what the machine found
// (devices, output sources, virtual cameras, saved layouts, controllers, notices), the DUMP
// lengths' text and the logo's visible part. Pure functions; GUI thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message.hpp"
#include "panels/inputs/sources_ui.hpp"
#include "panels/outputs/output_form.hpp"
#include "qv/common/output_source.hpp"
#include "qv/records/config.hpp"
#include "qv/records/notices.hpp"
#include "qv/sources/devices.hpp"

namespace qv::ui {

struct App;

namespace settings_ui {

struct SettingsTab {
  std::string label;
  bool selected = false;
  msg::SetSwitcherSettingsPage message;
  bool operator==(const SettingsTab& o) const {
    return label == o.label && selected == o.selected && message.page == o.message.page;
  }
};

// The Switcher Settings tab bar over `pages` (the dialog passes 0 to 8); NMOS only while the
// workstation's ST 2110 labs switch is on.
std::vector<SettingsTab> switcher_tabs(std::span<const SwitcherPage> pages, const App& app);

// A DUMP length as its field shows it: whole numbers bare, others with one decimal.
std::vector<std::string> dump_texts(std::span<const double> lengths);

}  // namespace settings_ui

namespace delay_ui {
// The typed DUMP lengths: split at commas and blanks, numbers above 0, the first six. Empty when
// nothing reads, and the caller keeps the lengths it had.
std::vector<double> parse_dumps(std::string_view text);
}  // namespace delay_ui

namespace show {
std::vector<std::string> tab_names(std::span<const Tab> tabs);
// Byte for byte ("Replay" is not a tab).
std::optional<Tab> tab_from_name(std::string_view name);
// The saved hidden tabs on opening: unknown names and the tabs that cannot hide dropped.
std::vector<Tab> hidden_tabs(std::span<const std::string> names);
}  // namespace show

namespace add_source {

using Kind = AddSourceKind;

// Live Network (`network`): NDI and OMT sources; Live Capture: every other device.
std::vector<const sources::devices::CatalogueEntry*> collect_devices(
    std::span<const sources::devices::CatalogueEntry> devices, bool network);

}  // namespace add_source

namespace router {

using OutputKind = Destination;

// "Program", "Preview", the multiview's name (or "Multiview {n+1}" past `multiviews`), the
// input's name (or "#{id}" for an input that is gone).
std::string source_label(const common::OutputSource& source, const App& app,
                         std::span<const std::string> multiviews);

}  // namespace router

namespace take {

enum class TransitionChoice : std::uint8_t {
  Mix = 0,
  Dip = 1,
  WipeRight = 2,
  WipeDown = 3,
  WipeCorner = 4,
  Iris = 5,
  Box = 6,
  Morph = 7,
  Stinger = 8,
};

std::string_view transition_text(TransitionChoice choice);

struct CommandPreset {
  std::string_view label;
  std::string_view command;
  bool operator==(const CommandPreset&) const = default;
};
std::span<const CommandPreset> command_presets();

}  // namespace take

namespace control_ui {
struct ConnectedController {
  std::string name;
  std::string kind;
  bool leds = false;
};
// "Desk (MIDI)", "Desk (MIDI, LEDs)".
std::vector<std::string> device_label(std::span<const ConnectedController> controllers);
}  // namespace control_ui

namespace licenses {
// Lower-case text, as the caller lowers it (Unicode).
std::string lower(std::string_view text);
// The components whose lowered name or licence holds `lowered` (every one when empty), each with
// its position in the whole list.
std::vector<std::pair<std::size_t, const records::Component*>> search(
    std::span<const records::Component> components, std::string_view lowered);
}  // namespace licenses

namespace branding {
// An RGBA raster, rows top to bottom, 4 bytes a pixel.
struct Raster {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Rows (columns) in [first, last] with a pixel whose alpha is above 8, ascending.
std::vector<std::uint32_t> opaque_rows(const Raster& raster, std::uint32_t first,
                                       std::uint32_t last);
std::vector<std::uint32_t> opaque_columns(const Raster& raster, std::uint32_t first,
                                          std::uint32_t last);
}  // namespace branding

}  // namespace qv::ui
