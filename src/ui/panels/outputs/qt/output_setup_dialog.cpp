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

namespace w = widgets;
using Kind = router::SetupItemKind;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

const w::TextStyle kLabel{12, w::Font::Default, std::nullopt, false};
const w::TextStyle kHelp{11, w::Font::Default, w::CAPTION_TEXT, false};
const w::TextStyle kWarning{12, w::Font::Default, w::AMBER, false};
const w::TextStyle kRunning{11, w::Font::Default, w::AMBER, false};
const w::TextStyle kError{12, w::Font::Default, w::RED, false};
const w::TextStyle kMissing{12, w::Font::Default, w::CAPTION_TEXT, false};
const w::TextStyle kPrompt{14, w::Font::Default, std::nullopt, false};
const w::TextStyle kHeading{15, w::Font::InterSemibold, std::nullopt, false};

QLabel* wrapped(const std::string& text, const w::TextStyle& style) {
  auto* l = kit::text_label(qs(text), style);
  l->setWordWrap(true);
  return l;
}

kit::Button* chip(const router::SetupChip& c, const PostMessage& post) {
  auto* b = kit::button(qs(c.text), c.selected, c.accent, c.message, post);
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

add_source::Entry entry_of(const router::DestinationCard& c) {
  add_source::Entry e;
  e.left = std::string(c.icon);
  e.text = std::string(c.title);
  e.detail = std::string(c.description);
  e.message =
      msg::Router{router::router_msg::Form{router::form_msg::Destination{std::uint8_t(c.code)}}};
  return e;
}

}  // namespace

OutputSetupDialog::OutputSetupDialog(PostMessage post, QWidget* parent, View view)
    : Panel(parent), post_(std::move(post)), make_view_(std::move(view)) {
  if (!make_view_) make_view_ = [](const App& app) { return router::add_output_view(app); };
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  frame_ = new kit::Dialog("Add output", new QWidget, 680, 700 - 60, true, post_);
  box->addWidget(frame_);
  body_ = frame_->scroller()->widget();
  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
  setFocusProxy(frame_);
}

void OutputSetupDialog::sync(const App& app) { sync_view(make_view_(app)); }

void OutputSetupDialog::sync_view(const router::SetupView& view) {
  view_ = view;
  frame_->sync_title(qs(view_.title));
  std::vector<std::string> shape;
  for (const auto& i : view_.items)
    shape.push_back(fmt::format("{}/{}/{}/{}/{}/{}", int(i.kind), i.label, i.chips.size(),
                                i.cards.size(), i.options.size(), i.masked));
  if (shape != shape_) {
    shape_ = std::move(shape);
    rebuild();
  }
  apply();
  column_->activate();
  const int h = std::min(body_->sizeHint().height(), 440);
  if (frame_->scroller()->minimumHeight() != h) frame_->scroller()->setMinimumHeight(h);
}

void OutputSetupDialog::rebuild() {
  QWidget* focused = QApplication::focusWidget();
  const bool had_focus = focused && (focused == frame_ || body_->isAncestorOf(focused));
  if (body_->isAncestorOf(focused)) frame_->setFocus();
  kit::clear_layout(column_);
  parts_.clear();
  QWidget* first = nullptr;
  const auto note_first = [&](QWidget* wgt) {
    if (!first) first = wgt;
  };
  for (std::size_t n = 0; n < view_.items.size(); ++n) {
    const auto& item = view_.items[n];
    std::vector<QWidget*> parts;
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const auto add_label = [&] {
      auto* l = kit::text_label(qs(item.label), kLabel);
      l->setFixedWidth(120);
      l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      row->addWidget(l, 0, Qt::AlignVCenter);
    };
    switch (item.kind) {
      case Kind::Header: {
        auto* back = chip(item.chips[0], post_);
        row->addWidget(back);
        auto* title = kit::text_label(qs(item.text), kHeading);
        row->addWidget(title, 1);
        parts = {back, title};
        note_first(back);
        break;
      }
      case Kind::Notice: {
        auto* l = kit::text_label(qs(item.text), kHelp);
        row->setSpacing(4);
        row->addWidget(l, 0, Qt::AlignVCenter);
        auto* link = kit::link_button(qs(item.chips[0].text), item.chips[0].message, post_, holder);
        row->addWidget(link, 0, Qt::AlignVCenter);
        row->addStretch(1);
        parts = {l, link};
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
        auto* l = wrapped(item.text, style);
        row->addWidget(l, 1);
        parts = {l};
        break;
      }
      case Kind::Cards: {
        auto* grid = new QGridLayout;
        grid->setSpacing(10);
        for (std::size_t i = 0; i < item.cards.size(); ++i) {
          auto* c = new CardButton(entry_of(item.cards[i]), true, post_);
          grid->addWidget(c, int(i / 4), int(i % 4));
          parts.push_back(c);
          note_first(c);
        }
        row->addLayout(grid);
        row->addStretch(1);
        break;
      }
      case Kind::Field: {
        add_label();
        auto* edit = new QLineEdit;
        edit->setAccessibleName(qs(item.label));
        edit->setFont(kit::font({13, w::Font::Default}));
        if (item.width > 0) edit->setFixedWidth(item.width);
        row->addWidget(edit, item.width > 0 ? 0 : 1);
        connect(edit, &QLineEdit::textEdited, edit, [this, n](const QString& t) {
          if (n < view_.items.size() && view_.items[n].on_text)
            post_(view_.items[n].on_text(t.toStdString()));
        });
        // Enter in a field confirms as the dialog's main button does, when it is offered.
        connect(edit, &QLineEdit::returnPressed, edit, [this] {
          if (view_.items.empty()) return;
          const auto& last = view_.items.back();
          if (last.kind == Kind::Buttons && last.chips.size() > 1) post_(last.chips.back().message);
        });
        parts = {edit};
        note_first(edit);
        for (const auto& c : item.chips) {
          auto* b = chip(c, post_);
          row->addWidget(b);
          parts.push_back(b);
        }
        if (item.width > 0) row->addStretch(1);
        break;
      }
      case Kind::Choice: {
        add_label();
        auto* box = new QComboBox;
        box->setAccessibleName(qs(item.label));
        box->setFont(kit::font({12, w::Font::Default}));
        box->setFocusPolicy(Qt::StrongFocus);
        for (const auto& o : item.options) box->addItem(qs(o));
        if (item.width > 0) box->setFixedWidth(item.width);
        row->addWidget(box);
        row->addStretch(1);
        connect(box, &QComboBox::activated, box, [this, n](int k) {
          if (n < view_.items.size() && view_.items[n].on_choice && k >= 0)
            post_(view_.items[n].on_choice(static_cast<std::size_t>(k)));
        });
        parts = {box};
        note_first(box);
        break;
      }
      case Kind::Chips: {
        add_label();
        row->setSpacing(6);
        for (const auto& c : item.chips) {
          auto* b = chip(c, post_);
          row->addWidget(b);
          parts.push_back(b);
          note_first(b);
        }
        row->addStretch(1);
        break;
      }
      case Kind::Sdp: {
        auto* l = wrapped(item.text, kHelp);
        row->addWidget(l, 1);
        parts = {l};
        for (const auto& c : item.chips) {
          auto* b = chip(c, post_);
          row->addWidget(b);
          parts.push_back(b);
        }
        break;
      }
      case Kind::Buttons: {
        for (const auto& c : item.chips) {
          auto* b = chip(c, post_);
          row->addWidget(b);
          parts.push_back(b);
        }
        auto* missing = kit::text_label(qs(item.text), kMissing);
        missing->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        missing->setWordWrap(true);
        row->addWidget(missing, 1);
        // Keeps the buttons at the left while the sentence is hidden.
        row->addStretch(0);
        parts.push_back(missing);
        break;
      }
    }
    column_->addWidget(holder);
    holder->show();
    parts_.push_back(std::move(parts));
  }
  column_->addStretch(1);
  // A new page takes the keyboard at its first control, so Tab goes on from there.
  if (had_focus && first) first->setFocus(Qt::TabFocusReason);
}

void OutputSetupDialog::apply() {
  for (std::size_t n = 0; n < view_.items.size() && n < parts_.size(); ++n) {
    const auto& item = view_.items[n];
    auto& parts = parts_[n];
    const auto sync_chips = [&](std::size_t from) {
      for (std::size_t i = 0; i < item.chips.size() && from + i < parts.size(); ++i) {
        auto* b = static_cast<kit::Button*>(parts[from + i]);
        b->set_message(item.chips[i].message);
        b->set_accent(item.chips[i].accent);
        b->sync(qs(item.chips[i].text), item.chips[i].selected);
      }
    };
    switch (item.kind) {
      case Kind::Header:
        kit::sync_text(static_cast<QLabel*>(parts[1]), qs(item.text));
        break;
      case Kind::Prompt:
      case Kind::Section:
      case Kind::Help:
      case Kind::Warning:
      case Kind::Running:
      case Kind::Error:
      case Kind::Notice:
        kit::sync_text(static_cast<QLabel*>(parts[0]), qs(item.text));
        break;
      case Kind::Cards:
        for (std::size_t i = 0; i < item.cards.size(); ++i)
          static_cast<CardButton*>(parts[i])->sync(entry_of(item.cards[i]));
        break;
      case Kind::Field: {
        auto* edit = static_cast<QLineEdit*>(parts[0]);
        const QSignalBlocker block(edit);
        // A field whose value is stored trimmed keeps the blanks being typed around it.
        const bool typing = edit->hasFocus() && edit->text().trimmed() == qs(item.text);
        if (edit->text() != qs(item.text) && !typing) edit->setText(qs(item.text));
        if (edit->placeholderText() != qs(item.placeholder))
          edit->setPlaceholderText(qs(item.placeholder));
        const auto echo = item.masked ? QLineEdit::Password : QLineEdit::Normal;
        if (edit->echoMode() != echo) edit->setEchoMode(echo);
        sync_chips(1);
        break;
      }
      case Kind::Choice: {
        auto* box = static_cast<QComboBox*>(parts[0]);
        const QSignalBlocker block(box);
        for (int i = 0; i < box->count() && i < int(item.options.size()); ++i)
          if (box->itemText(i) != qs(item.options[std::size_t(i)]))
            box->setItemText(i, qs(item.options[std::size_t(i)]));
        const int want = item.chosen ? int(*item.chosen) : -1;
        if (box->currentIndex() != want) box->setCurrentIndex(want);
        break;
      }
      case Kind::Chips:
        sync_chips(0);
        break;
      case Kind::Sdp:
        kit::sync_text(static_cast<QLabel*>(parts[0]), qs(item.text));
        sync_chips(1);
        break;
      case Kind::Buttons:
        sync_chips(0);
        kit::sync_text(static_cast<QLabel*>(parts.back()), qs(item.text));
        parts.back()->setVisible(!item.text.empty());
        break;
    }
  }
}

QStringList OutputSetupDialog::texts() const {
  return dialog_texts(frame_->title(), body_, cards());
}

std::vector<CardButton*> OutputSetupDialog::cards() const { return cards_in(parts_); }

}  // namespace qv::ui::shell
