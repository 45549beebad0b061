#pragma once
// A multiview's cells as workstation layouts keep them: inputs by uid and name, and back.
// Pure functions; GUI thread.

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

struct InputEntry;

namespace mv_editor {
// A multiview's cells as a workstation layout keeps them: inputs by uid and name, a cell whose
// input is gone as Auto.
std::vector<records::SavedMvCell> layout_cells(std::span<const common::MvSource> cells,
                                               const std::vector<InputEntry>& inputs);
// A saved layout's cells for this production: by uid, else by name (ASCII case ignored), else
// Auto.
std::vector<common::MvSource> cells_from_layout(std::span<const records::SavedMvCell> cells,
                                                const std::vector<InputEntry>& inputs);
}  // namespace mv_editor

}  // namespace qv::ui
