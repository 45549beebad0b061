/*
 * Describes the multiview layouts and decides what each cell shows. Cell rectangles are fractions
 * of the whole picture, given as left, top, right and bottom. Rectangles and sources are both
 * listed by cell index and sized by the same count, so the two orders must stay in step. A
 * Multiview stores the chosen sources, and Auto cells are turned into real inputs only when asked
 * for, against the current input list.
 */
#include "qv/common/multiview.hpp"

#include <algorithm>

namespace qv::common {
namespace {

// Cell k of a run of a grid with `columns` columns of w x h cells starting at `top`.
void grid_run(std::vector<CellRect>& out, std::size_t count, std::uint32_t columns, float w,
              float h, float top) {
  // Edges come from the cell's index and not from a running sum, so neighbours share exactly the
  // same value. With 4 columns, cells of 0.25 and top 0.5, k = 5 is column 1, row 1: {0.25, 0.75,
  // 0.5, 1.0}.
  for (std::size_t k = 0; k < count; ++k) {
    const auto col = static_cast<float>(k % columns);
    const auto row = static_cast<float>(k / columns);
    out.push_back({col * w, top + row * h, (col + 1.0f) * w, top + (row + 1.0f) * h});
  }
}

// Returns 0 for a layout that is not a plain grid, which cell_count() would turn into no cells.
std::uint32_t grid_side(MvLayout layout) {
  switch (layout) {
    case MvLayout::Grid2:
      return 2;
    case MvLayout::Grid3:
      return 3;
    case MvLayout::Grid4:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

std::string_view to_string(MvLayout layout) {
  switch (layout) {
    case MvLayout::TwoPlusEight:
      return "2 + 8";
    case MvLayout::OnePlusFive:
      return "1 + 5";
    case MvLayout::Grid2:
      return "2 × 2";
    case MvLayout::Grid3:
      return "3 × 3";
    case MvLayout::Grid4:
      return "4 × 4";
  }
  return "?";
}

std::size_t cell_count(MvLayout layout) {
  switch (layout) {
    case MvLayout::TwoPlusEight:
      return 10;
    case MvLayout::OnePlusFive:
      return 6;
    default: {
      const std::size_t n = grid_side(layout);
      return n * n;
    }
  }
}

// The order of the pushes is the cell numbering: the large cells come first, then the small ones.
std::vector<CellRect> layout_cells(MvLayout layout) {
  std::vector<CellRect> out;
  out.reserve(cell_count(layout));
  switch (layout) {
    case MvLayout::TwoPlusEight:
      out.push_back({0.0f, 0.0f, 0.5f, 0.5f});
      out.push_back({0.5f, 0.0f, 1.0f, 0.5f});
      grid_run(out, 8, 4, 0.25f, 0.25f, 0.5f);
      break;
    case MvLayout::OnePlusFive: {
      // Shared constants make adjoining cells meet exactly, and outer edges are the literal 1.0 so
      // no rounding leaves a strip uncovered.
      const float third = 1.0f / 3.0f;
      const float two_thirds = 2.0f / 3.0f;
      out.push_back({0.0f, 0.0f, two_thirds, two_thirds});
      out.push_back({two_thirds, 0.0f, 1.0f, third});
      out.push_back({two_thirds, third, 1.0f, two_thirds});
      out.push_back({0.0f, two_thirds, third, 1.0f});
      out.push_back({third, two_thirds, two_thirds, 1.0f});
      out.push_back({two_thirds, two_thirds, 1.0f, 1.0f});
      break;
    }
    case MvLayout::Grid2:
    case MvLayout::Grid3:
    case MvLayout::Grid4: {
      const std::uint32_t n = grid_side(layout);
      const float size = 1.0f / static_cast<float>(n);
      grid_run(out, std::size_t{n} * n, n, size, size, 0.0f);
      break;
    }
  }
  return out;
}

// Program takes the large cell of 1 + 5 with Preview beside it; elsewhere Preview comes first.
// Writing cells 0 and 1 needs a layout of at least two cells, and the smallest here has four.
std::vector<MvSource> Multiview::with_layout(MvLayout layout) {
  std::vector<MvSource> cells(cell_count(layout), MvSource::Auto{});
  if (layout == MvLayout::OnePlusFive) {
    cells[0] = MvSource::Program{};
    cells[1] = MvSource::Preview{};
  } else {
    cells[0] = MvSource::Preview{};
    cells[1] = MvSource::Program{};
  }
  return cells;
}

void Multiview::set_layout(MvLayout new_layout) {
  auto next = with_layout(new_layout);
  // Sources carry over by index, and cells beyond the old list get the new layout's defaults.
  // Going from 2 + 8 to 2 × 2 keeps four and drops six, which do not return on switching back.
  const auto keep = std::min(cells.size(), next.size());
  std::copy_n(cells.begin(), keep, next.begin());
  layout = new_layout;
  cells = std::move(next);
}

// Works on a copy, so the stored cells stay Auto and can be filled differently when the inputs
// change. The resize makes up for a stored list of the wrong length.
std::vector<MvSource> Multiview::cells_for(std::span<const std::uint64_t> inputs) const {
  std::vector<MvSource> out = cells;
  out.resize(cell_count(layout), MvSource::Auto{});

  // Collected before any Auto cell is filled, since a later cell may name an input that an earlier
  // Auto would otherwise take. With inputs 1, 2, 3, the cells Auto, Input 1, Auto, Auto become 2,
  // 1, 3, Empty.
  std::vector<std::uint64_t> named;
  for (const auto& cell : out) {
    if (const auto* input = std::get_if<MvSource::Input>(&cell.value)) named.push_back(input->id);
  }
  const auto is_named = [&](std::uint64_t id) {
    return std::find(named.begin(), named.end(), id) != named.end();
  };

  std::size_t cursor = 0;
  for (auto& cell : out) {
    if (!cell.is<MvSource::Auto>()) continue;
    while (cursor < inputs.size() && is_named(inputs[cursor])) ++cursor;
    if (cursor < inputs.size()) {
      cell = MvSource::Input{inputs[cursor++]};
    } else {
      cell = MvSource::Empty{};
    }
  }
  return out;
}

}  // namespace qv::common
