#pragma once
// A form drawn from a model's list of items, one line of widgets an item. When the items' shape
// changes (another page, rows coming or going) the lines are reconciled: a line whose item keeps
// its shape keeps its widgets, so the field being typed in keeps its text, caret and keyboard;
// only the lines of new shapes are made. Otherwise the caller updates each line in place through
// the typed handles its maker returned, so no widget is ever looked up by its place in a layout.
// GUI thread.

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panels/kit/qt/kit_widgets.hpp"

namespace qv::ui::shell::kit {

// `Row`: the handles of one item's widgets.
template <typename Row>
class FormRows {
 public:
  FormRows() = default;
  // The lines go into `column` (the layout of the form's body), their widgets `spacing` apart;
  // while a line that holds the keyboard goes, the keyboard waits on `keeper`.
  FormRows(QVBoxLayout* column, int spacing, QWidget* keeper)
      : column_(column), spacing_(spacing), keeper_(keeper) {}

  // Reconciles the lines with `shape` (one key an item) when it differs from the last one: old
  // lines are kept in order for equal keys, and `make(n, holder, line)` fills each other item
  // n's line (a row layout on its holder) and returns its handles. True when a line was made or
  // dropped.
  template <typename Make>
  bool reshape(std::vector<std::string> shape, std::size_t count, Make&& make) {
    if (shape == shape_) return false;
    // Each new key takes the next old line of the same key, so kept lines stay in order.
    std::vector<std::optional<std::size_t>> kept(count);
    std::vector<bool> used(shape_.size(), false);
    std::size_t from = 0;
    for (std::size_t n = 0; n < count && n < shape.size(); ++n)
      for (std::size_t k = from; k < shape_.size(); ++k)
        if (shape_[k] == shape[n]) {
          kept[n] = k;
          used[k] = true;
          from = k + 1;
          break;
        }
    QWidget* focus = QApplication::focusWidget();
    for (std::size_t k = 0; k < holders_.size(); ++k)
      if (!used[k] && holders_[k]->isAncestorOf(focus)) keeper_->setFocus();
    // Out of the layout, all; the dropped ones leave the tree now and go later (the pressed
    // control may be among them).
    while (auto* item = column_->takeAt(0)) delete item;
    for (std::size_t k = 0; k < holders_.size(); ++k)
      if (!used[k]) {
        holders_[k]->hide();
        holders_[k]->setParent(nullptr);
        holders_[k]->deleteLater();
      }
    std::vector<Row> rows;
    std::vector<QWidget*> holders;
    bool changed = shape_.size() != count;
    shape_ = std::move(shape);
    for (std::size_t n = 0; n < count; ++n) {
      if (kept[n]) {
        holders.push_back(holders_[*kept[n]]);
        rows.push_back(std::move(rows_[*kept[n]]));
      } else {
        changed = true;
        auto* holder = new QWidget;
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(spacing_);
        holders.push_back(holder);
        rows.push_back(make(n, holder, line));
      }
      column_->addWidget(holders.back());
      holders.back()->show();
    }
    column_->addStretch(1);
    rows_ = std::move(rows);
    holders_ = std::move(holders);
    return changed;
  }

  // Item n's handles; the model's items and the lines agree in number after `reshape`.
  const std::vector<Row>& rows() const { return rows_; }
  std::vector<Row>& rows() { return rows_; }
  // The item whose line holds `w` now (lines move as items come and go before them).
  std::optional<std::size_t> index_of(const QWidget* w) const {
    for (std::size_t n = 0; n < holders_.size(); ++n)
      if (holders_[n] == w || holders_[n]->isAncestorOf(w)) return n;
    return std::nullopt;
  }

 private:
  QVBoxLayout* column_ = nullptr;
  int spacing_ = 0;
  QWidget* keeper_ = nullptr;
  std::vector<std::string> shape_;
  std::vector<Row> rows_;
  std::vector<QWidget*> holders_;
};

}  // namespace qv::ui::shell::kit
