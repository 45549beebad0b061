// The add-source dialog's widgets.

#include "panels/inputs/qt/add_source_dialog.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qv::ui::shell {

namespace as = add_source;
namespace w = widgets;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The kind card's look: rest, hovered, pressed; selected rows show the pressed colour.
constexpr Rgba kCardRest{0.14f, 0.14f, 0.17f, 1}, kCardHover{0.2f, 0.2f, 0.25f, 1},
    kCardPressed{0.2f, 0.3f, 0.55f, 1}, kCardBorder{0.26f, 0.26f, 0.32f, 1};

QLabel* wrapped(const std::string& text, const w::TextStyle& style) {
  auto* l = kit::text_label(qs(text), style);
  l->setWordWrap(true);
  return l;
}

const w::TextStyle kBody{13, w::Font::Default, std::nullopt, false};
const w::TextStyle kHint{11, w::Font::Default, w::CAPTION_TEXT, false};
const w::TextStyle kWarning{12, w::Font::Default, w::AMBER, false};
const w::TextStyle kError{12, w::Font::Default, w::RED, false};
const w::TextStyle kHeading{13, w::Font::InterSemibold, std::nullopt, false};
const w::TextStyle kTitle{15, w::Font::InterSemibold, std::nullopt, false};

}  // namespace

CardButton::CardButton(const as::Entry& entry, bool tile, kit::PostMessage post, QWidget* parent)
    : QPushButton(parent), entry_(entry), tile_(tile), post_(std::move(post)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  if (tile)
    setFixedSize(146, 146);
  else
    setFixedHeight(58);
  setSizePolicy(tile ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
  sync(entry);
  connect(this, &QPushButton::clicked, this, [this] {
    if (entry_.enabled && post_) post_(entry_.message);
  });
}

void CardButton::sync(const as::Entry& entry) {
  entry_ = entry;
  setEnabled(entry.enabled);
  setText(qs(entry.text));
  setAccessibleName(qs(entry.text));
  setAccessibleDescription(qs(entry.detail));
  update();
}

Rgba CardButton::background() const {
  if (isDown() || entry_.selected) return kCardPressed;
  return hovered_ && isEnabled() ? kCardHover : kCardRest;
}

void CardButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kit::qcolor(hasFocus() ? w::AMBER : kCardBorder), 1));
  p.setBrush(kit::qcolor(background()));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  const QRect inner = rect().adjusted(10, 10, -10, -10);
  const QColor white = isEnabled() ? QColor(Qt::white) : QColor(150, 150, 155);
  const QColor grey = kit::qcolor(w::CAPTION_TEXT);
  if (tile_) {
    // Icon, name and description, centred, 6 apart.
    const QFont glyph = kit::font({30, w::Font::Default});
    const QFont name = kit::font({14, w::Font::InterSemibold});
    const QFont desc = kit::font({10, w::Font::Default});
    int y = inner.top();
    p.setFont(glyph);
    p.setPen(white);
    p.drawText(QRect(inner.left(), y, inner.width(), 39), Qt::AlignHCenter | Qt::AlignVCenter,
               qs(entry_.left));
    y += 39 + 6;
    p.setFont(name);
    p.drawText(QRect(inner.left(), y, inner.width(), 19), Qt::AlignHCenter, qs(entry_.text));
    y += 19 + 6;
    p.setFont(desc);
    p.setPen(grey);
    p.drawText(QRect(inner.left(), y, inner.width(), inner.bottom() - y),
               Qt::AlignHCenter | Qt::TextWordWrap, qs(entry_.detail));
    return;
  }
  p.setFont(kit::font({13, w::Font::InterSemibold}));
  p.setPen(white);
  p.drawText(QRect(inner.left(), inner.top() - 4, inner.width(), 18), Qt::AlignLeft,
             qs(entry_.text));
  p.setFont(kit::font({11, w::Font::Default}));
  p.setPen(grey);
  p.drawText(QRect(inner.left(), inner.top() + 14, inner.width(), inner.height() - 12),
             Qt::AlignLeft | Qt::TextWordWrap, qs(entry_.detail));
}

void CardButton::keyPressEvent(QKeyEvent* e) {
  if (!kit::press_on_enter(this, e)) QPushButton::keyPressEvent(e);
}

void CardButton::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QPushButton::enterEvent(e);
}

void CardButton::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QPushButton::leaveEvent(e);
}

AddSourceDialog::AddSourceDialog(kit::PostMessage post, QWidget* parent)
    : kit::Dialog("Add source", new QWidget, 700, 760, true, post, parent), post_(std::move(post)) {
  body_ = scroller()->widget();
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
}

void AddSourceDialog::sync(const App& app) {
  view_ = as::view_model(app);
  sync_title(qs(view_.title));
  std::vector<std::string> shape;
  for (const auto& i : view_.items)
    shape.push_back(
        fmt::format("{}/{}/{}/{}", int(i.kind), i.label, i.entries.size(), i.options.size()));
  if (shape != shape_) {
    shape_ = std::move(shape);
    rebuild();
  }
  apply();
  // The frame fits the page, up to its largest body.
  column_->activate();
  const int h = std::min(body_->sizeHint().height(), 760);
  if (scroller()->minimumHeight() != h) scroller()->setMinimumHeight(h);
}

void AddSourceDialog::rebuild() {
  // Keep the keyboard on the dialog while the old page goes.
  if (body_->isAncestorOf(QApplication::focusWidget())) setFocus();
  // The pressed control may be among the old ones: they leave the tree now and go later.
  kit::clear_layout(column_);
  parts_.clear();
  for (std::size_t n = 0; n < view_.items.size(); ++n) {
    const auto& item = view_.items[n];
    std::vector<QWidget*> parts;
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const auto add_label = [&] {
      if (item.label.empty()) return;
      auto* l = kit::text_label(qs(item.label), kBody);
      l->setFixedWidth(110);
      row->addWidget(l, 0, Qt::AlignVCenter);
    };
    switch (item.kind) {
      case as::ItemKind::Header: {
        auto* back =
            kit::button(qs(item.entries[0].text), false, w::BLUE, item.entries[0].message, post_);
        row->addWidget(back);
        auto* title = kit::text_label(qs(item.text), kTitle);
        row->addWidget(title, 1);
        parts = {back, title};
        break;
      }
      case as::ItemKind::Heading:
      case as::ItemKind::Text:
      case as::ItemKind::Hint:
      case as::ItemKind::Warning:
      case as::ItemKind::Error: {
        const auto& style = item.kind == as::ItemKind::Heading   ? kHeading
                            : item.kind == as::ItemKind::Hint    ? kHint
                            : item.kind == as::ItemKind::Warning ? kWarning
                            : item.kind == as::ItemKind::Error   ? kError
                                                                 : kBody;
        auto* l = wrapped(item.text, style);
        row->addWidget(l, 1);
        parts = {l};
        break;
      }
      case as::ItemKind::Notice: {
        auto* l = kit::text_label(qs(item.text), kHint);
        row->setSpacing(4);
        row->addWidget(l, 0, Qt::AlignVCenter);
        auto* link =
            kit::link_button(qs(item.entries[0].text), item.entries[0].message, post_, holder);
        row->addWidget(link, 0, Qt::AlignVCenter);
        row->addStretch(1);
        parts = {l, link};
        break;
      }
      case as::ItemKind::Field: {
        add_label();
        auto* edit = new QLineEdit;
        edit->setAccessibleName(qs(item.label));
        row->addWidget(edit, 1);
        connect(edit, &QLineEdit::textEdited, edit, [this, n](const QString& t) {
          if (n < view_.items.size() && view_.items[n].on_text)
            post_(view_.items[n].on_text(t.toStdString()));
        });
        parts = {edit};
        break;
      }
      case as::ItemKind::Choice: {
        add_label();
        auto* box = new QComboBox;
        box->setAccessibleName(qs(item.label));
        for (const auto& o : item.options) box->addItem(qs(o));
        row->addWidget(box);
        row->addStretch(1);
        connect(box, &QComboBox::activated, box, [this, n](int k) {
          if (n < view_.items.size() && view_.items[n].on_choice && k >= 0)
            post_(view_.items[n].on_choice(static_cast<std::size_t>(k)));
        });
        parts = {box};
        break;
      }
      case as::ItemKind::Rows: {
        auto* list = new QWidget;
        auto* lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        for (const auto& e : item.entries) {
          auto* b = kit::button(qs(e.left + "  " + e.text), e.selected, w::BLUE, e.message, post_);
          b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
          b->setFocusPolicy(Qt::StrongFocus);
          lines->addWidget(b);
          parts.push_back(b);
        }
        if (item.entries.empty()) {
          auto* l = wrapped(item.text, kHint);
          lines->addWidget(l);
          parts.push_back(l);
        }
        lines->addStretch(1);
        auto* scroll = new QScrollArea;
        list->setObjectName("source_rows");
        list->setStyleSheet("#source_rows{background:transparent;}");
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFixedHeight(220);
        scroll->setWidget(list);
        row->addWidget(scroll, 1);
        break;
      }
      case as::ItemKind::Options: {
        auto* list = new QVBoxLayout;
        list->setSpacing(6);
        for (const auto& e : item.entries) {
          auto* c = new CardButton(e, false, post_);
          list->addWidget(c);
          parts.push_back(c);
        }
        row->addLayout(list, 1);
        break;
      }
      case as::ItemKind::Buttons: {
        add_label();
        for (const auto& e : item.entries) {
          auto* b = kit::button(qs(e.text), e.selected, w::BLUE, e.message, post_);
          b->setFocusPolicy(Qt::StrongFocus);
          row->addWidget(b);
          parts.push_back(b);
        }
        auto* t = kit::text_label(qs(item.text), kHint);
        row->addWidget(t, 1);
        parts.push_back(t);
        break;
      }
      case as::ItemKind::Tiles: {
        auto* grid = new QGridLayout;
        grid->setSpacing(10);
        for (std::size_t i = 0; i < item.entries.size(); ++i) {
          auto* c = new CardButton(item.entries[i], true, post_);
          grid->addWidget(c, int(i / 3), int(i % 3));
          parts.push_back(c);
        }
        row->addLayout(grid);
        row->addStretch(1);
        break;
      }
      case as::ItemKind::Footer: {
        row->addStretch(1);
        auto* cancel = kit::button(qs(item.entries[0].text), false, w::BUTTON_IDLE,
                                   item.entries[0].message, post_);
        cancel->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(cancel);
        auto* add = kit::button("ADD", true, w::AMBER, msg::Nothing{}, post_);
        add->setFocusPolicy(Qt::StrongFocus);
        auto* none = kit::text_label("Choose a source", kHint);
        row->addWidget(add);
        row->addWidget(none);
        parts = {cancel, add, none};
        break;
      }
    }
    column_->addWidget(holder);
    holder->show();
    parts_.push_back(std::move(parts));
  }
  column_->addStretch(1);
}

void AddSourceDialog::apply() {
  for (std::size_t n = 0; n < view_.items.size() && n < parts_.size(); ++n) {
    const auto& item = view_.items[n];
    auto& parts = parts_[n];
    switch (item.kind) {
      case as::ItemKind::Header:
        kit::sync_text(static_cast<QLabel*>(parts[1]), qs(item.text));
        break;
      case as::ItemKind::Heading:
      case as::ItemKind::Text:
      case as::ItemKind::Hint:
      case as::ItemKind::Warning:
      case as::ItemKind::Error:
      case as::ItemKind::Notice:
        kit::sync_text(static_cast<QLabel*>(parts[0]), qs(item.text));
        break;
      case as::ItemKind::Field: {
        auto* edit = static_cast<QLineEdit*>(parts[0]);
        const QSignalBlocker block(edit);
        if (edit->text() != qs(item.text)) edit->setText(qs(item.text));
        if (edit->placeholderText() != qs(item.placeholder))
          edit->setPlaceholderText(qs(item.placeholder));
        break;
      }
      case as::ItemKind::Choice: {
        auto* box = static_cast<QComboBox*>(parts[0]);
        const QSignalBlocker block(box);
        const int want = item.chosen ? int(*item.chosen) : -1;
        if (box->currentIndex() != want) box->setCurrentIndex(want);
        break;
      }
      case as::ItemKind::Rows:
        for (std::size_t i = 0; i < item.entries.size(); ++i) {
          auto* b = static_cast<kit::Button*>(parts[i]);
          b->set_message(item.entries[i].message);
          b->sync(qs(item.entries[i].left + "  " + item.entries[i].text), item.entries[i].selected);
        }
        break;
      case as::ItemKind::Options:
      case as::ItemKind::Tiles:
        for (std::size_t i = 0; i < item.entries.size(); ++i)
          static_cast<CardButton*>(parts[i])->sync(item.entries[i]);
        break;
      case as::ItemKind::Buttons:
        for (std::size_t i = 0; i < item.entries.size(); ++i) {
          auto* b = static_cast<kit::Button*>(parts[i]);
          b->set_message(item.entries[i].message);
          b->sync(qs(item.entries[i].text), item.entries[i].selected);
        }
        kit::sync_text(static_cast<QLabel*>(parts.back()), qs(item.text));
        break;
      case as::ItemKind::Footer: {
        auto* add = static_cast<kit::Button*>(parts[1]);
        const bool can = item.entries.size() > 1;
        if (can) {
          add->set_message(item.entries[1].message);
          add->sync(qs(item.entries[1].text), true);
        }
        add->setVisible(can);
        parts[2]->setVisible(!can);
        break;
      }
    }
  }
}

std::vector<CardButton*> cards_in(const std::vector<std::vector<QWidget*>>& parts) {
  std::vector<CardButton*> out;
  for (const auto& row : parts)
    for (auto* p : row)
      if (auto* c = dynamic_cast<CardButton*>(p)) out.push_back(c);
  return out;
}

QStringList dialog_texts(const QLabel* title, QWidget* body,
                         const std::vector<CardButton*>& cards) {
  QStringList out{title->text()};
  for (auto* wgt : body->findChildren<QWidget*>()) {
    if (!wgt->isVisibleTo(body)) continue;
    if (auto* l = qobject_cast<QLabel*>(wgt)) out << l->text();
    if (auto* b = qobject_cast<QPushButton*>(wgt)) out << b->text();
    if (auto* e = qobject_cast<QLineEdit*>(wgt)) out << e->placeholderText();
    if (auto* c = qobject_cast<QComboBox*>(wgt))
      for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  }
  for (auto* c : cards) out << qs(c->entry().detail);
  return out;
}

QStringList AddSourceDialog::texts() const { return dialog_texts(title(), body_, cards()); }

std::vector<CardButton*> AddSourceDialog::cards() const { return cards_in(parts_); }

}  // namespace qv::ui::shell
