#pragma once
// A form drawn from a model's list of items, one line of widgets an item. The lines are made
// again only when the items' shape changes (another page, rows coming or going); otherwise the
// caller updates each line in place through the typed handles its maker returned, so no widget
// is ever looked up by its place in a layout. GUI thread.

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <cstddef>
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
  // while old lines go, the keyboard waits on `keeper`.
  FormRows(QVBoxLayout* column, int spacing, QWidget* keeper)
      : column_(column), spacing_(spacing), keeper_(keeper) {}

  // Makes `count` lines again when `shape` differs from the last one: `make(n, holder, line)`
  // fills item n's line (a row layout on its holder) and returns its handles. True when it did.
  template <typename Make>
  bool reshape(std::vector<std::string> shape, std::size_t count, Make&& make) {
    if (shape == shape_) return false;
    shape_ = std::move(shape);
    if (column_->parentWidget()->isAncestorOf(QApplication::focusWidget())) keeper_->setFocus();
    // The pressed control may be among the old ones: they leave the tree now and go later.
    clear_layout(column_);
    rows_.clear();
    for (std::size_t n = 0; n < count; ++n) {
      auto* holder = new QWidget;
      auto* line = new QHBoxLayout(holder);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(spacing_);
      rows_.push_back(make(n, holder, line));
      column_->addWidget(holder);
      holder->show();
    }
    column_->addStretch(1);
    return true;
  }

  // Item n's handles; the model's items and the lines agree in number after `reshape`.
  const std::vector<Row>& rows() const { return rows_; }
  std::vector<Row>& rows() { return rows_; }

 private:
  QVBoxLayout* column_ = nullptr;
  int spacing_ = 0;
  QWidget* keeper_ = nullptr;
  std::vector<std::string> shape_;
  std::vector<Row> rows_;
};

}  // namespace qv::ui::shell::kit
