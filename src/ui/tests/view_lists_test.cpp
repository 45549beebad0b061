// The per-element rules of the views' lists and the conversions between run-time references and
// saved ones.
#include "panels/kit/view_lists.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace bs = common::bus_source;

// Each test gets a fresh `engine` and `app` from AppFixture. The list rules read the App itself,
// so inputs have to go through the engine and a refresh before a test can ask about them.
class ViewLists : public ::testing::Test, public testing::AppFixture {
 protected:
  // Adds inputs of these specs and names; returns their ids.
  std::vector<std::uint64_t> add(std::vector<std::pair<std::string, std::string>> inputs) {
    std::vector<std::uint64_t> ids;
    for (const auto& [spec, name] : inputs) ids.push_back(*engine->add_input(spec));
    // The refresh has to come between adding and naming, as the loop below indexes `app.inputs`.
    // It counts from 0, so `add` expects an app with no inputs yet: a second call in one test
    // would rename the first call's inputs.
    app.refresh();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      app.inputs[i].shared->set_name(inputs[i].second);
      // The uid is built from the id (id 7 gives "uid-7"), so a test can rebuild the uid it
      // expects from the ids returned.
      app.inputs[i].shared->set_uid("uid-" + std::to_string(ids[i]));
    }
    return ids;
  }
};

// An element breaks when it is an input and the element before it is a non-input or has another
// category. In the third case 1 to 9 goes from Cameras to none and breaks, 9 to 8 are both without
// a category and stay together, and 8 to 3 enters Gfx and breaks.
TEST(GroupBreaks, CategoryBreaksInABusRow) {
  const std::map<std::uint64_t, std::string> cats{{1, "Cameras"}, {2, "Cameras"}, {3, "Gfx"}};
  struct Case {
    std::string name;
    std::vector<common::BusSource> row;
    std::map<std::uint64_t, std::string> cats;
    std::vector<bool> breaks;
  };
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

// A running stopwatch adds the time since its start to what it had gathered: at 110.0, started at
// 100.0 with 2.3, it shows 12.3. A stopped one ignores `now`. Index 2 has no stopwatch and reads
// as stopped at 0.0, while `n` is the index plus one.
TEST(SegmentEntry, PlannedElapsedAndMissingStopwatches) {
  const std::vector<common::Stopwatch> watches{{false, 0.0, 12.345}, {true, 100.0, 2.3}};
  struct Case {
    common::SegmentDef seg;
    std::size_t index;
    double now;
    std::string json;
  };
  const Case cases[] = {
      {{"Open", std::nullopt},
       0,
       0.0,
       R"({"elapsed":12.3,"n":1,"name":"Open","planned":null,"running":false})"},
      {{"News", 300},
       1,
       110.0,
       R"({"elapsed":12.3,"n":2,"name":"News","planned":300,"running":true})"},
      {{"Late", 60},
       2,
       50.0,
       R"({"elapsed":0.0,"n":3,"name":"Late","planned":60,"running":false})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api_state::segment_entry(c.seg, c.index, watches, c.now).native().dump(), c.json);
  // The double nearest 12.35 lies just below it, so printing it to one decimal would give 12.3.
  // Multiplied by ten it becomes 123.5, which rounds to 124 and so to 12.4.
  const std::vector<common::Stopwatch> half{{false, 0.0, 12.35}};
  EXPECT_EQ(api_state::segment_entry({"x", {}}, 0, half, 0).native()["elapsed"], 12.4);
}

// Positions past the fourth repeat the last place, so presenters five and six both stand at 0.78.
// A count of 0 still answers for index 0, with the centre. The floats are compared exactly.
TEST(Presenters, DefaultPlaces) {
  struct Case {
    std::size_t count;
    std::vector<float> places;
  };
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

// The expected values are positions in `app.inputs`, not ids, and hidden inputs still take up a
// position: B stays 3 although D1 before it is hidden. Category 3, one past the last name, gives
// the same list as the uncategorised flag.
TEST_F(ViewLists, StripGroupsHideDelayInputs) {
  const auto ids = add({{"syn:bars", "A"},
                        {"delay:clean", "D1"},
                        {"mix", "Mix"},
                        {"syn:nv12", "B"},
                        {"delay", "D2"},
                        {"mix:delay", "D3"},
                        {"html:x", "C"}});
  app.categories = {"Cams", "Gfx", "Mixes"};
  app.input_categories = {{ids[0], "Cams"}, {ids[3], "Cams"}, {ids[6], "Gfx"}, {ids[1], "Cams"}};
  struct Case {
    std::size_t category;
    bool uncategorised;
    std::vector<std::size_t> positions;
  };
  const Case cases[] = {
      {0, false, {0, 3}},  // the delay input filed under Cams still hides
      {1, false, {6}},    {2, false, {}},
      {0, true, {2}},  // uncategorised: only "mix" has no entry and shows
      {3, false, {2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inputs::collect_in_category(app, c.category, c.uncategorised), c.positions)
        << c.category << " " << c.uncategorised;
}

// Two channels share the name "Wide", so the preview and the selection must go by id: selecting 7
// marks the third row and leaves the first alone.
TEST_F(ViewLists, AngleRows) {
  const std::vector<replay_ui::Channel> channels{{"Wide", 5}, {"Tight", 6}, {"Wide", 7}};
  const std::map<std::uint64_t, std::string> previews{{6, "tight.png"}};
  const auto rows = replay_ui::angle_rows<std::string>(channels, previews, 7);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (replay_ui::AngleRow<std::string>{std::nullopt, "Wide", 0, false}));
  EXPECT_EQ(rows[1], (replay_ui::AngleRow<std::string>{"tight.png", "Tight", 1, false}));
  EXPECT_EQ(rows[2], (replay_ui::AngleRow<std::string>{std::nullopt, "Wide", 2, true}));
  EXPECT_FALSE(replay_ui::angle_rows<std::string>(channels, previews, std::nullopt)[2].selected);
}

// The same two lists hold input ids in a live bus and positions in a saved one, so this builds
// both forms for the comparisons below.
common::BusDef mix_minus(std::vector<std::uint64_t> exclude, std::vector<std::uint64_t> include) {
  common::BusDef b;
  b.name = "MM";
  b.kind = common::bus_kind::MixMinus{std::move(exclude), std::move(include)};
  return b;
}

TEST(MixMinus, PositionsOnSaveIdsOnOpen) {
  // A (id 11), the delay input (12), B (13); 14 was removed before saving.
  const std::vector<std::uint64_t> saved{11, 13};
  common::BusDef sends;
  sends.name = "Aux";
  // Each id becomes its index in `saved`: 13 gives 1 and 11 gives 0. Ids not in that list, 14 and
  // the delay input's 12, are dropped.
  const auto out = show::mix_minus_positions({mix_minus({13, 14}, {12, 11}), sends}, saved);
  EXPECT_EQ(out[0], mix_minus({1}, {0}));
  EXPECT_EQ(out[1], sends) << "other buses stay as they are";

  // Indexed by saved position, with nullopt for an input that could not be made. Excluding {3, 2,
  // 0, 9} gives 104, nothing, 101 and nothing, since 9 is past the end; the order is kept.
  const std::vector<std::optional<std::uint64_t>> made{101, 102, std::nullopt, 104};
  const auto opened = show::mix_minus_ids({mix_minus({3, 2, 0, 9}, {1})}, made);
  EXPECT_EQ(opened[0], mix_minus({104, 101}, {102}));
  EXPECT_TRUE(show::mix_minus_ids({}, made).empty());
}

TEST_F(ViewLists, LayoutCellsByUidThenName) {
  const auto ids = add({{"syn:bars", "Cam 2"}, {"syn:nv12", "Écran"}});
  using S = common::MvSource;
  // No input has id 999, so that cell is saved as Auto rather than as a reference that leads
  // nowhere.
  const std::vector<S> cells{S::Program{}, S::Input{ids[0]}, S::Input{999}, S::Clocks{},
                             S::Empty{}};
  const auto saved = mv_editor::layout_cells(cells, app);
  namespace mc = records::mv_cell;
  EXPECT_EQ(saved, (std::vector<records::SavedMvCell>{
                       mc::Program{}, mc::Input{"uid-" + std::to_string(ids[0]), "Cam 2"},
                       mc::Auto{}, mc::Clocks{}, mc::Empty{}}));
  // On another production: no uid matches, so the names decide (ASCII case only).
  const std::vector<records::SavedMvCell> layout{
      mc::Input{"gone", "cam 2"}, mc::Input{"gone", "écran"},
      mc::Input{"uid-" + std::to_string(ids[1]), "Cam 2"}, mc::Preview{}};
  // "cam 2" finds "Cam 2", but "écran" misses "Écran" because É is outside ASCII, and its cell
  // falls back to Auto. The third cell carries the second input's uid with the first one's name,
  // and the uid wins.
  EXPECT_EQ(mv_editor::cells_from_layout(layout, app),
            (std::vector<S>{S::Input{ids[0]}, S::Auto{}, S::Input{ids[1]}, S::Preview{}}));
}

TEST(Multiviews, RepointAfterRemoval) {
  namespace os = common::output_source;
  const std::vector<std::pair<std::uint64_t, common::OutputSource>> outputs{
      {1, os::Multiview{0}}, {2, os::Multiview{1}}, {3, os::Multiview{2}},
      {4, os::Program{}},    {5, os::Multiview{1}}, {6, os::Input{1}}};
  // Only outputs that need a new source are returned. With view 1 removed, outputs 2 and 5 fall
  // back to view 0 and output 3 moves from 2 to 1. Output 6 shows input 1, not view 1, and is left
  // out.
  EXPECT_EQ(mv_editor::repoint_outputs(outputs, 1),
            (std::vector<std::pair<std::uint64_t, common::OutputSource>>{
                {2, os::Multiview{0}}, {3, os::Multiview{1}}, {5, os::Multiview{0}}}));
  // Output 1 is listed although its index stays 0: the view it showed is gone, and 0 now means the
  // one that followed.
  EXPECT_EQ(mv_editor::repoint_outputs(outputs, 0),
            (std::vector<std::pair<std::uint64_t, common::OutputSource>>{{1, os::Multiview{0}},
                                                                         {2, os::Multiview{0}},
                                                                         {3, os::Multiview{1}},
                                                                         {5, os::Multiview{0}}}));
}

// Repeated slashes, "." and a trailing slash make no difference, but case, a missing leading slash
// and ".." do: ".." is compared as a component of its own, not resolved.
TEST(Recent, PathsComparedByComponent) {
  struct Case {
    std::string_view entry, path;
    bool other;
  };
  const Case cases[] = {
      {"/home/op//shows/a.tzlproj", "/home/op/shows/a.tzlproj", false},
      {"/home/op/./shows/a.tzlproj", "/home/op/shows/a.tzlproj", false},
      {"/home/op/shows/a.tzlproj/", "/home/op/shows/a.tzlproj", false},
      {"/home/op/Shows/a.tzlproj", "/home/op/shows/a.tzlproj", true},
      {"home/op/a.tzlproj", "/home/op/a.tzlproj", true},
      {"/home/op/../op/a.tzlproj", "/home/op/a.tzlproj", true},
  };
  for (const auto& c : cases) EXPECT_EQ(recent::other_path(c.entry, c.path), c.other) << c.entry;
}

}  // namespace
}  // namespace qv::ui
