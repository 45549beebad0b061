// The per-element rules of the views' lists and the conversions between run-time references and
// saved ones.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "panels/inputs/strip.hpp"
#include "panels/inputs/vset_ui.hpp"
#include "panels/multiview/mv_editor.hpp"
#include "panels/multiview/mv_layouts.hpp"
#include "panels/window/main_view.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace bs = common::bus_source;

// Gives each test its own app on an engine from AppFixture, plus a way to fill it with named
// inputs.
class ViewLists : public ::testing::Test, public testing::AppFixture {
 protected:
  // Adds inputs of these specs and names; returns their ids.
  std::vector<std::uint64_t> add(std::vector<std::pair<std::string, std::string>> inputs) {
    std::vector<std::uint64_t> ids;
    for (const auto& [spec, name] : inputs) ids.push_back(*engine->add_input(spec));
    // The refresh has to come before the loop, which reads app.inputs to find the inputs just
    // added. The loop pairs them with the ids by position, so add() expects to be called on an app
    // with no inputs yet.
    app.refresh();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      app.inputs[i].shared->set_name(inputs[i].second);
      // The uid is built from the id, so a test can work out the uid of an input, such as "uid-"
      // followed by ids[0], without asking the app.
      app.inputs[i].shared->set_uid("uid-" + std::to_string(ids[i]));
    }
    return ids;
  }
};

TEST(GroupBreaks, CategoryBreaksInABusRow) {
  const std::map<std::uint64_t, std::string> cats{{1, "Cameras"}, {2, "Cameras"}, {3, "Gfx"}};
  struct Case {
    std::string name;
    std::vector<common::BusSource> row;
    std::map<std::uint64_t, std::string> cats;
    std::vector<bool> breaks;
  };
  // An input gets a break before it when the source before it is not an input or has a different
  // category. In the first row, input 1 follows Bars and breaks, input 2 shares Cameras and
  // doesn't, and input 3 starts Gfx and does. Having no category counts as a category of its own:
  // 9 breaks after 1, but 8 doesn't break after 9.
  const Case cases[] = {
      {"after non-inputs and on a new category",
       {bs::Black{}, bs::Bars{}, bs::Input{1}, bs::Input{2}, bs::Input{3}},
       cats,
       {false, false, true, false, true}},
      {"no categories: inputs never separated",
       {bs::Black{}, bs::Input{1}, bs::Input{2}, bs::Input{3}},
       {},
       {false, true, false, false}},
      {"one with a category, one without",
       {bs::Input{1}, bs::Input{9}, bs::Input{8}, bs::Input{3}},
       cats,
       {false, true, false, true}},
      {"an input first never breaks", {bs::Input{3}, bs::Black{}}, cats, {false, false}},
  };
  for (const auto& c : cases) {
    std::vector<bool> got;
    for (std::size_t i = 0; i < c.row.size(); ++i)
      got.push_back(main_view::group_breaks(c.row, i, c.cats));
    EXPECT_EQ(got, c.breaks) << c.name;
  }
}

TEST(Presenters, DefaultPlaces) {
  struct Case {
    std::size_t count;
    std::vector<float> places;
  };
  // Places are fractions, symmetric about 0.5. A count of 0 is treated as 1, and past four
  // presenters the extra ones share the last place, 0.78, instead of running off the table.
  const Case cases[] = {{0, {0.5f}},
                        {1, {0.5f}},
                        {2, {0.36f, 0.64f}},
                        {3, {0.28f, 0.5f, 0.72f}},
                        {4, {0.22f, 0.41f, 0.59f, 0.78f}},
                        {6, {0.22f, 0.41f, 0.59f, 0.78f, 0.78f, 0.78f}}};
  for (const auto& c : cases)
    for (std::size_t i = 0; i < c.places.size(); ++i)
      EXPECT_EQ(vset_ui::presenter_positions(c.count, i), c.places[i]) << c.count << " " << i;
}

TEST_F(ViewLists, StripGroupsHideDelayInputs) {
  // The delay inputs land at positions 1, 4 and 5, covering the plain spec, one with a suffix and
  // "mix:delay". None of them may show up in the results below.
  const auto ids = add({{"syn:bars", "A"},
                        {"delay:clean", "D1"},
                        {"mix", "Mix"},
                        {"syn:nv12", "B"},
                        {"delay", "D2"},
                        {"mix:delay", "D3"},
                        {"html:x", "C"}});
  app.inputs_panel.categories = {"Cams", "Gfx", "Mixes"};
  // Categories are keyed by input id, while the expected results are positions in app.inputs. The
  // input at position 2 is left out on purpose, to serve as the uncategorised one.
  app.inputs_panel.input_categories = {
      {ids[0], "Cams"}, {ids[3], "Cams"}, {ids[6], "Gfx"}, {ids[1], "Cams"}};
  struct Case {
    std::size_t category;
    bool uncategorised;
    std::vector<std::size_t> positions;
  };
  // Category 2 exists but holds nothing, so its list is empty. Category 3 is past the end of the
  // three names and gives the uncategorised inputs instead of an empty list.
  const Case cases[] = {
      {0, false, {0, 3}},  // the delay input filed under Cams still hides
      {1, false, {6}},    {2, false, {}},
      {0, true, {2}},  // uncategorised: only "mix" has no entry and shows
      {3, false, {2}},
  };
  using K = main_view::TabKind;
  for (const auto& c : cases)
    EXPECT_EQ(inputs::tiles(app.inputs_panel, app.inputs,
                            {c.uncategorised ? K::Uncategorised : K::Category, c.category}),
              c.positions)
        << c.category << " " << c.uncategorised;
}

TEST_F(ViewLists, LayoutCellsByUidThenName) {
  const auto ids = add({{"syn:bars", "Cam 2"}, {"syn:nv12", "Écran"}});
  using S = common::MvSource;
  // No input has id 999, so that cell can't be saved by uid or name and is stored as Auto.
  const std::vector<S> cells{S::Program{}, S::Input{ids[0]}, S::Input{999}, S::Clocks{},
                             S::Empty{}};
  const auto saved = mv_editor::layout_cells(cells, app.inputs);
  namespace mc = records::mv_cell;
  EXPECT_EQ(saved, (std::vector<records::SavedMvCell>{
                       mc::Program{}, mc::Input{"uid-" + std::to_string(ids[0]), "Cam 2"},
                       mc::Auto{}, mc::Clocks{}, mc::Empty{}}));
  // On another production: no uid matches, so the names decide (ASCII case only).
  const std::vector<records::SavedMvCell> layout{
      mc::Input{"gone", "cam 2"}, mc::Input{"gone", "écran"},
      mc::Input{"uid-" + std::to_string(ids[1]), "Cam 2"}, mc::Preview{}};
  // The first cell finds "Cam 2" by name despite the case. The second becomes Auto, because É and
  // é are different letters to an ASCII comparison. The third carries the uid of one input and the
  // name of the other, and the uid wins.
  EXPECT_EQ(mv_editor::cells_from_layout(layout, app.inputs),
            (std::vector<S>{S::Input{ids[0]}, S::Auto{}, S::Input{ids[1]}, S::Preview{}}));
}

TEST(Multiviews, RepointAfterRemoval) {
  namespace os = common::output_source;
  // Pairs of an output id and what it shows. Output 6 shows input 1, the same number as the
  // multiview removed first, and must still be left alone.
  const std::vector<std::pair<std::uint64_t, common::OutputSource>> outputs{
      {1, os::Multiview{0}}, {2, os::Multiview{1}}, {3, os::Multiview{2}},
      {4, os::Program{}},    {5, os::Multiview{1}}, {6, os::Input{1}}};
  // Only outputs that need a new source are returned. With multiview 1 gone, output 3 moves from 2
  // down to 1 to keep its picture, outputs 2 and 5 fall back to the one before, 0, and output 1 is
  // not listed.
  EXPECT_EQ(mv_editor::repoint_outputs(outputs, 1),
            (std::vector<std::pair<std::uint64_t, common::OutputSource>>{
                {2, os::Multiview{0}}, {3, os::Multiview{1}}, {5, os::Multiview{0}}}));
  // Nothing comes before multiview 0, so output 1 stays on index 0. It is still listed, because
  // that index now means a different multiview.
  EXPECT_EQ(mv_editor::repoint_outputs(outputs, 0),
            (std::vector<std::pair<std::uint64_t, common::OutputSource>>{{1, os::Multiview{0}},
                                                                         {2, os::Multiview{0}},
                                                                         {3, os::Multiview{1}},
                                                                         {5, os::Multiview{0}}}));
}

}  // namespace
}  // namespace qv::ui
