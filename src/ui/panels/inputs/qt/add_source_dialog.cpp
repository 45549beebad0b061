// The add-source dialog's widgets.

#include "panels/inputs/qt/add_source_dialog.hpp"

#include <fmt/format.h>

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

namespace {

// The kind card's look: rest, hovered, pressed; selected rows show the pressed colour.
constexpr Rgba kCardRest{0.14f, 0.14f, 0.17f, 1}, kCardHover{0.2f, 0.2f, 0.25f, 1},
    kCardPressed{0.2f, 0.3f, 0.55f, 1}, kCardBorder{0.26f, 0.26f, 0.32f, 1};

const w::TextStyle kBody{13, w::Font::Default, std::nullopt, false};
const w::TextStyle kHint{11, w::Font::Default, w::CAPTION_TEXT, false};
const w::TextStyle kWarning{12, w::Font::Default, w::AMBER, false};
const w::TextStyle kError{12, w::Font::Default, w::RED, false};
const w::TextStyle kHeading{13, w::Font::InterSemibold, std::nullopt, false};
const w::TextStyle kTitle{15, w::Font::InterSemibold, std::nullopt, false};

}  // namespace

// The click handler is connected once and reads entry_ when it runs, so a later sync also changes
// which message a click posts. It checks the entry's enabled flag as well as relying on the widget
// state, and an empty post_ makes a click do nothing.
CardButton::CardButton(const as::Entry& entry, bool tile, kit::PostMessage post, QWidget* parent)
    : QPushButton(parent), entry_(entry), tile_(tile), post_(std::move(post)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  // A tile is a fixed square and an option row only has a fixed height, its width growing with the
  // column. Three tiles with the grid's spacing of 10 need 3 * 146 + 2 * 10 = 458 pixels, which
  // fits the dialog's 700.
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

// paintEvent draws the card from entry_, yet the button's own text is set too: dialog_texts reads
// it, and the accessible name and description give a screen reader what is only painted. The
// explicit update() is needed because a change of icon, detail or selection alone touches no
// button property that would repaint it.
void CardButton::sync(const as::Entry& entry) {
  entry_ = entry;
  setEnabled(entry.enabled);
  setText(kit::qs(entry.text));
  setAccessibleName(kit::qs(entry.text));
  setAccessibleDescription(kit::qs(entry.detail));
  update();
}

// Pressed or selected wins over hover, so a selected card keeps its colour under the pointer.
// Hover counts only while the card is enabled; a disabled one stays at the rest colour.
Rgba CardButton::background() const {
  if (isDown() || entry_.selected) return kCardPressed;
  return hovered_ && isEnabled() ? kCardHover : kCardRest;
}

// Paints the whole card without calling the base class, so focus, hover and the disabled state
// show only because they are drawn here: focus as the amber border, hover and press through
// background(), disabled as a greyer name.
void CardButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kit::qcolor(hasFocus() ? w::AMBER : kCardBorder), 1));
  p.setBrush(kit::qcolor(background()));
  // A pen 1 wide is centred on its path, so the outline is moved in by half a pixel. On a 146 tile
  // it runs from 0.5 to 145.5 and the stroke covers 0 to 146; without the inset its outer half
  // would be cut off.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  const QRect inner = rect().adjusted(10, 10, -10, -10);
  const QColor white = isEnabled() ? QColor(Qt::white) : QColor(150, 150, 155);
  const QColor grey = kit::qcolor(w::CAPTION_TEXT);
  if (tile_) {
    // Icon, name and description, centred, 6 apart.
    const QFont glyph = kit::font({30, w::Font::Default});
    const QFont name = kit::font({14, w::Font::InterSemibold});
    const QFont desc = kit::font({10, w::Font::Default});
    // y walks down the tile. With a height of 146 the inner area starts at 10: the icon takes 10
    // to 49, the name 55 to 74, and the description starts at 80 with 55 pixels left for its
    // wrapped lines. Changing a font size means changing the matching height here.
    int y = inner.top();
    p.setFont(glyph);
    p.setPen(white);
    p.drawText(QRect(inner.left(), y, inner.width(), 39), Qt::AlignHCenter | Qt::AlignVCenter,
               kit::qs(entry_.left));
    y += 39 + 6;
    p.setFont(name);
    p.drawText(QRect(inner.left(), y, inner.width(), 19), Qt::AlignHCenter, kit::qs(entry_.text));
    y += 19 + 6;
    p.setFont(desc);
    p.setPen(grey);
    p.drawText(QRect(inner.left(), y, inner.width(), inner.bottom() - y),
               Qt::AlignHCenter | Qt::TextWordWrap, kit::qs(entry_.detail));
    return;
  }
  p.setFont(kit::font({13, w::Font::InterSemibold}));
  p.setPen(white);
  // In a row 58 high the inner area starts at 10, so the name sits at 6 to 24 and the detail at 24
  // to 50, directly below it. The offsets -4, +14 and -12 belong together: moving one makes the
  // two texts overlap or leaves a gap.
  p.drawText(QRect(inner.left(), inner.top() - 4, inner.width(), 18), Qt::AlignLeft,
             kit::qs(entry_.text));
  p.setFont(kit::font({11, w::Font::Default}));
  p.setPen(grey);
  p.drawText(QRect(inner.left(), inner.top() + 14, inner.width(), inner.height() - 12),
             Qt::AlignLeft | Qt::TextWordWrap, kit::qs(entry_.detail));
}

void CardButton::keyPressEvent(QKeyEvent* e) {
  // Keys that press_on_enter does not take go on to QPushButton, which is what keeps Space
  // pressing the card.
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

// The base class is built before post_ and is handed the callback as a plain copyable argument;
// only afterwards is it moved into post_. Swapping those roles would give the frame an empty
// callback.
AddSourceDialog::AddSourceDialog(kit::PostMessage post, QWidget* parent)
    : kit::Dialog("Add source", new QWidget, 700, 760, true, post, parent), post_(std::move(post)) {
  body_ = scroller()->widget();
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  // Keep the keyboard on the dialog while an old page goes.
  rows_ = kit::FormRows<Row>(column_, 8, this);
}

void AddSourceDialog::sync(const App& app) { sync_view(as::dialog_view(app)); }

// view_ is replaced first because make_row, apply and the signal handlers all read it. Then the
// rows are rebuilt if the shape differs, apply fills in the current values, and only then is the
// height measured. Row n stands for item n throughout.
void AddSourceDialog::sync_view(const as::View& view) {
  view_ = view;
  sync_title(kit::qs(view_.title));
  std::vector<std::string> shape;
  // The footer's line holds ADD and its stand-in both: ADD coming with the first typed letter
  // must not make the page's lines again, or the field being typed in loses the keyboard.
  for (const auto& i : view_.items)
    shape.push_back(fmt::format("{}/{}/{}/{}", int(i.kind), i.label,
                                i.kind == as::ItemKind::Footer ? 0 : i.entries.size(),
                                i.options.size()));
  // A Choice going from two options to three changes its string and gets new widgets, while a new
  // field text or selected flag is not in the string and is left to apply. Whatever make_row fixes
  // for good, such as a label, has to be part of the shape.
  rows_.reshape(std::move(shape), view_.items.size(),
                [this](std::size_t n, QWidget* holder, QHBoxLayout* row) {
                  return make_row(n, holder, row);
                });
  apply();
  // The frame fits the page, up to its largest body.
  column_->activate();
  // The layout is activated beforehand so that the hint counts rows made in this same call. A page
  // 300 high gives 300; one of 1200 gives 760 and scrolls. The comparison spares a new layout pass
  // on frames where nothing changed.
  const int h = std::min(body_->sizeHint().height(), 760);
  if (scroller()->minimumHeight() != h) scroller()->setMinimumHeight(h);
}

// Builds the widgets for item n and returns pointers to those that apply updates later; pointers
// that the item's kind does not use stay null. Header, Notice and Footer items must bring at least
// one entry, as the first one becomes their button.
AddSourceDialog::Row AddSourceDialog::make_row(std::size_t n, QWidget* holder, QHBoxLayout* row) {
  const auto& item = view_.items[n];
  Row out;
  const auto add_label = [&] {
    if (item.label.empty()) return;
    auto* l = kit::text_label(kit::qs(item.label), kBody);
    l->setFixedWidth(110);
    row->addWidget(l, 0, Qt::AlignVCenter);
  };
  switch (item.kind) {
    case as::ItemKind::Header: {
      auto* back = kit::button(kit::qs(item.entries[0].text), false, w::BLUE,
                               item.entries[0].message, post_);
      row->addWidget(back);
      out.text = kit::text_label(kit::qs(item.text), kTitle);
      row->addWidget(out.text, 1);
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
      out.text = kit::wrapped(kit::qs(item.text), style);
      row->addWidget(out.text, 1);
      break;
    }
    case as::ItemKind::Notice: {
      out.text = kit::notice_line(row, kit::qs(item.text), kHint, kit::qs(item.entries[0].text),
                                  item.entries[0].message, post_, holder);
      break;
    }
    case as::ItemKind::Field: {
      add_label();
      out.field = new QLineEdit;
      out.field->setAccessibleName(kit::qs(item.label));
      row->addWidget(out.field, 1);
      // textEdited fires for typing but not for setText, so apply's writes never come back as
      // messages. The handler looks up its row by holder instead of capturing n, and calls the
      // callback of the current view. A holder that is no longer found gives an index past the
      // end, and nothing is posted.
      connect(out.field, &QLineEdit::textEdited, out.field, [this, holder](const QString& t) {
        const auto n = rows_.index_of(holder).value_or(view_.items.size());
        if (n < view_.items.size() && view_.items[n].on_text)
          post_(view_.items[n].on_text(t.toStdString()));
      });
      break;
    }
    case as::ItemKind::Choice: {
      add_label();
      out.choice = new QComboBox;
      out.choice->setAccessibleName(kit::qs(item.label));
      for (const auto& o : item.options) out.choice->addItem(kit::qs(o));
      row->addWidget(out.choice);
      row->addStretch(1);
      // activated reports a pick by the user, not a change made in code. The check for k >= 0 must
      // come before the cast, since -1 would turn into a huge index.
      connect(out.choice, &QComboBox::activated, out.choice, [this, holder](int k) {
        const auto n = rows_.index_of(holder).value_or(view_.items.size());
        if (n < view_.items.size() && view_.items[n].on_choice && k >= 0)
          post_(view_.items[n].on_choice(static_cast<std::size_t>(k)));
      });
      break;
    }
    case as::ItemKind::Rows: {
      auto* list = new QWidget;
      auto* lines = new QVBoxLayout(list);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(2);
      for (const auto& e : item.entries) {
        // apply writes the same text, left part, two spaces and name, so the two places must be
        // changed together.
        auto* b =
            kit::button(kit::qs(e.left + "  " + e.text), e.selected, w::BLUE, e.message, post_);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setFocusPolicy(Qt::StrongFocus);
        lines->addWidget(b);
        out.buttons.push_back(b);
      }
      // With no entries, the item's text stands in for the list. The entry count is part of the
      // shape, so the first entry to arrive rebuilds the row and this line goes.
      if (item.entries.empty()) lines->addWidget(kit::wrapped(kit::qs(item.text), kHint));
      lines->addStretch(1);
      auto* scroll = new QScrollArea;
      // The object name limits the style to this one widget; a bare background rule would also
      // cascade to the buttons inside it.
      list->setObjectName("source_rows");
      list->setStyleSheet("#source_rows{background:transparent;}");
      scroll->viewport()->setAutoFillBackground(false);
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      // The fixed height makes a long list scroll within its row instead of stretching the page.
      scroll->setFixedHeight(220);
      scroll->setWidget(list);
      row->addWidget(scroll, 1);
      break;
    }
    case as::ItemKind::Options: {
      auto* list = new QVBoxLayout;
      list->setSpacing(6);
      for (const auto& e : item.entries) {
        // The cards are kept in entry order because apply pairs card i with entry i.
        auto* c = new CardButton(e, false, post_);
        list->addWidget(c);
        out.cards.push_back(c);
      }
      row->addLayout(list, 1);
      break;
    }
    case as::ItemKind::Buttons: {
      add_label();
      for (const auto& e : item.entries) {
        auto* b = kit::button(kit::qs(e.text), e.selected, w::BLUE, e.message, post_);
        b->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(b);
        out.buttons.push_back(b);
      }
      out.text = kit::text_label(kit::qs(item.text), kHint);
      row->addWidget(out.text, 1);
      break;
    }
    case as::ItemKind::Tiles: {
      auto* grid = new QGridLayout;
      grid->setSpacing(10);
      for (std::size_t i = 0; i < item.entries.size(); ++i) {
        auto* c = new CardButton(item.entries[i], true, post_);
        // Three tiles to a line: entry 4 lands in row 4 / 3 = 1, column 4 % 3 = 1.
        grid->addWidget(c, int(i / 3), int(i % 3));
        out.cards.push_back(c);
      }
      row->addLayout(grid);
      row->addStretch(1);
      break;
    }
    case as::ItemKind::Footer: {
      row->addStretch(1);
      auto* cancel = kit::button(kit::qs(item.entries[0].text), false, w::BUTTON_IDLE,
                                 item.entries[0].message, post_);
      cancel->setFocusPolicy(Qt::StrongFocus);
      row->addWidget(cancel);
      out.add = kit::button("ADD", true, w::AMBER, msg::Nothing{}, post_);
      out.add->setFocusPolicy(Qt::StrongFocus);
      out.none = kit::text_label("Choose a source", kHint);
      row->addWidget(out.add);
      row->addWidget(out.none);
      break;
    }
  }
  return out;
}

// Brings existing widgets up to date with view_ without making any. Since the kind is part of the
// shape, row n holds the widgets that item n's kind needs, and their pointers can be used without
// a null check.
void AddSourceDialog::apply() {
  const auto& rows = rows_.rows();
  for (std::size_t n = 0; n < view_.items.size() && n < rows.size(); ++n) {
    const auto& item = view_.items[n];
    const Row& row = rows[n];
    switch (item.kind) {
      case as::ItemKind::Header:
      case as::ItemKind::Heading:
      case as::ItemKind::Text:
      case as::ItemKind::Hint:
      case as::ItemKind::Warning:
      case as::ItemKind::Error:
      case as::ItemKind::Notice:
        kit::sync_text(row.text, kit::qs(item.text));
        break;
      case as::ItemKind::Field: {
        const QSignalBlocker block(row.field);
        // Text is written only when it differs, because setText moves the cursor to the end and
        // drops the undo history, which would disturb someone typing in the middle of a word.
        if (row.field->text() != kit::qs(item.text)) row.field->setText(kit::qs(item.text));
        if (row.field->placeholderText() != kit::qs(item.placeholder))
          row.field->setPlaceholderText(kit::qs(item.placeholder));
        break;
      }
      case as::ItemKind::Choice:
        kit::sync_choice(row.choice, item.chosen);
        break;
      case as::ItemKind::Rows:
        for (std::size_t i = 0; i < item.entries.size() && i < row.buttons.size(); ++i) {
          const auto& e = item.entries[i];
          // The message is replaced along with the text: a list of the same length keeps its
          // buttons, and they would otherwise go on posting the earlier entries' messages.
          row.buttons[i]->set_message(e.message);
          row.buttons[i]->sync(kit::qs(e.left + "  " + e.text), e.selected);
        }
        break;
      case as::ItemKind::Options:
      case as::ItemKind::Tiles:
        for (std::size_t i = 0; i < item.entries.size() && i < row.cards.size(); ++i)
          row.cards[i]->sync(item.entries[i]);
        break;
      case as::ItemKind::Buttons:
        for (std::size_t i = 0; i < item.entries.size() && i < row.buttons.size(); ++i) {
          row.buttons[i]->set_message(item.entries[i].message);
          row.buttons[i]->sync(kit::qs(item.entries[i].text), item.entries[i].selected);
        }
        kit::sync_text(row.text, kit::qs(item.text));
        break;
      case as::ItemKind::Footer: {
        const bool can = item.entries.size() > 1;
        if (can) {
          row.add->set_message(item.entries[1].message);
          row.add->sync(kit::qs(item.entries[1].text), true);
        }
        row.add->setVisible(can);
        row.none->setVisible(!can);
        break;
      }
    }
  }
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
  // Cards are push buttons, so the loop above has already listed their names; the details are only
  // painted and must come from the entries.
  for (auto* c : cards) out << kit::qs(c->entry().detail);
  return out;
}

QStringList AddSourceDialog::texts() const { return dialog_texts(title(), body_, cards()); }

// Lists cards by row, then by entry. The widgets stay owned by the page, and a rebuild replaces
// them, so the pointers should not be kept across a sync_view.
std::vector<CardButton*> AddSourceDialog::cards() const {
  std::vector<CardButton*> out;
  for (const auto& row : rows_.rows()) out.insert(out.end(), row.cards.begin(), row.cards.end());
  return out;
}

}  // namespace qv::ui::shell
