#pragma once
// The slider row as a Qt widget: the label, an integer QSlider over the row's ticks and the
// caller's value text, in one of the three layouts. A press or drag sets the value from the
// pointer, Up/Down while hovered and Ctrl+wheel step it; each change of value posts the row's
// on-change message, and a release or a Ctrl+press sends nothing. GUI thread.

#include <QSlider>
#include <QWidget>
#include <functional>

#include "core/message.hpp"
#include "panels/kit/slider_row.hpp"

class QLabel;

namespace qv::ui::shell::kit {

class RowSlider : public QSlider {
 public:
  RowSlider(float min, float max, float step, std::function<void(float)> on_value,
            QWidget* parent = nullptr);
  // The caller's value of this frame (no message).
  void show_value(float value);
  float held() const { return held_; }
  void set_range(float min, float max, float step);
  // In a dialog that owns the keyboard: Tab reaches the slider and the arrow keys step it
  // without the pointer over it.
  void take_keyboard();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void offer(float value);
  float fraction_at(int x) const;
  float min_, max_, step_;
  float held_ = 0;
  bool dragging_ = false;
  bool keyboard_ = false;
  bool took_focus_ = false;  // the pointer's entry took the keyboard, its leaving gives it back
  QWidget* focus_before_ = nullptr;
  std::function<void(float)> on_value_;
};

class SliderRow : public QWidget {
 public:
  SliderRow(widgets::SliderLayout layout, const QString& label, float min, float max, float value,
            float step, const QString& value_text, std::function<Message(float)> on_change,
            std::function<void(Message)> post, QWidget* parent = nullptr);
  // This frame's value and text; the text is set only when it changed.
  void sync(float value, const QString& value_text);
  // A panel rebuilt for another record gives the row its new on-change.
  void set_on_change(std::function<Message(float)> on_change) { on_change_ = std::move(on_change); }
  RowSlider* slider() const { return slider_; }
  QLabel* label() const { return label_; }
  QLabel* value_text() const { return value_; }

 private:
  std::function<Message(float)> on_change_;
  std::function<void(Message)> post_;
  QLabel* label_ = nullptr;
  RowSlider* slider_ = nullptr;
  QLabel* value_ = nullptr;
};

// The three builders of the row.
SliderRow* labelled_slider(const QString& label, float min, float max, float value, float step,
                           const QString& value_text, std::function<Message(float)> on_change,
                           std::function<void(Message)> post, QWidget* parent = nullptr);
SliderRow* fx_labelled_slider(const QString& label, float min, float max, float value, float step,
                              const QString& value_text, std::function<Message(float)> on_change,
                              std::function<void(Message)> post, QWidget* parent = nullptr);
SliderRow* composite_labelled_slider(const QString& label, float min, float max, float value,
                                     float step, const QString& value_text,
                                     std::function<Message(float)> on_change,
                                     std::function<void(Message)> post, QWidget* parent = nullptr);

}  // namespace qv::ui::shell::kit
