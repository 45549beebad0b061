#pragma once
// The panels' primitive drawings (panels/kit/drawings.hpp) painted with QPainter, and a widget that
// paints the drawing its function makes for its current size. GUI thread.

#include <QWidget>
#include <functional>

#include "panels/kit/drawings.hpp"

class QPainter;

namespace qv::ui::shell {

void paint_drawing(QPainter& painter, const draw::Drawing& drawing);

class DrawingWidget : public QWidget {
 public:
  using Make = std::function<draw::Drawing(float w, float h)>;
  explicit DrawingWidget(Make make, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Make make_;
};

}  // namespace qv::ui::shell
