/*
 * Turns the router's view of the outputs into Qt widgets and keeps them in step with it. The panel
 * builds its frame once: a scrolling list of cards above a fixed bar. Each sync_view call then
 * reduces the cards to shape strings and compares them with the last ones. Equal shapes let every
 * card update itself in place, while any difference rebuilds the whole list. Buttons carry a
 * message and the post function, so a press goes to the model, and the widgets change only when a
 * later view comes in.
 */
#include "panels/outputs/qt/outputs_panel.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "panels/kit/qt/flow_line.hpp"
#include "panels/outputs/recorder_setup.hpp"

namespace qv::ui::shell {

namespace {

// Passes the reference straight through, so Colour has to be the same type as Rgba. A type that
// merely converts would leave the caller with a reference to a dead temporary.
const Rgba& rgba(const router::Colour& c) { return c; }

// The background sits in the style sheet set here, so a later text sync changes the words and
// leaves the colour alone.
QLabel* badge(const QString& text, const Rgba& background) {
  auto* l = kit::text_label(text, {10, w::Font::Default, w::WHITE, true});
  l->setStyleSheet(QStringLiteral("color:white;background:%1;border-radius:3px;padding:2px 6px;")
                       .arg(kit::css(background)));
  return l;
}

// The small flat buttons of a card.
kit::Button* flat(const QString& label, float size, Message message, kit::PostMessage post) {
  // A copy of the shared shape, so the size and padding set below stay with this button.
  w::ButtonShape shape = w::shape::mini_button;
  shape.label.size = size;
  shape.padding = {2, 6, 2, 6};
  return new kit::Button(shape, label, std::move(message), std::move(post));
}

constexpr Rgba kCardBg{0.075f, 0.075f, 0.09f, 1.0f};
constexpr Rgba kCardBorder{0.18f, 0.18f, 0.22f, 1.0f};
constexpr Rgba kSourceText{0.55f, 0.70f, 0.95f, 1.0f};
constexpr Rgba kBadgeBg{0.24f, 0.24f, 0.30f, 1.0f};
constexpr Rgba kAutoBg{0.12f, 0.40f, 0.22f, 1.0f};
// The two looks of REC ALL; sync_view swaps them when recording starts or ends.
constexpr w::ColourPair kRecIdle{{0.35f, 0.35f, 0.45f, 1.0f}, {0.20f, 0.20f, 0.24f, 1.0f}};
constexpr w::ColourPair kRecOn{{0.85f, 0.15f, 0.17f, 1.0f}, {0.70f, 0.10f, 0.12f, 1.0f}};

}  // namespace

// One character per optional part, then one per chip. Output 7 with counters, no audio, auto start
// and three chips, the last after a divider, gives "7c-s..|". The id comes first, so a removed or
// reordered output changes the list of shapes as well. Anything that adds or drops a widget in the
// constructor must show up here, or sync would update a card that lacks it.
std::string OutputCard::shape_of(const router::Card& c) {
  std::string s = std::to_string(c.id);
  s += c.counters ? 'c' : '-';
  s += c.audio ? 'a' : '-';
  s += c.auto_start ? 's' : '-';
  for (const auto& chip : c.sources) s += chip.divider_before ? '|' : '.';
  return s;
}

// Creates the widgets this card's shape calls for and ends with sync, which fills in what creation
// leaves open: the active border, the remembered state colour and whether remove is enabled.
OutputCard::OutputCard(const router::Card& c, kit::PostMessage post, QWidget* parent)
    : QFrame(parent), post_(std::move(post)) {
  setObjectName("output_card");
  auto* column = new QVBoxLayout(this);
  // Tight enough that three cards show on a short screen.
  column->setContentsMargins(10, 3, 10, 3);
  column->setSpacing(2);

  auto* line1 = new QHBoxLayout;
  line1->setSpacing(10);
  state_ = kit::text_label(kit::qs(c.state), {11, w::Font::Default, rgba(c.state_colour), false});
  // A fixed width makes the badge start at the same place on every card, whatever the state text.
  state_->setFixedWidth(130);
  state_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  line1->addWidget(state_);
  badge_ = badge(kit::qs(c.badge), kBadgeBg);
  line1->addWidget(badge_);
  name_ = kit::text_label(kit::qs(c.name), {13, w::Font::Default, std::nullopt, false});
  line1->addWidget(name_);
  label_ = kit::text_label(kit::qs(c.label), w::text::caption);
  line1->addWidget(label_);
  // No member keeps this badge, so sync can't add or remove it; the 's' in the shape does that
  // through a rebuild.
  if (c.auto_start) line1->addWidget(badge("AUTO START", kAutoBg));
  line1->addStretch(1);
  if (c.counters) {
    counters_ =
        kit::text_label(kit::qs(*c.counters), {11, w::Font::Monospace, w::CAPTION_TEXT, false});
    line1->addWidget(counters_);
  }
  if (c.audio) {
    audio_ = kit::text_label(kit::qs(*c.audio), w::text::caption);
    line1->addWidget(audio_);
  }
  run_ = kit::button(kit::qs(c.run_button), false, rgba(c.run_accent), c.run, post_);
  line1->addWidget(run_);
  edit_ = flat("⚙", 13, c.edit, post_);
  edit_->setAccessibleName("Edit output");
  line1->addWidget(edit_);
  // An output that can't be removed still gets the button, holding a Nothing message; sync
  // disables it.
  remove_ = flat("✕", 12, c.remove.value_or(msg::Nothing{}), post_);
  remove_->setAccessibleName("Remove output");
  line1->addWidget(remove_);
  for (auto* l : {state_, badge_, name_, label_}) l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  column->addLayout(line1);

  // Wraps onto further lines when the card is narrow.
  auto* line2 = new FlowLine(4);
  auto* source = kit::caption("SOURCE");
  source->setFixedWidth(60);
  source->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  line2->addWidget(source);
  for (const auto& chip : c.sources) {
    if (chip.divider_before) line2->addWidget(kit::divider());
    auto* b = kit::button(kit::qs(chip.label), chip.selected, w::BLUE, chip.message, post_);
    // Kept in the order of c.sources, because sync pairs chips and sources by index.
    chips_.push_back(b);
    line2->addWidget(b);
  }
  auto* gap = new QWidget;
  gap->setFixedSize(8, 1);
  line2->addWidget(gap);
  source_label_ =
      kit::text_label(kit::qs(c.source_label), {11, w::Font::Default, kSourceText, false});
  source_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  line2->addWidget(source_label_);
  // The texts stand centred on the chips' line, as the wrapping line puts each at its top.
  if (!chips_.empty())
    for (auto* l : {source, source_label_}) l->setMinimumHeight(chips_[0]->sizeHint().height());
  column->addLayout(line2);
  sync(c);
}

// Expects a card of the same shape as the one given to the constructor. Messages are refreshed
// along with the texts, so a press sends what the latest view asks for.
void OutputCard::sync(const router::Card& c) {
  // Only paintEvent uses this flag, so the card has to ask for its own repaint; the child widgets
  // look after theirs.
  if (active_ != c.active) {
    active_ = c.active;
    update();
  }
  kit::sync_text(state_, kit::qs(c.state));
  if (state_colour_ != c.state_colour) {
    state_colour_ = c.state_colour;
    kit::set_colour(state_, rgba(c.state_colour));
  }
  kit::sync_text(badge_, kit::qs(c.badge));
  kit::sync_text(name_, kit::qs(c.name));
  kit::sync_text(label_, kit::qs(c.label));
  // The label exists only if the first card had counters, and the text only if this one has; both
  // are needed before the dereference. The audio line below follows the same rule.
  if (counters_ && c.counters) kit::sync_text(counters_, kit::qs(*c.counters));
  if (audio_ && c.audio) kit::sync_text(audio_, kit::qs(*c.audio));
  run_->set_message(c.run);
  run_->set_accent(rgba(c.run_accent));
  run_->sync(kit::qs(c.run_button), false);
  edit_->set_message(c.edit);
  remove_->set_message(c.remove.value_or(msg::Nothing{}));
  remove_->setEnabled(c.remove.has_value());
  // Label, message and selection are not part of the shape, so a chip may come to stand for
  // another source without a rebuild. The double bound keeps the index inside both lists.
  for (std::size_t i = 0; i < chips_.size() && i < c.sources.size(); ++i) {
    chips_[i]->set_message(c.sources[i].message);
    chips_[i]->sync(kit::qs(c.sources[i].label), c.sources[i].selected);
  }
  kit::sync_text(source_label_, kit::qs(c.source_label));
}

void OutputCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor border = kit::qcolor(active_ ? w::RED : kCardBorder);
  if (active_) border.setAlphaF(0.7);
  p.setPen(QPen(border, 1));
  p.setBrush(kit::qcolor(kCardBg));
  // A one-pixel pen is centred on its path, so the half-pixel inset keeps the border inside the
  // widget. At a width of 100 the path runs from 0.5 to 99.5 and the line covers 0 to 100.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

OutputsPanel::OutputsPanel(PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)) {
  setObjectName("outputs_tab");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* scroller = new QScrollArea;
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* outer = new QVBoxLayout(body);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(6);
  empty_ = kit::text_label(kit::qs(std::string(router::kNoOutputs)),
                           {12, w::Font::Default, w::CAPTION_TEXT, false});
  empty_->setWordWrap(true);
  outer->addWidget(empty_);
  // The cards have a layout of their own, so a rebuild can clear it and leave the empty text and
  // the trailing stretch in place.
  list_ = new QVBoxLayout;
  list_->setSpacing(6);
  list_->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(list_);
  outer->addStretch(1);
  // QScrollArea::setWidget turns the widget's background filling on, so switching it off has to
  // come after this call.
  scroller->setWidget(body);
  // Drawn through, not marked see-through: a see-through child leaves what was under it
  // on the screen when the tab changes.
  body->setAutoFillBackground(false);
  scroller->viewport()->setAutoFillBackground(false);
  column->addWidget(scroller, 1);

  // The title shares the REC ALL bar: the cards above keep the height.
  auto* bar = new QHBoxLayout;
  bar->setSpacing(10);
  bar->addWidget(kit::text_label("OUTPUTS", {12, w::Font::InterSemibold, std::nullopt, false}));
  header_ = kit::text_label("", w::text::caption);
  bar->addWidget(header_);
  bar->addSpacing(20);
  rec_ = kit::sized_button("● REC ALL", kRecIdle,
                           msg::Recorder{recorder_ui::recorder_msg::RecAll{}}, post_, 170, 30);
  bar->addWidget(rec_);
  rec_text_ = kit::text_label("", w::text::caption);
  rec_text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  bar->addWidget(rec_text_);
  finishing_ = kit::text_label("", {11, w::Font::Default, w::AMBER, false});
  finishing_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  finishing_->hide();
  bar->addWidget(finishing_);
  bar->addStretch(1);
  folder_ = kit::button("FOLDER", false, w::BUTTON_IDLE,
                        msg::Recorder{recorder_ui::recorder_msg::OpenFolder{}}, post_);
  bar->addWidget(folder_);
  rec_setup_ =
      kit::button("⚙", false, w::BUTTON_IDLE, msg::OpenModal{Modal::RecorderSetup, 0}, post_);
  rec_setup_->setAccessibleName("REC ALL set-up");
  bar->addWidget(rec_setup_);
  column->addLayout(bar);
}

// Safe to call each frame in cost terms: with unchanged shapes no widget is created. The first
// view with no cards matches the initially empty shapes_, so nothing is rebuilt then either.
void OutputsPanel::sync_view(const router::Panel& view) {
  kit::sync_text(header_, kit::qs(view.header));
  empty_->setVisible(view.empty.has_value());

  std::vector<std::string> shapes;
  for (const auto& c : view.cards) shapes.push_back(OutputCard::shape_of(c));
  if (shapes != shapes_) {
    kit::clear_layout(list_);
    // cards_ holds plain pointers to the widgets just taken out of the layout, so it is emptied
    // with it and refilled in view order.
    cards_.clear();
    for (const auto& c : view.cards) {
      auto* card = new OutputCard(c, post_);
      list_->addWidget(card);
      card->show();  // at once, not on the next pass of the event loop
      cards_.push_back(card);
    }
    shapes_ = std::move(shapes);
  } else {
    // Equal shape lists have equal lengths, so the index also fits view.cards.
    for (std::size_t i = 0; i < cards_.size(); ++i) cards_[i]->sync(view.cards[i]);
  }

  const auto& rec = view.rec;
  // The constructor sets the idle look and recording_ starts false, so the first change is applied
  // only when a run is on.
  if (rec.recording != recording_) {
    recording_ = rec.recording;
    rec_->set_pair(recording_ ? kRecOn : kRecIdle);
    kit::set_colour(rec_text_, recording_ ? w::RED : w::CAPTION_TEXT);
  }
  rec_->sync(kit::qs(rec.button), false);
  kit::sync_text(rec_text_, kit::qs(rec.text));
  finishing_->setVisible(rec.finishing.has_value());
  if (rec.finishing) kit::sync_text(finishing_, kit::qs(*rec.finishing));
}

// Labels come first and buttons after them. Visibility is judged relative to the panel, so the
// texts are found even while the panel itself is not on screen, and hidden ones such as an idle
// finishing label are left out.
QStringList OutputsPanel::texts() const {
  QStringList out;
  for (auto* l : findChildren<QLabel*>())
    if (l->isVisibleTo(this) && !l->text().isEmpty()) out << l->text();
  for (auto* b : findChildren<QAbstractButton*>())
    if (b->isVisibleTo(this)) out << b->text();
  return out;
}

}  // namespace qv::ui::shell
