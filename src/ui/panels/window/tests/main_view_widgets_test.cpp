// The main view's Qt widgets on the offscreen platform, driving a real App over a recording
// engine: a press sends one message, App::update runs it, and the next frame's sync shows it.

#include "panels/window/qt/main_view_widgets.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/app.hpp"
#include "core/window_facts.hpp"
#include "panels/kit/qt/drawing_widget.hpp"
#include "panels/window/qt/main_view_layers.hpp"
#include "panels/window/qt/notices_dialog.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace mv = main_view;
namespace bs = common::bus_source;

// Each test gets its own fixture, so engine, App and widgets start fresh. A press runs through
// sink and post() into app.update() before the click returns, so engine and App state can be
// checked at once. What the widgets show changes at the next frame(), so a check on a label, a lit
// button or a hidden layer needs a frame() after the press.
class MainViewWidgets : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the widgets already exist while app is still a
  // default App; it must be assigned before a press or a frame reaches it. The inputs are added to
  // the engine after that, so refresh() has to run before frame() for the first sync to build the
  // tiles and bus buttons that the tests index.
  MainViewWidgets() {
    engine = std::make_shared<testing::FakeEngine>();
    AppDeps deps;
    deps.engine = engine;
    deps.sender = std::make_shared<MessageQueue>();
    deps.config_dir = dir.path();
    deps.syscheck = {};
    app = App::make(std::move(deps));
    // The order matters to the tests: a becomes the first tile and bus column 2, b the second tile
    // and column 3.
    a = *engine->add_input("syn:bars");
    b = *engine->add_input("syn:smpte");
    app.refresh();
    frame();
  }

  // One frame: every widget syncs from the App's view models.
  void frame() { area.sync(app); }
  // Counts what the widgets send. Messages a test hands straight to app.update() bypass the
  // counter, so posted == 0 means no widget spoke.
  void post(Message m) {
    ++posted;
    app.update(std::move(m));
  }

  // Declaration order carries the lifetimes: members are destroyed in reverse, so the widgets go
  // before the sink they call and the App it reaches, and the folder named in config_dir goes
  // last.
  test_support::TempDir dir{"ui-main-view-widgets"};
  std::shared_ptr<testing::FakeEngine> engine;
  App app;
  std::uint64_t a = 0, b = 0;
  int posted = 0;
  // Captures this, so the fixture must stay where it was built. It is declared before area because
  // area's initialiser uses it.
  shell::PostMessage sink = [this](Message m) { post(std::move(m)); };
  shell::MainViewArea area{sink};
  // These references point at widgets reached through area, so they must stay below it: references
  // are bound in declaration order.
  shell::TakePanelWidget& take = *area.take();
  shell::BusRowsWidget& buses = *area.buses();
  shell::StatusBarWidget& status = *area.status();
  shell::StripWidget& strip = *area.strip();
};

// The checks build on each other: the PVW press puts b on preview, and the cut then has b to take
// to programme.
TEST_F(MainViewWidgets, ButtonsDriveTheEngine) {
  // The PVW row: BLK, BARS, 1, 2.
  ASSERT_EQ(buses.rows(), 2u + 10u);
  // Row 0 is PGM and row 1 is PVW. BLK and BARS hold columns 0 and 1, so input n sits in column n
  // + 1: column 3 is input 2, which is b.
  QTest::mouseClick(buses.button(1, 3), Qt::LeftButton);
  EXPECT_EQ(engine->state().preview, common::BusSource{bs::Input{b}});
  frame();
  EXPECT_TRUE(buses.button(1, 3)->property("lit").toBool());
  EXPECT_FALSE(buses.button(1, 2)->property("lit").toBool());

  QTest::mouseClick(take.cell(11), Qt::LeftButton);  // CUT
  EXPECT_EQ(engine->state().program, common::BusSource{bs::Input{b}});
  frame();
  EXPECT_TRUE(buses.button(0, 3)->property("lit").toBool());

  // AUTO: the main transition button takes its 25-frame mix.
  const auto before = engine->commands.size();
  QTest::mouseClick(take.cell(8), Qt::LeftButton);
  // Without a new command, back() would show one left by an earlier press, so the test stops here
  // if the list has not grown.
  ASSERT_GT(engine->commands.size(), before);
  EXPECT_TRUE(std::holds_alternative<common::command::Auto>(engine->commands.back()));
  frame();
  EXPECT_TRUE(take.cell(8)->property("lit").toBool()) << "lit while its mix runs";
  EXPECT_TRUE(take.cell(10)->property("lit").toBool()) << "FADE of 25 frames as well";
}

// Row wrapping shows only in real geometry, so unlike its neighbours this test shows the area and
// lets Qt process its events before reading positions.
TEST_F(MainViewWidgets, BusRowsStayOneLineEachWithManyInputs) {
  for (int i = 0; i < 30; ++i) engine->add_input("syn:bars");
  app.refresh();
  area.resize(1280, 800);
  area.show();
  frame();
  QApplication::processEvents();
  // The fixture's 2 inputs and the 30 added here make 32. With BLK and BARS that is 34 columns, so
  // the last index is 33.
  const auto last = 2u + 32u - 1u;  // BLK BARS 1..32
  ASSERT_NE(buses.button(0, last), nullptr);
  // Maps each button's corner into the shared coordinates of the bus panel, so that buttons can be
  // compared whatever parent they sit in.
  const auto top_of = [&](std::size_t row, std::size_t i) {
    return buses.button(row, i)->mapTo(&buses, QPoint(0, 0)).y();
  };
  // A wrapped row would push the rows below it out of the panel: each stays one line, and the
  // panel scrolls sideways instead.
  EXPECT_EQ(top_of(0, last), top_of(0, 0)) << "the PGM row keeps one line";
  EXPECT_GT(top_of(1, 0), top_of(0, 0)) << "the PVW row is the next line";
  EXPECT_EQ(top_of(1, last), top_of(1, 0)) << "the PVW row keeps one line";
}

// The three gestures are checked against the engine or the App straight after each press. The one
// frame() in between is there to prove that a sync leaves the tiles in place.
TEST_F(MainViewWidgets, TilesPreviewCutAndOpenTheirMenu) {
  const auto tiles = strip.tiles();
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[0]->title()->text().toStdString(), "1  Input 1");
  QTest::mouseClick(tiles[0], Qt::LeftButton, {}, QPoint(100, 80));
  EXPECT_EQ(engine->state().preview, common::BusSource{bs::Input{a}});
  // Preview held a before this gesture, so b on programme shows that a double click takes the tile
  // under it, not the source that was waiting on preview.
  QTest::mouseDClick(tiles[1], Qt::LeftButton, {}, QPoint(100, 80));
  EXPECT_EQ(engine->state().program, common::BusSource{bs::Input{b}});
  frame();
  // The same pointer must come back: the sync updates tiles in place, which also keeps the list
  // taken at the top usable for the right press below.
  EXPECT_EQ(strip.tiles()[1], tiles[1]) << "tiles persist across frames";
  QTest::mousePress(tiles[0], Qt::RightButton, {}, QPoint(100, 80));
  // The menu holds the input's id first, and the next line dereferences it, so an unopened menu
  // has to end the test here.
  ASSERT_TRUE(app.inputs_panel.tile_menu);
  EXPECT_EQ(app.inputs_panel.tile_menu->first, a);
}

TEST_F(MainViewWidgets, RightPressOpensTheTakeMenuOnlyWhereOneExists) {
  // A take cell's index and the menu number it is expected to open; nullopt stands for a cell
  // without a menu.
  struct Case {
    std::size_t cell;
    std::optional<std::size_t> menu;
  };
  // Menu numbers are not cell numbers: cell 7 opens menu 11, and cells 8 and 9 open 9 and 8. Cells
  // 10 and 4 happen to match. Cells 6 and 11 must open nothing and post nothing.
  for (const auto& c : {Case{7, 11}, Case{8, 9}, Case{9, 8}, Case{10, 10}, Case{4, 4},
                        Case{6, std::nullopt}, Case{11, std::nullopt}}) {
    SCOPED_TRACE(c.cell);
    // Clearing the menu and the counter for each case keeps a result of the previous cell from
    // passing as this one's.
    app.take_panel.take_button_menu.reset();
    posted = 0;
    // The event is built and sent by hand, so the check covers how the cell answers a menu request
    // and does not rely on the platform turning a right press into one.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(take.cell(c.cell), &e);
    EXPECT_EQ(app.take_panel.take_button_menu, c.menu);
    EXPECT_EQ(posted, c.menu ? 1 : 0);
  }
}

// Covers both directions of the T-bar. Moving it from the state must stay silent, or each sync
// would feed the App's own position back as if an operator had moved the handle.
TEST_F(MainViewWidgets, SyncSendsNothingAndButtonsTakeNoFocus) {
  app.engine_state.position = 0.4f;
  app.take_panel.tbar_moving = true;
  posted = 0;
  frame();
  // The position runs as a fraction and the slider in whole steps: 0.4 lands on 200, as 0.4 * 500
  // does.
  EXPECT_EQ(take.tbar()->value(), 200);
  EXPECT_EQ(posted, 0) << "moving the handle from the state posts no T-bar message";
  // A Qt button with keyboard focus treats Space as a press on itself. Without focus on these
  // controls, Space stays free for the cut even after a click.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(take.cell(i)->focusPolicy(), Qt::NoFocus) << i;
  EXPECT_EQ(take.tbar()->focusPolicy(), Qt::NoFocus);
  for (auto* badge : status.badges()) EXPECT_EQ(badge->focusPolicy(), Qt::NoFocus);
  // Qt reports a slider's value only when it changes. Going from 200 to 100 posts exactly one
  // message, which also shows that the zero count above came from a connected slider.
  take.tbar()->setValue(100);
  EXPECT_EQ(posted, 1);
}

TEST_F(MainViewWidgets, PictureOnRequest) {
  // QV_TEST_ARTIFACTS keeps a picture of the window's view for a person to look at.
  const char* keep = std::getenv("QV_TEST_ARTIFACTS");
  // The area takes the App's own window size, so the picture has the dimensions the view models
  // lay out for.
  area.resize(static_cast<int>(app.window_size.first), static_cast<int>(app.window_size.second));
  engine->command(common::command::Program{bs::Input{a}});
  app.update(msg::Engine{common::command::Preview{bs::Input{b}}});
  frame();
  const QImage img = area.grab().toImage();
  ASSERT_FALSE(img.isNull());
  // Writing the file is optional; the colour checks below run on the image in memory either way.
  if (keep)
    img.save(QString::fromStdString((std::filesystem::path(keep) / "ui-main-view.png").string()));
  // The programme tile's frame is red where the strip puts the first tile.
  const auto* first = strip.tiles()[0];
  // The point is given inside the tile, 7 pixels from its left edge, and mapped to the area
  // because the image covers the whole area.
  const QPoint frame_at = first->mapTo(&area, QPoint(7, 80));
  const QColor c = img.pixelColor(frame_at);
  // Loose bounds instead of an exact colour: strong red with little green passes, so a small
  // change of shade does not break the test. The failure text gives the sampled point.
  EXPECT_GT(c.red(), 180) << frame_at.x() << "," << frame_at.y();
  EXPECT_LT(c.green(), 80);
}

TEST_F(MainViewWidgets, StatisticsPanelShowsItsLinesAndCloses) {
  // The panel is built on its own, outside area, and fed by hand. It shares the fixture's sink, so
  // its close button still reaches the App.
  shell::StatsPanelWidget panel(sink);
  app.engine_stats.cpu.mean_us = 1234.4;
  // Two stages: stats_facts gathers values from the App and takes the time of day as text, then
  // stats_panel turns them into lines. The fixed time makes the line below predictable.
  panel.sync(mv::stats_panel(mv::stats_facts(app, "10:00:00:00")));
  const auto lines = panel.lines();
  ASSERT_EQ(lines.size(), 14u);
  // Labels are padded to nine characters, so "format" is followed by three spaces and "tod" by
  // six. No value follows here.
  EXPECT_EQ(lines[0]->text().toStdString(), "format   ");
  EXPECT_EQ(lines[3]->text().toStdString(), "tod      10:00:00:00");
  // 1234.4 is shown without its fraction.
  EXPECT_EQ(lines[11]->text().toStdString(), "cpu mean   1234 µs");
  EXPECT_EQ(panel.width(), 270);
  // The test asks for a change from whatever the flag was, so it does not depend on the App's
  // default.
  const bool shown = app.show_engine_stats;
  QTest::mouseClick(panel.close_button(), Qt::LeftButton);
  EXPECT_NE(app.show_engine_stats, shown);
}

TEST_F(MainViewWidgets, StatusBadgeTogglesStatistics) {
  const auto badges = status.badges();
  ASSERT_FALSE(badges.empty());
  EXPECT_EQ(badges[0]->text().toStdString(), "● REC 0");
  const bool shown = app.show_engine_stats;
  // The statistics badge is the last in the row, while the recording badge checked above is the
  // first.
  QTest::mouseClick(badges.back(), Qt::LeftButton);
  EXPECT_NE(app.show_engine_stats, shown);
}

// Walks one menu through opening, closing by its own head, closing by an outside press and closing
// by a chosen row. Head numbers are the menu numbers in open_menu, with View at 1.
TEST_F(MainViewWidgets, TitleBarMenusAndCaption) {
  auto* bar = area.title_bar();
  EXPECT_EQ(bar->caption()->text().toStdString(), "Untitled production");
  app.dirty = true;
  // The flag is set on the App directly, so the caption keeps its old text until this sync.
  frame();
  EXPECT_EQ(bar->caption()->text().toStdString(), "Untitled production *");
  // A head opens its drop-down under the bar; the same head again closes it.
  QTest::mouseClick(bar->head(1), Qt::LeftButton);
  EXPECT_EQ(app.open_menu, std::optional<std::uint8_t>(1));
  frame();
  EXPECT_TRUE(bar->head(1)->property("open").toBool());
  // The area is never shown in this test, so isVisible() would be false whatever the sync did.
  // isHidden() tells whether the layer itself is switched off.
  EXPECT_FALSE(area.menu_drop()->isHidden());
  EXPECT_EQ(area.menu_drop()->y(), 34) << "the heads stay reachable above it";
  QTest::mouseClick(bar->head(1), Qt::LeftButton);
  EXPECT_FALSE(app.open_menu);
  frame();
  EXPECT_TRUE(area.menu_drop()->isHidden());
  // A press outside the drop-down closes the menu and reaches nothing below.
  app.update(msg::OpenMenu{0});
  frame();
  // Taken after the frame and just before the press, so a difference below can come only from the
  // press.
  const auto before = engine->commands.size();
  QTest::mouseClick(area.menu_drop(), Qt::LeftButton, {}, QPoint(900, 500));
  EXPECT_FALSE(app.open_menu);
  EXPECT_EQ(engine->commands.size(), before);
  // The drop-down's rows are menu actions: View's first row toggles the safe areas.
  app.update(msg::OpenMenu{1});
  frame();
  // Read before the click because the row toggles the setting; the test compares against this
  // value and assumes no default.
  const bool safe = app.config.safe_areas;
  QTest::mouseClick(area.menu_drop()->entries().at(0), Qt::LeftButton);
  EXPECT_NE(app.config.safe_areas, safe);
  EXPECT_FALSE(app.open_menu);
}

TEST_F(MainViewWidgets, MonitorsNameTheirSourcesAndLoudness) {
  engine->command(common::command::Program{bs::Input{a}});
  app.update(msg::Engine{common::command::Preview{bs::Bars{}}});
  frame();
  EXPECT_EQ(area.programme()->name()->text().toStdString(), app.inputs[0].shared->name());
  // A fixed source has its own name, while an input is named by the engine's input, as the
  // programme check above shows.
  EXPECT_EQ(area.preview()->name()->text().toStdString(), "BARS");
  // Without a loudness to show, the footer keeps its unit and puts a dash in place of the number.
  EXPECT_EQ(area.programme()->footer()->text().toStdString(), "— LUFS");
  // Sized by the window's width: the preview picture is 701 wide and H high at 1920.
  EXPECT_EQ(area.preview()->picture()->size(), QSize(701, 372));
  // The shared proportions explain the numbers: 661 * 9 / 16 is about 372, the height expected
  // above, so the 701 wide preview picture is a little wider than 16:9.
  EXPECT_EQ(area.programme()->picture()->width(), 661);
}

TEST_F(MainViewWidgets, ProgrammeFooterShowsTheMastersLoudness) {
  // The loudness is read from the mixer's master meter, so the optional mixer must hold a value
  // before the loop writes to it.
  app.mixer.emplace();
  // Finite values are shown with one decimal, so -14.04 becomes -14.0. Minus infinity and NaN
  // cannot be shown as a number and fall back to the dash.
  const std::pair<float, const char*> cases[] = {
      {-23.0f, "-23.0 LUFS"}, {-14.04f, "-14.0 LUFS"}, {-INFINITY, "— LUFS"}, {NAN, "— LUFS"}};
  for (const auto& [lufs, text] : cases) {
    app.mixer->master_meter.momentary_lufs = lufs;
    frame();
    EXPECT_EQ(area.programme()->footer()->text().toStdString(), text) << lufs;
    // The loudness belongs to the programme alone; the preview's footer must stay empty for each
    // value.
    EXPECT_TRUE(area.preview()->footer()->text().isEmpty());
  }
}

// How many pixels of the picture are not black.
int lit_pixels(QWidget* picture) {
  // Grabbing a widget also draws its children, so overlays lying on the picture are counted, and
  // it works without the window being shown.
  const QImage img = picture->grab().toImage();
  int n = 0;
  // Lightness runs from 0 to 255 as the mean of the largest and smallest channel. Pure red gives
  // about 127 and counts, while a dark grey of 30 does not, so faint edge pixels are left out.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y).lightness() > 40) ++n;
  return n;
}

TEST_F(MainViewWidgets, SafeAreaSwitchesDrawTheirOutlinesOnTheMonitors) {
  area.resize(1920, 1080);
  frame();
  auto* pvw = area.preview();
  auto* pgm = area.programme();
  // The menu actions toggle, so both settings must start off; otherwise the first action would
  // switch the outlines off and the later counts would mean the opposite.
  ASSERT_FALSE(app.config.safe_areas);
  ASSERT_FALSE(app.config.vertical_safe);
  EXPECT_EQ(lit_pixels(pvw->picture()), 0) << "a bare black picture";
  app.update(msg::Menu{MenuAction::SafeAreas});  // Safe Areas on Preview
  frame();
  EXPECT_FALSE(pvw->safe_overlay()->isHidden());
  EXPECT_TRUE(pvw->vertical_overlay()->isHidden());
  EXPECT_TRUE(pgm->safe_overlay()->isHidden()) << "the programme never shows the safe areas";
  // Kept as the base for the next stage: with the vertical outline added, the preview must show
  // more lit pixels than this.
  const int safe = lit_pixels(pvw->picture());
  EXPECT_GT(safe, 1000);
  EXPECT_EQ(lit_pixels(pgm->picture()), 0);
  app.update(msg::Menu{MenuAction::VerticalSafe});  // Vertical Safe Area
  frame();
  EXPECT_FALSE(pvw->vertical_overlay()->isHidden());
  EXPECT_FALSE(pgm->vertical_overlay()->isHidden());
  EXPECT_GT(lit_pixels(pvw->picture()), safe) << "both outlines on the preview";
  if (const char* keep = std::getenv("QV_TEST_ARTIFACTS"))
    area.grab().save(
        QString::fromStdString((std::filesystem::path(keep) / "ui-safe-areas.png").string()));
  EXPECT_GT(lit_pixels(pgm->picture()), 500);
  // The vertical outline lies beneath the safe-area guides.
  const auto kids = pvw->picture()->children();
  // Qt stacks sibling widgets in the order of the children list, later ones on top, so the smaller
  // index means the overlay beneath.
  EXPECT_LT(kids.indexOf(pvw->vertical_overlay()), kids.indexOf(pvw->safe_overlay()));
  // The same two actions again switch both outlines off, and the counts must fall back to zero.
  app.update(msg::Menu{MenuAction::SafeAreas});
  app.update(msg::Menu{MenuAction::VerticalSafe});
  frame();
  EXPECT_EQ(lit_pixels(pvw->picture()), 0);
  EXPECT_EQ(lit_pixels(pgm->picture()), 0);
}

TEST_F(MainViewWidgets, HelpMenuOpensTheNoticesDialog) {
  area.resize(1920, 1080);
  app.update(msg::OpenMenu{2});
  frame();
  // The entry is looked up by its text instead of its position, so added or moved rows in the Help
  // menu do not disturb the test.
  QPushButton* notices = nullptr;
  for (auto* b : area.menu_drop()->entries())
    if (b->text() == "Notices") notices = b;
  ASSERT_TRUE(notices);
  QTest::mouseClick(notices, Qt::LeftButton);
  EXPECT_EQ(app.modal, Modal::Notices);
  EXPECT_FALSE(app.open_menu);
  // The press has only set app.modal; the sync has to run before the modal layer can be asked for
  // its dialog.
  frame();
  // The cast yields null for any other kind of widget, which is how a placeholder is told from the
  // real dialog.
  auto* dialog = dynamic_cast<shell::NoticesDialog*>(area.modal()->dialog(Modal::Notices));
  ASSERT_TRUE(dialog) << "a dialog of its own, not the placeholder box";
  EXPECT_TRUE(dialog->isVisibleTo(&area));
  EXPECT_EQ(dialog->rows().size(), licenses::notices().components.size());
  EXPECT_FALSE(dialog->licence_text().isEmpty()) << "the first component's text shows";
  // Typing narrows the list; choosing a row shows its licence text.
  QTest::keyClicks(dialog->search(), "lua");
  ASSERT_GE(dialog->rows().size(), 1u);
  // Strictly fewer rows, since an ignored search would leave the full count; the check above keeps
  // an empty result from being indexed.
  EXPECT_LT(dialog->rows().size(), licenses::notices().components.size());
  QTest::mouseClick(dialog->rows()[0], Qt::LeftButton);
  EXPECT_TRUE(dialog->licence_text().contains("Permission is hereby granted") ||
              dialog->licence_text().contains("MIT"));
  // The key goes to the search field, where the typing was, so Escape must close the dialog from
  // there too.
  QTest::keyClick(dialog->search(), Qt::Key_Escape);
  EXPECT_FALSE(app.modal);
}

TEST_F(MainViewWidgets, TabRowOpensTabsAndShowsCategoriesOnSourcesOnly) {
  auto* row = area.tab_row();
  ASSERT_EQ(row->tab_buttons().size(), 7u);
  // One tab for each category and one more at the end for inputs that have none.
  EXPECT_EQ(row->category_tabs().size(), app.inputs_panel.categories.size() + 1);
  // Neither of the fixture's two inputs has been filed, so both are counted here.
  EXPECT_EQ(row->category_tabs().back()->text().toStdString(), "UNCATEGORISED 2");
  EXPECT_EQ(row->header_buttons().at(0)->text().toStdString(), "+ ADD SOURCE");
  QTest::mouseClick(row->tab_buttons()[1], Qt::LeftButton);
  EXPECT_EQ(app.tab, Tab::Audio);
  frame();
  EXPECT_TRUE(row->category_tabs().empty());
  EXPECT_EQ(row->header_buttons().at(0)->text().toStdString(), "BUS SETUP");
  // Two ways of being out of sight are accepted: the strip hidden itself, or a parent of it
  // hidden, which isHidden() on the strip would not report.
  EXPECT_TRUE(area.strip()->isHidden() || !area.strip()->isVisibleTo(&area));
  app.update(msg::SetTab{Tab::Inputs});
  frame();
  // Choosing a category tab shows its (empty) strip.
  QTest::mouseClick(row->category_tabs()[0], Qt::LeftButton);
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ(app.inputs_panel.strip_tab, (StripTab{StripTab::Kind::Category, 0}));
  frame();
  EXPECT_TRUE(strip.tiles().empty());
  ASSERT_TRUE(strip.empty_text()->isVisibleTo(&area));
  EXPECT_TRUE(strip.empty_text()->text().startsWith("Nothing here yet:"));
}

// The one header button follows the App's state: a plain label that sends nothing without a
// camera, then a button that previews the selected one, then the plain label again.
TEST_F(MainViewWidgets, ThePtzHeaderPutsThePickedCameraOnPreview) {
  app.update(msg::SetTab{Tab::Ptz});
  frame();
  auto* row = area.tab_row();
  ASSERT_EQ(row->header_buttons().size(), 1u);
  EXPECT_EQ(row->header_buttons()[0]->text().toStdString(), "PTZ CAMERAS");
  const auto before = engine->commands.size();
  QTest::mouseClick(row->header_buttons()[0], Qt::LeftButton);
  EXPECT_EQ(engine->commands.size(), before) << "nothing without a camera";
  app.update(msg::Ptz{ptz_ui::ptz_msg::Select{b}});
  frame();
  ASSERT_EQ(row->header_buttons()[0]->text().toStdString(), "CAMERA → PVW");
  QTest::mouseClick(row->header_buttons()[0], Qt::LeftButton);
  // Exactly one command more than before, which also makes back() on the next line the one this
  // press sent.
  ASSERT_EQ(engine->commands.size(), before + 1);
  EXPECT_TRUE(
      testing::same_command(engine->commands.back(), common::command::Preview{bs::Input{b}}));
  // A camera whose input has gone is no camera.
  engine->drop_input(b);
  // The input left the engine only. Until refresh() the App still lists it, and the header would
  // be built from that list. The test does not clear the selection itself.
  app.refresh();
  frame();
  EXPECT_EQ(row->header_buttons()[0]->text().toStdString(), "PTZ CAMERAS");
}

TEST_F(MainViewWidgets, ContextMenusSitWhereTheViewModelPutsThem) {
  app.update(msg::ShowTakeButtonMenu{4});
  frame();
  ASSERT_FALSE(area.take_menu()->isHidden());
  // The expected place comes from the same layout sizes the view model uses; the offsets from them
  // are written out here, so moving the menu shows as a failure.
  const auto s = mv::sizes(app.window_size.first, app.window_size.second);
  EXPECT_EQ(area.take_menu()->menu()->pos(),
            QPoint(int(std::lround(s.left - 248)), int(std::lround(s.monitor + 194))));
  // Stops before the second entry is indexed if the menu has a different length.
  ASSERT_EQ(area.take_menu()->entries().size(), 2u);
  QTest::mouseClick(area.take_menu()->entries()[1], Qt::LeftButton);  // Clear
  EXPECT_FALSE(app.take_panel.take_button_menu);
  // A right click on a tile: the input menu opens at the pointer, above the take menu.
  app.update(msg::ShowTakeButtonMenu{0});
  // The pointer is set before the tile menu opens because the menu takes its place from it. It
  // stands 100 pixels from the right edge of a 1920 wide window, so the menu opens to its left, at
  // 1590.
  app.cursor_pos = {1820, 300};
  app.update(msg::ShowTileMenu{b});
  frame();
  ASSERT_FALSE(area.input_menu()->isHidden());
  EXPECT_EQ(area.input_menu()->menu()->x(), 1590);
  // Later children lie on top in Qt, so comparing positions in this list gives the stacking of the
  // two menu layers.
  const auto children = area.children();
  EXPECT_GT(children.indexOf(area.input_menu()), children.indexOf(area.take_menu()))
      << "the input menu lies above the take menu";
  // A press outside the menu closes it.
  QTest::mouseClick(area.input_menu(), Qt::LeftButton, {}, QPoint(10, 600));
  EXPECT_FALSE(app.inputs_panel.tile_menu);
}

TEST_F(MainViewWidgets, DelayPanelButtonsSendTheirDumps) {
  // Built apart from area and fed with made-up facts, so the buttons can be tested with no delay
  // running in the App. It shares the fixture's sink, so its presses are counted.
  shell::DelayPanelWidget panel(sink, nullptr, {1920, 1080});
  mv::DelayFacts f;
  f.seconds = 10;
  f.fill = 0.5;
  // Each length makes one button, dump_all adds another and CANCEL makes the fourth. Whole seconds
  // lose their decimals: 5 reads "5 s" and 2.5 stays "2.5 s".
  f.dump_lengths = {5, 2.5f};
  f.dump_all = true;
  const auto model = mv::delay_panel(f);
  panel.sync(model, 7);
  const auto buttons = panel.buttons();
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0]->text().toStdString(), "DUMP 5 s");
  EXPECT_EQ(buttons[1]->text().toStdString(), "DUMP 2.5 s");
  EXPECT_EQ(buttons[2]->text().toStdString(), "DUMP ALL");
  EXPECT_EQ(buttons[3]->text().toStdString(), "CANCEL");
  EXPECT_EQ(buttons[0]->height(), 40);
  EXPECT_EQ(panel.status()->text().toStdString(), "BUILDING 50%");
  posted = 0;
  // No sync runs between the presses, so the App's answer to one cannot change the buttons before
  // the next is pressed.
  for (auto* b : buttons) QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(posted, 4) << "one message per press";
  for (auto* b : buttons) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
}

// The programme meter draws the level it is given: zones by height, the clip lamps, the scale.
TEST(ProgrammeMeter, ZonesAndLampsStandWhereTheLevelsPutThem) {
  // The meter needs neither App nor sink: levels go in and the pixels of the grabbed image are
  // judged.
  shell::MeterWidget meter;
  meter.resize(34, 200);
  // The two channels differ on purpose, left then right, so swapped channels would fail. Column 20
  // samples the left bar and column 30 the right.
  meter.set_levels({-12.0f, 0.0f});
  const QImage shot = meter.grab().toImage();
  const auto colour = [&](int x, double y) { return shot.pixelColor(x, int(y)); };
  // Together they fill the height of 200 set above, so a fraction of bar added to top gives a
  // pixel row.
  const double top = 6, bar = 194;  // the lamp and its gap, then the bar
  // Left at -12 dBFS: the top fifth empty, then a tenth amber, then green.
  EXPECT_LT(colour(20, top + 0.1 * bar).green(), 40) << "the track";
  // Row 54 (6 + 0.25 * 194 = 54.5, cut to a whole number), inside the amber tenth between 0.2 and
  // 0.3 of the bar.
  const QColor amber = colour(20, top + 0.25 * bar);
  EXPECT_GT(amber.red(), 200);
  EXPECT_GT(amber.green(), 120);
  EXPECT_LT(amber.blue(), 90);
  // Row 161, well below the amber tenth, where the bar is still filled.
  const QColor green = colour(20, top + 0.8 * bar);
  EXPECT_LT(green.red(), 90);
  EXPECT_GT(green.green(), 150);
  // Right at full scale: red at its top and its clip lamp lit; the left lamp stays dark.
  EXPECT_GT(colour(30, top + 0.02 * bar).red(), 200);
  // Row 2 lies above the bar's start at 6, so it samples the clip lamp.
  EXPECT_GT(colour(30, 2).red(), 200);
  EXPECT_LT(colour(20, 2).red(), 60);
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Created after the platform variable is set, since Qt reads it on construction, and before the
  // tests, since no widget may exist without an application. A platform chosen in the environment
  // is kept, because the call above does not overwrite it.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // The application object lives in this frame, so it outlasts the widgets the tests build.
  return RUN_ALL_TESTS();
}
