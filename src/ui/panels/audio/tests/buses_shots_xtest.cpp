// The bus setup dialog's pictures on a real X server (run under xvfb-run by ctest) over a
// running mixer, written to the build's ui-shots folder: the Routing matrix of three inputs
// with two buses and a mix-minus, and the Buses page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "core/app.hpp"
#include "panels/audio/audio_buses.hpp"
#include "panels/audio/qt/bus_setup_dialog.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"
#include "qv/test_support/files.hpp"
#include "qv/test_support/require.hpp"
#include "support/app_deps.hpp"
#include "support/headless_engine.hpp"

namespace qv::ui {
namespace {

using namespace std::chrono_literals;

TEST(InputsShots, BusSetup) {
  // The pictures are meant to come from X, so a run on another platform stops here.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!shell::kit::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  qv::test_support::TempDir dir("ui-buses-shots");
  std::filesystem::create_directories(dir.path() / "state");
  ::setenv("QV_STATE_DIR", (dir.path() / "state").c_str(), 1);
  auto engine = testing::headless_engine();
  ASSERT_TRUE(engine) << engine.error();
  App app = App::make(testing::app_deps(*engine, std::make_shared<MessageQueue>(), dir.path()));
  std::vector<std::uint64_t> ids;
  for (const char* name : {"Cam 1", "Cam 2", "Guest"}) {
    const auto id = app.add_input("syn:bars");
    ASSERT_TRUE(id) << id.error();
    app.engine->rename_input(*id, name);
    ids.push_back(*id);
  }
  // Counts as zero while the app has no mixer copy yet.
  const auto strips = [&] { return app.mixer ? app.mixer->strips.size() : 0u; };
  // Waits at most 30 seconds for the three strips; the assertion after the loop tells a timeout
  // from success.
  for (const auto limit = std::chrono::steady_clock::now() + 30s;
       strips() < 3 && std::chrono::steady_clock::now() < limit;) {
    app.refresh();
    QTest::qWait(20);
  }
  ASSERT_EQ(strips(), 3u);
  // The guest's return leaves the guest out; Cam 2 also feeds Aux 2; the talkback is off master
  // and on the return.
  app.update(msg::Aux{aux_msg::AddMixMinus{}});
  // Index 2 is the mix-minus just added, behind the two buses that were there before.
  app.update(msg::Aux{aux_msg::Rename{"Guest return", 2}});
  app.refresh();
  // The bus is named by its index in these edits, so the refresh above comes first to bring it
  // into the mixer copy.
  app.update(msg::Buses{buses_msg::MixMinus{ids[2], 2, false}});
  app.update(msg::Buses{buses_msg::Send{ids[1], 1, 1.0f}});
  app.update(msg::Buses{buses_msg::Send{ids[0], 0, 1.0f}});
  app.refresh();

  // Declared ahead of the callback, which syncs the very dialog it is handed to and so captures
  // this variable by reference.
  std::unique_ptr<shell::Panel> dialog;
  const auto post = [&](Message m) {
    app.update(std::move(m));
    app.refresh();
    dialog->sync(app);
  };
  dialog = shell::make_dialog(Modal::Routing, post, nullptr);
  ASSERT_TRUE(dialog);
  QDir().mkpath(QV_UI_SHOTS);
  app.update(msg::OpenModal{Modal::Routing, 0});
  dialog->sync(app);
  dialog->resize(dialog->sizeHint());
  dialog->show();
  QTest::qWait(50);
  QApplication::processEvents();
  // The cast holds because the dialog was made for Modal::Routing.
  auto& d = static_cast<shell::BusSetupDialog&>(*dialog);
  ASSERT_EQ(d.cells().size(), 3u);
  // Rows are the inputs in the order added. A bus stands one column right of its index: Aux 2,
  // index 1, is column 2 and the guest return, index 2, is column 3.
  const auto cell = [&](std::size_t r, std::size_t c) {
    return d.cells()[r][c]->text().toStdString();
  };
  EXPECT_EQ(cell(2, 3), "OUT") << "the guest is left out of its return";
  EXPECT_EQ(cell(1, 2), "ON");
  const QImage routing = dialog->grab().toImage();
  ASSERT_TRUE(routing.save(QString(QV_UI_SHOTS) + "/inputs-bus-setup.png"));
  // A lit amber cell and a lit blue one, read from the picture.
  const qreal ratio = dialog->devicePixelRatioF();
  const auto colour_of = [&](QWidget* wgt) {
    // A point near the cell's corner shows its fill and keeps clear of the text in the middle.
    const QPoint p = wgt->mapTo(dialog.get(), QPoint(6, 6));
    return routing.pixelColor(int(p.x() * ratio), int(p.y() * ratio));
  };
  const QColor amber = colour_of(d.cells()[1][2]);
  EXPECT_GT(amber.red(), 200) << amber.name().toStdString();
  EXPECT_LT(amber.blue(), 80) << amber.name().toStdString();
  const QColor blue = colour_of(d.cells()[0][3]);
  EXPECT_GT(blue.blue(), 180) << blue.name().toStdString();
  EXPECT_LT(blue.red(), 80) << blue.name().toStdString();

  QTest::mouseClick(d.frame()->entries()[1], Qt::LeftButton);
  ASSERT_TRUE(app.audio.buses_page);
  // The Buses page has its own size, so the dialog is fitted again before the second picture.
  dialog->resize(dialog->sizeHint());
  QTest::qWait(50);
  QApplication::processEvents();
  ASSERT_EQ(d.name_fields().size(), 3u);
  ASSERT_TRUE(dialog->grab().toImage().save(QString(QV_UI_SHOTS) + "/inputs-bus-list.png"));
  // The dialog's callback uses the app, so the dialog goes before the app shuts down.
  dialog.reset();
  app.shutdown(std::nullopt, false);
}

}  // namespace
}  // namespace qv::ui

// The environment value gives way to one already set, and it is in place before anything creates
// an engine.
int main(int argc, char** argv) {
  ::setenv("QV_AUDIO_SINK", "none", 0);
  QApplication qt(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
