/*
 * Draws the mixer tab as a row of channel strips and turns their controls into messages.
 * `AudioTabPanel::sync_view` receives the whole tab as values, rebuilds the strips only when their
 * set or layout changes, and then writes the new values into the existing widgets. Controls are
 * created without a working message, so a strip must be synced before it can be used. What the
 * user does goes out through `post_`, while values written by a sync are kept from being posted
 * back.
 */
#include "panels/audio/qt/audio_tab.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "panels/kit/kit.hpp"
#include "panels/kit/qt/flow_line.hpp"
#include "panels/kit/qt/kit_widgets.hpp"

namespace qv::ui::shell {

namespace am = audio_mixer;

namespace {

// A fader's travel of 150 px or more: 30 px of drag stays a few dB.
constexpr int kBarHeight = 170;
constexpr int kStripGap = 6;

// The microphone mark of a strip marked MIC: capsule, stand arc, stem and base.
QPixmap mic_icon() {
  // Drawn at twice the size, 26 x 26 pixels for 13 x 13 units, so it stays sharp on dense screens;
  // the coordinates below are in units.
  const qreal dpr = 2.0;
  QPixmap p(QSize(13, 13) * dpr);
  p.setDevicePixelRatio(dpr);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  const QColor c(0xf2, 0xa6, 0x26);
  g.setPen(QPen(c, 1.2));
  g.setBrush(c);
  g.drawRoundedRect(QRectF(4.5, 0.8, 4, 7), 2, 2);
  g.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: starting
  // at 180 and spanning 180 gives the lower half.
  g.drawArc(QRectF(2.5, 3.0, 8, 7), 180 * 16, 180 * 16);
  g.drawLine(QPointF(6.5, 10.0), QPointF(6.5, 12.0));
  g.drawLine(QPointF(4.0, 12.2), QPointF(9.0, 12.2));
  return p;
}

// The label starts empty; the sync methods write its text.
QLabel* readout(QWidget* parent, bool mono, int size, const std::optional<Rgba>& colour) {
  return kit::text_label(
      {}, {static_cast<float>(size), mono ? w::Font::Monospace : w::Font::Default, colour, false},
      parent);
}

}  // namespace

// ---- pieces ----

BarWidget::BarWidget(int width, bool from_top, QWidget* parent)
    : QWidget(parent), from_top_(from_top) {
  setFixedSize(width, kBarHeight);
}

void BarWidget::set_bar(const am::Bar& bar) {
  // Levels arrive at each sync, so an unchanged bar returns early and costs no repaint.
  if (bar == bar_) return;
  bar_ = bar;
  update();
}

void BarWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kit::qcolor(w::METER_TRACK));
  // A fully transparent colour means there is nothing to show, and the bare track remains.
  if (bar_.colour[3] <= 0.0f) return;
  const double total = bar_.empty + bar_.filled;
  // The two parts are a ratio and need no fixed sum: 200 empty and 800 filled on 170 pixels fill
  // 136.
  const int filled = static_cast<int>(std::lround(height() * bar_.filled / total));
  // Gain reduction hangs from the top, levels stand on the bottom.
  const QRect r =
      from_top_ ? QRect(0, 0, width(), filled) : QRect(0, height() - filled, width(), filled);
  p.fillRect(r, kit::qcolor(bar_.colour));
}

StepSlider::StepSlider(Qt::Orientation o, int steps, std::function<Message(int)> message,
                       PostMessage post, QWidget* parent)
    : QSlider(o, parent), message_(std::move(message)), post_(std::move(post)) {
  setRange(0, steps);
  setSingleStep(1);
  setPageStep(o == Qt::Vertical ? 12 : 4);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  // Reacts to each change of value, whether by drag, key or wheel, but not to those made by
  // `show_step`. The message function may still be empty before the first sync, hence the check.
  connect(this, &QSlider::valueChanged, this, [this](int v) {
    if (!showing_ && message_ && post_) post_(message_(v));
  });
}

// Shows a value from the mixer without sending it back. While the user holds the handle the call
// does nothing, otherwise a sync would pull the handle away during the drag.
void StepSlider::show_step(int step) {
  if (value() == step || isSliderDown()) return;
  // `setValue` emits `valueChanged` before it returns, so the flag has to be set around exactly
  // this call.
  showing_ = true;
  setValue(step);
  showing_ = false;
}

// Hovering takes the keyboard focus, so the arrow and page keys act on the slider under the
// pointer without a click that could move it.
void StepSlider::enterEvent(QEnterEvent* e) {
  setFocus(Qt::MouseFocusReason);
  QSlider::enterEvent(e);
}

// ---- strips ----

AudioStripWidget::AudioStripWidget(Kind kind, PostMessage post, QWidget* parent)
    : QWidget(parent), kind_(kind), post_(std::move(post)) {
  setObjectName("audio_strip");
  setFixedSize(kind == Kind::Master ? am::kMasterWidth : am::kStripWidth, am::kStripHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  header->setSpacing(3);
  // `mic`, `pan` and `status` are created for inputs only, so just `sync_input` may use them.
  if (kind == Kind::Input) {
    mic = new QLabel(this);
    mic->setPixmap(mic_icon());
    mic->setFixedSize(13, 13);
    header->addWidget(mic);
  }
  name = readout(this, false, 11,
                 kind == Kind::Master ? std::optional(w::RED)
                 : kind == Kind::Bus  ? std::optional(w::AMBER)
                                      : std::nullopt);
  // Lets the layout shrink a long name; otherwise the label would ask for its full text width
  // inside a strip of fixed size.
  name->setMinimumWidth(1);
  header->addWidget(name, 1);
  if (kind != Kind::Master) {
    settings = kit::button("⚙", false, w::BUTTON_IDLE, msg::Nothing{}, post_, this);
    header->addWidget(settings);
  }
  column->addLayout(header);

  auto* body = new QHBoxLayout;
  body->setSpacing(8);
  auto* levels = new QHBoxLayout;
  levels->setSpacing(5);
  auto* meter = new QHBoxLayout;
  meter->setSpacing(2);
  left = new BarWidget(7, false, this);
  right = new BarWidget(7, false, this);
  meter->addWidget(left);
  meter->addWidget(right);
  levels->addLayout(meter);
  // A bus strip has no reduction bar, and `sync_bus` must not touch one.
  if (kind != Kind::Bus) {
    reduction = new BarWidget(4, true, this);
    levels->addWidget(reduction);
  }
  fader = new StepSlider(Qt::Vertical, am::kFaderSteps, {}, post_, this);
  fader->setFixedSize(16, kBarHeight);
  levels->addWidget(fader);
  body->addLayout(levels);

  auto* controls = new QVBoxLayout;
  controls->setSpacing(4);
  gain = readout(this, true, 10, std::nullopt);
  controls->addWidget(gain);
  // The order of the `add_chip` calls fixes the indices that the sync methods pass to `sync_chip`:
  // for an input M is 0, AFV 1, FX 2 and PFL 3. Inserting a chip means changing those numbers too.
  const auto add_chip = [&](const char* label, const Rgba& colour) {
    auto* b = kit::strip_toggle(label, false, colour, msg::Nothing{}, post_, this);
    chips.push_back(b);
    controls->addWidget(b);
  };
  switch (kind) {
    case Kind::Input:
      loudness = readout(this, true, 10, w::CAPTION_TEXT);
      controls->addWidget(loudness);
      add_chip("M", w::RED);
      add_chip("AFV", w::AMBER);
      add_chip("FX", w::GREEN);
      add_chip("PFL", w::YELLOW);
      break;
    case Kind::Master:
      loudness = readout(this, true, 10, std::nullopt);
      short_term = readout(this, true, 10, std::nullopt);
      controls->addWidget(loudness);
      controls->addWidget(short_term);
      add_chip("FX", w::GREEN);
      monitor_label = readout(this, false, 9, w::CAPTION_TEXT);
      controls->addWidget(monitor_label);
      monitor = new QComboBox(this);
      monitor->setFont(kit::font({10, w::Font::Default, std::nullopt, false}));
      monitor->setFocusPolicy(Qt::StrongFocus);
      controls->addWidget(monitor);
      // Qt emits `activated` for a choice by the user. The entry for a removed bus stands after
      // the last choice, so its index is out of range here and picking it posts nothing.
      connect(monitor, &QComboBox::activated, this, [this](int i) {
        if (filling_ || i < 0 || static_cast<std::size_t>(i) >= choices_.size()) return;
        if (choice_message_) post_(choice_message_(choices_[static_cast<std::size_t>(i)].choice));
      });
      add_chip("MON ON", w::GREEN);
      break;
    case Kind::Bus:
      kind_line = readout(this, false, 9, w::CAPTION_TEXT);
      kind_line->setWordWrap(true);
      controls->addWidget(kind_line);
      add_chip("M", w::RED);
      break;
  }
  // The pan sits under the chips, beside the fader, so the strip keeps a short screen's height.
  if (kind == Kind::Input) {
    pan = new StepSlider(Qt::Horizontal, 40, {}, post_, this);
    pan->setFixedHeight(16);
    controls->addWidget(pan);
  }
  controls->addStretch(1);
  body->addLayout(controls, 1);
  auto* row = new QWidget(this);
  row->setLayout(body);
  body->setContentsMargins(0, 0, 0, 0);
  row->setFixedHeight(kBarHeight + 4);
  column->addWidget(row);

  if (kind == Kind::Input) {
    status = readout(this, false, 9, w::CAPTION_TEXT);
    column->addWidget(status);
  }
  column->addStretch(1);
}

void AudioStripWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool plain = kind_ == Kind::Input;
  // Moving the edges in by half a pixel keeps the one-pixel outline inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(plain ? kit::qcolor(w::PANEL_BG) : QColor::fromRgbF(0.17, 0.12, 0.25));
  p.setPen(plain ? QPen(Qt::NoPen) : QPen(QColor::fromRgbF(0.36, 0.25, 0.52), 1));
  p.drawRoundedRect(r, 6, 6);
}

// Replaces the message along with the look, since a chip's next press depends on its present
// state.
void AudioStripWidget::sync_chip(std::size_t i, const am::Chip& c) {
  chips[i]->sync(kit::qs(c.label), c.on);
  chips[i]->set_message(c.message);
}

// Only for a strip built as `Kind::Master`: it uses the reduction bar, the monitor selector and
// two chips, FX at 0 and MON ON at 1.
void AudioStripWidget::sync_master(const am::MasterStrip& s,
                                   const std::optional<audio::AudioView>& mixer) {
  kit::sync_text(name, "MASTER");
  left->set_bar(s.left);
  right->set_bar(s.right);
  reduction->set_bar(s.reduction);
  fader->set_message([](int step) { return am::master_gain(step); });
  fader->show_step(s.fader);
  kit::sync_text(gain, kit::qs(s.gain));
  kit::sync_text(loudness, kit::qs(s.momentary));
  kit::sync_text(short_term, kit::qs(s.short_term));
  sync_chip(0, s.fx);
  kit::sync_text(monitor_label, kit::qs(s.monitor_label));
  kit::set_text_colour(monitor_label, s.monitor_colour);
  // The selector's list: the choices, and the stored one shown as removed when it is gone.
  QStringList labels;
  for (const auto& c : s.choices) labels << kit::qs(c.label);
  // With three choices and a stored bus that is gone, the list has four entries and the last one,
  // index 3, is the current one.
  if (!s.selected) labels << kit::qs(s.selected_label);
  QStringList shown;
  for (int i = 0; i < monitor->count(); ++i) shown << monitor->itemText(i);
  // Keeps the selector's handler silent while the list and its current entry are changed from
  // here.
  filling_ = true;
  // Refilling only on a difference leaves the selector alone during ordinary syncs. It has to come
  // before the index is set, because clearing the list loses the current entry.
  if (shown != labels) {
    monitor->clear();
    monitor->addItems(labels);
  }
  const int index = s.selected ? static_cast<int>(*s.selected) : static_cast<int>(s.choices.size());
  if (monitor->currentIndex() != index) monitor->setCurrentIndex(index);
  filling_ = false;
  // The handler looks up the picked row here, so this must be the same list, in the same order, as
  // the labels.
  choices_ = s.choices;
  choice_message_ = [&mixer](const common::MixBus& bus) { return am::monitor_choice(*mixer, bus); };
  sync_chip(1, s.monitor);
}

// Everything on the strip, its messages included, is set from `s`, so one widget can show another
// bus after a change in the list.
void AudioStripWidget::sync_bus(const am::BusStrip& s) {
  kit::sync_text(name, kit::qs(s.name));
  settings->set_message(msg::OpenModal{Modal::BusSettings, s.index});
  left->set_bar(s.left);
  right->set_bar(s.right);
  const auto index = s.index;
  // The index is captured by value because the slider keeps this function after `s` may have gone.
  fader->set_message([index](int step) { return am::bus_gain(index, step); });
  fader->show_step(s.fader);
  kit::sync_text(gain, kit::qs(s.gain));
  kit::sync_text(kind_line, kit::qs(s.kind_line));
  sync_chip(0, s.mute);
}

// Only for a strip built as `Kind::Input`. The fader and pan get their message functions before
// their positions, each bound to a copy of the input's id.
void AudioStripWidget::sync_input(const am::InputStrip& s) {
  kit::sync_text(name, kit::qs(s.name));
  mic->setVisible(s.mic);
  settings->set_message(msg::OpenInputSettings{s.id, 4});
  left->set_bar(s.left);
  right->set_bar(s.right);
  reduction->set_bar(s.reduction);
  const auto id = s.id;
  fader->set_message([id](int step) { return am::input_gain(id, step); });
  fader->show_step(s.fader);
  pan->set_message([id](int step) { return am::input_pan(id, step); });
  pan->show_step(s.pan);
  kit::sync_text(gain, kit::qs(s.gain));
  kit::sync_text(loudness, kit::qs(s.loudness));
  sync_chip(0, s.mute);
  sync_chip(1, s.afv);
  sync_chip(2, s.fx);
  sync_chip(3, s.pfl);
  kit::sync_text(status, kit::qs(s.status));
  kit::set_text_colour(status, s.status_colour);
}

// ---- the tab ----

AudioTabPanel::AudioTabPanel(PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setWidgetResizable(true);
  area_->horizontalScrollBar()->setFixedHeight(w::frame::kScrollBarWidth);
  area_->verticalScrollBar()->setFixedWidth(w::frame::kScrollBarWidth);
  layout->addWidget(area_);
}

// Creates new widgets for the whole row; the values come from the sync that follows in
// `sync_view`.
void AudioTabPanel::rebuild(const am::Tab& tab) {
  // These pointers belong to the old row's children, which `setWidget` deletes below.
  strips_.clear();
  row_ = new QWidget;
  QLayout* flow = nullptr;
  // The page wraps its strips over several lines and scrolls vertically; otherwise they stand in
  // one line that can scroll sideways.
  if (tab.page) {
    flow = new FlowLine(kStripGap, row_);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  } else {
    auto* line = new QHBoxLayout(row_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kStripGap);
    flow = line;
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  const auto add = [&](AudioStripWidget::Kind kind) {
    auto* s = new AudioStripWidget(kind, post_, row_);
    flow->addWidget(s);
    strips_.push_back(s);
  };
  // Master, buses, inputs: `sync_view` finds the strips by this order.
  add(AudioStripWidget::Kind::Master);
  for (std::size_t i = 0; i < tab.buses.size(); ++i) add(AudioStripWidget::Kind::Bus);
  for (std::size_t i = 0; i < tab.strips.size(); ++i) add(AudioStripWidget::Kind::Input);
  // The stretch takes up the spare width, so the strips of the single line stay together on the
  // left.
  if (auto* line = dynamic_cast<QHBoxLayout*>(flow)) line->addStretch(1);
  area_->setWidget(row_);  // drops the previous row and its strips
  // A widget given to a scroll area that is already visible stays hidden until it is shown
  // explicitly.
  row_->show();
}

// The layout is checked first, so the strips match the tab in number and kind before they are
// indexed below.
void AudioTabPanel::sync_view(const am::TabView& view) {
  const auto& tab = view.tab;
  std::vector<std::uint64_t> ids;
  ids.reserve(tab.strips.size());
  for (const auto& s : tab.strips) ids.push_back(s.id);
  // Inputs are compared by id and order, buses by count alone, since `sync_bus` rewrites all that
  // a bus strip shows. Keeping the widgets otherwise preserves a drag or an open selector between
  // syncs.
  if (!built_ || tab.page != page_ || tab.buses.size() != buses_ || ids != ids_) {
    rebuild(tab);
    built_ = true;
    page_ = tab.page;
    buses_ = tab.buses.size();
    ids_ = std::move(ids);
  }
  // The master is at 0 and the buses follow from 1; with two buses the first input is at 3.
  strips_[0]->sync_master(tab.master, view.mixer);
  for (std::size_t i = 0; i < tab.buses.size(); ++i) strips_[1 + i]->sync_bus(tab.buses[i]);
  for (std::size_t i = 0; i < tab.strips.size(); ++i)
    strips_[1 + tab.buses.size() + i]->sync_input(tab.strips[i]);
}

}  // namespace qv::ui::shell
