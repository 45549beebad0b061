// The Key page's widgets.

#include "panels/inputs/qt/key_page.hpp"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "panels/kit/qt/box_layouts.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"

namespace qv::ui::shell {

namespace {

// Turns a key_ui::KeyPage into chips, slider rows and an optional picture frame, and sends the
// user's clicks, slider moves and dropper picks back as messages through post_. sync stores the
// page, sums up its structure in a string and calls rebuild when that string differs from the last
// one; apply then writes the current labels, flags and values into the widgets. rebuild and apply
// are tied by index: the n-th chip or slider built belongs to the n-th model entry. Widgets for
// optional parts stay null when the page lacks them.
const w::TextStyle kDimSmall{11, w::Font::Default, key_ui::kDim, false};
const w::TextStyle kAmberSmall{11, w::Font::Default, key_ui::kAmberAccent, false};
const w::TextStyle kRowLabel{12, w::Font::Default, std::nullopt, false};

// Renews the message and accent along with the label, because a kept button would otherwise go on
// sending the message it was built with.
void sync_chip(kit::Button* b, const std::string& label, bool selected, const Rgba& accent,
               const Message& message) {
  b->set_message(message);
  b->set_accent(accent);
  b->sync(kit::qs(label), selected);
}

}  // namespace

DropperArea::DropperArea(kit::PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  // Without tracking, Qt delivers move events only while a button is held, and the dropper has to
  // follow a hovering pointer.
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  setAttribute(Qt::WA_TranslucentBackground);
}

void DropperArea::mouseMoveEvent(QMouseEvent* e) {
  // The position is relative to this widget, which rebuild lays exactly over the picture, so its
  // top left corner is 0, 0 and no scaling is needed.
  const auto p = e->position();
  post_(msg::Dropper{key_ui::dropper_msg::Move{float(p.x()), float(p.y())}});
}

void DropperArea::mousePressEvent(QMouseEvent* e) {
  // Pick carries no coordinates; the place comes from the Move messages posted before it.
  if (e->button() == Qt::LeftButton) post_(msg::Dropper{key_ui::dropper_msg::Pick{}});
}

KeyPageWidget::KeyPageWidget(kit::PostMessage post, CaptureHub* hub, QWidget* parent)
    : QWidget(parent), post_(std::move(post)), hub_(hub) {
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(8);
}

// Keeps a copy of the page, since rebuild and apply both read page_ rather than the argument.
void KeyPageWidget::sync(const key_ui::KeyPage& page) {
  page_ = page;
  // The shape holds what decides which widgets exist, not their texts. Three choices with picture
  // 7 and no pick running give "choices 3 picture 7 false"; a page without a picture writes -1.
  // Starting or ending a pick therefore rebuilds the page, which adds or drops the pointer area
  // and its hint.
  std::string shape = fmt::format("choices {} picture {} {}", page.choices.size(),
                                  page.picture ? std::int64_t(*page.picture) : -1, page.dropping);
  if (const auto& p = page.panel)
    shape += fmt::format(" modes {} sliders {} swatch {} out {}", p->modes.size(),
                         p->sliders.size(), p->swatch.has_value(), p->keys_out.has_value());
  if (shape != shape_) {
    // shape_ starts empty and the built string never is, so the first sync always rebuilds.
    shape_ = std::move(shape);
    rebuild();
  }
  // Also needed straight after a rebuild: the swatch gets its colour only here.
  apply();
}

// Empties the layout and every list and pointer into it together, so that apply can't reach a
// widget of the previous build. The optional parts are then made anew or left null.
void KeyPageWidget::rebuild() {
  kit::clear_layout(box_);
  choices_.clear();
  modes_.clear();
  keys_out_.clear();
  sliders_.clear();
  controls_.clear();
  help_ = colour_text_ = nullptr;
  swatch_ = frame_ = nullptr;
  picture_ = nullptr;
  area_ = nullptr;
  // Chips enter controls_ in the order they are made, which is the Tab order the dialog sees, so
  // building them in another order changes the keyboard walk.
  auto chip = [&](const std::string& label, bool selected, const Rgba& accent, const Message& m) {
    auto* b = kit::button(kit::qs(label), selected, accent, m, post_);
    b->setFocusPolicy(Qt::StrongFocus);
    controls_.push_back(b);
    return b;
  };
  // A key without a choice of target (a super's) shows its panel alone.
  if (page_.choices.empty() && !page_.panel) {
    auto* note = kit::text_label(QString::fromUtf8(key_ui::kAddLayers), kDimSmall);
    note->setWordWrap(true);
    box_->addWidget(note);
    box_->addStretch(1);
    // With neither choices nor panel the note is the whole page; the picture is skipped too.
    return;
  }
  if (!page_.choices.empty()) {
    auto* on = row_in(box_, 6);
    auto* label = kit::text_label(QStringLiteral("Key on"), kRowLabel);
    // The same 150 pixels as the "Keys out" label below, so both rows of chips start at one left
    // edge.
    label->setFixedWidth(150);
    on->addWidget(label);
    for (const auto& c : page_.choices) {
      choices_.push_back(chip(c.label, c.selected, key_ui::kAmberAccent, c.message));
      on->addWidget(choices_.back());
    }
    on->addStretch(1);
    help_ = kit::text_label(kit::qs(page_.help), kDimSmall);
    help_->setWordWrap(true);
    box_->addWidget(help_);
  }

  if (const auto& p = page_.panel) {
    box_->addWidget(kit::heading(QStringLiteral("KEY")));
    auto* modes = row_in(box_, 6);
    for (const auto& m : p->modes) {
      modes_.push_back(chip(m.label, m.selected, m.accent, m.message));
      modes->addWidget(modes_.back());
    }
    if (p->swatch) {
      swatch_ = new QWidget;
      swatch_->setFixedSize(18, 18);
      swatch_->setObjectName("swatch");
      // Lets a plain QWidget paint the background and border that apply gives it by style sheet.
      swatch_->setAttribute(Qt::WA_StyledBackground);
      modes->addWidget(swatch_);
      colour_text_ = kit::text_label(kit::qs(p->colour_text), kDimSmall);
      modes->addWidget(colour_text_);
    }
    modes->addStretch(1);
    if (p->keys_out) {
      auto* out = row_in(box_, 6);
      auto* keys = kit::text_label(QStringLiteral("Keys out"), kRowLabel);
      keys->setFixedWidth(150);
      out->addWidget(keys);
      for (const auto& c : *p->keys_out) {
        keys_out_.push_back(chip(c.label, c.selected, c.accent, c.message));
        out->addWidget(keys_out_.back());
      }
      out->addStretch(1);
    }
    for (const auto& s : p->sliders) {
      auto* row = kit::labelled_slider(kit::qs(s.label), s.min, s.max, s.value, s.step,
                                       kit::qs(s.value_text), s.on_value, post_);
      row->slider()->take_keyboard();
      sliders_.push_back(row);
      // The inner slider is listed, not its row, because it is the one that takes the keyboard.
      controls_.push_back(row->slider());
      box_->addWidget(row);
    }
    if (!p->help.empty()) {
      auto* help = kit::text_label(kit::qs(p->help), kDimSmall);
      help->setWordWrap(true);
      box_->addWidget(help);
    }
  }

  if (page_.picture) {
    frame_ = new QWidget;
    frame_->setObjectName("keyPicture");
    // Two pixels more each way leave room for the 1 pixel border: a 384 x 216 picture gets a 386 x
    // 218 frame, and the children sit at 1, 1 inside it.
    frame_->setFixedSize(key_ui::kPictureWidth + 2, key_ui::kPictureHeight + 2);
    frame_->setAttribute(Qt::WA_StyledBackground);
    // The border colour is set only here, which is enough because dropping is part of the shape.
    frame_->setStyleSheet(
        QString("#keyPicture { border: 1px solid %1; background: black; }")
            .arg(kit::css(page_.dropping ? key_ui::kAmberAccent : key_ui::kFrame)));
    // Without a hub the frame stays black, but the dropper area below is still made.
    if (hub_) {
      picture_ = new MonitorWidget(*hub_, monitor_target::Input{*page_.picture},
                                   {double(key_ui::kPictureWidth), double(key_ui::kPictureHeight)},
                                   frame_);
      picture_->setGeometry(1, 1, key_ui::kPictureWidth, key_ui::kPictureHeight);
    }
    if (page_.dropping) {
      area_ = new DropperArea(post_, frame_);
      area_->setGeometry(1, 1, key_ui::kPictureWidth, key_ui::kPictureHeight);
      // Must lie above the live picture, its sibling in the frame, to receive the pointer events.
      area_->raise();
    }
    box_->addWidget(frame_);
    if (page_.dropping) {
      auto* hint = kit::text_label(QString::fromUtf8(key_ui::kDropperHint), kAmberSmall);
      hint->setWordWrap(true);
      box_->addWidget(hint);
    }
  }
  box_->addStretch(1);
}

// Writes the stored page into the existing widgets. Loops stop at the shorter of widget list and
// model list, and a page without a panel ends after the help text.
void KeyPageWidget::apply() {
  for (std::size_t i = 0; i < choices_.size() && i < page_.choices.size(); ++i) {
    const auto& c = page_.choices[i];
    sync_chip(choices_[i], c.label, c.selected, key_ui::kAmberAccent, c.message);
  }
  if (help_) kit::sync_text(help_, kit::qs(page_.help));
  const auto& p = page_.panel;
  if (!p) return;
  for (std::size_t i = 0; i < modes_.size() && i < p->modes.size(); ++i) {
    const auto& m = p->modes[i];
    sync_chip(modes_[i], m.label, m.selected, m.accent, m.message);
  }
  if (p->keys_out)
    for (std::size_t i = 0; i < keys_out_.size() && i < 2; ++i) {
      const auto& c = (*p->keys_out)[i];
      sync_chip(keys_out_[i], c.label, c.selected, c.accent, c.message);
    }
  for (std::size_t i = 0; i < sliders_.size() && i < p->sliders.size(); ++i) {
    // on_value belongs to the model just stored, so the handler is replaced together with the
    // value it goes with.
    sliders_[i]->set_on_change(p->sliders[i].on_value);
    sliders_[i]->sync(p->sliders[i].value, kit::qs(p->sliders[i].value_text));
  }
  if (swatch_ && p->swatch) {
    const auto& c = *p->swatch;
    // The fourth component is fixed at 1, so the swatch is drawn opaque.
    swatch_->setStyleSheet(
        QString(
            "#swatch { background: %1; border: 1px solid rgb(128,128,140); border-radius: 3px; }")
            .arg(kit::css({c[0], c[1], c[2], 1})));
    kit::sync_text(colour_text_, kit::qs(p->colour_text));
  }
}

// Labels come first and buttons after them, each group found by searching the whole widget tree
// below the page.
QStringList KeyPageWidget::texts() const {
  QStringList out;
  for (auto* l : findChildren<QLabel*>()) out << l->text();
  for (auto* b : findChildren<QPushButton*>()) out << b->text();
  return out;
}

}  // namespace qv::ui::shell
