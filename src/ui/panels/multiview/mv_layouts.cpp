/*
 * Translates multiview cells to and from their saved form by handing the work to the records
 * layer. Both directions first turn the current inputs into a lookup list whose entries view
 * strings kept in a vector of the caller, so that vector has to live until the records call
 * returns.
 */
#include "panels/multiview/mv_layouts.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/input_entry.hpp"
#include "panels/inputs/input_lists.hpp"
#include "qv/common/text.hpp"
#include "qv/records/refs.hpp"

namespace qv::ui {

namespace {

// The inputs as layouts find them, by uid; `texts` holds the uids and names they view.
std::vector<records::LayoutInput> layout_inputs(const std::vector<InputEntry>& inputs,
                                                std::vector<std::string>& texts) {
  texts.clear();
  texts.reserve(inputs.size() * 2);
  for (const auto& e : inputs) {
    texts.push_back(e.shared->uid());
    texts.push_back(e.shared->name());
  }
  std::vector<records::LayoutInput> out;
  // The views are taken in a second pass, once texts has stopped growing, because a reallocation
  // would move the strings. Input 3 finds its uid at texts[6] and its name at texts[7].
  for (std::size_t i = 0; i < inputs.size(); ++i)
    out.push_back({inputs[i].shared->id(), texts[2 * i], texts[2 * i + 1]});
  return out;
}

}  // namespace

std::vector<records::SavedMvCell> mv_editor::layout_cells(std::span<const common::MvSource> cells,
                                                          const std::vector<InputEntry>& inputs) {
  std::vector<std::string> keep;  // the texts the layout inputs view
  const auto layout = layout_inputs(inputs, keep);
  common::Multiview mv;
  // layout_from takes a whole multiview, so the cells travel in a temporary one and only the
  // resulting cells are kept.
  mv.cells.assign(cells.begin(), cells.end());
  return records::layout_from(mv, mv.name, layout).cells;
}

std::vector<common::MvSource> mv_editor::cells_from_layout(
    std::span<const records::SavedMvCell> cells, const std::vector<InputEntry>& inputs) {
  std::vector<std::string> keep;
  return records::layout_sources(cells, layout_inputs(inputs, keep));
}

}  // namespace qv::ui
