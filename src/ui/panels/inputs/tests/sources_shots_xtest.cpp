// Pictures of the add-source dialog's pages and of the kit on a real X server (run under
// xvfb-run by ctest), written to the build's ui-shots folder and checked: their size, and the
// colour at the centre of named controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "panels/inputs/qt/add_source_dialog.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "qv/test_support/require.hpp"
#include "support/colour_near.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

namespace k = shell::kit;
namespace w = widgets;

using testing::near;

// Writes the widget's picture and returns it.
QImage shoot(QWidget* widget, const QString& name) {
  // Events posted by the last sync, such as layout requests, are handled first, so that the grab
  // shows the widget's settled state.
  QApplication::processEvents();
  const QImage image = widget->grab().toImage();
  // mkpath also succeeds when the folder is already there, so every picture can ask for it. A
  // failed save is recorded without ending the test, and the image still goes back for the colour
  // checks.
  QDir().mkpath(QV_UI_SHOTS);
  EXPECT_TRUE(image.save(QString(QV_UI_SHOTS) + "/" + name)) << name.toStdString();
  return image;
}

// Reads the colour 2 logical pixels below the control's top edge, halfway across, and not at its
// true centre. The root must be an ancestor of the control, as mapTo requires, and the image must
// be a grab of that same root, or the point would land on something else.
QColor at_centre_of(const QImage& image, QWidget* root, QWidget* control) {
  // Clear of the label: the middle of the top padding.
  const QPoint c = control->mapTo(root, QPoint(control->width() / 2, 2));
  // Widget coordinates are logical and image pixels are physical: at a ratio of 2, the point (50,
  // 2) reads pixel (100, 4).
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(QPoint(int(c.x() * ratio), int(c.y() * ratio)));
}

// An App and the dialog joined in a loop: a message from the dialog changes the app, and the
// dialog then redraws itself from the new state. The app sits in the base class, so it exists
// before the dialog and is destroyed after it.
struct Rig : testing::AppFixture {
  std::unique_ptr<shell::AddSourceDialog> dialog;
  Rig() {
    // The callback looks dialog up when it is called, which is why it may be written before the
    // pointer is set. It must not be called while the dialog is still being constructed.
    dialog = std::make_unique<shell::AddSourceDialog>([this](Message m) {
      app.update(std::move(m));
      dialog->sync(app);
    });
    app.update(msg::AddSource{add_source_msg::AddSourceOpen{}});
    dialog->sync(app);
    dialog->show();
  }
  // Messages sent straight to the app bypass the dialog's callback, so the sync has to follow here
  // by hand.
  void page(AddSourceKind kind) {
    app.update(msg::AddSource{add_source_msg::AddSourceChoose{kind}});
    dialog->sync(app);
  }
};

TEST(SourcesShots, OnAnXServer) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under xvfb-run";
  if (!k::load_inter()) QV_MISSING(Fonts) << "the Inter faces are not in the program";
  Rig r;
  auto chooser = shoot(r.dialog.get(), "sources-add-chooser.png");
  EXPECT_EQ(chooser.width(), 700);
  EXPECT_GT(chooser.height(), 3 * 146);
  auto cards = r.dialog->cards();
  // ST 2110 and Virtual set stay out while their labs switches are off.
  ASSERT_EQ(cards.size(), 9u);
  EXPECT_TRUE(near(at_centre_of(chooser, r.dialog.get(), cards[0]), {0.14f, 0.14f, 0.17f, 1}))
      << "a tile at rest";

  // The device is put into the list by hand, so the page has a row to show without a search of the
  // network.
  r.app.inputs_panel.devices = {{"Studio (Cam 1)", "Source/Network/OMT", "omt:studio:1"}};
  r.page(AddSourceKind::LiveNetwork);
  // page() has already synced, so this later change needs a sync of its own before the picture.
  r.app.update(msg::AddSource{add_source_msg::AddSourceAddress{"omt:studio:2"}});
  r.dialog->sync(r.app);
  auto network = shoot(r.dialog.get(), "sources-add-network.png");
  EXPECT_EQ(network.width(), 700);
  k::Button* add = nullptr;
  // isVisible() is true only when all of a widget's parents are shown too, so an ADD button on a
  // hidden page is passed over.
  for (auto* b : r.dialog->findChildren<k::Button*>())
    if (b->text() == "ADD" && b->isVisible()) add = b;
  ASSERT_TRUE(add);
  EXPECT_TRUE(near(at_centre_of(network, r.dialog.get(), add), w::AMBER))
      << "the selected ADD button is amber";

  // The chooser has no tile for this kind or for the virtual set here, so the message opens their
  // pages directly. Only the pictures' widths are checked.
  r.page(AddSourceKind::St2110);
  auto st2110 = shoot(r.dialog.get(), "sources-add-st2110.png");
  EXPECT_EQ(st2110.width(), 700);
  r.page(AddSourceKind::VirtualSet);
  auto vset = shoot(r.dialog.get(), "sources-add-vset.png");
  EXPECT_EQ(vset.width(), 700);

  // The kit: the button family and a dialog frame.
  QWidget kit;
  kit.setStyleSheet("background:#18181c;");
  // Layouts hand their widgets to the widget they are installed on, so kit owns everything created
  // below and deletes it at the end of the test.
  auto* column = new QVBoxLayout(&kit);
  auto* line = new QHBoxLayout;
  column->addLayout(line);
  auto* amber = k::button("SELECTED", true, w::AMBER, msg::Nothing{}, {});
  auto* idle = k::button("IDLE", false, w::AMBER, msg::Nothing{}, {});
  auto* green = k::wide_button("+ ADD MIX", w::ADD_GREEN, msg::Nothing{}, {});
  auto* tab = k::tab_button("SOURCES", true, msg::Nothing{}, {});
  auto* toggle = k::strip_toggle("PFL", true, w::YELLOW, msg::Nothing{}, {});
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (QWidget* b :
       {static_cast<QWidget*>(amber), static_cast<QWidget*>(idle), static_cast<QWidget*>(green),
        static_cast<QWidget*>(tab), static_cast<QWidget*>(toggle)})
    line->addWidget(b);
  line->addWidget(k::divider());
  auto* frame = new k::Dialog("Dialog frame", k::caption("A caption inside"), 400, 120, true, {});
  column->addWidget(frame);
  kit.show();
  auto shot = shoot(&kit, "sources-kit.png");
  EXPECT_GE(shot.width(), 400);
  EXPECT_TRUE(near(at_centre_of(shot, &kit, amber), w::AMBER));
  // The idle button was given amber as well, but an unselected button does not show it.
  EXPECT_TRUE(near(at_centre_of(shot, &kit, idle), w::BUTTON_IDLE));
  EXPECT_TRUE(near(at_centre_of(shot, &kit, green), w::ADD_GREEN.rest));
  EXPECT_TRUE(near(at_centre_of(shot, &kit, toggle), w::YELLOW));
  EXPECT_EQ(frame->title_row()->height(), 32);
}

}  // namespace
}  // namespace qv::ui

// The tests need their own main: a QApplication must exist before the first widget is made, and
// the palette is set before a test can create one.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
