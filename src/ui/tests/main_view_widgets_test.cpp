// The main view's Qt widgets on the offscreen platform, driving a real App over a recording
// engine: a press sends one message, App::update runs it, and the next frame's sync shows it.

#include "main_view_widgets.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "qv/ui/app.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace mv = main_view;
namespace bs = common::bus_source;

// Each test starts with inputs a and b already synced into the widgets. A press runs App::update
// inside the click itself, through sink, so engine state can be checked at once, while what a
// widget shows changes only after the next frame().
class MainViewWidgets : public ::testing::Test {
 protected:
  MainViewWidgets() {
    engine = std::make_shared<testing::FakeEngine>();
    AppDeps deps;
    deps.engine = engine;
    deps.sender = std::make_shared<MessageQueue>();
    deps.config_dir = dir.path();
    deps.syscheck = {};
    app = App::make(std::move(deps));
    a = *engine->add_input("syn:bars");
    b = *engine->add_input("syn:smpte");
    // The inputs went straight to the engine after the App was made, so the App is refreshed
    // before the widgets sync from it.
    app.refresh();
    frame();
  }

  // One frame: every widget syncs from the App's view models.
  void frame() { area.sync(app); }
  void post(Message m) {
    ++posted;
    app.update(std::move(m));
  }

  // Declared first, so it is destroyed last and outlives the App that was given its path.
  test_support::TempDir dir{"ui-main-view-widgets"};
  std::shared_ptr<testing::FakeEngine> engine;
  App app;
  std::uint64_t a = 0, b = 0;
  int posted = 0;
  // Members are built in this order: sink has to exist before area, which takes it, and the
  // references below bind to parts of area.
  shell::PostMessage sink = [this](Message m) { post(std::move(m)); };
  shell::MainViewArea area{sink};
  shell::TakePanelWidget& take = *area.take();
  shell::BusRowsWidget& buses = *area.buses();
  shell::StatusBarWidget& status = *area.status();
  shell::StripWidget& strip = *area.strip();
};

TEST_F(MainViewWidgets, ButtonsDriveTheEngine) {
  // The PVW row: BLK, BARS, 1, 2.
  ASSERT_EQ(buses.rows(), 2u + 10u);
  // Columns count from 0, so BLK is 0, BARS 1, input 1 is 2 and input 2, that is b, is 3.
  QTest::mouseClick(buses.button(1, 3), Qt::LeftButton);
  EXPECT_EQ(engine->state().preview, common::BusSource{bs::Input{b}});
  frame();
  EXPECT_TRUE(buses.button(1, 3)->property("lit").toBool());
  EXPECT_FALSE(buses.button(1, 2)->property("lit").toBool());

  // The cut puts the preview on programme, so b has to light in row 0, the programme row, at the
  // same column.
  QTest::mouseClick(take.cell(11), Qt::LeftButton);  // CUT
  EXPECT_EQ(engine->state().program, common::BusSource{bs::Input{b}});
  frame();
  EXPECT_TRUE(buses.button(0, 3)->property("lit").toBool());

  // AUTO: the main transition button takes its 25-frame mix.
  const auto before = engine->commands.size();
  QTest::mouseClick(take.cell(8), Qt::LeftButton);
  // Without a new command, back() would be the one left by the cut and the check below would judge
  // the wrong press.
  ASSERT_GT(engine->commands.size(), before);
  EXPECT_TRUE(std::holds_alternative<common::command::Auto>(engine->commands.back()));
  frame();
  EXPECT_TRUE(take.cell(8)->property("lit").toBool()) << "lit while its mix runs";
  EXPECT_TRUE(take.cell(10)->property("lit").toBool()) << "FADE of 25 frames as well";
}

TEST_F(MainViewWidgets, TilesPreviewCutAndOpenTheirMenu) {
  // These pointers are used again after frame(), which relies on sync keeping the tile widgets.
  const auto tiles = strip.tiles();
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[0]->title()->text().toStdString(), "1  Input 1");
  QTest::mouseClick(tiles[0], Qt::LeftButton, {}, QPoint(100, 80));
  EXPECT_EQ(engine->state().preview, common::BusSource{bs::Input{a}});
  QTest::mouseDClick(tiles[1], Qt::LeftButton, {}, QPoint(100, 80));
  EXPECT_EQ(engine->state().program, common::BusSource{bs::Input{b}});
  frame();
  EXPECT_EQ(strip.tiles()[1], tiles[1]) << "tiles persist across frames";
  QTest::mousePress(tiles[0], Qt::RightButton, {}, QPoint(100, 80));
  ASSERT_TRUE(app.tile_menu);
  EXPECT_EQ(app.tile_menu->first, a);
}

TEST_F(MainViewWidgets, RightPressOpensTheTakeMenuOnlyWhereOneExists) {
  struct Case {
    std::size_t cell;
    std::optional<std::size_t> menu;
  };
  // Each pair is the pressed cell and the menu it opens: 8 and 9 open each other's number, 10 and
  // 4 their own, and 6 and 11 none.
  for (const auto& c : {Case{7, 11}, Case{8, 9}, Case{9, 8}, Case{10, 10}, Case{4, 4},
                        Case{6, std::nullopt}, Case{11, std::nullopt}}) {
    SCOPED_TRACE(c.cell);
    // Cleared for each case, or a menu left by the one before could pass for this one's.
    app.take_button_menu.reset();
    posted = 0;
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(take.cell(c.cell), &e);
    EXPECT_EQ(app.take_button_menu, c.menu);
    EXPECT_EQ(posted, c.menu ? 1 : 0);
  }
}

TEST_F(MainViewWidgets, SyncSendsNothingAndButtonsTakeNoFocus) {
  app.engine_state.position = 0.4f;
  app.tbar_moving = true;
  posted = 0;
  frame();
  EXPECT_EQ(take.tbar()->value(), 200);
  EXPECT_EQ(posted, 0) << "moving the handle from the state posts no T-bar message";
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(take.cell(i)->focusPolicy(), Qt::NoFocus) << i;
  EXPECT_EQ(take.tbar()->focusPolicy(), Qt::NoFocus);
  for (auto* badge : status.badges()) EXPECT_EQ(badge->focusPolicy(), Qt::NoFocus);
  // A change from outside sync does post, so the zero above is not due to an unconnected handle;
  // 100 differs from the 200 it holds.
  take.tbar()->setValue(100);
  EXPECT_EQ(posted, 1);
}

TEST_F(MainViewWidgets, PictureOnRequest) {
  // QV_TEST_ARTIFACTS keeps a picture of the area for a person to look at.
  const char* keep = std::getenv("QV_TEST_ARTIFACTS");
  area.resize(1460, 480);
  engine->command(common::command::Program{bs::Input{a}});
  app.update(msg::Engine{common::command::Preview{bs::Input{b}}});
  frame();
  const QImage img = area.grab().toImage();
  ASSERT_FALSE(img.isNull());
  if (keep)
    img.save(QString::fromStdString((std::filesystem::path(keep) / "ui-main-view.png").string()));
  // The programme tile's frame is red where the strip puts the first tile.
  const auto* first = strip.tiles()[0];
  // The picture covers the whole area, so the tile's own point is mapped into area coordinates;
  // reading it as a pixel index holds at a device pixel ratio of 1.
  const QPoint frame_at = first->mapTo(&area, QPoint(7, 80));
  const QColor c = img.pixelColor(frame_at);
  EXPECT_GT(c.red(), 180) << frame_at.x() << "," << frame_at.y();
  EXPECT_LT(c.green(), 80);
}

TEST_F(MainViewWidgets, StatisticsPanelShowsItsLinesAndCloses) {
  shell::StatsPanelWidget panel(sink);
  app.engine_stats.cpu.mean_us = 1234.4;
  panel.sync(mv::stats_panel(mv::stats_facts(app, "10:00:00:00")));
  const auto lines = panel.lines();
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0]->text().toStdString(), "format   ");
  EXPECT_EQ(lines[3]->text().toStdString(), "tod      10:00:00:00");
  EXPECT_EQ(lines[11]->text().toStdString(), "cpu mean   1234 µs");
  EXPECT_EQ(panel.width(), 270);
  const bool shown = app.show_engine_stats;
  QTest::mouseClick(panel.close_button(), Qt::LeftButton);
  EXPECT_NE(app.show_engine_stats, shown);
}

TEST_F(MainViewWidgets, StatusBadgeTogglesStatistics) {
  const auto badges = status.badges();
  ASSERT_FALSE(badges.empty());
  EXPECT_EQ(badges[0]->text().toStdString(), "● REC 0");
  const bool shown = app.show_engine_stats;
  QTest::mouseClick(badges.back(), Qt::LeftButton);
  EXPECT_NE(app.show_engine_stats, shown);
}

}  // namespace
}  // namespace qv::ui

// QApplication has to exist before a fixture builds its widgets, and it reads the platform when
// constructed, so the variable is set first; the 0 keeps a value already in the environment.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
