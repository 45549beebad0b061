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

namespace vset_ui {
// The default horizontal place of presenter `index` of `count`, as a fraction of the width.
float presenter_positions(std::size_t count, std::size_t index);
}  // namespace vset_ui

namespace mv_editor {
// A multiview's cells as a workstation layout keeps them: inputs by uid and name, a cell whose
// input is gone as Auto.
std::vector<records::SavedMvCell> layout_cells(std::span<const common::MvSource> cells,
                                               const App& app);
// A saved layout's cells for this production: by uid, else by name (ASCII case ignored), else
// Auto.
std::vector<common::MvSource> cells_from_layout(std::span<const records::SavedMvCell> cells,
                                                const App& app);
}  // namespace mv_editor

}  // namespace qv::ui
