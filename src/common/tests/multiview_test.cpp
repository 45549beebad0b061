/*
 * Checks where a multiview's cells lie and what they show. The geometry tests compare layout_cells
 * with rectangles given as fractions of the picture, in a fixed order, because a cell's index ties
 * its rectangle to its source. The content tests follow the source list: with_layout gives a
 * layout's defaults, set_layout resizes an existing list, and cells_for replaces Auto cells with
 * inputs from the ids it is handed.
 */
#include "qv/common/multiview.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qv::common::CellRect;
using qv::common::Multiview;
using qv::common::MvLayout;
using qv::common::MvSource;

// The middle cell of Grid3 is compared with these values through ==, so they must round to the
// same floats as the layout's own edges. A nearly equal constant would pass expect_rect and still
// fail there.
constexpr float kThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;

// EXPECT_FLOAT_EQ allows a few units of rounding error, which thirds need. The checks are
// non-fatal, so one wrong edge does not hide the others, and the layout text and index say which
// cell failed.
void expect_rect(const CellRect& got, const CellRect& want, const char* what, std::size_t i) {
  EXPECT_FLOAT_EQ(got.left, want.left) << what << " cell " << i;
  EXPECT_FLOAT_EQ(got.top, want.top) << what << " cell " << i;
  EXPECT_FLOAT_EQ(got.right, want.right) << what << " cell " << i;
  EXPECT_FLOAT_EQ(got.bottom, want.bottom) << what << " cell " << i;
}

TEST(MvLayoutCells, EveryLayoutHasItsRectanglesInOrder) {
  struct Case {
    MvLayout layout;
    const char* text;
    std::vector<CellRect> want;
  };
  const std::vector<Case> cases = {
      {MvLayout::TwoPlusEight,
       "2 + 8",
       {{0, 0, 0.5f, 0.5f},
        {0.5f, 0, 1, 0.5f},
        {0, 0.5f, 0.25f, 0.75f},
        {0.25f, 0.5f, 0.5f, 0.75f},
        {0.5f, 0.5f, 0.75f, 0.75f},
        {0.75f, 0.5f, 1, 0.75f},
        {0, 0.75f, 0.25f, 1},
        {0.25f, 0.75f, 0.5f, 1},
        {0.5f, 0.75f, 0.75f, 1},
        {0.75f, 0.75f, 1, 1}}},
      {MvLayout::OnePlusFive,
       "1 + 5",
       {{0, 0, kTwoThirds, kTwoThirds},
        {kTwoThirds, 0, 1, kThird},
        {kTwoThirds, kThird, 1, kTwoThirds},
        {0, kTwoThirds, kThird, 1},
        {kThird, kTwoThirds, kTwoThirds, 1},
        {kTwoThirds, kTwoThirds, 1, 1}}},
      {MvLayout::Grid2,
       "2 × 2",
       {{0, 0, 0.5f, 0.5f}, {0.5f, 0, 1, 0.5f}, {0, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 1, 1}}},
      {MvLayout::Grid3,
       "3 × 3",
       {{0, 0, kThird, kThird},
        {kThird, 0, kTwoThirds, kThird},
        {kTwoThirds, 0, 1, kThird},
        {0, kThird, kThird, kTwoThirds},
        {kThird, kThird, kTwoThirds, kTwoThirds},
        {kTwoThirds, kThird, 1, kTwoThirds},
        {0, kTwoThirds, kThird, 1},
        {kThird, kTwoThirds, kTwoThirds, 1},
        {kTwoThirds, kTwoThirds, 1, 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.layout), c.text);
    const auto got = layout_cells(c.layout);
    // Fatal on purpose: the loop below indexes want by the size of got, and would read past its
    // end if the layout returned too many cells.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    EXPECT_EQ(cell_count(c.layout), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) expect_rect(got[i], c.want[i], c.text, i);
  }
}

TEST(MvLayoutCells, FourByFourTilesThePictureRowByRow) {
  const auto got = layout_cells(MvLayout::Grid4);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(to_string(MvLayout::Grid4), "4 × 4");
  for (std::size_t k = 0; k < 16; ++k) {
    // The integer remainder and quotient are taken before the cast, so row is a whole number. For
    // k = 6 this gives column 2, row 1 and the rectangle {0.5, 0.25, 0.75, 0.5}.
    const float col = static_cast<float>(k % 4), row = static_cast<float>(k / 4);
    expect_rect(got[k], {col / 4, row / 4, (col + 1) / 4, (row + 1) / 4}, "4 × 4", k);
  }
  // Exact edges: neighbouring cells meet without a seam and the last one ends at 1.
  EXPECT_EQ(got[15].right, 1.0f);
  EXPECT_EQ(got[15].bottom, 1.0f);
  EXPECT_EQ(layout_cells(MvLayout::Grid3)[4], (CellRect{kThird, kThird, kTwoThirds, kTwoThirds}));
}

TEST(MultiviewCells, DefaultCellsPerLayout) {
  const MvSource P = MvSource::Program{}, V = MvSource::Preview{}, A = MvSource::Auto{};
  struct Case {
    MvLayout layout;
    std::vector<MvSource> want;
  };
  // OnePlusFive is the one layout here that starts with Program; the others put Preview first.
  // Whole vectors are compared, so the number of Auto cells is checked too.
  const std::vector<Case> cases = {
      {MvLayout::TwoPlusEight, {V, P, A, A, A, A, A, A, A, A}},
      {MvLayout::OnePlusFive, {P, V, A, A, A, A}},
      {MvLayout::Grid2, {V, P, A, A}},
      {MvLayout::Grid3, {V, P, A, A, A, A, A, A, A}},
      {MvLayout::Grid4, {V, P, A, A, A, A, A, A, A, A, A, A, A, A, A, A}},
  };
  for (const auto& c : cases) EXPECT_EQ(Multiview::with_layout(c.layout), c.want);

  const auto mv = Multiview::make_default();
  EXPECT_EQ(mv.name, "Multiview 1");
  EXPECT_EQ(mv.layout, MvLayout::TwoPlusEight);
  EXPECT_TRUE(mv.meters);
  // Relies on TwoPlusEight staying the first entry of the table above.
  EXPECT_EQ(mv.cells, cases[0].want);
}

TEST(MultiviewCells, SetLayoutKeepsWhatFitsAndDefaultsTheRest) {
  Multiview mv;
  // Distinct ids make a cell that moved show up as a wrong number, not just a wrong kind.
  for (std::size_t i = 0; i < mv.cells.size(); ++i) mv.cells[i] = MvSource::Input{100 + i};

  mv.set_layout(MvLayout::OnePlusFive);
  ASSERT_EQ(mv.cells.size(), 6u);
  EXPECT_EQ(mv.layout, MvLayout::OnePlusFive);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(mv.cells[i], MvSource{MvSource::Input{100 + i}});

  // Growing again must not bring back inputs 106 to 109: shrinking to six cells discarded them, so
  // the four added cells start as Auto.
  mv.set_layout(MvLayout::TwoPlusEight);
  ASSERT_EQ(mv.cells.size(), 10u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(mv.cells[i], MvSource{MvSource::Input{100 + i}});
  for (std::size_t i = 6; i < 10; ++i) EXPECT_TRUE(mv.cells[i].is<MvSource::Auto>()) << i;
}

TEST(MultiviewCells, AutoCellsResolveToInputsNotShownElsewhere) {
  const MvSource A = MvSource::Auto{}, E = MvSource::Empty{}, C = MvSource::Clocks{};
  const auto I = [](std::uint64_t id) { return MvSource{MvSource::Input{id}}; };
  struct Case {
    const char* what;
    MvLayout layout;
    std::vector<MvSource> cells;
    std::vector<std::uint64_t> inputs;
    std::vector<MvSource> want;
  };
  // Auto cells take the listed inputs in order, passing over ids that a visible cell already
  // names, and become Empty when the list runs out. In the first case 7 is shown explicitly, so
  // the first Auto cell gets 8 and the other two get nothing.
  const std::vector<Case> cases = {
      {"explicit input is skipped", MvLayout::Grid2, {A, I(7), A, A}, {7, 8}, {I(8), I(7), E, E}},
      {"short list is padded with Auto", MvLayout::Grid2, {C}, {1, 2, 3}, {C, I(1), I(2), I(3)}},
      {"cut cells name nothing", MvLayout::Grid2, {A, A, A, A, I(9)}, {9, 1}, {I(9), I(1), E, E}},
      {"explicit input not in the list", MvLayout::Grid2, {I(5), A, A, A}, {}, {I(5), E, E, E}},
      {"buses stay",
       MvLayout::Grid2,
       Multiview::with_layout(MvLayout::Grid2),
       {4, 5, 6},
       {MvSource::Preview{}, MvSource::Program{}, I(4), I(5)}},
  };
  for (const auto& c : cases) {
    Multiview mv;
    mv.layout = c.layout;
    // Assigned directly, not through set_layout, so that the list can be shorter or longer than
    // the layout and cells_for has to pad or cut it.
    mv.cells = c.cells;
    EXPECT_EQ(mv.cells_for(c.inputs), c.want) << c.what;
  }
}

}  // namespace
