// The panels' views built from the App: what each shows follows the App's state, the big lists
// stay the App's own (no copies), and the main window's view asks for no more than it shows.

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "panels/audio/audio_views.hpp"
#include "panels/inputs/inputs_views.hpp"
#include "panels/prompter/prompter_views.hpp"
#include "panels/settings/settings_views.hpp"
#include "panels/take/take.hpp"
#include "panels/window/window_views.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

// Builds each panel's view from one App holding three synthetic inputs and checks the result
// against that App's state. Tests change the state mostly with `app.update` and then build the
// view again, because a view taken earlier is not expected to follow. The main window's views go
// through `window`, whose counting clock shows when the time was asked for. Other tests compare
// addresses rather than contents, to prove that the big lists are referenced and not copied.
class PanelViews : public ::testing::Test, public testing::AppFixture {
 protected:
  void SetUp() override {
    // The engine gets the inputs first; the App's own list is checked only after `refresh`, so
    // every test starts with exactly three entries in `app.inputs`.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine->add_input("syn:bars"));
    app.refresh();
    ASSERT_EQ(app.inputs.size(), 3u);
  }
};

// Lives outside the fixture because `counted_clock` is passed as a plain function and can carry no
// state. It is not reset between tests, so a test that reads it has to zero it first.
int clock_asks = 0;
std::string counted_clock() {
  ++clock_asks;
  return "12:00:00";
}

// The size passed here is fixed and does not set the layout: with `app.window_size` at 1366x768
// the view's sizes equal `sizes(1366, 768)`, not those of 1920x1080.
main_view::WindowView window(const App& app) {
  return main_view::window_view(app, {1920, 1080}, &counted_clock);
}

TEST_F(PanelViews, TheWindowShowsTheStripOnlyOnTheInputsTab) {
  app.window_size = {1366, 768};
  const auto inputs = window(app);
  EXPECT_EQ(inputs.sizes, main_view::sizes(1366, 768));
  EXPECT_EQ(inputs.tab, Tab::Inputs);
  ASSERT_TRUE(inputs.strip);
  EXPECT_EQ(inputs.strip->tiles.size(), 3u) << "a tile for each input";
  EXPECT_FALSE(inputs.categories.empty());

  app.update(msg::SetTab{Tab::Audio});
  const auto audio = window(app);
  EXPECT_EQ(audio.tab, Tab::Audio);
  EXPECT_FALSE(audio.strip) << "the strip is the Inputs tab's";
  EXPECT_TRUE(audio.categories.empty());
  EXPECT_EQ(audio.tab_buttons.size(), 7u);
}

TEST_F(PanelViews, TheWindowAsksTheTimeOnlyWhileTheStatisticsShow) {
  clock_asks = 0;
  EXPECT_FALSE(window(app).stats);
  EXPECT_EQ(clock_asks, 0);
  app.update(msg::ToggleEngineStats{});
  EXPECT_TRUE(window(app).stats);
  // One view built with the statistics on costs one call of the clock. The count staying at 1
  // after the next toggle shows that a view without them makes none.
  EXPECT_EQ(clock_asks, 1);
  app.update(msg::ToggleEngineStats{});
  EXPECT_FALSE(window(app).stats);
  EXPECT_EQ(clock_asks, 1);
}

TEST_F(PanelViews, TheWindowCarriesTheOpenDialogAndMenus) {
  const auto plain = window(app);
  EXPECT_FALSE(plain.modal);
  EXPECT_FALSE(plain.menu);
  EXPECT_FALSE(plain.take_menu);

  app.update(msg::OpenModal{Modal::Shortcuts, 0});
  EXPECT_EQ(window(app).modal, Modal::Shortcuts);
  EXPECT_EQ(main_view::open_modal(app), Modal::Shortcuts);
  app.update(msg::CloseModal{});
  EXPECT_FALSE(window(app).modal);

  app.update(msg::OpenMenu{std::uint8_t{0}});
  const auto menu = window(app);
  ASSERT_TRUE(menu.menu);
  EXPECT_EQ(menu.open_menu, std::uint8_t{0});
  // The expected entries are worked out from the same App state, so this holds when the menu's
  // wording changes and fails only if the view picks another menu or other facts.
  EXPECT_EQ(menu.menu->entries, main_view::menu_entries(0, main_view::menu_facts(app)));
  app.update(msg::OpenMenu{std::nullopt});
  EXPECT_FALSE(window(app).menu);

  app.update(msg::ShowTakeButtonMenu{std::size_t{4}});
  const auto take = window(app);
  ASSERT_TRUE(take.take_menu);
  EXPECT_EQ(take.take_menu->button, 4u);
  EXPECT_EQ(take.take_menu->menu, *main_view::take_menu(take.sizes, 4));
}

TEST_F(PanelViews, TheDurationDialogShowsTheFramesOfItsTarget) {
  // The second field of `OpenModal` picks what the dialog edits: the same `Modal::Duration` reads
  // the mix, morph or fade to black frames depending on it.
  app.update(msg::OpenModal{Modal::Duration, take::kFadeTarget});
  auto v = help_ui::duration_view(app);
  EXPECT_EQ(v.which, take::kFadeTarget);
  EXPECT_EQ(v.frames, app.take_panel.mix_frames);
  app.update(msg::OpenModal{Modal::Duration, take::kMorphTarget});
  v = help_ui::duration_view(app);
  EXPECT_EQ(v.frames, app.take_panel.morph_frames);
  app.update(msg::OpenModal{Modal::Duration, 0});  // fade to black
  EXPECT_EQ(help_ui::duration_view(app).frames, app.engine_state.ftb_frames);
}

TEST_F(PanelViews, TheSuperEditorHasNoSuperPastTheLastSlot) {
  app.update(msg::OpenModal{Modal::SuperEditor, 0});
  auto v = help_ui::super_view(app);
  EXPECT_EQ(v.slot, 0u);
  EXPECT_TRUE(v.super);
  // Slots count from 0, so `super_count` is the first number past the end. The view still reports
  // the slot it was asked for but leaves `super` empty, rather than reading beyond the list.
  app.update(msg::OpenModal{Modal::SuperEditor, common::super_count});
  v = help_ui::super_view(app);
  EXPECT_EQ(v.slot, common::super_count);
  EXPECT_FALSE(v.super);
}

TEST_F(PanelViews, ViewsReadTheAppsListsInPlace) {
  // Every refresh builds them: a copy of the inputs each time would cost the whole list.
  const auto prompter = prompter_ui::panel_view(app);
  // Equal addresses can only come from a reference; a copy with the same contents would fail. It
  // also means such a view must not outlive the App it was built from.
  EXPECT_EQ(&prompter.inputs, &app.inputs);
  EXPECT_EQ(&prompter.prompter, &app.prompter);
  const auto pages = settings_ui::pages_view(app);
  EXPECT_EQ(&pages.inputs, &app.inputs);
  EXPECT_EQ(&pages.config, &app.config);
  EXPECT_EQ(&pages.access.inputs, &app.inputs);
  EXPECT_EQ(pages.engine, app.engine.get());
  const auto audio = audio_mixer::panel_view(app);
  EXPECT_EQ(&audio.mixer, &app.mixer);
  const auto w = window(app);
  EXPECT_EQ(&w.clocks.logo, &app.logo);
}

TEST_F(PanelViews, TheMixesTabHasACanvasForEachVertical) {
  const auto v = vertical_ui::panel_view(app);
  EXPECT_EQ(v.canvases.size(), v.tab.verticals.size());
  const auto f = app.engine->format();
  // Each side is raised to at least 1, so a format with a zero width or height still gives a house
  // size that can be divided by.
  EXPECT_EQ(v.house, (std::pair<double, double>(std::max<std::uint32_t>(f.width, 1),
                                                std::max<std::uint32_t>(f.height, 1))));
}

TEST_F(PanelViews, TheInputDialogBuildsOnlyTheOpenPagesExtras) {
  const auto id = app.inputs.front().shared->id();
  app.update(msg::OpenInputSettings{id, 0});
  // Without these two flags the loop would also pass if neither page ever opened, since "no
  // extras" and "not that page" agree on every turn.
  bool layers = false, key = false;
  for (std::uint8_t page = 0; page < 8; ++page) {
    SCOPED_TRACE(int(page));
    app.update(msg::SetInputDialogPage{page});
    const auto v = input_dialog::dialog_view(app);
    ASSERT_FALSE(v.dialog.removed);
    EXPECT_EQ(v.window_size, app.window_size);
    // Compared with the page the dialog reports, not with the loop's number, so the test does not
    // depend on which number opens which page. The equality works both ways: extras present on
    // their page, absent on the others.
    EXPECT_EQ(v.layers.has_value(), v.dialog.page == input_dialog::Page::Layers);
    EXPECT_EQ(v.key.has_value(), v.dialog.page == input_dialog::Page::Key);
    layers = layers || v.layers.has_value();
    key = key || v.key.has_value();
  }
  EXPECT_TRUE(layers) << "the Layers page was reached";
  EXPECT_TRUE(key) << "the Key page was reached";
}

}  // namespace
}  // namespace qv::ui
