// The slider row's Qt widgets.

#include "panels/kit/qt/slider_row_widget.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QWheelEvent>

#include "panels/kit/qt/kit_widgets.hpp"

namespace qv::ui::shell::kit {

RowSlider::RowSlider(float min, float max, float step, std::function<void(float)> on_value,
                     QWidget* parent)
    : QSlider(Qt::Horizontal, parent),
      min_(min),
      max_(max),
      step_(step),
      on_value_(std::move(on_value)) {
  // Panels keep the window's single-key shortcuts: the slider takes the keyboard only while
  // the pointer is over it.
  setFocusPolicy(Qt::NoFocus);
  setFixedHeight(16);
  set_range(min, max, step);
}

// The integer slider runs from 0 to the tick count, so min 0, max 1 and step 0.25 give ticks 0 to
// 4. `held_` is left as it was until the next show_value or offer, so a new range should be
// followed by a show_value.
void RowSlider::set_range(float min, float max, float step) {
  min_ = min;
  max_ = max;
  step_ = step;
  // Shrinking the range can move the tick, which would make QSlider emit valueChanged although the
  // user did nothing.
  const QSignalBlocker block(this);
  setRange(0, slider::ticks(min, max, step));
  setSingleStep(1);
  setPageStep(1);
}

// `held_` is stored before the early return because several values can share one tick: with step
// 1, 3.2 and 3.4 both stand on tick 3, and the next comparison or step must start from the exact
// value.
void RowSlider::show_value(float value) {
  held_ = slider::shown(value, min_, max_);
  const int t = slider::tick_of(value, min_, max_, step_);
  if (this->value() == t) return;
  const QSignalBlocker block(this);
  setValue(t);
}

// Pointer, wheel and keys all come through here, and an unchanged value ends at the first test, so
// a drag inside one step sends nothing more. `held_` and the tick are set before the callback
// runs, so a show_value made from inside it is not overwritten afterwards.
void RowSlider::offer(float value) {
  if (!slider::changed(held_, value)) return;
  held_ = value;
  {
    const QSignalBlocker block(this);
    setValue(slider::tick_of(value, min_, max_, step_));
  }
  if (on_value_) on_value_(value);
}

// Not clamped: a drag past either end gives a fraction below 0 or above 1, which value_at turns
// into min or max.
float RowSlider::fraction_at(int x) const {
  return width() > 0 ? static_cast<float>(x) / static_cast<float>(width()) : 0.0f;
}

// The base handler is not called, so the value jumps to the pointer: at x 65 on a 260-wide slider
// the fraction is 0.25, which gives 25 on a range of 0 to 100 with step 1.
void RowSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || (e->modifiers() & Qt::ControlModifier)) {
    e->accept();  // no default value to return to, and no drag
    return;
  }
  dragging_ = true;
  setSliderDown(true);
  offer(slider::value_at(fraction_at(e->position().toPoint().x()), min_, max_, step_));
  e->accept();
}

void RowSlider::mouseMoveEvent(QMouseEvent* e) {
  // After a Ctrl+press `dragging_` is still false, so its moves change nothing.
  if (!dragging_) return e->ignore();
  offer(slider::value_at(fraction_at(e->position().toPoint().x()), min_, max_, step_));
  e->accept();
}

void RowSlider::mouseReleaseEvent(QMouseEvent* e) {
  dragging_ = false;
  setSliderDown(false);
  e->accept();  // a release sends nothing
}

void RowSlider::wheelEvent(QWheelEvent* e) {
  const int dy = e->angleDelta().y();
  // A purely horizontal wheel has dy 0 and must leave here, as `dy > 0` below would read it as a
  // step down.
  if (!(e->modifiers() & Qt::ControlModifier) || dy == 0) return e->ignore();  // the page scrolls
  offer(slider::stepped(held_, min_, max_, step_, dy > 0));
  e->accept();
}

void RowSlider::take_keyboard() {
  keyboard_ = true;
  setFocusPolicy(Qt::TabFocus);
}

// Left and Right count only after take_keyboard. An unused key is ignored rather than accepted, so
// that it travels on to the parents.
void RowSlider::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  const bool up = key == Qt::Key_Up || (keyboard_ && key == Qt::Key_Right);
  const bool down = key == Qt::Key_Down || (keyboard_ && key == Qt::Key_Left);
  if ((underMouse() || (keyboard_ && hasFocus())) && (up || down)) {
    offer(slider::stepped(held_, min_, max_, step_, up));
    return e->accept();
  }
  e->ignore();
}

void RowSlider::enterEvent(QEnterEvent* e) {
  // A slider the keyboard already has keeps it; the pointer passing over takes nothing back.
  took_focus_ = !hasFocus();
  if (took_focus_) {
    // Read before setFocus, or the slider would remember itself as the widget to return to.
    focus_before_ = QApplication::focusWidget();
    setFocus(Qt::MouseFocusReason);
  }
  QSlider::enterEvent(e);
}

void RowSlider::leaveEvent(QEvent* e) {
  // If the focus has moved elsewhere since the pointer came in, it stays there.
  if (took_focus_ && hasFocus()) {
    if (focus_before_)
      focus_before_->setFocus(Qt::OtherFocusReason);
    else
      clearFocus();
  }
  focus_before_ = nullptr;
  QSlider::leaveEvent(e);
}

SliderRow::SliderRow(widgets::SliderLayout layout, const QString& label, float min, float max,
                     float value, float step, const QString& value_text,
                     std::function<Message(float)> on_change, std::function<void(Message)> post,
                     QWidget* parent)
    : QWidget(parent), on_change_(std::move(on_change)), post_(std::move(post)) {
  const auto spec = widgets::slider_layout(layout);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(spec.spacing);
  label_ = text_label(label, {spec.label_size, widgets::Font::Default, spec.label_colour, false});
  label_->setFixedWidth(spec.label_width);
  label_->setWordWrap(true);
  line->addWidget(label_, 0, Qt::AlignVCenter);
  // The lambda reads `on_change_` at the time of the call, so a function given later through
  // set_on_change takes effect without a new slider.
  slider_ = new RowSlider(min, max, step, [this](float v) {
    if (on_change_ && post_) post_(on_change_(v));
  });
  slider_->setAccessibleName(label);
  // A width of 0 marks the filling layout: the slider expands and gets the only stretch in the
  // line.
  if (spec.slider_width > 0)
    slider_->setFixedWidth(spec.slider_width);
  else
    slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  line->addWidget(slider_, spec.slider_width > 0 ? 0 : 1, Qt::AlignVCenter);
  value_ = text_label(value_text, {spec.value_size, widgets::Font::Monospace, std::nullopt, false});
  value_->setFixedWidth(spec.value_width);
  value_->setWordWrap(true);
  line->addWidget(value_, 0, Qt::AlignVCenter);
  // With all three columns fixed the row is fixed too: Wide is 150 + 260 + 130 + 2 * 10 = 560.
  if (spec.slider_width > 0)
    setFixedWidth(spec.label_width + spec.slider_width + spec.value_width + 2 * spec.spacing);
  // Goes through show_value, so building the row posts no message.
  slider_->show_value(value);
}

void SliderRow::sync(float value, const QString& value_text) {
  slider_->show_value(value);
  sync_text(value_, value_text);
}

// The row belongs to `parent`; without one the caller must give it an owner.
SliderRow* labelled_slider(const QString& label, float min, float max, float value, float step,
                           const QString& value_text, std::function<Message(float)> on_change,
                           std::function<void(Message)> post, QWidget* parent) {
  return new SliderRow(widgets::SliderLayout::Wide, label, min, max, value, step, value_text,
                       std::move(on_change), std::move(post), parent);
}

SliderRow* fx_labelled_slider(const QString& label, float min, float max, float value, float step,
                              const QString& value_text, std::function<Message(float)> on_change,
                              std::function<void(Message)> post, QWidget* parent) {
  return new SliderRow(widgets::SliderLayout::Compact, label, min, max, value, step, value_text,
                       std::move(on_change), std::move(post), parent);
}

SliderRow* composite_labelled_slider(const QString& label, float min, float max, float value,
                                     float step, const QString& value_text,
                                     std::function<Message(float)> on_change,
                                     std::function<void(Message)> post, QWidget* parent) {
  return new SliderRow(widgets::SliderLayout::Fill, label, min, max, value, step, value_text,
                       std::move(on_change), std::move(post), parent);
}

}  // namespace qv::ui::shell::kit
