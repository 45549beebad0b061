// The Production Settings Categories, DSK / Supers and Audio tabs: their models and messages over
// the App, super slots on a running headless engine.
#include "panels/settings/production_pages.hpp"

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "qv/test_support/files.hpp"
#include "support/app_deps.hpp"
#include "support/fake_engine.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

namespace pp = production_pages;

// Drives the production dialog's page models through the App: a test puts state into the App,
// applies a message with app.update and compares what the page function then returns. Engine
// effects are watched in two ways. The fixture's fake engine keeps a list of the values it was
// sent, and the audio switches get there at the next app.refresh(), not at the update. The last
// test builds its own App over a running headless engine, so the super's state comes from the
// switcher itself.
class ProductionPages : public ::testing::Test, public testing::AppFixture {};

TEST_F(ProductionPages, InputCounts) {
  // 0 and 11 guard the plural: a rule such as "below two" or "ends in 1" would get them wrong.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "0 inputs"}, {1, "1 input"}, {2, "2 inputs"}, {11, "11 inputs"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(pp::input_count(n), text);
}

TEST_F(ProductionPages, CategoryRowsCountTheirInputsByExactName) {
  app.inputs_panel.categories = {"Cameras", "Players", "cameras"};
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(*engine->add_input("syn:bars"));
  app.refresh();
  app.inputs_panel.input_categories = {
      {ids[0], "Cameras"},
      {ids[1], "Cameras"},
      {ids[2], "Players"},
      {ids[2] + 100, "Players"}};  // an input that is gone counts for none
  const std::vector<pp::CategoryRow> want{
      {"Cameras", "2 inputs"}, {"Players", "1 input"}, {"cameras", "0 inputs"}};
  EXPECT_EQ(pp::categories_page(app.inputs_panel, app.inputs), want);

  // Row 1 is "Players", so its one input joins the two of "Cameras" and the count becomes 3. Both
  // rows stay, now with the same name.
  app.update(pp::rename_category(1, "Cameras"));  // merges under one name
  EXPECT_EQ(pp::categories_page(app.inputs_panel, app.inputs)[1],
            (pp::CategoryRow{"Cameras", "3 inputs"}));
  // Removing one of the two equal rows drops the assignments by name: the "Cameras" row that is
  // left counts 0, not 3.
  app.update(pp::remove_category(0));
  EXPECT_EQ(app.inputs_panel.categories, (std::vector<std::string>{"Cameras", "cameras"}));
  EXPECT_EQ(pp::categories_page(app.inputs_panel, app.inputs)[0].count, "0 inputs");
  app.update(pp::remove_category(7));  // a stale row
  EXPECT_EQ(app.inputs_panel.categories.size(), 2u);
}

TEST_F(ProductionPages, AddCategoryAfterTheDefaults) {
  app.inputs_panel.categories = {"Cameras", "Outside Sources", "Players", "Replays", "CG"};
  app.update(pp::add_category());
  EXPECT_EQ(app.inputs_panel.categories.back(), "Category 6");
  // Two rows would make the next number 3, but "Category 3" is taken, so the number moves on to 4.
  app.inputs_panel.categories = {"Category 2", "Category 3"};
  app.update(pp::add_category());
  EXPECT_EQ(app.inputs_panel.categories.back(), "Category 4");
}

TEST_F(ProductionPages, AudioSwitchesReachTheEngineOnTheNextRefresh) {
  EXPECT_EQ(pp::audio_page(app.show_settings), (pp::AudioPage{true, true}));
  app.refresh();
  // Drops what the first refresh sent, so that the lists below hold just the later sends.
  engine->follow_video.clear();
  engine->ftb_sound.clear();
  app.update(pp::follow_video(false));
  EXPECT_EQ(pp::audio_page(app.show_settings), (pp::AudioPage{false, true}));
  EXPECT_TRUE(engine->follow_video.empty());  // only the refresh applies them
  app.refresh();
  EXPECT_EQ(engine->follow_video, std::vector<bool>{false});
  // The two switches travel together: changing follow_video sends ftb_sound again with its old
  // value.
  EXPECT_EQ(engine->ftb_sound, std::vector<bool>{true});
  app.refresh();  // unchanged: nothing sent again
  EXPECT_EQ(engine->follow_video.size(), 1u);
  // Two updates before one refresh add one entry to each list, not two.
  app.update(pp::ftb_audio(false));
  app.update(pp::follow_video(true));
  app.refresh();
  EXPECT_EQ(engine->follow_video, (std::vector<bool>{false, true}));
  EXPECT_EQ(engine->ftb_sound, (std::vector<bool>{true, false}));
}

TEST(ProductionPagesEngine, UntickingASuperTakesItOffAir) {
  auto e = testing::headless_engine();
  ASSERT_TRUE(e) << e.error();
  qv::test_support::TempDir dir{"ui-production-pages"};
  auto app = App::make(testing::app_deps(*e, std::make_shared<MessageQueue>(), dir.path()));
  using namespace common;
  app.update(msg::Engine{command::SuperSource{2, bus_source::Bars{}}});
  app.update(msg::Engine{command::SuperOnAir{2, true, false}});
  app.update(msg::Engine{command::SuperOnAir{4, true, false}});
  // Without this the off-air check further down could pass on a super that never went on air.
  ASSERT_TRUE(app.engine_state.supers[2].on_air);
  auto v = pp::supers_page(app.engine_state);
  EXPECT_EQ(v.ticked, (std::array<bool, super_count>{true, true, true, true, true, true, true, true,
                                                     true, true}));
  EXPECT_TRUE(v.help.ends_with(" 10 of 10 in use.")) << v.help;

  app.update(pp::super_enabled(2, false));  // "Super 3"
  // Read from the switcher rather than from app.engine_state, which proves that the command
  // reached the engine.
  const auto s = e->switcher().state();
  EXPECT_FALSE(s.supers[2].enabled);
  EXPECT_FALSE(s.supers[2].on_air);
  EXPECT_EQ(s.supers[2].mix, 0.0f);
  EXPECT_TRUE(s.supers[4].on_air);  // the others stay
  v = pp::supers_page(app.engine_state);
  EXPECT_FALSE(v.ticked[2]);
  EXPECT_TRUE(v.help.ends_with(" 9 of 10 in use.")) << v.help;

  // Slots count from 0, so with ten supers the last valid index is 9.
  app.update(pp::super_enabled(10, false));  // past the slots: ignored
  EXPECT_EQ(pp::supers_page(app.engine_state).ticked, v.ticked);
}

}  // namespace
}  // namespace qv::ui
