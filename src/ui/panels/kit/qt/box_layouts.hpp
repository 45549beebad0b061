#pragma once
// The panels' boxes: layouts with no margins, their items `spacing` apart. GUI thread.

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace qv::ui::shell {

// A column that lays out `owner`.
inline QVBoxLayout* column(QWidget* owner, int spacing) {
  auto* box = new QVBoxLayout(owner);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(spacing);
  return box;
}

// A row to be placed in another layout.
inline QHBoxLayout* row(int spacing) {
  auto* box = new QHBoxLayout;
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(spacing);
  return box;
}

// A row held by a widget of its own at the end of `in`.
inline QHBoxLayout* row_in(QVBoxLayout* in, int spacing) {
  auto* holder = new QWidget;
  auto* box = new QHBoxLayout(holder);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(spacing);
  in->addWidget(holder);
  return box;
}

}  // namespace qv::ui::shell
