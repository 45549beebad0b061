/*
 * Lays widgets out from left to right and starts a new line when the next one does not fit. A
 * single routine, arrange, serves both measuring for a given width and placing, so the height
 * reported and the positions used follow the same rules. Items that report themselves empty, such
 * as hidden widgets, take no space or gap. The layout owns its items, but not the widgets inside
 * them.
 */
#include "panels/kit/qt/flow_line.hpp"

#include <QWidget>
#include <algorithm>

namespace qv::ui::shell {

FlowLine::FlowLine(int spacing, QWidget* parent) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// QLayout does not delete the items of a subclass, so they are freed here; takeAt returns null
// once the list is empty and ends the loop.
FlowLine::~FlowLine() {
  while (auto* item = takeAt(0)) delete item;
}

void FlowLine::addItem(QLayoutItem* item) { items_.push_back(item); }

void FlowLine::insertWidget(int index, QWidget* widget) {
  // Gives the widget the layout's parent widget as its parent, which a bare QWidgetItem would not
  // do.
  addChildWidget(widget);
  // A negative index inserts at the front, and one past the last at the end.
  const auto at = std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(items_.size()));
  items_.insert(items_.begin() + at, new QWidgetItem(widget));
  invalidate();
}

QLayoutItem* FlowLine::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership of the item passes to the caller; an index out of range gives null, as Qt expects.
QLayoutItem* FlowLine::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  auto* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

QSize FlowLine::minimumSize() const {
  // As narrow as the widest item; the height then follows the width given.
  QSize s;
  for (auto* item : items_) s = s.expandedTo(item->minimumSize());
  const auto m = contentsMargins();
  return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLine::sizeHint() const {
  // All on one line.
  int w = 0, h = 0;
  for (auto* item : items_) {
    if (item->isEmpty()) continue;
    // The gap is added only once something stands before the item, so there is none at either end.
    if (w > 0) w += gap_;
    w += item->sizeHint().width();
    h = std::max(h, item->sizeHint().height());
  }
  const auto m = contentsMargins();
  return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void FlowLine::setGeometry(const QRect& rect) {
  // The base class records the rectangle that geometry() reports.
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLine::arrange(const QRect& rect, bool place) const {
  const auto area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), line = 0;
  for (auto* item : items_) {
    if (item->isEmpty()) continue;
    const auto size = item->sizeHint();
    // QRect's right() is x + width - 1, so one is added to get the edge. At width 100 and gap 10,
    // three items 40 wide start at 0, 50 and 100; the third would end at 140 and wraps. The first
    // test keeps an item wider than the area on its line instead of leaving an empty line above
    // it.
    if (x > area.x() && x + size.width() > area.right() + 1) {
      x = area.x();
      y += line + gap_;
      line = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + gap_;
    line = std::max(line, size.height());
  }
  const auto m = contentsMargins();
  // The top margin is already in y, so only the bottom one is added. If the items above are 20
  // high, the second line starts at 30 and the height is 50 without margins.
  return y + line - rect.y() + m.bottom();
}

}  // namespace qv::ui::shell
