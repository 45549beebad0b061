// A picture of the REPLAY tab on a real X server (run under xvfb-run by ctest): two synthetic
// inputs recorded through a GPU engine, one event cued and in the reel, written to the build's
// ui-shots folder as replay-tab.png and checked where an operator looks first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/replay/qt/replay_tab.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/test_support/require.hpp"
#include "support/colour_near.hpp"
#include "support/replay_desk.hpp"

namespace qv::ui {
namespace {

namespace k = shell::kit;
namespace ra = api::replay_action;

QColor at(const QImage& image, QWidget* root, QWidget* control, QPoint p) {
  const QPoint c = control->mapTo(root, p);
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(QPoint(int(c.x() * ratio), int(c.y() * ratio)));
}

TEST(ReplayShots, RecordingWithOneEventCued) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!k::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  testing::ReplayDesk d;
  ASSERT_NO_FATAL_FAILURE(d.start());
  if (IsSkipped()) return;
  ASSERT_TRUE(d.record_two(150));
  d.act(ra::Last{4});
  d.act(ra::Last{2});
  const auto events = d.manager().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(d.act(ra::ReelAdd{events[0].id}), std::nullopt);
  EXPECT_EQ(d.act(ra::Cue{events[0].id}), std::nullopt);
  EXPECT_EQ(d.act(ra::Angle{2}), std::nullopt);
  d.act(ra::Step{10});
  d.app().tab = Tab::Replay;
  // The previews of both angles, as the refresh asks for them while the tab shows.
  ASSERT_TRUE(d.wait([&] {
    d.app().refresh();
    return d.app().replay.previews.size() == 2;
  }));

  auto panel = shell::make_tab_panel(
      Tab::Replay, [](Message) {}, nullptr);
  ASSERT_TRUE(panel);
  panel->setAutoFillBackground(true);
  panel->resize(1880, 640);
  panel->show();
  for (int i = 0; i < 3; ++i) {
    panel->sync(d.app());
    QApplication::processEvents();
  }
  auto& tab = static_cast<shell::ReplayTabPanel&>(*panel);
  EXPECT_EQ(tab.title()->text().toStdString(), events[0].name + " · PAUSED");
  const QImage image = panel->grab().toImage();
  QDir().mkpath(QV_UI_SHOTS);
  ASSERT_TRUE(image.save(QString(QV_UI_SHOTS) + "/replay-tab.png"));

  // The chosen second angle has the blue border; the first the grey one.
  const auto& tiles = tab.grid()->tiles();
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_TRUE(tiles[1]->chosen());
  const int mid = tiles[1]->height() / 2;
  EXPECT_TRUE(testing::near(at(image, panel.get(), tiles[1], {1, mid}), replay_ui::kBlue));
  EXPECT_FALSE(testing::near(at(image, panel.get(), tiles[0], {0, mid}), replay_ui::kBlue));
  // The cued title in blue.
  const QColor title = at(image, panel.get(), tab.title(), {3, tab.title()->height() / 2});
  EXPECT_LT(title.red(), 150) << title.name().toStdString();
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
