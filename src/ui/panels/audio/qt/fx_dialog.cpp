/*
 * Builds the editor for one effect chain: two cut filters, the equaliser bands with their graph,
 * and the dynamics stages. The constructor makes all the widgets once, and sync_view then copies
 * the latest editor model into shown_ and brings the widgets in line with it. Controls do not
 * change shown_ themselves; they post a message with the target, field and new value, and the
 * result comes back with a later sync_view. Callbacks and the graph read shown_ when they run, so
 * they follow the dialog when it turns to another target.
 */
#include "panels/audio/qt/fx_dialog.hpp"

#include <fmt/format.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "panels/audio/fx_ui.hpp"
#include "panels/kit/drawings.hpp"
#include "panels/kit/qt/drawing_widget.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"

namespace qv::ui::shell {

using fx_ui::Field;

namespace {

// A width of 0 leaves the label free to size itself. Readouts beside a slider get a fixed width,
// so the slider does not change length as the digits change.
QLabel* mono(float size, int width = 0) {
  auto* l = kit::text_label("", {size, w::Font::Monospace, std::nullopt, false});
  if (width > 0) l->setFixedWidth(width);
  return l;
}

// The slider works on a position from 0 to 1, not on a frequency; callers convert it with
// cut_filter_frequency before posting.
kit::RowSlider* freq_slider(std::function<void(float)> moved) {
  auto* s = new kit::RowSlider(0.0f, 1.0f, fx_ui::kFreqStep, std::move(moved));
  s->setFixedHeight(16);
  s->take_keyboard();
  return s;
}

// The frame's title row, margins and padding around the body.
constexpr int kFrameRows = 8 + 32 + 10 + 10 + 8;

}  // namespace

// Takes the target from shown_ at the moment of the move, so the same widgets serve whichever
// target is being edited.
void FxDialog::post_set(Field field, float value, std::size_t band) {
  post_(msg::Fx{fx_msg::Set{shown_.target, field, value, band}});
}

// The parameter is moved into post_, so everything below has to use the member.
FxDialog::FxDialog(PostMessage post, QWidget* parent) : ViewPanel(parent), post_(std::move(post)) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  reduction_ = mono(12);
  header->addWidget(reduction_);
  header->addStretch(1);
  // No target is known yet, so this button and the toggles below start with an empty message;
  // sync_view gives them real ones.
  reset_ = kit::mini_button("RESET ALL", false, w::BUTTON_IDLE, msg::Nothing{}, post_);
  header->addWidget(reset_);
  column->addLayout(header);

  // The chain is read at each paint, so a call to update() is enough to show a new curve.
  graph_ = new DrawingWidget(
      [this](float gw, float gh) { return draw::eq_graph(gw, gh, shown_.chain); });
  graph_->setFixedHeight(fx_ui::kGraphHeight);
  column->addWidget(graph_);

  auto* cuts = new QHBoxLayout;
  cuts->setSpacing(16);
  // Fills the given member struct, so that sync_cut can later reach the widgets. The slider's
  // callback copies freq, since it outlives this call.
  const auto cut = [&](CutWidgets& c, const char* label, Field freq) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    c.toggle = kit::mini_button(label, false, w::GREEN, msg::Nothing{}, post_);
    row->addWidget(c.toggle);
    c.slider =
        freq_slider([this, freq](float p) { post_set(freq, fx_ui::cut_filter_frequency(p)); });
    c.slider->setFixedWidth(170);
    row->addWidget(c.slider);
    c.readout = mono(11, 70);
    row->addWidget(c.readout);
    cuts->addLayout(row);
  };
  cut(low_, "LOW CUT", Field::LowCutFreq);
  cut(high_, "HIGH CUT", Field::HighCutFreq);
  cuts->addStretch(1);
  column->addLayout(cuts);

  auto* eq = new QHBoxLayout;
  eq->setSpacing(6);
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    auto& b = bands_[i];
    auto* card = new kit::Panel(w::ContainerKind::Card);
    auto* c = new QVBoxLayout(card);
    c->setContentsMargins(6, 6, 6, 6);
    c->setSpacing(4);
    auto* top = new QHBoxLayout;
    b.title =
        kit::text_label(kit::qs(fmt::format("BAND {}", i + 1)), {11, w::Font::Default, {}, false});
    top->addWidget(b.title);
    top->addStretch(1);
    b.toggle = kit::mini_button("OFF", false, w::GREEN, msg::Nothing{}, post_);
    top->addWidget(b.toggle);
    c->addLayout(top);
    b.kind = new QComboBox;
    for (const char* k : fx_ui::kKinds) b.kind->addItem(k);
    b.kind->setFocusPolicy(Qt::TabFocus);
    // activated fires only for a choice made by the operator, so sync_view can set the index
    // without posting. The index travels as a float because Set carries its value that way, and
    // the items' order has to match the model's kind numbers.
    QObject::connect(b.kind, &QComboBox::activated, b.kind,
                     [this, i](int k) { post_set(Field::BandKind, float(k), i); });
    c->addWidget(b.kind);
    b.freq = freq_slider(
        [this, i](float p) { post_set(Field::BandFreq, fx_ui::cut_filter_frequency(p), i); });
    c->addWidget(b.freq);
    b.freq_readout = mono(10);
    c->addWidget(b.freq_readout);
    // Takes the pointers by reference to fill the band's members. The slider's callback copies
    // field and i, because both are gone when it runs.
    const auto value_row = [&](kit::RowSlider*& s, QLabel*& readout, float min, float max,
                               float step, Field field) {
      auto* row = new QHBoxLayout;
      row->setSpacing(6);
      s = new kit::RowSlider(min, max, step, [this, field, i](float v) { post_set(field, v, i); });
      s->setFixedHeight(16);
      s->take_keyboard();
      row->addWidget(s, 1);
      readout = mono(10, 64);
      row->addWidget(readout);
      c->addLayout(row);
    };
    // Gain runs from -18 to 18 in steps of 0.5, which makes 72 steps; the posted value is the gain
    // itself, with no conversion as for the frequency.
    value_row(b.gain, b.gain_readout, -18, 18, 0.5f, Field::BandGain);
    value_row(b.q, b.q_readout, 0.3f, 8, 0.05f, Field::BandQ);
    eq->addWidget(card, 1);
  }
  column->addLayout(eq);

  // The stage panels are built from the first view's sliders, whose ranges never change.
  const auto model = fx_ui::stages_of(fx_ui::default_chain());
  auto* dynamics = new QHBoxLayout;
  dynamics->setSpacing(8);
  // model and stages_ are walked by the same index, so stages_of has to return at least as many
  // stages as there are entries here.
  for (std::size_t i = 0; i < stages_.size(); ++i) {
    const auto& m = model[i];
    auto& s = stages_[i];
    // Three rows of 302 px fill the dialog's width: the stages sit on the dialog, not in boxes.
    auto* card = new QWidget;
    auto* c = new QVBoxLayout(card);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(3);
    auto* top = new QHBoxLayout;
    top->addWidget(kit::text_label(kit::qs(m.name), {12, w::Font::InterSemibold, {}, false}));
    top->addStretch(1);
    s.toggle = kit::mini_button("OFF", false, w::GREEN, msg::Nothing{}, post_);
    top->addWidget(s.toggle);
    c->addLayout(top);
    for (const auto& sl : m.sliders) {
      // Copied out because sl belongs to the local model, which ends with the constructor while
      // the callback lives on.
      const Field field = sl.field;
      auto* row = kit::fx_labelled_slider(
          kit::qs(sl.label), sl.min, sl.max, sl.value, sl.step, kit::qs(sl.readout),
          [this, field](float v) -> Message {
            return msg::Fx{fx_msg::Set{shown_.target, field, v, 0}};
          },
          post_);
      row->slider()->take_keyboard();
      c->addWidget(row);
      // Rows are kept in the order of the model's sliders, since sync_view pairs them by index.
      s.rows.push_back(row);
    }
    if (!m.note.empty()) {
      auto* note = kit::text_label(kit::qs(m.note), {10, w::Font::Default, w::CAPTION_TEXT, false});
      note->setWordWrap(true);
      c->addWidget(note);
    }
    c->addStretch(1);
    dynamics->addWidget(card, 1);
  }
  column->addLayout(dynamics);
  auto* order = kit::text_label(fx_ui::kOrderNote, {10, w::Font::Default, w::CAPTION_TEXT, false});
  order->setWordWrap(true);
  column->addWidget(order);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The body may take the dialog's maximum height less the 68 px of kFrameRows (8 + 32 + 10 + 10 +
  // 8).
  frame_ = new kit::Dialog("FX", body, fx_ui::kWidth, fx_ui::kMaxHeight - kFrameRows, true, post_);
  outer->addWidget(frame_);
  setFocusProxy(frame_);
}

// Needs shown_ to be set already, as the message takes its target from there. The toggle carries
// the opposite of the current state: a cut that is on posts 0, one that is off posts 1.
void FxDialog::sync_cut(CutWidgets& c, const fx_ui::CutRow& row) {
  c.toggle->sync(kit::qs(row.label), row.on);
  c.toggle->set_message(msg::Fx{fx_msg::Set{shown_.target, row.on_field, row.on ? 0.0f : 1.0f}});
  c.slider->show_value(row.position);
  kit::sync_text(c.readout, kit::qs(row.readout));
}

// Without an editor the widgets keep what they last showed.
void FxDialog::sync_view(const std::optional<fx_ui::Editor>& editor) {
  if (!editor) return;
  // Compared before shown_ is overwritten, or the chains would be equal each time. A frame that
  // changes only the reduction readout then leaves the graph unpainted.
  const bool redraw = editor->chain != shown_.chain;
  shown_ = *editor;
  frame_->sync_title(kit::qs(shown_.title));
  kit::sync_text(reduction_, kit::qs(shown_.reduction));
  kit::set_text_colour(reduction_, shown_.reduction_colour);
  reset_->set_message(msg::Fx{fx_msg::Reset{shown_.target}});
  sync_cut(low_, shown_.low);
  sync_cut(high_, shown_.high);
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    const auto& m = shown_.bands[i];
    auto& b = bands_[i];
    b.toggle->sync(m.on ? "ON" : "OFF", m.on);
    b.toggle->set_message(
        msg::Fx{fx_msg::Set{shown_.target, Field::BandOn, m.on ? 0.0f : 1.0f, i}});
    // Touched only on a difference, with signals blocked so that a value from the model sets off
    // no handler.
    if (b.kind->currentIndex() != m.kind) {
      const QSignalBlocker block(b.kind);
      b.kind->setCurrentIndex(m.kind);
    }
    b.freq->show_value(m.position);
    kit::sync_text(b.freq_readout, kit::qs(m.freq_readout));
    b.gain->show_value(m.gain.value);
    kit::sync_text(b.gain_readout, kit::qs(m.gain.readout));
    b.q->show_value(m.q.value);
    kit::sync_text(b.q_readout, kit::qs(m.q.readout));
  }
  for (std::size_t i = 0; i < stages_.size(); ++i) {
    const auto& m = shown_.stages[i];
    auto& s = stages_[i];
    s.toggle->sync(m.on ? "ON" : "OFF", m.on);
    s.toggle->set_message(msg::Fx{fx_msg::Set{shown_.target, m.on_field, m.on ? 0.0f : 1.0f}});
    // Stops at the shorter of the two lists, so a model with fewer sliders leaves the remaining
    // rows as they are.
    for (std::size_t k = 0; k < s.rows.size() && k < m.sliders.size(); ++k)
      s.rows[k]->sync(m.sliders[k].value, kit::qs(m.sliders[k].readout));
  }
  if (redraw) graph_->update();
  // The scroller's own hint stops short of the editor: the dialog is as high as its content.
  QWidget* body = frame_->scroller()->widget();
  // Makes the layout take in the texts just set; otherwise the size hint could still be the
  // earlier one.
  body->layout()->activate();
  // Content higher than the limit is capped here and scrolls. The minimum is set only when it
  // changes, which spares a new layout on every sync.
  const int h = std::min(body->sizeHint().height(), fx_ui::kMaxHeight - kFrameRows);
  if (frame_->scroller()->minimumHeight() != h) frame_->scroller()->setMinimumHeight(h);
}

}  // namespace qv::ui::shell
