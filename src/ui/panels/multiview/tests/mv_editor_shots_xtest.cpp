// The multiview editor's picture on a real X server (run under xvfb-run by ctest) over an engine
// drawing on the GPU, written to the build's ui-shots folder and checked where an operator looks
// first: the live multiview in the preview, the picked cell's amber outline and the cell panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <chrono>

#include "core/app.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/multiview/mv_editor.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"
#include "panels/multiview/qt/mv_editor_dialog.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;
namespace m = mv_editor::mv_editor_msg;

TEST(MvEditorShots, EditorOverALiveMultiview) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!shell::kit::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  auto engine = testing::gpu_engine({640, 360, {25, 1}, false, std::nullopt});
  if (!engine) QV_MISSING(Gpu) << engine.error();
  qv::test_support::TempDir dir("ui-mv-shots");
  AppDeps deps = testing::app_deps(*engine, std::make_shared<MessageQueue>(), dir.path());
  App app = App::make(std::move(deps));
  const char* names[] = {"Cam 1", "Cam 2", "Wide", "Graphics"};
  const char* specs[] = {"syn:bars", "syn:nv12", "syn:uyvy", "syn:lowerthird"};
  for (int i = 0; i < 4; ++i) {
    auto id = app.add_input(specs[i]);
    ASSERT_TRUE(id) << id.error();
    app.engine->rename_input(*id, names[i]);
  }
  app.refresh();
  namespace c = common::command;
  namespace b = common::bus_source;
  app.update(msg::Engine{c::Program{b::Input{app.inputs[0].shared->id()}}});
  app.update(msg::Engine{c::Preview{b::Input{app.inputs[1].shared->id()}}});
  app.update(msg::MvEditor{m::Rename{"Gallery"}});
  app.update(msg::MvEditor{m::LayoutName{"Gallery wall"}});
  app.update(msg::MvEditor{m::SaveLayout{}});
  app.update(msg::MvEditor{m::PickCell{2}});
  app.update(msg::MvEditor{m::Assign{common::MvSource::Input{app.inputs[2].shared->id()}}});

  shell::CaptureHub hub(engine->pictures());
  std::unique_ptr<shell::Panel> dialog;
  dialog = shell::make_dialog(
      Modal::MultiviewEditor,
      [&](Message msg) {
        app.update(std::move(msg));
        dialog->sync(app);
      },
      nullptr, &hub);
  ASSERT_TRUE(dialog);
  app.modal = Modal::MultiviewEditor;
  dialog->sync(app);
  dialog->adjustSize();
  dialog->show();
  auto& d = static_cast<shell::MvEditorDialog&>(*dialog);
  ASSERT_TRUE(d.cell_title());
  EXPECT_EQ(d.cell_title()->text(), "CELL 4");

  shell::MonitorWidget* monitor = d.preview()->findChild<shell::MonitorWidget*>();
  ASSERT_TRUE(monitor);
  const qreal ratio = dialog->devicePixelRatioF();
  const auto at = [&](const QImage& shot, QPoint p) {
    const QPoint c = d.preview()->mapTo(dialog.get(), p);
    return shot.pixelColor(QPoint(int(c.x() * ratio), int(c.y() * ratio)));
  };
  // The big cells show pictures, not the black of an empty preview; on a loaded machine the
  // first shown frames can come before the inputs' own first frames.
  const auto lit = [](QColor c) { return c.red() + c.green() + c.blue() > 60; };
  QImage shot;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    monitor->update();
    QTest::qWait(40);
    if (monitor->frames_shown() >= 5) {
      QApplication::processEvents();
      shot = dialog->grab().toImage();
      if (lit(at(shot, {180, 100}))) break;
    }
    if (std::chrono::steady_clock::now() >= limit) break;
  }
  ASSERT_GE(monitor->frames_shown(), 5u) << "the preview shows the multiview";
  QDir().mkpath(QV_UI_SHOTS);
  ASSERT_TRUE(shot.save(QString(QV_UI_SHOTS) + "/multiview-editor.png"));
  EXPECT_EQ(shot.width(), 1120 * shot.devicePixelRatio());
  EXPECT_GT(shot.height(), 405 + 150) << "the preview and the layouts row show whole";

  // Cell 4 of "2 + 8" is the second quarter-square of the lower half: its outline is amber.
  const QColor outline = at(shot, {720 / 4 + 2 + 1, 405 / 2 + 60});
  EXPECT_GT(outline.red(), 200) << outline.name().toStdString();
  EXPECT_GT(outline.green(), 120) << outline.name().toStdString();
  EXPECT_LT(outline.blue(), 90) << outline.name().toStdString();
  const QColor picture = at(shot, {180, 100});
  EXPECT_TRUE(lit(picture)) << picture.name().toStdString();
  // The capture readers end before the engine does.
  dialog.reset();
  hub.wait_for_readers(5s);
}

}  // namespace
}  // namespace qv::ui

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
