#pragma once
// The main window's view models: for each area a pure function from what the area reads to a
// plain record of rectangles, texts, colours, lit flags and menu rows. No Qt here, so sizes and
// states are checked as tables; the Qt widgets only draw these records and turn presses into
// messages. GUI thread (the functions themselves are pure and may run anywhere).

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "panels/clocks/clock_ref.hpp"
#include "panels/inputs/strip_tabs.hpp"
#include "panels/kit/button_looks.hpp"
#include "panels/outputs/disk_watch.hpp"
#include "panels/window/menu_msg.hpp"
#include "qv/api/text.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/time.hpp"
#include "qv/engine/engine.hpp"
#include "qv/engine/input.hpp"
#include "qv/records/output.hpp"
#include "qv/records/production.hpp"
#include "qv/records/release.hpp"
#include "qv/records/take.hpp"

namespace qv::ui {
struct App;
}  // namespace qv::ui

namespace qv::ui::main_view {

// The window's palette.
namespace colour {
inline constexpr Rgba programme{0.88f, 0.14f, 0.14f, 1};
inline constexpr Rgba preview{0.2f, 0.75f, 0.32f, 1};
inline constexpr Rgba warning{0.95f, 0.65f, 0.15f, 1};
inline constexpr Rgba super{0.15f, 0.45f, 0.85f, 1};
inline constexpr Rgba resting{0.2f, 0.2f, 0.24f, 1};
inline constexpr Rgba hover{0.28f, 0.28f, 0.33f, 1};
inline constexpr Rgba secondary{0.56f, 0.56f, 0.6f, 1};
inline constexpr Rgba panel{0.1f, 0.1f, 0.12f, 1};
inline constexpr Rgba bar{0.043f, 0.043f, 0.055f, 1};
inline constexpr Rgba white{1, 1, 1, 1};
inline constexpr Rgba healthy{0.12f, 0.45f, 0.22f, 1};  // the green of button badges
inline constexpr Rgba morph_purple{0.5f, 0.24f, 0.78f, 1};
inline constexpr Rgba take_blue{0.22f, 0.48f, 0.95f, 1};
}  // namespace colour

inline constexpr std::string_view kVersion = "1.1.39";
inline constexpr std::string_view kReleaseKind = "linux";
inline constexpr float kTitleBarHeight = 34;
inline constexpr float kStatusBarHeight = 30;
// The least height of the panel below the tab row (the input strip or a tool tab).
inline constexpr float kLowerPanel = 250;

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// ---- Frame -------------------------------------------------------------------------------

// The sizes every area shares, from the window's size.
struct Sizes {
  float width = 0, height = 0;
  float left = 0;         // the upper area's left column, L
  float monitor = 0;      // the monitors' picture height, H
  float upper = 0;        // the upper area's height
  float stats_inset = 0;  // the statistics panel's left edge inside the body
  Rect title_bar, body, status_bar;
  Rect preview_picture, programme_picture;  // in window coordinates
  bool operator==(const Sizes&) const = default;
};
Sizes sizes(float width, float height);

// The floating layers, lowest first.
enum class Layer { TakeMenu, InputMenu, Modal, MenuDropDown };
std::vector<Layer> layers(bool take_menu, bool input_menu, bool modal, bool menu);

// ---- Title bar -----------------------------------------------------------------------------

// "Untitled production", or the file's stem; " *" while unsaved.
std::string production_caption(const std::optional<std::filesystem::path>& path, bool unsaved);
inline constexpr std::array<std::string_view, 3> kMenuHeads{"Production", "View", "Help"};
inline constexpr std::array<float, 3> kMenuHeadWidths{92, 56, 54};

// A row of a menu head's drop-down: an entry posts the menu action (action, arg_byte).
struct MenuEntry {
  bool separator = false;
  bool checked = false;
  std::string label;
  std::string shortcut;
  MenuAction action = MenuAction::New;
  std::uint8_t arg_byte = 0;
  std::uint64_t arg = 0;  // the recent production's index, the multiview's number
  // "Open recent": opens or closes its sub-menu of recent productions instead of an action.
  bool submenu = false;
  bool operator==(const MenuEntry&) const = default;
};
struct MenuFacts {
  bool safe_areas = false;
  bool vertical_safe = false;
  bool engine_stats = false;
  std::vector<std::size_t> hidden_tabs;     // tab numbers
  std::vector<std::string> recent;          // the recent productions' paths, newest first
  bool recent_open = false;                 // the Open recent sub-menu is open
  std::vector<std::string> multiviews;      // the multiviews' names, in order
  std::vector<std::uint64_t> open_windows;  // the multiviews (from 1) whose window is open
};
// The drop-down of menu head 0 (Production), 1 (View) or 2 (Help).
std::vector<MenuEntry> menu_entries(std::uint8_t menu, const MenuFacts& facts);

// ---- Take button menu ----------------------------------------------------------------------

enum class TakeMenuEntry { Customise, Clear, ResetToFade, SetDuration };
struct TakeMenu {
  float left = 0, top = 0;
  std::vector<std::pair<TakeMenuEntry, std::string>> entries;
  bool operator==(const TakeMenu&) const = default;
};
// None for an index without a menu (6, 7, beyond 11).
std::optional<TakeMenu> take_menu(const Sizes& sizes, std::size_t k);

// ---- Input menu ----------------------------------------------------------------------------

struct InputMenuFacts {
  std::size_t number = 0;  // 1-based in the App's list
  std::string name;
  std::string spec;
  bool has_control = false;
  bool looping = false;
  bool play_on_take = false;
  std::optional<std::vector<std::string>> shots;  // the virtual set's shot names
  std::optional<std::size_t> current_shot;
  bool composite = false;
};
struct MenuRow {
  enum class Kind { Header, Separator, Action } kind = Kind::Action;
  std::string label;
  std::string hint;
  int action = -1;       // 0 to 14
  bool value = false;    // what actions 7 and 8 set
  std::size_t shot = 0;  // action 10
  bool operator==(const MenuRow&) const = default;
};
struct InputMenu {
  float left = 0, top = 0;
  std::vector<MenuRow> rows;
  bool operator==(const InputMenu&) const = default;
};
// Whether "Replace with…" may replace the source.
bool is_ordinary_source(std::string_view spec);
InputMenu input_menu(const InputMenuFacts& facts, float x, float y, float width, float height);

// ---- Status bar ----------------------------------------------------------------------------

enum class BadgeAction { None, ToggleStats, Restart, OpenLink, SystemCheck, TimingSettings };
struct Badge {
  std::string text;
  Rgba background{0.14f, 0.14f, 0.17f, 1};
  Rgba text_colour = colour::secondary;
  bool lit = false;
  BadgeAction action = BadgeAction::None;
  std::string link;     // OpenLink
  std::string tooltip;  // the disk badge's folder
  bool operator==(const Badge&) const = default;
};
struct OutputFacts {
  records::OutputKind kind;
  bool started = false;
  bool on_air = false;
  bool window = false;
};
struct StatusFacts {
  std::vector<OutputFacts> outputs;
  std::size_t recorder_files = 0;  // the programme recorder's files, 0 when it is idle
  float ftb = 0;
  std::pair<std::uint32_t, std::uint32_t> rate{50, 1};
  bool render_alive = true;
  bool mixer_alive = true;
  double fps = 0;
  std::uint64_t dropped = 0;
  std::optional<disk_watch::Estimate> disk;
  std::vector<records::Release> releases;
  bool no_update_check = false;
  std::size_t missing = 0;  // system-check items needed and not found
  common::TimingMode timing = common::TimingMode::FreeRun;
  std::optional<ClockStatus> clock;
  bool slewing = false;
};
struct StatusBar {
  std::vector<Badge> left;  // REC, STREAM, NDI·OMT, SDI, SCREEN, FTB, then the disk badge
  std::optional<Badge> update;
  std::vector<Badge> right;  // SETUP, time base, ENGINE
  bool operator==(const StatusBar&) const = default;
};
StatusBar status_bar(const StatusFacts& facts);

// ---- Monitors ------------------------------------------------------------------------------

// "BLACK", "BARS", the input's name, or "#{id}" for an input not in the list.
std::string source_name(const common::BusSource& source,
                        const std::vector<std::pair<std::uint64_t, std::string>>& names);
std::string loudness_text(float lufs);
struct Monitors {
  std::string preview_name, programme_name;
  std::string loudness;
  bool preview_safe = false, preview_vertical = false, programme_vertical = false;
  float aspect = 16.0f / 9.0f;
  bool operator==(const Monitors&) const = default;
};
Monitors monitors(const common::SwitcherState& state,
                  const std::vector<std::pair<std::uint64_t, std::string>>& names, float lufs,
                  bool safe_areas, bool vertical_safe, std::uint32_t house_w,
                  std::uint32_t house_h);

// ---- Take panel ----------------------------------------------------------------------------

struct TakeCell {
  std::string label;
  Rgba colour{};
  std::uint8_t kind = 0;  // the button style kind
  bool lit = false;
  std::optional<std::size_t> menu;  // the context menu index a right press opens
  bool operator==(const TakeCell&) const = default;
};
struct TakeFacts {
  common::SwitcherState state;
  std::vector<records::TakeButton> buttons;  // six
  records::TakeButton main;
  std::uint32_t fade_frames = 25, morph_frames = 25;
  bool inverted = false, active = false;
  api::ParseContext context;  // for Commands buttons: the names the control language knows
};
struct TakePanel {
  std::array<TakeCell, 12> cells;  // four rows of three, row by row
  float tbar = 0;
  bool operator==(const TakePanel&) const = default;
};
bool transition_runs(const common::SwitcherState& state);
// A Commands text lit by its first piece.
bool commands_lit(std::string_view text, const common::SwitcherState& state,
                  const api::ParseContext& context);
TakePanel take_panel(const TakeFacts& facts);

// ---- Bus rows ------------------------------------------------------------------------------

struct BusInput {
  std::uint64_t id = 0;
  std::string spec;
};
struct BusButton {
  common::BusSource source;
  std::string label;
  bool rule_before = false;
  bool lit = false;
  bool operator==(const BusButton&) const = default;
};
struct SuperRow {
  std::size_t slot = 0;
  std::string label;
  bool on_air = false;  // what the SUPER button turns the other way
  Rgba background{}, border{};
  bool hover_changes = true;  // at rest the button shows the hover grey under the pointer
  std::vector<BusButton> buttons;
  bool operator==(const SuperRow&) const = default;
};
struct BusRows {
  std::vector<BusButton> programme, preview;
  std::vector<SuperRow> supers;
  bool operator==(const BusRows&) const = default;
};
// Whether a category break comes before entry `index` of a bus row.
bool group_breaks(std::span<const common::BusSource> row, std::size_t index,
                  const std::map<std::uint64_t, std::string>& input_categories);
// The bus list with its group breaks (delay inputs left out).
std::vector<BusButton> bus_list(const std::vector<BusInput>& inputs,
                                const std::map<std::uint64_t, std::string>& categories);
BusRows bus_rows(const common::SwitcherState& state, const std::vector<BusInput>& inputs,
                 const std::map<std::uint64_t, std::string>& categories);

// ---- Categories and dragging -----------------------------------------------------------------

struct CategoryInput {
  std::uint64_t id = 0;
  std::string spec;
};
bool in_tab(const std::map<std::uint64_t, std::string>& categories,
            const std::vector<std::string>& names, std::uint64_t id, SettledTab tab);
SettledTab settle(ChosenTab chosen, const std::vector<std::string>& names,
                  const std::vector<CategoryInput>& inputs,
                  const std::map<std::uint64_t, std::string>& categories);
// Positions in `inputs` of the tab's inputs as the strip shows them (delay inputs left out).
std::vector<std::size_t> tab_inputs(const std::vector<CategoryInput>& inputs,
                                    const std::vector<std::string>& names,
                                    const std::map<std::uint64_t, std::string>& categories,
                                    SettledTab tab);
struct CategoryTab {
  std::string label;
  TabKind kind = TabKind::Uncategorised;
  std::size_t index = 0;
  bool selected = false;
  bool drop_target = false;
  bool operator==(const CategoryTab&) const = default;
};
std::vector<CategoryTab> category_tabs(const std::vector<CategoryInput>& inputs,
                                       const std::vector<std::string>& names,
                                       const std::map<std::uint64_t, std::string>& categories,
                                       SettledTab settled, const std::optional<DragState>& drag);
// The target position for a pointer at x along a strip of n tiles (pitch 228).
std::size_t drag_target(float x, std::size_t n);
namespace drop {
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct Preview {
  std::uint64_t id = 0;
  bool operator==(const Preview&) const = default;
};
struct Move {
  std::uint64_t id = 0;
  std::size_t index = 0;  // in the App's input list
  bool operator==(const Move&) const = default;
};
struct File {
  std::uint64_t id = 0;
  std::optional<std::string> category;  // none: uncategorised
  bool operator==(const File&) const = default;
};
}  // namespace drop
using DropResult = std::variant<drop::Nothing, drop::Preview, drop::Move, drop::File>;
DropResult drop_result(const DragState& drag, const std::vector<CategoryInput>& inputs,
                       const std::vector<std::string>& names,
                       const std::map<std::uint64_t, std::string>& categories, SettledTab tab);

// ---- Input strip ---------------------------------------------------------------------------

struct StripInput {
  std::uint64_t id = 0;
  std::string name;
  std::string spec;
  std::optional<std::string> detail;
  engine::InputStatus::Kind status = engine::InputStatus::Kind::Live;
  bool has_control = false;
  std::optional<double> position_s;                // the clip's play position
  std::optional<std::pair<double, double>> range;  // the current item's in and out, seconds
  bool looping = false;
  bool has_sound = false;
  std::pair<float, float> levels{-INFINITY, -INFINITY};
};
struct Transport {
  std::string label;
  Rgba colour{};
  std::string text;   // the control text; empty for LOOP
  bool loop = false;  // the LOOP button
  bool lit = false;
  bool operator==(const Transport&) const = default;
};
struct Tile {
  std::uint64_t id = 0;
  std::size_t number = 0;
  std::string title;
  Rgba frame{};
  float frame_width = 1;
  Rgba title_colour{};
  std::optional<std::pair<std::string, Rgba>> badge;
  std::optional<std::array<bool, 50>> seek;  // filled segments
  std::vector<Transport> transport;
  std::optional<std::array<float, 2>> meter;  // bar fills 0..1
  bool dragged = false;
  bool operator==(const Tile&) const = default;
};
inline constexpr std::string_view kNoSources = "No sources yet: press + ADD SOURCE to add one.";
inline constexpr std::string_view kNothingHere =
    "Nothing here yet: drag an input by its title onto this tab, or choose the category in its ⚙ "
    "settings.";
struct Strip {
  std::optional<std::string> empty_text;
  std::vector<Tile> tiles;
  bool operator==(const Strip&) const = default;
};
Tile tile(const StripInput& input, std::size_t number, const common::TallyLists& tally,
          bool dragged);
// `shown`: positions in `inputs` of the chosen tab's inputs, in order.
Strip strip(const std::vector<StripInput>& inputs, std::vector<std::size_t> shown,
            const common::TallyLists& tally, const std::optional<DragState>& drag);
// The seek fraction of segment j.
float seek_fraction(std::size_t j);

// ---- Tabs ----------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 7> kTabs{"SOURCES", "AUDIO", "OUTPUTS", "REPLAY",
                                                       "MIXES",   "PTZ",   "PROMPTER"};
struct TabButton {
  std::string label;
  std::size_t tab = 0;
  bool lit = false;
  bool operator==(const TabButton&) const = default;
};
std::vector<TabButton> tab_buttons(std::size_t open, const std::vector<std::size_t>& hidden);
struct HeaderButton {
  std::string label;
  bool green = true;  // else blue
  bool lit = false;
  bool operator==(const HeaderButton&) const = default;
};
// Replay channel states: 0 live, 1 playing, 2 cued.
std::vector<HeaderButton> header_buttons(std::size_t open, bool camera_selected,
                                         std::array<int, 2> replay_states,
                                         std::size_t replay_channel);

// ---- Statistics panel ----------------------------------------------------------------------

struct StatsFacts {
  bool running = true;
  bool command_alive = true;
  engine::EngineStats stats;
  std::pair<std::uint32_t, std::uint32_t> rate{50, 1};  // the house rate
  bool zero_copy = false;
  common::TimingMode timing = common::TimingMode::FreeRun;
  std::int64_t tai_offset = 37;
  std::string tod;  // the time-of-day timecode
  std::optional<ClockStatus> clock;
  std::optional<common::MediaTimelineStatus> timeline;
};
struct StatsPanel {
  std::string status;
  Rgba status_colour{};
  std::vector<std::string> lines;  // lines 3 to 16 (the headings included as their texts)
  bool operator==(const StatsPanel&) const = default;
};
std::string reference_line(const std::optional<ClockStatus>& clock,
                           const std::optional<common::MediaTimelineStatus>& timeline);
StatsPanel stats_panel(const StatsFacts& facts);

// ---- Delay panel ---------------------------------------------------------------------------

enum class CoverKind { Silent, Audio, Clip };
struct DelayFacts {
  std::uint32_t seconds = 0;
  CoverKind cover = CoverKind::Silent;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dumps;  // scheduled, frames [start, end)
  std::pair<std::uint32_t, std::uint32_t> rate{25, 1};
  std::uint64_t now = 0;
  double fill = 0;
  // The delay mix's programme while the engine keeps a sub-mix for it.
  std::optional<common::BusSource> mix_programme;
  std::uint64_t delayed_input = 0;
  std::vector<float> dump_lengths;
  bool dump_all = false;
};
struct DelayButton {
  std::string label;
  std::optional<float> length;  // none: DUMP ALL, or CANCEL
  bool cancel = false;
  bool operator==(const DelayButton&) const = default;
};
struct DelayPanel {
  std::string length;
  std::string status;
  Rgba status_colour{};
  std::string dump_line;
  float button_height = 0;
  std::vector<DelayButton> buttons;
  bool operator==(const DelayPanel&) const = default;
};
DelayPanel delay_panel(const DelayFacts& facts);

// The master mix's levels (dBFS) and the inputs that have sound, from the mixer's last block.
struct AudioLevels {
  std::pair<float, float> master{-INFINITY, -INFINITY};
  float lufs = NAN;
  std::map<std::uint64_t, std::pair<float, float>> inputs;
};

}  // namespace qv::ui::main_view

namespace qv::ui::menubar {
struct MultiviewRow {
  std::string text;          // "{name} Window"
  std::string check;         // "✓" while its window is open, else empty
  std::uint64_t number = 0;  // the multiview, from 1, as its window message takes it
  bool operator==(const MultiviewRow&) const = default;
};
// One row per multiview, in order; `open` holds the numbers (from 1) of the open windows.
std::vector<MultiviewRow> multiview_rows(std::span<const std::string> multiviews,
                                         std::span<const std::uint64_t> open);
}  // namespace qv::ui::menubar
