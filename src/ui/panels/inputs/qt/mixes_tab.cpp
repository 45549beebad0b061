// The MIXES tab's widgets.

#include "panels/inputs/qt/mixes_tab.hpp"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "panels/kit/qt/box_layouts.hpp"
#include "panels/kit/qt/flow_line.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"

namespace qv::ui::shell {

namespace vu = vertical_ui;

namespace {

const w::TextStyle kCardName{14, w::Font::InterSemibold, std::nullopt, false};
const w::TextStyle kSmall{11, w::Font::Default, std::nullopt, false};
const w::TextStyle kSmallMuted{11, w::Font::Default, vu::kMuted, false};
const w::TextStyle kTiny{10, w::Font::Default, vu::kMuted, false};

// Builds one card button that both Tab and a click can focus. Its caption, lit state, accent and
// message are only the first ones; sync_chip replaces them later.
kit::Button* chip(const input_dialog::Button& b, const kit::PostMessage& post) {
  auto* c = kit::mini_button(kit::qs(b.label), b.lit, b.accent, b.message, post);
  c->setFocusPolicy(Qt::StrongFocus);
  return c;
}

// Brings an existing button up to date. The message has to follow too: the button is kept while
// the shape of the cards stays the same, so without this a click would post an old message.
void sync_chip(kit::Button* c, const input_dialog::Button& b) {
  c->set_message(b.message);
  c->set_accent(b.accent);
  c->sync(kit::qs(b.label), b.lit);
}

}  // namespace

// ---- MiniMonitorWidget ------------------------------------------------------------------------

MiniMonitorWidget::MiniMonitorWidget(CaptureHub* hub, std::pair<double, double> picture,
                                     QWidget* parent)
    : QWidget(parent), hub_(hub), picture_size_(picture) {
  auto* column = shell::column(this, 2);
  caption_ = new QLabel(this);
  column->addWidget(caption_);
  frame_ = new QWidget(this);
  // The #mini_frame selector in sync matches this name, so the border goes on the frame and not on
  // the widgets inside it.
  frame_->setObjectName("mini_frame");
  frame_->setAttribute(Qt::WA_StyledBackground);
  auto* inner = new QVBoxLayout(frame_);
  inner->setContentsMargins(1, 1, 1, 1);
  column->addWidget(frame_);
}

// Compares before it sets, and makes a new monitor only when the picture changes. Caption, colours
// and frame size come before the early return, as they can change while the picture stays.
void MiniMonitorWidget::sync(const mixes::MiniMonitor& m) {
  kit::sync_text(caption_, kit::qs(m.caption));
  caption_->setVisible(!m.caption.empty());
  const QString sheet = QStringLiteral("color:%1;font-size:10px;").arg(kit::css(m.caption_colour));
  if (caption_->styleSheet() != sheet) caption_->setStyleSheet(sheet);
  const QString frame =
      QStringLiteral("#mini_frame{background:rgba(14,14,18,1);border:1px solid %1;}")
          .arg(kit::css(m.caption_colour));
  if (frame_->styleSheet() != frame) frame_->setStyleSheet(frame);
  // Rounds to whole pixels; the frame then gets one more on each side for its border, so 135 x 240
  // gives 137 x 242.
  const int width = static_cast<int>(std::lround(m.width));
  const int height = static_cast<int>(std::lround(m.height));
  if (frame_->width() != width + 2 || frame_->height() != height + 2)
    frame_->setFixedSize(width + 2, height + 2);
  // made_ tells a first call from a later one, as shown_ starts empty and would look like an
  // unchanged "no picture".
  if (made_ && shown_ == m.picture) return;
  made_ = true;
  shown_ = m.picture;
  // Deleting the old monitor also takes it out of the frame's layout. The pointer is cleared at
  // once, so picture() returns null when no new monitor follows: without a picture or without a
  // hub.
  delete picture_;
  picture_ = nullptr;
  if (m.picture && hub_) {
    auto* monitor = new MonitorWidget(*hub_, monitor_target::Input{*m.picture}, picture_size_);
    monitor->setFixedSize(width, height);
    frame_->layout()->addWidget(monitor);
    picture_ = monitor;
  }
}

// ---- MixesTabPanel ----------------------------------------------------------------------------

MixesTabPanel::MixesTabPanel(PostMessage post, CaptureHub* hub, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)), hub_(hub) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  empty_ = kit::text_label(kit::qs(std::string(vu::kNoMixes)),
                           {12, w::Font::Default, vu::kMuted, false});
  empty_->setWordWrap(true);
  box->addWidget(empty_);
  scroller_ = new QScrollArea;
  scroller_->setFrameShape(QFrame::NoFrame);
  // Tab walks the cards' buttons, not the scroller.
  scroller_->setFocusPolicy(Qt::NoFocus);
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setStyleSheet("QScrollArea{background:transparent;}");
  content_ = new QWidget;
  flow_ = new FlowLine(10, content_);
  scroller_->setWidget(content_);
  // The scroller takes the spare height while it shows. When it is hidden, the stretch below takes
  // that height and keeps the empty text at the top.
  box->addWidget(scroller_, 1);
  box->addStretch(0);
}

// Shows either the text or the cards, and rebuilds when the shape differs from last time. The
// shape holds ids and row counts: vertical 3 with two rows and mix 5 with four sources in each row
// give "v3:2;m5:8;". Names and lit flags are not in it; apply updates those.
void MixesTabPanel::sync_view(const vu::TabView& view) {
  view_ = view.tab;
  empty_->setVisible(view_.empty);
  scroller_->setVisible(!view_.empty);
  std::string shape;
  for (const auto& v : view_.verticals) shape += fmt::format("v{}:{};", v.id, v.rows.size());
  for (const auto& m : view_.mixes)
    shape += fmt::format("m{}:{};", m.id, m.program_row.size() + m.preview_row.size());
  if (shape != shape_) {
    shape_ = std::move(shape);
    rebuild(view);
  }
  apply();
}

// Replaces the cards and records their changing widgets in verticals_ and mixes_, in the view's
// order, which apply relies on. It takes the whole TabView because canvases and house are read
// from there and not from view_.
void MixesTabPanel::rebuild(const vu::TabView& view) {
  while (auto* item = flow_->takeAt(0)) {
    // takeAt hands over the item but does not delete its widget, so both are disposed of here.
    // deleteLater waits for the event loop, so a card is not destroyed while one of its own
    // buttons may still be handling a click.
    if (auto* wgt = item->widget()) wgt->deleteLater();
    delete item;
  }
  verticals_.clear();
  mixes_.clear();
  const auto picture = view.house;
  for (std::size_t k = 0; k < view_.verticals.size(); ++k) {
    const auto& v = view_.verticals[k];
    VerticalParts parts;
    auto* body = new QWidget;
    auto* column = shell::column(body, 8);
    auto* head = shell::row(8);
    parts.name = kit::text_label(kit::qs(v.name), kCardName);
    head->addWidget(parts.name, 1);
    parts.remove =
        chip({"REMOVE", false, vu::kNeutral, msg::Mixes{mixes_msg::Remove{v.id}}}, post_);
    head->addWidget(parts.remove);
    column->addLayout(head);
    auto* follows = kit::text_label(kit::qs(std::string(vu::kFollows)), kSmallMuted);
    follows->setWordWrap(true);
    column->addWidget(follows);
    auto* row = shell::row(10);
    // canvases runs parallel to the verticals, so it must have an entry for each index. An entry
    // without a size falls back to 9 x 16.
    const auto& size = view.canvases[k];
    parts.picture = new MiniMonitorWidget(
        hub_, size ? std::pair<double, double>(size->first, size->second) : std::pair{9.0, 16.0});
    row->addWidget(parts.picture, 0, Qt::AlignTop);
    auto* list = new QScrollArea;
    list->setFrameShape(QFrame::NoFrame);
    list->setFocusPolicy(Qt::NoFocus);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWidgetResizable(true);
    list->setFixedHeight(150);
    list->setStyleSheet("QScrollArea{background:transparent;}");
    auto* rows = new QWidget;
    auto* lines = shell::column(rows, 2);
    for (std::size_t k = 0; k < v.rows.size(); ++k) {
      auto* line = shell::row(6);
      auto* name = kit::text_label({}, kSmall);
      // At most 140, so that the treatment keeps the rest of the narrow list.
      name->setMaximumWidth(140);
      auto* what = kit::text_label({}, kSmallMuted);
      what->setWordWrap(true);
      line->addWidget(name);
      line->addWidget(what, 1);
      lines->addLayout(line);
      parts.rows.emplace_back(name, what);
    }
    lines->addStretch(1);
    list->setWidget(rows);
    row->addWidget(list, 1);
    column->addLayout(row);
    auto* card = kit::card(body);
    card->setFixedWidth(330);
    flow_->addWidget(card);
    // Qt does not by itself show a child added to an already visible parent.
    card->show();
    verticals_.push_back(std::move(parts));
  }
  for (const auto& m : view_.mixes) {
    MixParts parts;
    auto* body = new QWidget;
    auto* column = shell::column(body, 6);
    auto* head = shell::row(8);
    parts.name = kit::text_label(kit::qs(m.name), kCardName);
    head->addWidget(parts.name);
    head->addWidget(kit::text_label("audio: own bus", kTiny));
    head->addStretch(1);
    parts.remove = chip({"✕", false, vu::kNeutral, msg::Mixes{mixes_msg::Remove{m.id}}}, post_);
    head->addWidget(parts.remove);
    column->addLayout(head);
    auto* monitors = shell::row(8);
    parts.preview = new MiniMonitorWidget(hub_, picture);
    parts.program = new MiniMonitorWidget(hub_, picture);
    monitors->addWidget(parts.preview);
    monitors->addWidget(parts.program);
    monitors->addStretch(1);
    column->addLayout(monitors);
    // Adds one labelled line of buttons to the card and appends them to out in the order given, as
    // apply matches buttons to sources by index. The fixed label width lines up the first buttons
    // of both lines.
    const auto source_line = [&](const char* label, const Rgba& colour,
                                 const std::vector<input_dialog::Button>& buttons,
                                 std::vector<kit::Button*>& out) {
      auto* line = shell::row(3);
      auto* l = kit::text_label(label, {10, w::Font::Default, colour, false});
      l->setFixedWidth(30);
      line->addWidget(l);
      for (const auto& b : buttons) {
        auto* c = chip(b, post_);
        line->addWidget(c);
        out.push_back(c);
      }
      line->addStretch(1);
      column->addLayout(line);
    };
    source_line("PGM", mixes::kProgramCaption, m.program_row, parts.program_row);
    source_line("PVW", mixes::kPreviewCaption, m.preview_row, parts.preview_row);
    auto* transition = shell::row(4);
    for (const auto& b : m.transition) {
      auto* c = chip(b, post_);
      transition->addWidget(c);
      parts.transition.push_back(c);
    }
    parts.frames = kit::text_label({}, kSmallMuted);
    transition->addWidget(parts.frames);
    transition->addStretch(1);
    column->addLayout(transition);
    auto* card = kit::card(body);
    card->setFixedWidth(428);
    flow_->addWidget(card);
    card->show();
    mixes_.push_back(std::move(parts));
  }
}

// Writes the current view into the widgets that rebuild made, pairing the two by index.
void MixesTabPanel::apply() {
  for (std::size_t i = 0; i < view_.verticals.size() && i < verticals_.size(); ++i) {
    const auto& v = view_.verticals[i];
    auto& parts = verticals_[i];
    kit::sync_text(parts.name, kit::qs(v.name));
    parts.picture->sync(mixes::mini_monitor(v.id, "", vu::kMuted, {135.0f, 240.0f}));
    for (std::size_t k = 0; k < v.rows.size() && k < parts.rows.size(); ++k) {
      kit::sync_text(parts.rows[k].first, kit::qs(v.rows[k].name));
      kit::sync_text(parts.rows[k].second, kit::qs(v.rows[k].treatment));
    }
  }
  for (std::size_t i = 0; i < view_.mixes.size() && i < mixes_.size(); ++i) {
    const auto& m = view_.mixes[i];
    auto& parts = mixes_[i];
    kit::sync_text(parts.name, kit::qs(m.name));
    parts.preview->sync(m.preview);
    parts.program->sync(m.program);
    for (std::size_t k = 0; k < m.program_row.size(); ++k)
      sync_chip(parts.program_row[k], m.program_row[k]);
    for (std::size_t k = 0; k < m.preview_row.size(); ++k)
      sync_chip(parts.preview_row[k], m.preview_row[k]);
    // The shape does not count transition buttons, so this stops at the shorter of the two lists.
    for (std::size_t k = 0; k < m.transition.size() && k < parts.transition.size(); ++k)
      sync_chip(parts.transition[k], m.transition[k]);
    kit::sync_text(parts.frames, kit::qs(m.frames));
  }
}

// Reads the texts back from the widgets, not from the view. In the empty state that is just the
// message; otherwise the labels come first, skipping blank ones, then the button captions card by
// card.
QStringList MixesTabPanel::texts() const {
  QStringList out;
  if (view_.empty) return {empty_->text()};
  for (auto* l : content_->findChildren<QLabel*>())
    if (!l->text().isEmpty()) out << l->text();
  for (const auto& buttons : card_buttons())
    for (auto* b : buttons) out << b->text();
  return out;
}

// Gives one inner list per card, verticals first, as rebuild lays them out. A mix with four
// sources per row and three transition buttons yields 1 + 4 + 4 + 3 = 12 buttons, a vertical just
// its remove button.
std::vector<std::vector<kit::Button*>> MixesTabPanel::card_buttons() const {
  std::vector<std::vector<kit::Button*>> out;
  for (const auto& v : verticals_) out.push_back({v.remove});
  for (const auto& m : mixes_) {
    std::vector<kit::Button*> b{m.remove};
    b.insert(b.end(), m.program_row.begin(), m.program_row.end());
    b.insert(b.end(), m.preview_row.begin(), m.preview_row.end());
    b.insert(b.end(), m.transition.begin(), m.transition.end());
    out.push_back(std::move(b));
  }
  return out;
}

// One monitor per vertical, then preview and program for each mix: one vertical and two mixes give
// five.
std::vector<MiniMonitorWidget*> MixesTabPanel::monitors() const {
  std::vector<MiniMonitorWidget*> out;
  for (const auto& v : verticals_) out.push_back(v.picture);
  for (const auto& m : mixes_) {
    out.push_back(m.preview);
    out.push_back(m.program);
  }
  return out;
}

}  // namespace qv::ui::shell
