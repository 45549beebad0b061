/*
 * Posts one message when the left button goes down on the label and one when the hold ends, with
 * `held_` making sure that each press is followed by at most one stop.
 */
#include "panels/ptz/qt/press_label.hpp"

#include <QMouseEvent>
#include <cmath>

namespace qv::ui::shell {

PressLabel::PressLabel(const QString& text, int width, Message press, Message stop,
                       std::function<void(Message)> post, QWidget* parent)
    : QLabel(text, parent),
      press_(std::move(press)),
      stop_(std::move(stop)),
      post_(std::move(post)) {
  QFont f = font();
  f.setPixelSize(13);
  setFont(f);
  setFixedWidth(width);
  // 13 * 1.3 is 16.9, rounded up to 17 so the line isn't cut.
  setFixedHeight(int(std::ceil(13 * 1.3)));
  setFocusPolicy(Qt::NoFocus);
}

void PressLabel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QLabel::mousePressEvent(e);
  held_ = true;
  // Passes a copy, so the label can send the same message again on the next press.
  post_(press_);
}

void PressLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QLabel::mouseReleaseEvent(e);
  stop();
}

// May come as well as a release; stop() lets only the first through.
void PressLabel::leaveEvent(QEvent* e) {
  QLabel::leaveEvent(e);
  stop();
}

void PressLabel::stop() {
  // Only a held label has a move to stop; a pointer passing over sends nothing.
  if (!std::exchange(held_, false)) return;
  post_(stop_);
}

namespace widgets {
PressLabel* slider_row(const QString& label, int width, Message press, Message stop,
                       std::function<void(Message)> post, QWidget* parent) {
  return new PressLabel(label, width, std::move(press), std::move(stop), std::move(post), parent);
}
}  // namespace widgets

}  // namespace qv::ui::shell
