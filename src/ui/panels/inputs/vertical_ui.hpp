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
#include "panels/kit/view_pieces.hpp"

namespace qv::ui {

struct App;

namespace vertical_ui {

// What the engine holds for one input's vertical version.
struct Facts {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
  bool settings = false;
  std::optional<std::uint64_t> partner;
  float reframe = 0.5f;
};
Facts facts(const App& app, std::uint64_t id);

// The Vertical page's items: the portrait text, or the version choice and the Reframe slider.
std::vector<input_dialog::Item> input_page(const App& app, std::uint64_t id);

// A vertical mix's list: "→ {}", "portrait", "reframed, centred" or "reframed at {:.0}%".
std::string treatment(const App& app, std::uint64_t id);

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
View view(const App& app);

void update(App& app, MixesMsg msg);

}  // namespace vertical_ui

}  // namespace qv::ui
