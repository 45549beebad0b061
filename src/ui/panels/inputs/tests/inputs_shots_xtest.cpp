// The input dialog's pictures on a real X server (run under xvfb-run by ctest) over an engine
// drawing on the GPU, written to the build's ui-shots folder: the General page of a camera, and
// a composite's Layers page with its live picture under the canvas and a layer selected, and
// the Key page with the dropper armed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <chrono>

#include "core/app.hpp"
#include "panels/inputs/input_dialog.hpp"
#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/qt/input_dialog_widget.hpp"
#include "panels/inputs/qt/key_page.hpp"
#include "panels/inputs/qt/layers_page.hpp"
#include "panels/inputs/qt/mixes_tab.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/engine/settings.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace ls = common::bus_source;

// One dialog serves all three pictures: the test changes the app's state with messages, and a sync
// turns the dialog to that input and page. Live pictures come in at their own pace, so the Layers
// and Key pages are polled until they show something, up to a deadline.
TEST(InputsShots, GeneralAndLayersPages) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!shell::kit::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  // The 640 by 360 size matters below, where layer positions given as fractions are turned into
  // canvas pixels.
  auto engine = testing::gpu_engine({640, 360, {25, 1}, false, std::nullopt});
  if (!engine) QV_MISSING(Gpu) << engine.error();
  qv::test_support::TempDir dir("ui-inputs-shots");
  App app = App::make(testing::app_deps(*engine, std::make_shared<MessageQueue>(), dir.path()));
  const auto cam1 = *app.add_input("syn:bars");
  const auto cam2 = *app.add_input("syn:nv12");
  const auto box = *app.add_input("composite");
  app.engine->rename_input(cam1, "Cam 1");
  app.engine->rename_input(cam2, "Cam 2");
  app.engine->rename_input(box, "Box");
  common::CompositeLayer back, corner;
  back.source = ls::Input{cam2};
  corner.source = ls::Input{cam1};
  // Centre at 0.77 and 0.25 with size 0.36. On the 640 by 360 canvas that spans about x 378 to 602
  // and y 25 to 155, the upper right, over the full-size back layer.
  corner.transform = {0.77f, 0.25f, 0.36f, {0, 0, 0, 0}};
  engine->settings().set_layers(box, {back, corner});
  app.refresh();

  shell::CaptureHub hub(engine->pictures());
  std::unique_ptr<shell::Panel> dialog;
  // Takes the dialog by reference before it exists, since the dialog needs this callback to be
  // made. It must not run until the pointer is filled on the next lines.
  const auto post = [&](Message m) {
    app.update(std::move(m));
    dialog->sync(app);
  };
  dialog = shell::make_dialog(Modal::InputSettings, post, nullptr, &hub);
  ASSERT_TRUE(dialog);
  QDir().mkpath(QV_UI_SHOTS);

  app.update(msg::OpenModal{Modal::InputSettings, cam1});
  // Messages given straight to the app do not pass through post, so the dialog has to be synced by
  // hand.
  dialog->sync(app);
  dialog->resize(1100, 640);
  dialog->show();
  // Gives the X server and the layout time to settle, so that the grab holds the finished page.
  QTest::qWait(50);
  QApplication::processEvents();
  const QImage general = dialog->grab().toImage();
  ASSERT_TRUE(general.save(QString(QV_UI_SHOTS) + "/inputs-general.png"));

  app.update(msg::OpenModal{Modal::InputSettings, box});
  // The index counts from 0, so 1 is the corner layer, which the page titles LAYER 2.
  app.update(msg::Layers{layer_msg::SelectLayer{1}});
  dialog->sync(app);
  dialog->resize(1290, 900);
  auto& d = static_cast<shell::InputDialog&>(*dialog);
  auto* page = d.layers_page();
  ASSERT_TRUE(page && page->isVisible());
  auto* monitor = page->picture();
  ASSERT_TRUE(monitor) << "the page shows the input's own picture";

  // Widget positions are in logical pixels while the grabbed image is in device pixels. On a
  // display with ratio 2, point (100, 300) is read at (200, 600).
  const qreal ratio = dialog->devicePixelRatioF();
  const auto at = [&](const QImage& shot, QPoint p) {
    const QPoint c = page->canvas()->mapTo(dialog.get(), p);
    return shot.pixelColor(QPoint(int(c.x() * ratio), int(c.y() * ratio)));
  };
  // The sum runs from 0 to 765, so a black or nearly black surface does not pass for a picture.
  const auto lit = [](QColor c) { return c.red() + c.green() + c.blue() > 60; };
  QImage shot;
  // Asks for a repaint, waits 40 ms and grabs only after five frames. The point (100, 300) lies
  // left of and below the corner layer, so only Cam 2 can light it.
  for (const auto limit = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < limit;) {
    monitor->update();
    QTest::qWait(40);
    if (monitor->frames_shown() >= 5) {
      QApplication::processEvents();
      shot = dialog->grab().toImage();
      if (lit(at(shot, {100, 300}))) break;
    }
  }
  // Comes before the save because shot is still a null image if the five frames never arrived.
  ASSERT_GE(monitor->frames_shown(), 5u);
  ASSERT_TRUE(shot.save(QString(QV_UI_SHOTS) + "/inputs-layers.png"));
  EXPECT_TRUE(lit(at(shot, {100, 300}))) << "Cam 2 fills the picture";
  // The selected corner layer's outline is amber: its left edge at (0.77 - 0.18) of 640 wide,
  // above the side's middle handle.
  const int left = static_cast<int>((0.77f - 0.18f) * 640);
  const QColor outline = at(shot, {left, static_cast<int>(0.15f * 360)});
  // Loose bounds for amber, with strong red, medium green and little blue, so that smoothing of
  // the thin line does not fail the test.
  EXPECT_GT(outline.red(), 200) << outline.name().toStdString();
  EXPECT_GT(outline.green(), 120) << outline.name().toStdString();
  EXPECT_LT(outline.blue(), 90) << outline.name().toStdString();
  EXPECT_TRUE(d.texts().contains(QString::fromUtf8("LAYER 2 · Cam 1")));

  // The Key page of Cam 1 with a green key and the dropper armed: the key is off while the
  // pick runs, the picture framed in amber under the hint.
  common::ChromaKey green;
  green.color = {0.0f, 0.694f, 0.251f};
  green.similarity = 0.12f;
  // The key goes to the engine first, so there is a key in force for the armed dropper to suspend.
  app.engine->set_input_key(cam1, green);
  app.update(msg::OpenModal{Modal::InputSettings, cam1});
  app.update(msg::SetInputDialogPage{std::uint8_t(input_dialog::Page::Key)});
  app.update(msg::Dropper{key_ui::dropper_msg::Start{key_ui::InputKey{cam1}}});
  dialog->sync(app);
  dialog->resize(1100, 720);
  auto* key_page = d.key_page();
  ASSERT_TRUE(key_page && key_page->isVisible());
  ASSERT_TRUE(key_page->dropper_area()) << "the armed dropper's pointer area";
  auto* key_monitor = key_page->picture();
  ASSERT_TRUE(key_monitor);
  // A point inside the picture, clear of the frame around it, so the frame's amber cannot count as
  // lit.
  const auto in_picture = [&](const QImage& shot) {
    const QPoint p = key_monitor->mapTo(dialog.get(), QPoint(40, 100));
    return shot.pixelColor(int(p.x() * ratio), int(p.y() * ratio));
  };
  QImage key_shot;
  for (const auto limit = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < limit;) {
    key_monitor->update();
    QTest::qWait(40);
    QApplication::processEvents();
    // Grabbed on each pass, unlike in the Layers loop, so the checks after the deadline still have
    // a picture to look at and to save.
    key_shot = dialog->grab().toImage();
    if (key_monitor->frames_shown() >= 5 && lit(in_picture(key_shot))) break;
  }
  EXPECT_TRUE(lit(in_picture(key_shot))) << "the bars show, unkeyed, under the dropper";
  ASSERT_TRUE(key_shot.save(QString(QV_UI_SHOTS) + "/inputs-key.png"));
  // The frame widget's left edge, 40 down from its top, lies on the border itself and away from
  // the corner.
  const QPoint edge = key_page->picture_frame()->mapTo(dialog.get(), QPoint(0, 40));
  const QColor frame = key_shot.pixelColor(int(edge.x() * ratio), int(edge.y() * ratio));
  EXPECT_GT(frame.red(), 200) << "amber while the pick runs: " << frame.name().toStdString();
  EXPECT_LT(frame.blue(), 90) << frame.name().toStdString();
  EXPECT_TRUE(d.texts().contains(QString::fromUtf8("CLICK THE PICTURE\u2026")));

  // The dialog was given a pointer to the hub, so it goes first. The hub then gets up to five
  // seconds for its readers to end before it and the engine are destroyed.
  dialog.reset();
  hub.wait_for_readers(5s);
}

// The MIXES tab with a vertical mix and a sub-mix, their live pictures in the cards.
TEST(InputsShots, MixesTab) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!shell::kit::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  auto engine = testing::gpu_engine({640, 360, {25, 1}, false, std::nullopt});
  if (!engine) QV_MISSING(Gpu) << engine.error();
  qv::test_support::TempDir dir("ui-mixes-shots");
  App app = App::make(testing::app_deps(*engine, std::make_shared<MessageQueue>(), dir.path()));
  const auto cam1 = *app.add_input("syn:bars");
  const auto cam2 = *app.add_input("syn:nv12");
  app.engine->rename_input(cam1, "Cam 1");
  app.engine->rename_input(cam2, "Cam 2");
  app.update(msg::Mixes{mixes_msg::AddVertical{}});
  app.update(msg::Mixes{mixes_msg::AddMix{}});
  app.refresh();
  // The sub-mix was added last, so after the refresh it is the last input. Adding another one
  // before this line would pick the wrong id.
  const auto mix = app.inputs.back().shared->id();
  app.engine->rename_input(mix, "Studio screens");
  app.update(msg::Mixes{mixes_msg::SetReframe{cam1, 0.3f}});
  // The second member aims the command at the sub-mix. Cam 1 goes on its programme and Cam 2 on
  // its preview, so both of its monitors have something to show.
  app.update(msg::Mixes{mixes_msg::SubMixCommand{common::command::Program{ls::Input{cam1}}, mix}});
  app.update(msg::Mixes{mixes_msg::SubMixCommand{common::command::Preview{ls::Input{cam2}}, mix}});
  app.refresh();

  shell::CaptureHub hub(engine->pictures());
  std::unique_ptr<shell::Panel> tab;
  // Refreshes as well as syncs, so that inputs a message adds or changes are in the app's list
  // before the tab draws it.
  const auto post = [&](Message m) {
    app.update(std::move(m));
    app.refresh();
    tab->sync(app);
  };
  tab = shell::make_tab_panel(Tab::Mixes, post, nullptr, &hub);
  ASSERT_TRUE(tab);
  auto& panel = static_cast<shell::MixesTabPanel&>(*tab);
  tab->sync(app);
  tab->resize(820, 420);
  tab->show();
  QDir().mkpath(QV_UI_SHOTS);
  const qreal ratio = tab->devicePixelRatioF();
  const auto centre = [&](const QImage& shot, QWidget* w) {
    const QPoint c = w->mapTo(tab.get(), w->rect().center());
    return shot.pixelColor(int(c.x() * ratio), int(c.y() * ratio));
  };
  const auto lit = [](QColor c) { return c.red() + c.green() + c.blue() > 60; };
  // The order is fixed by the cards: 0 is the vertical mix, 1 the sub-mix's preview and 2 its
  // programme. The pixel checks below use 1 and 2.
  const auto monitors = panel.monitors();
  ASSERT_EQ(monitors.size(), 3u) << "the vertical mix, the sub-mix's preview and programme";
  QImage shot;
  for (const auto limit = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < limit;) {
    bool all = true;
    // The repaint is requested before the count is read, so each monitor is driven on each pass
    // even when an earlier one is still behind.
    for (auto* m : monitors) {
      auto* picture = qobject_cast<shell::MonitorWidget*>(m->picture());
      ASSERT_TRUE(picture);
      picture->update();
      all = all && picture->frames_shown() >= 5;
    }
    QTest::qWait(40);
    QApplication::processEvents();
    // Until all three have shown five frames nothing is grabbed, so a null shot after the loop
    // means that this never happened.
    if (!all) continue;
    shot = tab->grab().toImage();
    if (lit(centre(shot, monitors[1]->picture())) && lit(centre(shot, monitors[2]->picture())))
      break;
  }
  ASSERT_FALSE(shot.isNull()) << "the monitors never showed five frames";
  ASSERT_TRUE(shot.save(QString(QV_UI_SHOTS) + "/inputs-mixes.png"));
  EXPECT_TRUE(lit(centre(shot, monitors[1]->picture()))) << "Cam 2 on the sub-mix's preview";
  EXPECT_TRUE(lit(centre(shot, monitors[2]->picture()))) << "Cam 1 on its programme";
  // The 0.3 set for Cam 1 above, shown as a percentage.
  EXPECT_TRUE(panel.texts().contains("reframed at 30%"));
  EXPECT_TRUE(panel.texts().contains("Studio screens"));
  // Same order as in the first test: the tab's monitors go before the hub waits for its readers.
  tab.reset();
  hub.wait_for_readers(5s);
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  // Widgets, fonts and the palette need the application object first. It also takes Qt's own
  // options out of argv before GoogleTest reads the rest.
  QApplication qt(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
