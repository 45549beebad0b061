#pragma once
// The press-and-hold label of the PTZ tab (widgets::slider_row): pressing it with the left
// button sends the move message, releasing it or leaving it while held sends the stop message,
// so a camera moves only while the label is held down.

#include <QLabel>
#include <functional>

#include "core/message.hpp"

namespace qv::ui::shell {

class PressLabel : public QLabel {
 public:
  PressLabel(const QString& text, int width, Message press, Message stop,
             std::function<void(Message)> post, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void stop();
  Message press_, stop_;
  std::function<void(Message)> post_;
  bool held_ = false;
};

namespace widgets {
// Text size 13, line height 1.3, `width` wide.
PressLabel* slider_row(const QString& label, int width, Message press, Message stop,
                       std::function<void(Message)> post, QWidget* parent = nullptr);
}  // namespace widgets

}  // namespace qv::ui::shell
