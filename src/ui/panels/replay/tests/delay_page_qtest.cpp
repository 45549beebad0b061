// The Production Settings "Profanity delay" page as a widget: the DUMP buttons field and DUMP ALL
// change the production's delay settings; its picture when QV_UI_SHOTS names a folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "core/app.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"
#include "support/fake_engine.hpp"

namespace qv::ui {
namespace {

// The page's messages go straight into the fixture's App, and frame() carries the App's state back
// to the widgets.
class DelayPageWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    page = shell::make_settings_page(
        ProductionPage::Delay, [this](Message m) { f.app.update(std::move(m)); }, nullptr);
    ASSERT_TRUE(page);
    page->resize(720, 420);
    frame();
  }
  void frame() {
    page->sync(f.app);
    QApplication::processEvents();
  }
  shell::kit::Button* button(const QString& label) {
    // isVisibleTo() asks whether the button would show if the page did, so it works before the
    // page is shown.
    for (auto* b : page->findChildren<shell::kit::Button*>())
      if (b->text() == label && b->isVisibleTo(page.get())) return b;
    return nullptr;
  }
  testing::AppFixture f;
  // Declared after f, so it is destroyed first; its callback refers to f.app.
  std::unique_ptr<shell::Panel> page;
};

TEST_F(DelayPageWidget, TheDumpLengthsAreTypedAndDumpAllSwitches) {
  auto* dumps = page->findChild<QLineEdit*>("delay_dumps");
  ASSERT_TRUE(dumps);
  EXPECT_FALSE(dumps->isReadOnly());
  EXPECT_EQ(dumps->text(), "3, 6");
  page->show();
  dumps->setFocus();
  dumps->selectAll();
  // Typing replaces the selected text. Commas and spaces both separate, and the word, the 0 and
  // the -3 are dropped.
  QTest::keyClicks(dumps, "5, 10, word, 0, -3 2.5");
  frame();
  EXPECT_EQ(f.app.carried.delay.dumps, (std::vector<double>{5, 10, 2.5}));
  EXPECT_EQ(dumps->text(), "5, 10, word, 0, -3 2.5") << "the field keeps what was typed";
  dumps->selectAll();
  QTest::keyClicks(dumps, "x");
  EXPECT_EQ(f.app.carried.delay.dumps, (std::vector<double>{5, 10, 2.5})) << "unreadable: kept";

  auto* all = button("DUMP ALL");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->isEnabled());
  const bool was = f.app.carried.delay.dump_all;
  EXPECT_EQ(all->selected(), was);
  // Clicked twice, to check both directions and end where it began.
  all->click();
  frame();
  EXPECT_EQ(f.app.carried.delay.dump_all, !was);
  EXPECT_EQ(all->selected(), !was);
  all->click();
  frame();
  EXPECT_EQ(f.app.carried.delay.dump_all, was);

  // A picture is saved only when the variable is set.
  if (const char* dir = std::getenv("QV_UI_SHOTS")) {
    dumps->selectAll();
    QTest::keyClicks(dumps, "3, 6, 10");
    dumps->clearFocus();
    frame();
    QDir().mkpath(dir);
    EXPECT_TRUE(page->grab().save(QString(dir) + "/delay-page.png"));
  }
}

}  // namespace
}  // namespace qv::ui

// The variables must be set before QApplication, which picks its platform when built; the 0 keeps
// a value the caller already set.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QV_AUDIO_SINK", "none", 0);
  QApplication app(argc, argv);
  QApplication::setPalette(qv::ui::shell::kit::house_palette());
  qv::ui::shell::kit::load_inter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
