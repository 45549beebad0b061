#pragma once
// The MIXES tab and the input dialog's Vertical page as display-free models built from the App
// and the engine every frame, and the handler of their messages. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/mixes_msg.hpp"
#include "panels/kit/button_looks.hpp"
#include "panels/kit/text_form.hpp"

namespace qv::ui {

class EnginePort;
struct InputEntry;
struct PanelContext;

namespace mixes {
// "BLK", "BARS", the input's 1-based number in `ids`, or "?".
std::string source_label(const common::BusSource& source, const std::vector<std::uint64_t>& ids);

inline constexpr Rgba kPreviewCaption{0.2f, 0.75f, 0.32f, 1.0f};
inline constexpr Rgba kProgramCaption{0.88f, 0.14f, 0.14f, 1.0f};
// A captioned monitor of the MIXES tab: the caption (size 10) 2 above the mix's picture, or an
// empty box of the same size without one.
struct MiniMonitor {
  std::optional<std::uint64_t> picture;  // the mix input whose picture shows
  std::string caption;
  Rgba caption_colour{};
  float caption_size = 10;
  int spacing = 2;
  float width = 0, height = 0;
  bool operator==(const MiniMonitor&) const = default;
};
MiniMonitor mini_monitor(std::optional<std::uint64_t> picture, std::string caption, Rgba colour,
                         std::pair<float, float> size);
}  // namespace mixes

namespace vertical_ui {

// What the models read: the engine (none: no engine) and the inputs.
struct Reads {
  const EnginePort* engine;
  const std::vector<InputEntry>& inputs;
};

// What the engine holds for one input's vertical version.
struct Facts {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
  bool settings = false;
  std::optional<std::uint64_t> partner;
  float reframe = 0.5f;
};
Facts facts(const Reads& reads, std::uint64_t id);

// The Vertical page's items: the portrait text, or the version choice and the Reframe slider.
std::vector<input_dialog::Item> input_page(const Reads& reads, std::uint64_t id);

// A vertical mix's list: "→ {}", "portrait", "reframed, centred" or "reframed at {:.0}%".
std::string treatment(const Reads& reads, std::uint64_t id);

inline constexpr Rgba kMuted{0.56f, 0.56f, 0.60f, 1.0f};
inline constexpr Rgba kNeutral{0.2f, 0.2f, 0.24f, 1.0f};
inline constexpr std::string_view kNoMixes =
    "No sub-mixes yet: + ADD MIX. Each has its own programme, preview and transition, and its own "
    "audio bus — for studio screens or an alternative feed.";
inline constexpr std::string_view kFollows =
    "Follows the main switcher in 9:16: every cut, transition and super. Each input shows its "
    "vertical version where it has one (input settings → VERTICAL), else a 9:16 slice of it.";

struct ListRow {
  std::string name;
  std::string treatment;
  bool operator==(const ListRow&) const = default;
};
struct VerticalCard {
  std::uint64_t id = 0;
  std::string name;
  std::vector<ListRow> rows;
};
struct SubMixCard {
  std::uint64_t id = 0;
  std::string name;
  mixes::MiniMonitor preview, program;
  // BLK, BARS, then the inputs by number.
  std::vector<input_dialog::Button> program_row, preview_row;
  // CUT, AUTO, MIX, WIPE.
  std::vector<input_dialog::Button> transition;
  std::string frames;  // "{} f"
};
struct View {
  bool empty = false;  // no vertical mix and no sub-mix: the kNoMixes text
  std::vector<VerticalCard> verticals;
  std::vector<SubMixCard> mixes;
};
View view(const Reads& reads);

void update(const PanelContext& ctx, MixesMsg msg);

}  // namespace vertical_ui

}  // namespace qv::ui
