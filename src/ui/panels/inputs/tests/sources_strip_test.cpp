// The input strip's categories, tabs and drags over the App and a recording engine.
#include <gtest/gtest.h>

#include "panels/inputs/strip.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace mv = main_view;
using K = StripTab::Kind;

// The tests drive the strip with messages to the App and read the outcome from inputs_panel, from
// the order of app.inputs and from what the engine recorded.
class Strip : public ::testing::Test, public testing::AppFixture {
 protected:
  // Adds inputs of the specs, each filed under its category ("" none), in this engine order.
  std::vector<std::uint64_t> add(std::vector<std::pair<std::string, std::string>> specs) {
    // The ids are returned in the order of the specs, so ids[n] still names the n-th spec after a
    // test has reordered the inputs.
    std::vector<std::uint64_t> ids;
    for (auto& [spec, category] : specs) {
      const auto id = *engine->add_input(spec);
      ids.push_back(id);
      // The filing is written straight into the map and not sent as a message, so nothing regroups
      // the inputs and the order stays as given.
      if (!category.empty()) app.inputs_panel.input_categories[id] = category;
    }
    // The inputs were added behind the app's back; the refresh brings them into app.inputs, which
    // order() and the tiles read.
    app.refresh();
    return ids;
  }
  std::vector<std::uint64_t> order() {
    std::vector<std::uint64_t> out;
    for (const auto& e : app.inputs) out.push_back(e.shared->id());
    return out;
  }
  void send(StripMsg m) { app.update(msg::Strip{std::move(m)}); }
  // Counts over the whole test and not since the last call: each command adds 0 or 1.
  std::size_t previews() {
    std::size_t n = 0;
    for (const auto& c : engine->commands) n += std::holds_alternative<common::command::Preview>(c);
    return n;
  }
};

// Numbering starts at the list's length plus one and not at 1, so a list with only "Cameras" gets
// "Category 2".
TEST_F(Strip, AddCategoryFindsTheFirstFreeNumber) {
  struct Case {
    std::vector<std::string> list;
    std::string added;
  };
  const Case cases[] = {
      {{}, "Category 1"},
      {{"Category 2", "Category 3"}, "Category 4"},  // 3 clashes, then 4 after a rescan
      {{"Category 3", "Category 2"}, "Category 4"},
      {{"Cameras"}, "Category 2"},
      {{"Category 1"}, "Category 2"},
  };
  for (const auto& c : cases) {
    app.inputs_panel.categories = c.list;
    // The result is the new length of the list and not the number in the name: with "Category 2"
    // and "Category 3" it is 3, while the name is "Category 4".
    EXPECT_EQ(inputs::add_category(app.inputs_panel), c.list.size() + 1);
    EXPECT_EQ(app.inputs_panel.categories.back(), c.added)
        << "after " << c.list.size() << " entries";
  }
}

// With no tab chosen, the strip shows the first category, in list order, that has an input. If no
// input is filed under a listed category it shows the uncategorised tab, and with categories but
// no inputs at all the first category.
TEST_F(Strip, AutoTabResolution) {
  struct Case {
    const char* what;
    std::vector<std::string> categories;
    std::vector<std::pair<std::string, std::string>> inputs;
    mv::SettledTab want;
  };
  const Case cases[] = {
      {"no categories", {}, {{"syn:bars", ""}}, {mv::TabKind::Uncategorised, 0}},
      {"categories, no inputs", {"A", "B"}, {}, {mv::TabKind::Category, 0}},
      {"inputs none filed", {"A", "B"}, {{"syn:bars", ""}}, {mv::TabKind::Uncategorised, 0}},
      {"first non-empty", {"A", "B"}, {{"syn:bars", "B"}}, {mv::TabKind::Category, 1}},
      {"a delay input counts",
       {"A", "B"},
       {{"delay", "A"}, {"x", "B"}},
       {mv::TabKind::Category, 0}},
      {"a name not in the list", {"A"}, {{"x", "Z"}}, {mv::TabKind::Uncategorised, 0}},
  };
  for (const auto& c : cases) {
    // Each case gets its own app and engine, so no input or filing is left over from the case
    // before.
    AppFixture f;
    f.app.inputs_panel.categories = c.categories;
    for (auto& [spec, category] : c.inputs) {
      const auto id = *f.engine->add_input(spec);
      if (!category.empty()) f.app.inputs_panel.input_categories[id] = category;
    }
    f.app.refresh();
    EXPECT_EQ(inputs::current_tab(f.app.inputs_panel, f.app.inputs), c.want) << c.what;
  }
}

TEST_F(Strip, DelayInputsAreCountedButNeverTiles) {
  app.inputs_panel.categories = {"A"};
  // The two delay inputs come first, so a tile list that failed to leave them out would not begin
  // with the bars.
  const auto ids = add({{"delay", "A"}, {"mix:delay", "A"}, {"syn:bars", "A"}});
  const auto tiles = inputs::tiles(app.inputs_panel, app.inputs,
                                   inputs::current_tab(app.inputs_panel, app.inputs));
  ASSERT_EQ(tiles.size(), 1u);
  // A tile is a position in app.inputs and not an id; here the only tile is position 2.
  EXPECT_EQ(app.inputs[tiles[0]].shared->id(), ids[2]);
}

// The selected tab is kept by index, so removing a category in front of it must lower that index:
// with C selected at 2, removing A leaves C selected at 1.
TEST_F(Strip, RemovingCategories) {
  struct Case {
    StripTab selected;
    std::size_t removed;
    StripTab after;
  };
  const Case cases[] = {
      {{K::Category, 1}, 1, {K::Unset, 0}},     // the selected one: Auto
      {{K::Category, 2}, 0, {K::Category, 1}},  // one before: the same category, one lower
      {{K::Category, 0}, 2, {K::Category, 0}},  // one after: unchanged
      {{K::Uncategorised, 0}, 0, {K::Uncategorised, 0}},
      {{K::Category, 1}, 7, {K::Category, 1}},  // out of range: nothing
  };
  for (const auto& c : cases) {
    AppFixture f;
    f.app.inputs_panel.categories = {"A", "B", "C"};
    const auto a = *f.engine->add_input("a"), b = *f.engine->add_input("b");
    f.app.inputs_panel.input_categories = {{a, "A"}, {b, "B"}};
    f.app.inputs_panel.strip_tab = c.selected;
    f.app.update(msg::Strip{strip_msg::RemoveCategory{c.removed}});
    EXPECT_EQ(f.app.inputs_panel.strip_tab, c.after) << "removing " << c.removed;
  }
  // The removed category's inputs become uncategorised and move to the end of the engine order.
  app.inputs_panel.categories = {"A", "B"};
  // Removing A unfiles a and c. They go behind b and keep their own order, so a, b, c becomes b,
  // a, c.
  const auto ids = add({{"a", "A"}, {"b", "B"}, {"c", "A"}});
  send(strip_msg::RemoveCategory{0});
  EXPECT_FALSE(app.inputs_panel.input_categories.contains(ids[0]));
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{ids[1], ids[0], ids[2]}));
  EXPECT_EQ(app.inputs_panel.categories, std::vector<std::string>{"B"});
}

// Inputs are filed by category name. Renaming A to B therefore refiles its members under B, and
// both tabs, now of the same name, show the same two inputs.
TEST_F(Strip, RenameKeepsMembersAndMayMergeTabs) {
  app.inputs_panel.categories = {"A", "B"};
  const auto ids = add({{"a", "A"}, {"b", "B"}});
  const auto before = order();
  send(strip_msg::RenameCategory{0, "B"});
  EXPECT_EQ(order(), before) << "no tile moves";
  EXPECT_EQ(app.inputs_panel.input_categories.at(ids[0]), "B");
  EXPECT_EQ(inputs::tiles(app.inputs_panel, app.inputs, {mv::TabKind::Category, 0}).size(), 2u);
  EXPECT_EQ(inputs::tiles(app.inputs_panel, app.inputs, {mv::TabKind::Category, 1}).size(), 2u);
  // There are only two categories, so index 5 names none and the list stays as it is.
  send(strip_msg::RenameCategory{5, "Z"});
  EXPECT_EQ(app.inputs_panel.categories, (std::vector<std::string>{"B", "B"}));
}

// Groups follow the order of the category list. Filing u under A turns u, b, a, b2 into u, a, b,
// b2; taking a out of A then gives u, b, b2, a.
TEST_F(Strip, SetCategoryRegroupsTheEngineOrder) {
  app.inputs_panel.categories = {"A", "B"};
  const auto ids = add({{"u", ""}, {"b", "B"}, {"a", "A"}, {"b2", "B"}});
  send(strip_msg::SetCategory{ids[0], "A"});
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{ids[0], ids[2], ids[1], ids[3]}))
      << "stable within a category, uncategorised last";
  send(strip_msg::SetCategory{ids[2], std::nullopt});
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{ids[0], ids[1], ids[3], ids[2]}));
}

// A slot is 228 wide, and the target is the slot that x falls in, held between the first and the
// last tile: 455.9 is still slot 1, 456 is slot 2, and 5000 stays at slot 2 with three tiles. A
// NaN counts as slot 0.
TEST_F(Strip, DragSlotsAlongTheStrip) {
  app.inputs_panel.categories = {"A"};
  add({{"a", "A"}, {"b", "A"}, {"c", "A"}});
  send(strip_msg::DragStart{app.inputs[0].shared->id()});
  // The loop below reads through strip_drag, so the drag must have started.
  ASSERT_TRUE(app.inputs_panel.strip_drag);
  struct Case {
    float x;
    std::size_t slot;
  };
  const Case cases[] = {
      {-3, 0},     {0, 0},   {227.9f, 0}, {228, 1},
      {455.9f, 1}, {456, 2}, {5000, 2},   {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    // The drag is never ended between cases: each move sets the target from its own x, whatever
    // the target was before.
    send(strip_msg::DragMove{c.x});
    EXPECT_EQ(app.inputs_panel.strip_drag->target, c.slot) << "x " << c.x;
  }
}

TEST_F(Strip, ReleaseInPlacePreviewsElsewhereReorders) {
  app.inputs_panel.categories = {"A"};
  const auto ids = add({{"a", "A"}, {"b", "A"}, {"c", "A"}});
  // Press and release without moving, and after moving about back to the same slot.
  for (float wander : {0.0f, 500.0f}) {
    send(strip_msg::DragStart{ids[1]});
    send(strip_msg::DragMove{wander});
    send(strip_msg::DragMove{300});
    send(strip_msg::DragEnd{});
  }
  EXPECT_EQ(previews(), 2u);
  EXPECT_EQ(std::get<common::bus_source::Input>(app.engine_state.preview).id, ids[1]);
  EXPECT_TRUE(engine->reorders.empty());

  // 460 falls in slot 2, so the first input moves to the end: a, b, c becomes b, c, a.
  send(strip_msg::DragStart{ids[0]});
  send(strip_msg::DragMove{460});
  send(strip_msg::DragEnd{});
  EXPECT_EQ(previews(), 2u) << "a reorder does not preview";
  EXPECT_EQ(order(), (std::vector<std::uint64_t>{ids[1], ids[2], ids[0]}));
  EXPECT_FALSE(app.inputs_panel.strip_drag);

  // A drag start for an input of another tab does nothing.
  const auto other = *engine->add_input("x");
  app.refresh();
  send(strip_msg::DragStart{other});
  EXPECT_FALSE(app.inputs_panel.strip_drag);
  // With no drag under way, a release neither previews nor reorders.
  send(strip_msg::DragEnd{});
  EXPECT_EQ(previews(), 2u);
}

// The cases run one after another on the same input, so each starts from the filing that the one
// before it left.
TEST_F(Strip, DropOnATabFilesTheInput) {
  app.inputs_panel.categories = {"A", "B"};
  const auto ids = add({{"a", "A"}, {"b", "A"}});
  struct Case {
    mv::TabKind kind;
    std::size_t index;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {mv::TabKind::Category, 0, "A"},  // its own tab: nothing
      {mv::TabKind::Category, 1, "B"},
      {mv::TabKind::Uncategorised, 0, std::nullopt},
      {mv::TabKind::Category, 1, "B"},
      {mv::TabKind::Category, 9, std::nullopt},  // out of range: uncategorised
  };
  for (const auto& c : cases) {
    const auto id = ids[0];
    const auto it0 = app.inputs_panel.input_categories.find(id);
    // A drag starts only for an input on the shown tab, so the tab is first set to the one the
    // input is filed under now. With just A and B in the list, any name but A means index 1.
    app.inputs_panel.strip_tab =
        it0 == app.inputs_panel.input_categories.end()
            ? StripTab{K::Uncategorised, 0}
            : StripTab{K::Category, it0->second == "A" ? std::size_t{0} : std::size_t{1}};
    send(strip_msg::DragStart{id});
    ASSERT_TRUE(app.inputs_panel.strip_drag) << "the input is on the shown tab";
    // While a tab is hovered, the release files the input there and does not reorder the strip.
    send(strip_msg::DragHover{true, c.kind, c.index});
    send(strip_msg::DragEnd{});
    const auto it = app.inputs_panel.input_categories.find(id);
    // A missing entry in the map means uncategorised and is compared as nullopt.
    EXPECT_EQ(
        it == app.inputs_panel.input_categories.end() ? std::nullopt : std::optional(it->second),
        c.want)
        << int(c.kind) << " " << c.index;
  }
  // Hovering with no drag changes nothing.
  send(strip_msg::DragHover{true, mv::TabKind::Category, 0});
  EXPECT_FALSE(app.inputs_panel.strip_drag);
}

}  // namespace
}  // namespace qv::ui
