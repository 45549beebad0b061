// The output set-up dialog's widgets.
#include "panels/outputs/qt/output_setup_dialog.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qv::ui::shell {

using Kind = router::SetupItemKind;

namespace {

const w::TextStyle kLabel{12, w::Font::Default, std::nullopt, false};
const w::TextStyle kHelp{11, w::Font::Default, w::CAPTION_TEXT, false};
const w::TextStyle kWarning{12, w::Font::Default, w::AMBER, false};
const w::TextStyle kRunning{11, w::Font::Default, w::AMBER, false};
const w::TextStyle kError{12, w::Font::Default, w::RED, false};
const w::TextStyle kMissing{12, w::Font::Default, w::CAPTION_TEXT, false};
const w::TextStyle kPrompt{14, w::Font::Default, std::nullopt, false};
const w::TextStyle kHeading{15, w::Font::InterSemibold, std::nullopt, false};

kit::Button* chip(const router::SetupChip& c, const PostMessage& post) {
  return kit::button(kit::qs(c.text), c.selected, c.accent, c.message, post);
}

add_source::Entry entry_of(const router::DestinationCard& c) {
  add_source::Entry e;
  e.left = std::string(c.icon);
  e.text = std::string(c.title);
  e.detail = std::string(c.description);
  // Sends the destination's own code, not the card's place in the list: WebRTC is sixth in
  // kDestinations but sends 7.
  e.message =
      msg::Router{router::router_msg::Form{router::form_msg::Destination{std::uint8_t(c.code)}}};
  return e;
}

}  // namespace

OutputSetupDialog::OutputSetupDialog(PostMessage post, QWidget* parent, View view)
    : Panel(parent), post_(std::move(post)), make_view_(std::move(view)) {
  if (!make_view_)
    make_view_ = [](const App& app) { return router::add_output_view(router::setup_reads(app)); };
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  frame_ = new kit::Dialog("Add output", new QWidget, 680, 700 - 60, true, post_);
  box->addWidget(frame_);
  // Rows go into the scroller's widget, so a form taller than the limit set in sync_view scrolls
  // while the frame stays put.
  body_ = frame_->scroller()->widget();
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  rows_ = kit::FormRows<Row>(column_, 8, frame_);
  // Focus given to the panel lands on the frame, which is why sync_view counts the frame itself as
  // having the focus.
  setFocusProxy(frame_);
}

void OutputSetupDialog::sync(const App& app) { sync_view(make_view_(app)); }

void OutputSetupDialog::sync_view(const router::SetupView& view) {
  // Stored before reshape, because make_row and later the widgets' handlers read view_.items and
  // not the argument.
  view_ = view;
  frame_->sync_title(kit::qs(view_.title));
  // The shape holds what decides the widgets: kind, label, masking and how many chips, cards and
  // options there are. Changed wording, values or selection leave it equal, so apply() can update
  // the line in place; an error line that appears adds an entry and has the rows reshaped.
  std::vector<std::string> shape;
  for (const auto& i : view_.items)
    shape.push_back(fmt::format("{}/{}/{}/{}/{}/{}", int(i.kind), i.label, i.chips.size(),
                                i.cards.size(), i.options.size(), i.masked));
  // Read before reshape, which may delete the widget that has the focus.
  QWidget* focused = QApplication::focusWidget();
  const bool had_focus = focused && (focused == frame_ || body_->isAncestorOf(focused));
  const bool rebuilt = rows_.reshape(std::move(shape), view_.items.size(),
                                     [this](std::size_t n, QWidget* holder, QHBoxLayout* row) {
                                       return make_row(n, holder, row);
                                     });
  // A new page takes the keyboard at its first control, so Tab goes on from there; a kept line
  // keeps it.
  focused = QApplication::focusWidget();
  // The frame is left out: focus resting there means that no control kept it, so the first row
  // with a control takes it.
  const bool kept = focused && focused != frame_ && body_->isAncestorOf(focused);
  if (rebuilt && had_focus && !kept)
    for (const auto& row : rows_.rows())
      if (row.first) {
        row.first->setFocus(Qt::TabFocusReason);
        break;
      }
  apply();
  // Forces the layout pass now; otherwise the size hint below could still be that of the old rows.
  column_->activate();
  // A body of 300 pixels gets 300; one of 900 gets 440 and scrolls the rest.
  const int h = std::min(body_->sizeHint().height(), 440);
  if (frame_->scroller()->minimumHeight() != h) frame_->scroller()->setMinimumHeight(h);
}

// Builds the widgets of item n and notes in the Row those that apply() updates later. A field's
// text and a choice's index are left to apply(), which sync_view runs after the reshape. Row
// members that a kind doesn't use stay null or empty.
OutputSetupDialog::Row OutputSetupDialog::make_row(std::size_t n, QWidget* holder,
                                                   QHBoxLayout* row) {
  const auto& item = view_.items[n];
  Row out;
  const auto add_label = [&] {
    auto* l = kit::text_label(kit::qs(item.label), kLabel);
    l->setFixedWidth(120);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(l, 0, Qt::AlignVCenter);
  };
  // With `first` set, the row's first chip becomes its keyboard target; rows whose field is the
  // target, or that offer none, pass false.
  const auto add_chips = [&](bool first) {
    for (const auto& c : item.chips) {
      auto* b = chip(c, post_);
      row->addWidget(b);
      out.chips.push_back(b);
      if (first && !out.first) out.first = b;
    }
  };
  switch (item.kind) {
    case Kind::Header: {
      // The item must bring at least one chip. This one isn't put in out.chips, so apply() leaves
      // it as built and updates just the title.
      auto* back = chip(item.chips[0], post_);
      row->addWidget(back);
      out.text = kit::text_label(kit::qs(item.text), kHeading);
      row->addWidget(out.text, 1);
      out.first = back;
      break;
    }
    case Kind::Notice: {
      out.text = kit::notice_line(row, kit::qs(item.text), kHelp, kit::qs(item.chips[0].text),
                                  item.chips[0].message, post_, holder);
      break;
    }
    case Kind::Prompt:
    case Kind::Section:
    case Kind::Help:
    case Kind::Warning:
    case Kind::Running:
    case Kind::Error: {
      const auto& style = item.kind == Kind::Prompt    ? kPrompt
                          : item.kind == Kind::Section ? w::text::caption
                          : item.kind == Kind::Warning ? kWarning
                          : item.kind == Kind::Running ? kRunning
                          : item.kind == Kind::Error   ? kError
                                                       : kHelp;
      out.text = kit::wrapped(kit::qs(item.text), style);
      row->addWidget(out.text, 1);
      break;
    }
    case Kind::Cards: {
      auto* grid = new QGridLayout;
      grid->setSpacing(10);
      for (std::size_t i = 0; i < item.cards.size(); ++i) {
        auto* c = new CardButton(entry_of(item.cards[i]), true, post_);
        // Four cards to a line: index 5 lands in row 1, column 1, counted from 0.
        grid->addWidget(c, int(i / 4), int(i % 4));
        out.cards.push_back(c);
      }
      if (!out.cards.empty()) out.first = out.cards.front();
      row->addLayout(grid);
      row->addStretch(1);
      break;
    }
    case Kind::Field: {
      add_label();
      out.field = new QLineEdit;
      out.field->setAccessibleName(kit::qs(item.label));
      out.field->setFont(kit::font({13, w::Font::Default}));
      if (item.width > 0) out.field->setFixedWidth(item.width);
      // A field without a width takes the free space; one with a width keeps it, and the stretch
      // added below pushes it and its chips to the left.
      row->addWidget(out.field, item.width > 0 ? 0 : 1);
      // textEdited comes from the user's typing and not from setText, so an update by apply()
      // isn't posted back as an edit.
      connect(out.field, &QLineEdit::textEdited, out.field, [this, holder](const QString& t) {
        // The row's place is looked up at each edit, since a kept line can have moved since it was
        // built. A holder that isn't found gives the item count, which fails the next test and
        // drops the edit.
        const auto n = rows_.index_of(holder).value_or(view_.items.size());
        if (n < view_.items.size() && view_.items[n].on_text)
          post_(view_.items[n].on_text(t.toStdString()));
      });
      // Enter in a field confirms as the dialog's main button does, when it is offered.
      connect(out.field, &QLineEdit::returnPressed, out.field, [this] {
        if (view_.items.empty()) return;
        const auto& last = view_.items.back();
        // The last chip counts as the main button. With a single chip in the last row, Enter posts
        // nothing.
        if (last.kind == Kind::Buttons && last.chips.size() > 1) post_(last.chips.back().message);
      });
      out.first = out.field;
      add_chips(false);
      if (item.width > 0) row->addStretch(1);
      break;
    }
    case Kind::Choice: {
      add_label();
      out.choice = new QComboBox;
      out.choice->setAccessibleName(kit::qs(item.label));
      out.choice->setFont(kit::font({12, w::Font::Default}));
      out.choice->setFocusPolicy(Qt::StrongFocus);
      for (const auto& o : item.options) out.choice->addItem(kit::qs(o));
      if (item.width > 0) out.choice->setFixedWidth(item.width);
      row->addWidget(out.choice);
      row->addStretch(1);
      // activated comes from the user alone, so setting the index in apply() posts nothing.
      connect(out.choice, &QComboBox::activated, out.choice, [this, holder](int k) {
        const auto n = rows_.index_of(holder).value_or(view_.items.size());
        if (n < view_.items.size() && view_.items[n].on_choice && k >= 0)
          post_(view_.items[n].on_choice(static_cast<std::size_t>(k)));
      });
      out.first = out.choice;
      break;
    }
    case Kind::Chips: {
      add_label();
      row->setSpacing(6);
      add_chips(true);
      row->addStretch(1);
      break;
    }
    case Kind::Sdp: {
      out.text = kit::wrapped(kit::qs(item.text), kHelp);
      row->addWidget(out.text, 1);
      add_chips(false);
      break;
    }
    case Kind::Buttons: {
      add_chips(false);
      out.text = kit::text_label(kit::qs(item.text), kMissing);
      out.text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      out.text->setWordWrap(true);
      row->addWidget(out.text, 1);
      // Keeps the buttons at the left while the sentence is hidden.
      row->addStretch(0);
      break;
    }
  }
  return out;
}

// Brings the widgets up to date with view_, pairing items and rows by place. It adds and removes
// no widgets, so it relies on reshape having run for the same view.
void OutputSetupDialog::apply() {
  const auto& rows = rows_.rows();
  for (std::size_t n = 0; n < view_.items.size() && n < rows.size(); ++n) {
    const auto& item = view_.items[n];
    const Row& row = rows[n];
    for (std::size_t i = 0; i < item.chips.size() && i < row.chips.size(); ++i) {
      auto* b = row.chips[i];
      b->set_message(item.chips[i].message);
      b->set_accent(item.chips[i].accent);
      b->sync(kit::qs(item.chips[i].text), item.chips[i].selected);
    }
    switch (item.kind) {
      case Kind::Header:
      case Kind::Prompt:
      case Kind::Section:
      case Kind::Help:
      case Kind::Warning:
      case Kind::Running:
      case Kind::Error:
      case Kind::Notice:
      case Kind::Sdp:
        kit::sync_text(row.text, kit::qs(item.text));
        break;
      case Kind::Cards:
        for (std::size_t i = 0; i < item.cards.size() && i < row.cards.size(); ++i)
          row.cards[i]->sync(entry_of(item.cards[i]));
        break;
      case Kind::Field: {
        auto* edit = row.field;
        const QSignalBlocker block(edit);
        // A field whose value is stored trimmed keeps the blanks being typed around it.
        const bool typing = edit->hasFocus() && edit->text().trimmed() == kit::qs(item.text);
        // A field holding "Cam " while the model has "Cam" is left alone as long as it has the
        // focus; once the focus is elsewhere, the next sync writes "Cam". Equal text isn't set
        // again, as setText would move the cursor to the end.
        if (edit->text() != kit::qs(item.text) && !typing) edit->setText(kit::qs(item.text));
        if (edit->placeholderText() != kit::qs(item.placeholder))
          edit->setPlaceholderText(kit::qs(item.placeholder));
        const auto echo = item.masked ? QLineEdit::Password : QLineEdit::Normal;
        if (edit->echoMode() != echo) edit->setEchoMode(echo);
        break;
      }
      case Kind::Choice: {
        auto* box = row.choice;
        const QSignalBlocker block(box);
        // The shape fixes the number of options, so entries are renamed in place and never added
        // or removed.
        for (int i = 0; i < box->count() && i < int(item.options.size()); ++i)
          if (box->itemText(i) != kit::qs(item.options[std::size_t(i)]))
            box->setItemText(i, kit::qs(item.options[std::size_t(i)]));
        // An index of -1 shows the box with nothing chosen.
        const int want = item.chosen ? int(*item.chosen) : -1;
        if (box->currentIndex() != want) box->setCurrentIndex(want);
        break;
      }
      case Kind::Chips:
        break;
      case Kind::Buttons:
        kit::sync_text(row.text, kit::qs(item.text));
        row.text->setVisible(!item.text.empty());
        break;
    }
  }
}

QStringList OutputSetupDialog::texts() const {
  return dialog_texts(frame_->title(), body_, cards());
}

std::vector<CardButton*> OutputSetupDialog::cards() const {
  std::vector<CardButton*> out;
  for (const auto& row : rows_.rows()) out.insert(out.end(), row.cards.begin(), row.cards.end());
  return out;
}

}  // namespace qv::ui::shell
