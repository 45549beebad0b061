#pragma once
// A line of widgets, left to right, that wraps onto further lines when it is wider than its
// space (the bus rows). Heights follow the width, so a scroll area around it scrolls vertically.

#include <QLayout>
#include <vector>

namespace qv::ui::shell {

class FlowLine : public QLayout {
 public:
  explicit FlowLine(int spacing, QWidget* parent = nullptr);
  ~FlowLine() override;

  void addItem(QLayoutItem* item) override;
  // Puts the widget before position `index` (at the end past the last).
  void insertWidget(int index, QWidget* widget);
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places (or only measures) the items in `rect`; the height they take.
  int arrange(const QRect& rect, bool place) const;
  std::vector<QLayoutItem*> items_;
  int gap_;
};

}  // namespace qv::ui::shell
