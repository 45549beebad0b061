// Qt widgets of the shell under the offscreen platform: the press-and-hold label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "panels/ptz/qt/press_label.hpp"

namespace qv::ui {
namespace {

TEST(PressLabel, MovesOnlyWhileHeld) {
  std::vector<Message> sent;
  auto post = [&](Message m) { sent.push_back(std::move(m)); };
  // Stand-ins for the PTZ tab's move and stop messages.
  const Message move = msg::SetTab{Tab::Ptz}, stop = msg::Nothing{};
  std::unique_ptr<shell::PressLabel> label(
      shell::widgets::slider_row("Pan left", 90, move, stop, post));
  label->show();
  EXPECT_EQ(label->width(), 90);
  EXPECT_EQ(label->font().pixelSize(), 13);

  // Messages are compared by variant alternative only, which is enough because move and stop are
  // different alternatives.
  auto kinds = [&] {
    std::vector<std::size_t> k;
    for (auto& m : sent) k.push_back(m.index());
    return k;
  };
  QTest::mousePress(label.get(), Qt::LeftButton);
  QTest::mouseRelease(label.get(), Qt::LeftButton);
  EXPECT_EQ(kinds(), (std::vector<std::size_t>{move.index(), stop.index()}));

  sent.clear();
  QTest::mousePress(label.get(), Qt::LeftButton);
  QEvent leave(QEvent::Leave);
  // Leaving already sends the stop, so the release after it has to stay silent: one move and one
  // stop, not two.
  QApplication::sendEvent(label.get(), &leave);  // the pointer slid off while held
  QTest::mouseRelease(label.get(), Qt::LeftButton);
  EXPECT_EQ(kinds(), (std::vector<std::size_t>{move.index(), stop.index()})) << "one stop";

  sent.clear();
  QTest::mousePress(label.get(), Qt::RightButton);
  // The left button is not held here, so a leave has no movement to stop.
  QApplication::sendEvent(label.get(), &leave);
  EXPECT_TRUE(sent.empty()) << "the right button and passing over send nothing";
}

}  // namespace
}  // namespace qv::ui

// The platform is chosen before QApplication reads it, and the application exists before any
// QWidget is made; a platform set in the environment wins.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
