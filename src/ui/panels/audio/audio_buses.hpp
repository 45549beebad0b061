#pragma once
// The sound routing: the routing matrix's and the input dialog's bus messages carried out on the
// mixer, the bus list's edits (each a read-change-write of the whole list), and the bus setup
// and bus settings dialogs as plain values built from the App each frame. GUI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "panels/audio/buses_msg.hpp"
#include "panels/kit/button_looks.hpp"
#include "qv/audio/engine.hpp"

namespace qv::ui {
struct AudioState;
class EnginePort;
struct InputEntry;
struct PanelContext;
}  // namespace qv::ui

namespace qv::ui::audio_buses {

// One engine command per message; a mix-minus change sends the whole bus list.
void update(const PanelContext& ctx, const BusesMsg& msg);
// The bus list's edits and the production's two audio switches.
void aux_update(const PanelContext& ctx, const AuxMsg& msg);
// The mixer's current bus list.
std::vector<common::BusDef> bus_list(const audio::AudioEngine& mixer);
// The running mixer's list, or the GUI's copy `mixer` where no mixer runs.
std::vector<common::BusDef> current_buses(const EnginePort* engine,
                                          const std::optional<audio::AudioView>& mixer);

inline constexpr std::size_t kMaxBuses = common::max_buses;

// Whether an input is on a bus: a send level above 0 (index below 20), or for a mix-minus on
// master and not left out, or added.
bool on_bus(const common::StripSettings& strip, std::uint64_t input, const common::BusDef& bus,
            std::size_t index);

// ---- the bus setup dialog ----

inline constexpr Rgba kGreen{0.20f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba kAmber{0.95f, 0.65f, 0.15f, 1.0f};
inline constexpr Rgba kRed{0.88f, 0.14f, 0.14f, 1.0f};
inline constexpr Rgba kBlue{0.15f, 0.45f, 0.85f, 1.0f};
inline constexpr Rgba kGrey{0.56f, 0.56f, 0.60f, 1.0f};
inline constexpr Rgba kButtonGrey{0.20f, 0.20f, 0.24f, 1.0f};

inline constexpr int kLabelWidth = 190;
inline constexpr int kCellWidth = 92;
inline constexpr int kCellHeight = 30;

inline constexpr std::string_view kTitle = "Bus setup";
inline constexpr std::string_view kCorner = "INPUT  ↓   ·   BUS  →";
inline constexpr std::string_view kNoStrips = "No inputs with audio yet.";
inline constexpr std::string_view kRoutingHelp =
    "MASTER: feeds the programme. Buses carry each input at its fader level, as master hears it. "
    "Selected: ON = on that bus. Mix-minus: IN / OUT of that return — inputs on master are IN "
    "unless left out; IN (+) adds one that isn't on master, e.g. talkback. Buses are added, named "
    "and removed on the Buses tab.";
inline constexpr std::string_view kBusesHelp =
    "Mixes besides master, for outputs, the monitor and returns. Every input is carried at its "
    "fader level, as master hears it. SELECTED INPUTS: just the ones you choose. MIX-MINUS: the "
    "programme without chosen inputs (a remote guest's return). Which inputs go where: the "
    "Routing tab.";

// A matrix cell: a button 92 x 30, drawn in `colour` while on.
struct Cell {
  std::string label;
  bool on = false;
  Rgba colour = kGreen;
  Message message = msg::Nothing{};
};

// A column head: the name over the kind line.
struct Column {
  std::string name;
  std::string kind;
  Rgba colour = kAmber;
};

struct MatrixRow {
  std::uint64_t input = 0;
  std::string label;  // "{position}  {name}", or the strip's name alone
  Cell master;
  std::vector<Cell> buses;
};

// The cell of strip `s` for bus `index`.
Cell master_cell(const audio::StripView& s);
Cell bus_cell(const audio::StripView& s, const common::BusDef& bus, std::size_t index);

// A row of the Buses page.
struct BusRow {
  std::size_t index = 0;
  std::string number;  // index + 1
  std::string name;
  bool sends = true;  // SELECTED INPUTS on, MIX-MINUS off
  Message rename(std::string text) const;
  Message selected_inputs, mix_minus, settings, remove;
};

struct Tab {
  std::string label;
  bool selected = false;
  Message message = msg::Nothing{};
};

struct View {
  std::string title{kTitle};
  std::vector<Tab> tabs;
  bool buses_page = false;
  float preferred_width = 960;
  // Routing.
  std::vector<Column> columns;  // MASTER, then one per bus
  std::vector<MatrixRow> rows;
  std::optional<std::string> empty;  // instead of the rows
  // Buses.
  std::vector<BusRow> bus_rows;
  Message add_bus = msg::Aux{aux_msg::AddAux{}};
  Message add_mix_minus = msg::Aux{aux_msg::AddMixMinus{}};
  std::string note;
};

// clamp(96 × (buses + 1) + 250, 560, 1600) + 220.
float preferred_width(std::size_t buses);
// What the dialogs read: the audio panel's state, the GUI's copy of the mixer, the inputs for
// the strips' positions, and the engine (none: the mixer's copy alone).
struct Reads {
  const AudioState& panel;
  const std::optional<audio::AudioView>& mixer;
  const std::vector<InputEntry>& inputs;
  const EnginePort* engine = nullptr;
};

View view(const Reads& reads);

// ---- the bus settings dialog of one bus ----

struct LeftOutRow {
  std::uint64_t input = 0;
  std::string label;
  bool left_out = false;
  Message toggle = msg::Nothing{};
};

struct BusSettingsView {
  bool removed = false;  // "This bus has been removed."
  std::string title;
  std::size_t index = 0;
  std::string name;
  bool sends = true;
  Message selected_inputs = msg::Nothing{}, mix_minus = msg::Nothing{}, remove = msg::Nothing{};
  std::vector<LeftOutRow> inputs;  // a mix-minus's strips
};
inline constexpr std::string_view kBusRemoved = "This bus has been removed.";

BusSettingsView bus_settings(const Reads& reads, std::size_t index);

}  // namespace qv::ui::audio_buses
