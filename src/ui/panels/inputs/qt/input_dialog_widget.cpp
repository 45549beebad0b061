// The input settings dialog's widgets.

#include "panels/inputs/qt/input_dialog_widget.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>

#include "panels/inputs/key_ui.hpp"
#include "panels/inputs/layer_editor.hpp"
#include "panels/inputs/qt/key_page.hpp"
#include "panels/inputs/qt/layers_page.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"

namespace qv::ui::shell {

namespace id = input_dialog;

namespace {

const w::TextStyle kHeader{15, w::Font::InterSemibold, std::nullopt, false};
const w::TextStyle kLabel{12, w::Font::Default, std::nullopt, false};

// Lists the view's pages in order and marks the current one. Each entry's message is built from
// the form as it stands in this view, so the list has to be made anew on each sync.
std::vector<kit::Section> sections(const id::View& v) {
  std::vector<kit::Section> out;
  for (auto p : v.pages)
    out.push_back(
        {kit::qs(std::string(id::page_name(p))), p == v.page, id::page_message(v.form, p)});
  return out;
}

// Holds what make_row fixes for good, so a difference means new widgets. The option texts count as
// well as their number, because a combo box is filled only when it is made: renaming one of three
// options still rebuilds the row. Field texts, slider values and button labels are left out, as
// apply updates those in place.
std::string shape_of(const id::Item& i) {
  // A label that is a field changes as it is typed: the row stays.
  return fmt::format("{}/{}/{}/{}/{}/{}/{}/{}", int(i.kind), i.label_field ? "" : i.label,
                     i.label_field, i.field, i.options.size(), i.buttons.size(),
                     i.kind == id::ItemKind::Header ? i.text : "", i.options);
}

}  // namespace

// Builds everything once: the plain rows, the Layers page and the Key page stacked in one frame,
// and beside it a small dialog for a removed input. sync_view then only switches visibility, so
// the two special pages keep their widgets while hidden.
InputDialog::InputDialog(PostMessage post, CaptureHub* hub, QWidget* parent)
    : ViewPanel(parent), post_(post) {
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
  // Assigned only now because it takes frame_, which in turn needs the finished content widget.
  rows_ = kit::FormRows<Row>(column_, 6, frame_);
  box->addWidget(frame_);
  auto* gone = kit::caption("This input has been removed.");
  removed_ = new kit::Dialog("Input", gone, 560, 700, true, post_);
  box->addWidget(removed_);
  removed_->hide();
}

// Follows whichever of the two dialogs is showing, so the small notice is not given the full
// frame's size.
QSize InputDialog::sizeHint() const {
  return view_.removed ? removed_->sizeHint() : frame_->sizeHint();
}

// view_ is stored first, as the helpers and signal handlers read it. Title, width and page list
// come before the rows, and the special pages last.
void InputDialog::sync_view(const id::DialogView& view) {
  view_ = view.dialog;
  removed_->setVisible(view_.removed);
  frame_->setVisible(!view_.removed);
  // For a removed input the hidden frame is left as it was; it is synced again only when a view
  // arrives that is not removed.
  if (view_.removed) return;
  frame_->sync_title(kit::qs(view_.title));
  // The frame was made for the plain width; the Layers page and composites ask for more, and
  // the frame keeps that width when the dialog layer fits it to the window.
  frame_->set_preferred_width(view_.preferred_width);
  frame_->sync(sections(view_), view.window_size);
  // Lines of another page are made again, even of the same shape.
  std::vector<std::string> shape;
  for (const auto& i : view_.items)
    shape.push_back(fmt::format("page {}/{}", int(view_.page), shape_of(i)));
  rows_.reshape(std::move(shape), view_.items.size(),
                [this](std::size_t n, QWidget* holder, QHBoxLayout* row) {
                  return make_row(n, holder, row);
                });
  apply();
  const bool layers = view_.page == id::Page::Layers;
  // The page is synced before it is shown, so it appears with its current content. If the view
  // brings no layer data, it is shown with what it held before.
  if (layers && view.layers) layers_->sync(*view.layers);
  layers_->setVisible(layers);
  const bool key = view_.page == id::Page::Key;
  if (key && view.key) key_->sync(*view.key);
  key_->setVisible(key);
}

// Makes the widgets for item n. The pointers returned in Row are the ones apply and controls()
// work through, and those left null mark parts this item does not have.
InputDialog::Row InputDialog::make_row(std::size_t n, QWidget* holder, QHBoxLayout* row) {
  const auto& item = view_.items[n];
  Row out;
  switch (item.kind) {
    case id::ItemKind::Header: {
      out.text = kit::text_label(kit::qs(item.text), item.style.value_or(kHeader));
      row->addWidget(out.text, 1);
      break;
    }
    case id::ItemKind::Caption: {
      out.text = item.style ? kit::text_label(kit::qs(item.text), *item.style)
                            : kit::caption(kit::qs(item.text));
      out.text->setWordWrap(true);
      row->addWidget(out.text, 1);
      break;
    }
    case id::ItemKind::Space:
      // The row's holder is itself the gap, so there is no widget to return and apply skips this
      // kind.
      holder->setFixedHeight(item.height);
      break;
    case id::ItemKind::Slider: {
      out.slider = kit::labelled_slider(kit::qs(item.label), item.min, item.max, item.value,
                                        item.step, kit::qs(item.value_text), item.on_value, post_);
      out.slider->slider()->take_keyboard();
      row->addWidget(out.slider);
      row->addStretch(1);
      break;
    }
    case id::ItemKind::Row: {
      if (item.label_field) {
        out.key = new QLineEdit;
        out.key->setAccessibleName(kit::qs(item.label_placeholder));
        out.key->setFixedWidth(item.label_width);
        row->addWidget(out.key);
        // The row is found by its holder at the time of typing, and the callback comes from the
        // current view, so the handler never relies on the index or item it was made with.
        connect(out.key, &QLineEdit::textEdited, out.key, [this, holder](const QString& t) {
          const auto n = rows_.index_of(holder).value_or(view_.items.size());
          if (n < view_.items.size() && view_.items[n].on_label_text)
            post_(view_.items[n].on_label_text(t.toStdString()));
        });
      } else if (!item.label.empty()) {
        auto* l = kit::text_label(kit::qs(item.label), kLabel);
        l->setFixedWidth(item.label_width);
        row->addWidget(l, 0, Qt::AlignVCenter);
      }
      if (item.field) {
        out.field = new QLineEdit;
        out.field->setAccessibleName(kit::qs(item.label.empty() ? item.placeholder : item.label));
        if (item.field_width > 0) out.field->setFixedWidth(item.field_width);
        // A field without a set width takes the spare room. One with a width, say 120, stays at
        // 120, and the stretch added after the buttons takes the rest so that the row keeps to the
        // left.
        row->addWidget(out.field, item.field_width > 0 ? 0 : 1);
        connect(out.field, &QLineEdit::textEdited, out.field, [this, holder](const QString& t) {
          const auto n = rows_.index_of(holder).value_or(view_.items.size());
          if (n < view_.items.size() && view_.items[n].on_text)
            post_(view_.items[n].on_text(t.toStdString()));
        });
        connect(out.field, &QLineEdit::returnPressed, out.field, [this, holder] {
          const auto n = rows_.index_of(holder).value_or(view_.items.size());
          // on_enter is an optional ready-made message, not a callback taking the text, so it is
          // posted as it is; without one, Enter posts nothing.
          if (n < view_.items.size() && view_.items[n].on_enter) post_(*view_.items[n].on_enter);
        });
      }
      if (!item.options.empty()) {
        out.choice = new QComboBox;
        out.choice->setAccessibleName(kit::qs(item.label));
        for (const auto& o : item.options) out.choice->addItem(kit::qs(o));
        if (item.field_width > 0) out.choice->setFixedWidth(item.field_width);
        connect(out.choice, &QComboBox::activated, out.choice, [this, holder](int k) {
          const auto n = rows_.index_of(holder).value_or(view_.items.size());
          if (n < view_.items.size() && view_.items[n].on_choice && k >= 0)
            post_(view_.items[n].on_choice(static_cast<std::size_t>(k)));
        });
        row->addWidget(out.choice);
      }
      for (const auto& b : item.buttons) {
        auto* button = kit::button(kit::qs(b.label), b.lit, b.accent, b.message, post_);
        button->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(button);
        out.buttons.push_back(button);
      }
      if (!item.field || item.field_width > 0) row->addStretch(1);
      break;
    }
  }
  return out;
}

// Writes the current values into the existing widgets. Within a Row item each part is optional, so
// its pointer is tested before use.
void InputDialog::apply() {
  const auto& rows = rows_.rows();
  for (std::size_t n = 0; n < view_.items.size() && n < rows.size(); ++n) {
    const auto& item = view_.items[n];
    const Row& row = rows[n];
    switch (item.kind) {
      case id::ItemKind::Header:
      case id::ItemKind::Caption:
        kit::sync_text(row.text, kit::qs(item.text));
        break;
      case id::ItemKind::Space:
        break;
      case id::ItemKind::Slider:
        // The callback is renewed with the value, so that a drag runs the one from the current
        // view and not the one the slider was made with.
        row.slider->set_on_change(item.on_value);
        row.slider->sync(item.value, kit::qs(item.value_text));
        break;
      case id::ItemKind::Row: {
        if (row.key) {
          const QSignalBlocker block(row.key);
          // An equal text is left alone, since setText would move the cursor to the end while the
          // user is typing.
          if (row.key->text() != kit::qs(item.label)) row.key->setText(kit::qs(item.label));
          if (row.key->placeholderText() != kit::qs(item.label_placeholder))
            row.key->setPlaceholderText(kit::qs(item.label_placeholder));
        }
        if (row.field) {
          const QSignalBlocker block(row.field);
          if (row.field->text() != kit::qs(item.text)) row.field->setText(kit::qs(item.text));
          if (row.field->placeholderText() != kit::qs(item.placeholder))
            row.field->setPlaceholderText(kit::qs(item.placeholder));
          // Being read-only is not part of the shape, so it has to be set on each pass.
          row.field->setReadOnly(item.read_only);
        }
        if (row.choice) kit::sync_choice(row.choice, item.chosen);
        for (std::size_t i = 0; i < item.buttons.size() && i < row.buttons.size(); ++i) {
          const auto& b = item.buttons[i];
          row.buttons[i]->set_message(b.message);
          row.buttons[i]->set_accent(b.accent);
          row.buttons[i]->sync(kit::qs(b.label), b.lit);
        }
        break;
      }
    }
  }
}

// Collects the title, the page list, button and field texts, then the labels, so the order is by
// type of widget and not by position on the page. For a removed input only the small dialog's
// texts count, its title coming first and skipped in the loop.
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
  // Tested against the frame, not the screen, so the result is the same before the window is
  // shown.
  if (layers_->isVisibleTo(frame_)) out << layers_->texts();
  if (key_->isVisibleTo(frame_)) out << key_->texts();
  return out;
}

// Within a row the order matches the one make_row adds the widgets in, left to right. The Layers
// or Key page's controls follow only while that page is the one showing.
std::vector<QWidget*> InputDialog::controls() const {
  std::vector<QWidget*> out;
  for (const auto& row : rows_.rows()) {
    if (row.slider) out.push_back(row.slider->slider());
    if (row.key) out.push_back(row.key);
    if (row.field) out.push_back(row.field);
    if (row.choice) out.push_back(row.choice);
    out.insert(out.end(), row.buttons.begin(), row.buttons.end());
  }
  if (layers_->isVisibleTo(frame_))
    for (auto* c : layers_->controls()) out.push_back(c);
  if (key_->isVisibleTo(frame_))
    for (auto* c : key_->controls()) out.push_back(c);
  return out;
}

}  // namespace qv::ui::shell
