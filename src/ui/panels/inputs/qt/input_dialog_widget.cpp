// The input settings dialog's widgets.

#include "panels/inputs/qt/input_dialog_widget.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "core/app.hpp"
#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "panels/inputs/qt/key_page.hpp"
#include "panels/inputs/qt/layers_page.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"

namespace qv::ui::shell {

namespace id = input_dialog;
namespace w = widgets;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

const w::TextStyle kHeader{15, w::Font::InterSemibold, std::nullopt, false};
const w::TextStyle kLabel{12, w::Font::Default, std::nullopt, false};

std::vector<kit::Section> sections(const id::View& v) {
  std::vector<kit::Section> out;
  for (auto p : v.pages)
    out.push_back({qs(std::string(id::page_name(p))), p == v.page, id::page_message(v.form, p)});
  return out;
}

std::string shape_of(const id::Item& i) {
  // A label that is a field changes as it is typed: the row stays.
  return fmt::format("{}/{}/{}/{}/{}/{}/{}/{}", int(i.kind), i.label_field ? "" : i.label,
                     i.label_field, i.field, i.options.size(), i.buttons.size(),
                     i.kind == id::ItemKind::Header ? i.text : "", i.options);
}

}  // namespace

InputDialog::InputDialog(PostMessage post, CaptureHub* hub, QWidget* parent)
    : Panel(parent), post_(post) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);
  page_ = new QWidget;
  column_ = new QVBoxLayout(page_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  stack->addWidget(page_);
  layers_ = new LayersPageWidget(post_, hub);
  stack->addWidget(layers_, 1);
  layers_->hide();
  key_ = new KeyPageWidget(post_, hub);
  stack->addWidget(key_, 1);
  key_->hide();
  frame_ = new kit::SectionedDialog("Input", {}, content, {1920.0f, 1080.0f}, 800, post_);
  box->addWidget(frame_);
  auto* gone = kit::caption("This input has been removed.");
  removed_ = new kit::Dialog("Input", gone, 560, 700, true, post_);
  box->addWidget(removed_);
  removed_->hide();
}

QSize InputDialog::sizeHint() const {
  return view_.removed ? removed_->sizeHint() : frame_->sizeHint();
}

void InputDialog::sync(const App& app) {
  view_ = id::view(app, app.modal_input);
  removed_->setVisible(view_.removed);
  frame_->setVisible(!view_.removed);
  if (view_.removed) return;
  frame_->sync_title(qs(view_.title));
  frame_->sync(sections(view_), app.window_size);
  // The frame was made for the plain width; the Layers page and composites ask for more.
  const auto size =
      w::sectioned_size(app.window_size.first, app.window_size.second, view_.preferred_width);
  const int width = static_cast<int>(std::lround(size.width));
  if (frame_->width() != width || frame_->minimumWidth() != width) frame_->setFixedWidth(width);
  std::vector<std::string> shape{fmt::format("page {}", int(view_.page))};
  for (const auto& i : view_.items) shape.push_back(shape_of(i));
  if (shape != shape_) {
    shape_ = std::move(shape);
    rebuild();
  }
  apply();
  const bool layers = view_.page == id::Page::Layers;
  if (layers) {
    const auto input = app.modal_input;
    layers_->sync(composite_ui::layers_page(app, input, inputs::editable_layers(app, input)));
  }
  layers_->setVisible(layers);
  const bool key = view_.page == id::Page::Key;
  if (key) key_->sync(key_ui::view(app, app.modal_input, view_.form == id::Form::Composite));
  key_->setVisible(key);
}

void InputDialog::rebuild() {
  if (page_->isAncestorOf(QApplication::focusWidget())) frame_->setFocus();
  kit::clear_layout(column_);
  parts_.clear();
  for (std::size_t n = 0; n < view_.items.size(); ++n) {
    const auto& item = view_.items[n];
    std::vector<QWidget*> parts;
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    switch (item.kind) {
      case id::ItemKind::Header: {
        auto* l = kit::text_label(qs(item.text), item.style.value_or(kHeader));
        row->addWidget(l, 1);
        parts = {l};
        break;
      }
      case id::ItemKind::Caption: {
        auto* l =
            item.style ? kit::text_label(qs(item.text), *item.style) : kit::caption(qs(item.text));
        l->setWordWrap(true);
        row->addWidget(l, 1);
        parts = {l};
        break;
      }
      case id::ItemKind::Space:
        holder->setFixedHeight(item.height);
        break;
      case id::ItemKind::Slider: {
        auto* s = kit::labelled_slider(qs(item.label), item.min, item.max, item.value, item.step,
                                       qs(item.value_text), item.on_value, post_);
        s->slider()->take_keyboard();
        row->addWidget(s);
        row->addStretch(1);
        parts = {s};
        break;
      }
      case id::ItemKind::Row: {
        if (item.label_field) {
          auto* key = new QLineEdit;
          key->setAccessibleName(qs(item.label_placeholder));
          key->setFixedWidth(item.label_width);
          row->addWidget(key);
          connect(key, &QLineEdit::textEdited, key, [this, n](const QString& t) {
            if (n < view_.items.size() && view_.items[n].on_label_text)
              post_(view_.items[n].on_label_text(t.toStdString()));
          });
          parts.push_back(key);
        } else if (!item.label.empty()) {
          auto* l = kit::text_label(qs(item.label), kLabel);
          l->setFixedWidth(item.label_width);
          row->addWidget(l, 0, Qt::AlignVCenter);
        }
        if (item.field) {
          auto* edit = new QLineEdit;
          edit->setAccessibleName(qs(item.label.empty() ? item.placeholder : item.label));
          if (item.field_width > 0) edit->setFixedWidth(item.field_width);
          row->addWidget(edit, item.field_width > 0 ? 0 : 1);
          connect(edit, &QLineEdit::textEdited, edit, [this, n](const QString& t) {
            if (n < view_.items.size() && view_.items[n].on_text)
              post_(view_.items[n].on_text(t.toStdString()));
          });
          connect(edit, &QLineEdit::returnPressed, edit, [this, n] {
            if (n < view_.items.size() && view_.items[n].on_enter) post_(*view_.items[n].on_enter);
          });
          parts.push_back(edit);
        }
        if (!item.options.empty()) {
          auto* box = new QComboBox;
          box->setAccessibleName(qs(item.label));
          for (const auto& o : item.options) box->addItem(qs(o));
          if (item.field_width > 0) box->setFixedWidth(item.field_width);
          connect(box, &QComboBox::activated, box, [this, n](int k) {
            if (n < view_.items.size() && view_.items[n].on_choice && k >= 0)
              post_(view_.items[n].on_choice(static_cast<std::size_t>(k)));
          });
          row->addWidget(box);
          parts.push_back(box);
        }
        for (const auto& b : item.buttons) {
          auto* button = kit::button(qs(b.label), b.lit, b.accent, b.message, post_);
          button->setFocusPolicy(Qt::StrongFocus);
          row->addWidget(button);
          parts.push_back(button);
        }
        if (!item.field || item.field_width > 0) row->addStretch(1);
        break;
      }
    }
    column_->addWidget(holder);
    holder->show();
    parts_.push_back(std::move(parts));
  }
  column_->addStretch(1);
}

void InputDialog::apply() {
  for (std::size_t n = 0; n < view_.items.size() && n < parts_.size(); ++n) {
    const auto& item = view_.items[n];
    auto& parts = parts_[n];
    switch (item.kind) {
      case id::ItemKind::Header:
      case id::ItemKind::Caption:
        kit::sync_text(static_cast<QLabel*>(parts[0]), qs(item.text));
        break;
      case id::ItemKind::Space:
        break;
      case id::ItemKind::Slider: {
        auto* s = static_cast<kit::SliderRow*>(parts[0]);
        s->set_on_change(item.on_value);
        s->sync(item.value, qs(item.value_text));
        break;
      }
      case id::ItemKind::Row: {
        std::size_t k = 0;
        if (item.label_field) {
          auto* key = static_cast<QLineEdit*>(parts[k++]);
          const QSignalBlocker block(key);
          if (key->text() != qs(item.label)) key->setText(qs(item.label));
          if (key->placeholderText() != qs(item.label_placeholder))
            key->setPlaceholderText(qs(item.label_placeholder));
        }
        if (item.field) {
          auto* edit = static_cast<QLineEdit*>(parts[k++]);
          const QSignalBlocker block(edit);
          if (edit->text() != qs(item.text)) edit->setText(qs(item.text));
          if (edit->placeholderText() != qs(item.placeholder))
            edit->setPlaceholderText(qs(item.placeholder));
          edit->setReadOnly(item.read_only);
        }
        if (!item.options.empty()) {
          auto* box = static_cast<QComboBox*>(parts[k++]);
          const QSignalBlocker block(box);
          const int want = item.chosen ? int(*item.chosen) : -1;
          if (box->currentIndex() != want) box->setCurrentIndex(want);
        }
        for (const auto& b : item.buttons) {
          auto* button = static_cast<kit::Button*>(parts[k++]);
          button->set_message(b.message);
          button->set_accent(b.accent);
          button->sync(qs(b.label), b.lit);
        }
        break;
      }
    }
  }
}

QStringList InputDialog::texts() const {
  QStringList out;
  if (view_.removed) {
    out << removed_->title()->text();
    for (auto* l : removed_->findChildren<QLabel*>())
      if (l != removed_->title()) out << l->text();
    return out;
  }
  out << frame_->title()->text();
  for (auto* b : frame_->entries()) out << b->text();
  for (auto* wgt : controls()) {
    if (auto* b = qobject_cast<QPushButton*>(wgt)) out << b->text();
    if (auto* e = qobject_cast<QLineEdit*>(wgt)) out << e->text() << e->placeholderText();
  }
  for (auto* l : page_->findChildren<QLabel*>()) out << l->text();
  if (layers_->isVisibleTo(frame_)) out << layers_->texts();
  if (key_->isVisibleTo(frame_)) out << key_->texts();
  return out;
}

std::vector<QWidget*> InputDialog::controls() const {
  std::vector<QWidget*> out;
  for (const auto& parts : parts_)
    for (auto* p : parts) {
      if (auto* s = dynamic_cast<kit::SliderRow*>(p))
        out.push_back(s->slider());
      else if (!qobject_cast<QLabel*>(p))
        out.push_back(p);
    }
  if (layers_->isVisibleTo(frame_))
    for (auto* c : layers_->controls()) out.push_back(c);
  if (key_->isVisibleTo(frame_))
    for (auto* c : key_->controls()) out.push_back(c);
  return out;
}

}  // namespace qv::ui::shell
