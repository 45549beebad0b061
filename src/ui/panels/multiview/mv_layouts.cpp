#include "panels/multiview/mv_layouts.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "panels/inputs/input_lists.hpp"
#include "qv/common/text.hpp"
#include "qv/records/refs.hpp"

namespace qv::ui {

namespace {

// The inputs as layouts find them, by uid; `texts` holds the uids and names they view.
std::vector<records::LayoutInput> layout_inputs(const App& app, std::vector<std::string>& texts) {
  texts.clear();
  texts.reserve(app.inputs.size() * 2);
  for (const auto& e : app.inputs) {
    texts.push_back(e.shared->uid());
    texts.push_back(e.shared->name());
  }
  std::vector<records::LayoutInput> out;
  for (std::size_t i = 0; i < app.inputs.size(); ++i)
    out.push_back({app.inputs[i].shared->id(), texts[2 * i], texts[2 * i + 1]});
  return out;
}

}  // namespace

std::vector<records::SavedMvCell> mv_editor::layout_cells(std::span<const common::MvSource> cells,
                                                          const App& app) {
  std::vector<std::string> keep;  // the texts the layout inputs view
  const auto inputs = layout_inputs(app, keep);
  common::Multiview mv;
  mv.cells.assign(cells.begin(), cells.end());
  return records::layout_from(mv, mv.name, inputs).cells;
}

std::vector<common::MvSource> mv_editor::cells_from_layout(
    std::span<const records::SavedMvCell> cells, const App& app) {
  std::vector<std::string> keep;
  return records::layout_sources(cells, layout_inputs(app, keep));
}

}  // namespace qv::ui
