#pragma once
// Virtual sets: the ready-made sets of the sets folder, the add-source dialog's Virtual set
// page, the build that ADD runs (background, foreground and a composite with presenter layers
// and shots) and the shot and camera messages of a built set. GUI thread; the picture pickers
// answer through the App's sender.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "panels/inputs/sources_ui.hpp"
#include "panels/inputs/vset_msg.hpp"
#include "qv/common/switcher.hpp"
#include "qv/engine/settings.hpp"

namespace qv::ui {

struct InputsState;
struct PanelContext;

namespace vset_ui {

struct SetInfo {
  std::string folder;  // the set folder's own name
  std::string name;
  std::string description;
  std::filesystem::path path;
  float presenter_y = 0.52f;
  float presenter_scale = 0.62f;
  bool operator==(const SetInfo&) const = default;
};

// The key a presenter without one of its own is given: a studio green.
common::ChromaKey presenter_key();

// `sets` beside the program, else in the installed share folder, else `../../sets` from it (a
// build tree); none when none is a folder (platform::fs::data_dir).
std::optional<std::filesystem::path> sets_folder();
// Every set of the folder, sorted by name byte by byte (stable); read anew on every call.
std::vector<SetInfo> list_sets_in(const std::filesystem::path& folder);
std::vector<SetInfo> list_sets();
// One entry of the sets folder: a set when set.json parses and background.png is a file.
std::optional<SetInfo> load_set(const std::filesystem::path& entry);

// The page's start values: the first listed set chosen, presenters keyed.
VsetPage new_page();

// The shots of a new set: WIDE, the two-shot or group when there are two or more presenters,
// then one close-up each.
std::vector<engine::Shot> default_shots(const std::vector<float>& positions, float presenter_y,
                                        float presenter_scale);
// One second of the house rate, in whole frames.
std::uint32_t move_frames(const common::FrameRate& rate);

// Builds the dialog's set; the composite's id. On failure the reason (possibly none) is in
// `app.status`.
std::expected<std::uint64_t, std::monostate> add_set(InputsState& panel, const PanelContext& ctx);

void update(InputsState& panel, const PanelContext& ctx, VsetMsg message);

}  // namespace vset_ui
}  // namespace qv::ui

namespace qv::ui::vset_ui {
// The default horizontal place of presenter `index` of `count`, as a fraction of the width.
float presenter_positions(std::size_t count, std::size_t index);
}  // namespace qv::ui::vset_ui
