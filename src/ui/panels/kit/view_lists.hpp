#pragma once
// Per-element rules of the lists the views and the control API's state object build from the App
// (replay angle rows, rundown segments, bus-row category breaks, virtual-set placement, the input
// strip's groups), and the conversions between run-time references and what saved productions
// and workstation layouts keep (mix-minus lists, multiview cells, outputs re-pointed after a
// multiview goes, recent paths). Pure functions; GUI thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/common/clocks.hpp"
#include "qv/common/dsp.hpp"
#include "qv/common/json/value.hpp"
#include "qv/common/multiview.hpp"
#include "qv/common/output_source.hpp"
#include "qv/common/switcher.hpp"
#include "qv/records/audio.hpp"
#include "qv/records/config.hpp"

namespace qv::ui {

struct App;

namespace replay_ui {

struct Channel {
  std::string name;
  std::uint64_t input = 0;
};

// `Image` is whatever handle the view draws a thumbnail from (shared, so a copy is cheap).
template <class Image>
struct AngleRow {
  std::optional<Image> thumbnail;
  std::string name;
  std::size_t index = 0;
  bool selected = false;
  bool operator==(const AngleRow&) const = default;
};

template <class Image>
std::vector<AngleRow<Image>> angle_rows(std::span<const Channel> channels,
                                        const std::map<std::uint64_t, Image>& previews,
                                        std::optional<std::uint64_t> selected_input) {
  std::vector<AngleRow<Image>> out;
  out.reserve(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& c = channels[i];
    AngleRow<Image> row;
    if (auto it = previews.find(c.input); it != previews.end()) row.thumbnail = it->second;
    row.name = c.name;
    row.index = i;
    row.selected = selected_input == c.input;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace replay_ui

namespace api_state {
// One element of the state object's `segments`: n, name, planned, running, elapsed (one decimal).
// A segment past the stopwatch list reads as stopped at 0.
json::Value segment_entry(const common::SegmentDef& segment, std::size_t index,
                          std::span<const common::Stopwatch> stopwatches, double now);
}  // namespace api_state

namespace main_view {
// Whether a category break comes before entry `index` of a bus row.
bool group_breaks(std::span<const common::BusSource> row, std::size_t index,
                  const std::map<std::uint64_t, std::string>& input_categories);
}  // namespace main_view

namespace vset_ui {
// The default horizontal place of presenter `index` of `count`, as a fraction of the width.
float presenter_positions(std::size_t count, std::size_t index);
}  // namespace vset_ui

namespace inputs {
// `uncategorised`, or a category index past the list: the inputs without a category.
bool in_category(std::uint64_t id, std::size_t category, bool uncategorised,
                 std::span<const std::string> categories,
                 const std::map<std::uint64_t, std::string>& input_categories);
// The input at `position` shows in that group of the strip; delay inputs never do.
bool in_category_strip(const App& app, std::size_t position, std::size_t category,
                       bool uncategorised);
// The positions of the inputs of that group, ascending.
std::vector<std::size_t> collect_in_category(const App& app, std::size_t category,
                                             bool uncategorised);
}  // namespace inputs

namespace show {
// The mix-minus lists of `buses` as saved positions among `saved_ids` (the live inputs without
// the delay inputs, in saving order); unknown ids are dropped.
std::vector<common::BusDef> mix_minus_positions(std::vector<common::BusDef> buses,
                                                std::span<const std::uint64_t> saved_ids);
// The reverse on opening: positions past the table or whose input failed are dropped.
std::vector<common::BusDef> mix_minus_ids(std::vector<common::BusDef> buses,
                                          records::MadeInputs made);
}  // namespace show

namespace mv_editor {
// A multiview's cells as a workstation layout keeps them: inputs by uid and name, a cell whose
// input is gone as Auto.
std::vector<records::SavedMvCell> layout_cells(std::span<const common::MvSource> cells,
                                               const App& app);
// A saved layout's cells for this production: by uid, else by name (ASCII case ignored), else
// Auto.
std::vector<common::MvSource> cells_from_layout(std::span<const records::SavedMvCell> cells,
                                                const App& app);
// The outputs to re-point when multiview `removed` goes: on it to multiview 0, above it one down.
// Each entry is (output id, new source), in the App's order.
std::vector<std::pair<std::uint64_t, common::OutputSource>> repoint_outputs(
    std::span<const std::pair<std::uint64_t, common::OutputSource>> outputs, std::uint64_t removed);
}  // namespace mv_editor

namespace recent {
// Whether `entry` names another file than `path`: compared component by component, so repeated
// separators and "." make no difference; case does.
bool other_path(std::string_view entry, std::string_view path);
}  // namespace recent

}  // namespace qv::ui
