#pragma once
// The multiview editor and the multiview windows. The multiviews live in the engine: every
// change reads a fresh copy of the list, changes it and writes the whole list back. The editor
// works on the multiview App::multiview_edit names, clamped to the last one. The dialog is a
// display-free model the Qt widget draws each frame. GUI thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/input_entry.hpp"
#include "core/message.hpp"
#include "panels/kit/kit.hpp"
#include "qv/common/multiview.hpp"

namespace qv::records {
struct SavedMvLayout;
}

namespace qv::ui {

class EnginePort;
struct MultiviewState;
struct PanelContext;

namespace misc_ui {
// "PROGRAM", "PREVIEW", "AUTO", "EMPTY", "CLOCKS", or for an input "{position from 1} {name}"
// ("(removed input)" when no input of the list has the id).
std::string kind_label(const common::MvSource& source, std::span<const InputEntry> inputs);
}  // namespace misc_ui

namespace mv_editor {

// Multiview window ids start here, far above the outputs' own small ids.
inline constexpr std::uint64_t kFirstWindowId = (std::uint64_t{1} << 48) + 1;

inline constexpr std::string_view kAutoHint = "AUTO: the next input not shown in another cell.";
inline constexpr std::string_view kMovesOnHint = "Choosing moves on to the next cell.";
inline constexpr std::string_view kPickHint =
    "Click a cell in the multiview to choose what it shows.";
inline constexpr std::string_view kFootHint =
    "Saved layouts are kept on this workstation, for any production. Send a multiview to a "
    "screen, NDI, a recording… from OUTPUTS (MV1, MV2, …).";

// The five layouts in the order the pick list offers them.
std::span<const common::MvLayout> layout_order();

// The first cell of `layout` holding the point (unit coordinates; left and top edges inside,
// right and bottom outside), or none.
std::optional<std::size_t> cell_at(common::MvLayout layout, double x, double y);

// The engine's multiviews (empty without a real engine) and the edited one's index.
std::vector<common::Multiview> multiviews(const EnginePort& engine);
std::size_t edited_index(const MultiviewState& state, std::size_t count);

void update(MultiviewState& state, const PanelContext& ctx, const MvEditorMsg& message);
// The menu entry: the dialog opens with no cell picked.
void open_dialog(MultiviewState& state, const PanelContext& ctx);
// Opens a window on multiview `index` unless one is open or there is no such multiview.
void open_window(MultiviewState& state, const PanelContext& ctx, std::uint64_t index);
// Closes the window of multiview `index` when one is open, else opens one.
void toggle_window(MultiviewState& state, const PanelContext& ctx, std::uint64_t index);
// Removes multiview `index` (never the last one) and keeps every output and window that shows
// a multiview on the right one.
void remove(MultiviewState& state, const PanelContext& ctx, std::uint64_t index);
// The outputs to re-point when multiview `removed` goes: on it to multiview 0, above it one down.
// Each entry is (output id, new source), in the App's order.
std::vector<std::pair<std::uint64_t, common::OutputSource>> repoint_outputs(
    std::span<const std::pair<std::uint64_t, common::OutputSource>> outputs, std::uint64_t removed);

struct Chip {
  std::string label;
  bool selected = false;
  Rgba accent = widgets::BUTTON_IDLE;
  Message message = msg::Nothing{};
};

// One input's button in the cell panel.
struct InputButton {
  std::string label;
  bool shown = false;  // the picked cell shows this input
  Message message = msg::Nothing{};
};

struct CellPanel {
  std::string title;        // "CELL {}"
  std::vector<Chip> buses;  // PROGRAM, PREVIEW
  std::vector<Chip> kinds;  // AUTO, EMPTY, CLOCKS
  std::vector<InputButton> inputs;
};

struct View {
  std::vector<Chip> multiviews;  // one per multiview, then "+ ADD"
  std::size_t edited = 0;
  std::string name;
  std::vector<std::string> layouts;  // labels, in layout_order
  std::size_t layout = 0;
  Chip meters;
  std::optional<Chip> remove;  // only with two or more multiviews
  common::MvLayout cell_layout = common::MvLayout::TwoPlusEight;
  std::vector<common::CellRect> cells;  // the layout's rectangles, in cell order
  std::optional<std::size_t> picked;
  std::optional<CellPanel> cell;  // none: the pick hint
  std::string layout_name;
  Chip save;
  std::vector<std::string> saved;  // the saved layouts' names, stored order
  std::optional<std::size_t> saved_chosen;
  std::optional<Chip> delete_layout;
};

// What the dialog reads: the panel's state, the engine's multiviews, the inputs and the saved
// layouts.
struct Reads {
  const MultiviewState& state;
  const EnginePort& engine;
  const std::vector<InputEntry>& inputs;
  const std::vector<records::SavedMvLayout>& layouts;
};
View view(const Reads& reads);

}  // namespace mv_editor
}  // namespace qv::ui
