/*
 * Draws the replay tab and the dialog that picks its sources: the grid of angle pictures, the
 * player with its sliders, and the lists of events, reel and exports. The constructors build the
 * fixed widgets once; each sync then carries a finished view into them, changing texts, colours,
 * chips and pictures in place, with list rows shaped by the ids they stand for. Control runs the
 * other way through one callback: buttons, sliders and tiles post messages and change no replay
 * state themselves. A sync must not disturb a slider the operator is holding.
 */
#include "panels/replay/qt/replay_tab.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

#include "panels/kit/qt/box_layouts.hpp"

namespace qv::ui::shell {

namespace ru = replay_ui;

namespace {

QLabel* note(const QString& text) {
  auto* l = kit::line_label(text, 11, w::Font::Default, ru::kNoteGrey);
  l->setWordWrap(true);
  return l;
}

QLabel* section(const QString& text) {
  return kit::line_label(text, 12, w::Font::InterSemibold, ru::kWhite);
}

// A full-size button for a chip. The callback is fixed here, while label, accent, message and lit
// state can be replaced later through apply, which is how the blank chips of the constructor get
// their content.
kit::Button* make(const ru::Chip& c, kit::PostMessage post) {
  auto* b = kit::button(kit::qs(c.label), c.lit, c.accent, c.message, std::move(post));
  // Never squeezed below its text on a short screen: the lists above give way instead.
  b->setSizePolicy(b->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  return b;
}

kit::Button* make_small(const ru::Chip& c, kit::PostMessage post) {
  return kit::mini_button(kit::qs(c.label), c.lit, c.accent, c.message, std::move(post));
}

void apply(kit::Button* b, const ru::Chip& c) {
  b->set_accent(c.accent);
  b->set_message(c.message);
  b->sync(kit::qs(c.label), c.lit);
}

// A list in a vertical scroller; rows go into the returned layout.
QScrollArea* scroller(QVBoxLayout*& list) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  list = column(body, 4);
  // Takes up the spare height, so that rows placed above it gather at the top of a short list.
  list->addStretch(1);
  area->setWidget(body);
  // The card shows through the list (setWidget turns the body's filling on).
  body->setAutoFillBackground(false);
  area->setStyleSheet(
      "QScrollArea{background:transparent;}"
      "QWidget#qt_scrollarea_viewport{background:transparent;}");
  area->viewport()->setAutoFillBackground(false);
  // On a short screen the list gives way, not the buttons under it: it scrolls instead.
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  return area;
}

QWidget* card_body() {
  auto* body = new QWidget;
  body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return body;
}

// The texts of a row: its title over a smaller line of details.
std::pair<QLabel*, QLabel*> row_texts(QHBoxLayout* line, int title_size, Rgba title_colour,
                                      Rgba details_colour) {
  // The texts take the stretch of the row, so buttons added to `line` afterwards end up at its
  // right edge. Both labels start empty; the row's sync function fills them.
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  auto* title = kit::line_label("", title_size, w::Font::Default, title_colour);
  auto* details = kit::line_label("", 10, w::Font::Default, details_colour);
  texts->addWidget(title);
  texts->addWidget(details);
  line->addLayout(texts, 1);
  return {title, details};
}

// Recolours only on a change, as the sync functions call this for each row on each view.
// `row.colour` must therefore hold the colour the labels were made with, or a change could be
// missed.
void set_row_colour(ReplayTabPanel::ListRow& row, Rgba colour, bool details_too) {
  if (row.colour == colour) return;
  row.colour = colour;
  kit::set_colour(row.title, colour);
  if (details_too) kit::set_colour(row.details, colour);
}

ReplayTabPanel::ListRow make_event_row(const ru::EventRow& r, QWidget* holder, QHBoxLayout* line,
                                       const kit::PostMessage& post) {
  ReplayTabPanel::ListRow row;
  row.holder = holder;
  std::tie(row.title, row.details) = row_texts(line, 12, r.name_colour, ru::kNoteGrey);
  row.colour = r.name_colour;
  // The order of the buttons is a contract with sync_event_row, which matches chips to buttons by
  // index alone.
  for (const auto* c : {&r.play, &r.cue, &r.reel, &r.save, &r.remove}) {
    row.buttons.push_back(make_small(*c, post));
    line->addWidget(row.buttons.back());
  }
  return row;
}

void sync_event_row(ReplayTabPanel::ListRow& row, const ru::EventRow& r) {
  kit::sync_text(row.title, kit::qs(r.name));
  set_row_colour(row, r.name_colour, false);
  kit::sync_text(row.details, kit::qs(r.details));
  // Same order as in make_event_row. Another order here would put one button's message on another,
  // say removal under the play button.
  const ru::Chip* chips[] = {&r.play, &r.cue, &r.reel, &r.save, &r.remove};
  for (std::size_t i = 0; i < row.buttons.size(); ++i) apply(row.buttons[i], *chips[i]);
}

ReplayTabPanel::ListRow make_reel_row(const ru::ReelRow& r, QWidget* holder, QHBoxLayout* line,
                                      const kit::PostMessage& post) {
  ReplayTabPanel::ListRow row;
  row.holder = holder;
  std::tie(row.title, row.details) = row_texts(line, 12, r.title_colour, ru::kNoteGrey);
  row.colour = r.title_colour;
  for (const auto* c : {&r.up, &r.down, &r.remove}) {
    row.buttons.push_back(make_small(*c, post));
    line->addWidget(row.buttons.back());
  }
  return row;
}

void sync_reel_row(ReplayTabPanel::ListRow& row, const ru::ReelRow& r) {
  kit::sync_text(row.title, kit::qs(r.title));
  set_row_colour(row, r.title_colour, false);
  kit::sync_text(row.details, kit::qs(r.details));
  const ru::Chip* chips[] = {&r.up, &r.down, &r.remove};
  for (std::size_t i = 0; i < row.buttons.size(); ++i) apply(row.buttons[i], *chips[i]);
}

// A job's row has a ✕ only while it can be cancelled, so that is part of its shape.
std::string export_shape(const ru::ExportRow& r) {
  // Job 12 gives "12x" while it can be cancelled and "12-" after that, so losing the button counts
  // as a new shape although the id stays.
  return std::to_string(r.id) + (r.cancel ? "x" : "-");
}

ReplayTabPanel::ListRow make_export_row(const ru::ExportRow& r, QWidget* holder, QHBoxLayout* line,
                                        const kit::PostMessage& post) {
  ReplayTabPanel::ListRow row;
  row.holder = holder;
  // Both lines take the one colour of the job, so sync_export_row recolours the details too.
  std::tie(row.title, row.details) = row_texts(line, 11, r.colour, r.colour);
  row.colour = r.colour;
  if (r.cancel) {
    row.buttons.push_back(make_small(*r.cancel, post));
    line->addWidget(row.buttons.back());
  }
  return row;
}

void sync_export_row(ReplayTabPanel::ListRow& row, const ru::ExportRow& r) {
  kit::sync_text(row.title, kit::qs(r.file));
  kit::sync_text(row.details, kit::qs(r.detail));
  set_row_colour(row, r.colour, true);
  // Both sides are checked: a row made without a cancel chip has no buttons, and front() needs
  // one.
  if (!row.buttons.empty() && r.cancel) apply(row.buttons.front(), *r.cancel);
}

// The shape of a list is its ids in order: adding, removing or moving an item changes it, a new
// name or colour does not.
template <typename Item>
std::vector<std::string> id_shape(const std::vector<Item>& items) {
  std::vector<std::string> shape;
  for (const auto& r : items) shape.push_back(std::to_string(r.id));
  return shape;
}

}  // namespace

// ---- pictures and the angle grid ----------------------------------------------------------

bool PictureCache::set(const std::optional<replay::PreviewPicture>& p) {
  // A picture counts as new by the address of its pixels and its frame number; the bytes are not
  // compared. No picture, or one without pixels, reads as a null address and empties the image.
  const void* pixels = p && p->pixels ? p->pixels.get() : nullptr;
  const std::uint64_t frame = p ? p->frame : 0;
  if (pixels == pixels_ && frame == frame_) return false;
  pixels_ = pixels;
  frame_ = frame;
  // RGBA takes 4 bytes a pixel, so 320 by 180 needs 230400 bytes. A shorter buffer gives an empty
  // image, because QImage would read past its end.
  if (!pixels || p->pixels->size() < std::size_t(p->width) * p->height * 4) {
    image_ = {};
  } else {
    // A deep copy: the manager may drop its bytes while the image is still shown.
    image_ = QImage(p->pixels->data(), int(p->width), int(p->height), int(p->width) * 4,
                    QImage::Format_RGBA8888)
                 .copy();
  }
  // True also when the image was emptied, since the caller must repaint to clear the old picture.
  return true;
}

namespace {

// Fits the image into the box without distorting it and centres it: 1920 by 1080 in a box of 400
// by 300 becomes 400 by 225, 37 pixels from the top. A null image draws nothing, which leaves the
// black the callers have painted first.
void draw_fitted(QPainter& p, const QRect& box, const QImage& image) {
  if (image.isNull()) return;
  const QSize fit = image.size().scaled(box.size(), Qt::KeepAspectRatio);
  const QRect target(box.x() + (box.width() - fit.width()) / 2,
                     box.y() + (box.height() - fit.height()) / 2, fit.width(), fit.height());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, image);
}

constexpr Rgba kTileBorder{0.3f, 0.3f, 0.36f, 1.0f};
constexpr Rgba kLabelBox{0.0f, 0.0f, 0.0f, 0.7f};

}  // namespace

void ReplayPicture::set_picture(const std::optional<replay::PreviewPicture>& p) {
  if (cache_.set(p)) update();
}

void ReplayPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  draw_fitted(p, rect(), cache_.image());
}

AngleTileButton::AngleTileButton(kit::PostMessage post, QWidget* parent)
    : QAbstractButton(parent), post_(std::move(post)) {
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  // The index is read at the click, not bound here: the grid reuses tiles by position, so a tile
  // may stand for another angle later.
  connect(this, &QAbstractButton::clicked, this, [this] { post_(ru::angle_message(tile_.index)); });
}

QString AngleTileButton::label() const {
  return QStringLiteral("%1 %2").arg(tile_.index + 1).arg(kit::qs(tile_.name));
}

void AngleTileButton::sync(const ru::AngleTile& tile) {
  bool changed =
      tile.name != tile_.name || tile.index != tile_.index || tile.chosen != tile_.chosen;
  // set must come first in this expression: with `changed` in front, || could skip it and the
  // cache would keep the old picture.
  changed = picture_.set(tile.picture) || changed;
  tile_ = tile;
  setAccessibleName(label());
  if (changed) update();
}

void AngleTileButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath clip;
  clip.addRoundedRect(box, 3, 3);
  p.fillPath(clip, Qt::black);
  // The picture is clipped to the rounded corners; restore lifts the clip so that border and label
  // are drawn without it.
  p.save();
  p.setClipPath(clip);
  draw_fitted(p, rect(), picture_.image());
  p.restore();
  const int border = tile_.chosen ? 3 : 1;
  p.setPen(QPen(kit::qcolor(tile_.chosen ? ru::kBlue : kTileBorder), border));
  p.setBrush(Qt::NoBrush);
  // A pen is centred on its path, so moving the path in by half the pen's width keeps the whole
  // border inside the widget: 1.5 pixels for the chosen tile, 0.5 for the others.
  const qreal inset = border / 2.0;
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 3, 3);

  p.setFont(kit::font({11, w::Font::Default, std::nullopt, false}));
  // The painter's own metrics: the widget's, which the text is drawn with.
  const QFontMetrics m = p.fontMetrics();
  const QString text = label();
  const int line = int(std::ceil(11 * w::text::kLineHeight));
  // The box follows the text but leaves 3 pixels at either side of the tile: on a tile 100 wide it
  // stops at 94, and the text is elided to 83.
  const QRect label_box(3, 3, std::min(m.horizontalAdvance(text) + 14, width() - 6), line + 4);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::qcolor(tile_.chosen ? ru::kBlue : kLabelBox));
  p.drawRect(label_box);
  p.setPen(kit::qcolor(tile_.chosen ? ru::kWhite : ru::kNoteGrey));
  p.drawText(label_box.adjusted(6, 2, -6, -2), Qt::AlignLeft | Qt::AlignVCenter,
             m.elidedText(text, Qt::ElideRight, label_box.width() - 11));
}

AngleGrid::AngleGrid(kit::PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumHeight(60);
}

void AngleGrid::sync(const std::vector<ru::AngleTile>& tiles) {
  bool relayout = false;
  // Tiles are matched to angles by position, so only their number is adjusted here, with a surplus
  // taken from the end. They are placed again only when that number changed; resizeEvent covers a
  // new size.
  while (tiles_.size() > tiles.size()) {
    delete tiles_.back();
    tiles_.pop_back();
    relayout = true;
  }
  while (tiles_.size() < tiles.size()) {
    tiles_.push_back(new AngleTileButton(post_, this));
    // A child added to a parent already on screen stays hidden until it is shown.
    tiles_.back()->show();
    relayout = true;
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) tiles_[i]->sync(tiles[i]);
  if (relayout) lay_out();
}

void AngleGrid::resizeEvent(QResizeEvent*) { lay_out(); }

void AngleGrid::lay_out() {
  const auto g = ru::grid_layout(tiles_.size(), float(width()), float(height()));
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    // Tiles fill row by row: with 3 columns, tile 4 goes to row 1, column 1, all counted from 0.
    // Without tiles the loop does not run, so nothing is divided for an empty grid.
    const auto r = i / g.columns, c = i % g.columns;
    const float x = float(c) * (g.tile_width + ru::kTileGap);
    const float y = float(r) * (g.tile_height + ru::kTileGap);
    tiles_[i]->setGeometry(int(x), int(y), int(g.tile_width), int(g.tile_height));
  }
}

// ---- the tab ---------------------------------------------------------------------------

ReplayTabPanel::ReplayTabPanel(PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)) {
  setObjectName("replay_tab");
  auto* outer = new QHBoxLayout(this);
  outer->setSpacing(10);

  // SHOTS
  auto* shots = card_body();
  auto* sc = column(shots, 8);
  auto* head = row(8);
  head->addWidget(section("SHOTS"));
  head->addStretch(1);
  sources_ = make({"SHOTS…", false, ru::kRed, msg::OpenModal{Modal::ReplaySources, 0}}, post_);
  head->addWidget(sources_);
  sc->addLayout(head);
  grid_ = new AngleGrid(post_);
  sc->addWidget(grid_, 1);
  no_shots_ = note("");
  sc->addWidget(no_shots_);
  sc->addStretch(0);
  auto* stats = new QVBoxLayout;
  stats->setSpacing(2);
  count_ = note("");
  codec_ = note("");
  trouble_ = note("");
  kit::set_colour(trouble_, ru::kAmber);
  for (auto* l : {count_, codec_, trouble_}) stats->addWidget(l);
  sc->addLayout(stats);
  // The stretch factors 30, 25 and 45 share out the width among the shots, the player and the
  // lists.
  outer->addWidget(kit::card(shots), 30);

  // Player
  auto* player = card_body();
  auto* pc = column(player, 8);
  auto* top = row(10);
  auto* pic_col = new QVBoxLayout;
  pic_col->setSpacing(6);
  picture_ = new ReplayPicture;
  picture_->setMinimumSize(160, 90);
  picture_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  pic_col->addWidget(picture_, 1);
  scrub_row_ = new QWidget;
  auto* sr = new QHBoxLayout(scrub_row_);
  sr->setContentsMargins(0, 0, 0, 0);
  sr->setSpacing(8);
  elapsed_ = kit::line_label("", 11, w::Font::InterRegular, ru::kWhite);
  scrub_ = new QSlider(Qt::Horizontal);
  scrub_->setFixedHeight(16);
  scrub_->setAccessibleName(QStringLiteral("Position"));
  scrub_->setSingleStep(1);
  remaining_ = kit::line_label("", 11, w::Font::InterRegular, ru::kWhite);
  sr->addWidget(elapsed_);
  sr->addWidget(scrub_, 1);
  sr->addWidget(remaining_);
  pic_col->addWidget(scrub_row_);
  scrub_space_ = new QWidget;
  scrub_space_->setFixedHeight(20);
  pic_col->addWidget(scrub_space_);
  top->addLayout(pic_col, 1);
  // Uses the scrub state of the last sync and does nothing while there is none. sliderPosition is
  // read instead of value, because at actionTriggered Qt has moved the position but not yet the
  // value.
  const auto seek = [this] {
    if (scrub_state_) post_(ru::seek_message(*scrub_state_, scrub_->sliderPosition()));
  };
  connect(scrub_, &QSlider::sliderMoved, this, seek);
  // Keys and page steps arrive here. SliderMove is left out, since a drag already posts through
  // sliderMoved and would seek twice.
  connect(scrub_, &QSlider::actionTriggered, this, [seek](int a) {
    if (a != QAbstractSlider::SliderMove) seek();
  });

  auto* speed_col_w = new QWidget;
  speed_col_w->setFixedWidth(52);
  auto* speed_col = column(speed_col_w, 6);
  speed_col->addWidget(kit::line_label("SPEED", 10, w::Font::Default, ru::kNoteGrey), 0,
                       Qt::AlignHCenter);
  speed_ = new QSlider(Qt::Vertical);
  speed_->setRange(-100, 100);
  speed_->setSingleStep(1);
  speed_->setPageStep(10);
  speed_->setFixedWidth(16);
  speed_->setAccessibleName(QStringLiteral("Speed"));
  speed_col->addWidget(speed_, 1, Qt::AlignHCenter);
  speed_text_ = kit::line_label("", 12, w::Font::InterRegular, ru::kWhite);
  speed_col->addWidget(speed_text_, 0, Qt::AlignHCenter);
  top->addWidget(speed_col_w);
  // The slider counts in hundredths, from -100 to 100, so position 50 hands on a speed of 0.5 and
  // -25 one of -0.25.
  const auto speed = [this] { post_(ru::speed_message(speed_->sliderPosition() / 100.0)); };
  connect(speed_, &QSlider::sliderMoved, this, speed);
  connect(speed_, &QSlider::actionTriggered, this, [speed](int a) {
    if (a != QAbstractSlider::SliderMove) speed();
  });
  pc->addLayout(top, 1);

  auto* header = row(12);
  title_ = kit::line_label("", 17, w::Font::InterSemibold, ru::kGreen);
  angle_ = kit::line_label("", 13, w::Font::Default, ru::kNoteGrey);
  timecode_ = kit::line_label("", 17, w::Font::InterRegular, ru::kWhite);
  header->addWidget(title_);
  header->addWidget(angle_);
  header->addStretch(1);
  header->addWidget(timecode_);
  pc->addLayout(header);

  // The buttons start blank and get their label and message from sync_player. Their number and
  // order have to match the arrays there: five for the marks, seven for the transport.
  const ru::Chip blank;
  auto* marks = row(4);
  for (int i = 0; i < 5; ++i) {
    if (i == 2) marks->addSpacing(12);
    mark_row_.push_back(make(blank, post_));
    marks->addWidget(mark_row_.back());
  }
  marks->addStretch(1);
  pc->addLayout(marks);
  auto* transport = row(4);
  for (int i = 0; i < 7; ++i) {
    if (i == 1 || i == 6) transport->addSpacing(12);
    transport_.push_back(make(blank, post_));
    transport->addWidget(transport_.back());
  }
  transport->addStretch(1);
  pc->addLayout(transport);
  outer->addWidget(kit::card(player), 25);

  // Events and the reel
  auto* right = new QVBoxLayout;
  right->setSpacing(10);
  auto* events = card_body();
  auto* ec = column(events, 8);
  events_header_ = section("");
  ec->addWidget(events_header_);
  no_events_ = note("");
  ec->addWidget(no_events_);
  ec->addWidget(scroller(events_list_), 1);
  auto* ex = row(6);
  ex->addWidget(kit::line_label("EXPORT ⤓", 10, w::Font::Default, ru::kNoteGrey));
  formats_ = new QComboBox;
  // Items are added in the order of kOfferedFormats, so an item's index is also its index in that
  // array; the handler below and format_choice rely on it.
  for (auto f : ru::kOfferedFormats) formats_->addItem(kit::qs(std::string(ru::format_name(f))));
  formats_->setFont(kit::font({11, w::Font::Default, std::nullopt, false}));
  formats_->setStyleSheet("QComboBox{padding:5px 10px;}");
  formats_->setSizePolicy(formats_->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  connect(formats_, &QComboBox::activated, this, [this](int k) {
    if (k >= 0 && std::size_t(k) < ru::kOfferedFormats.size())
      post_(msg::ReplayTab{ru::replay_msg::SetExportFormat{ru::kOfferedFormats[std::size_t(k)]}});
  });
  ex->addWidget(formats_);
  all_angles_ = make(blank, post_);
  ex->addWidget(all_angles_);
  ex->addStretch(1);
  ec->addLayout(ex);
  right->addWidget(kit::card(events), 1);

  auto* reel = card_body();
  auto* rc = column(reel, 8);
  reel_header_ = section("");
  rc->addWidget(reel_header_);
  no_reel_ = note("");
  rc->addWidget(no_reel_);
  rc->addWidget(scroller(reel_list_), 1);
  auto* rb = row(4);
  play_reel_ = make(blank, post_);
  export_reel_ = make(blank, post_);
  clear_reel_ = make(blank, post_);
  rb->addWidget(play_reel_);
  rb->addWidget(export_reel_);
  rb->addStretch(1);
  rb->addWidget(clear_reel_);
  rc->addLayout(rb);
  exports_ = new QWidget;
  auto* xc = column(exports_, 4);
  auto* xh = row(4);
  xh->addWidget(section("EXPORTS"));
  xh->addStretch(1);
  folder_ = make(blank, post_);
  clear_done_ = make(blank, post_);
  xh->addWidget(folder_);
  xh->addWidget(clear_done_);
  xc->addLayout(xh);
  auto* export_body = new QWidget;
  export_list_ = column(export_body, 4);
  xc->addWidget(export_body);
  rc->addWidget(exports_);
  right->addWidget(kit::card(reel), 1);
  outer->addLayout(right, 45);
  // Made last, because each takes a list layout that exists only once its card has been built
  // above.
  event_rows_ = kit::FormRows<ListRow>(events_list_, 4, this);
  reel_rows_ = kit::FormRows<ListRow>(reel_list_, 4, this);
  export_rows_ = kit::FormRows<ListRow>(export_list_, 4, this);
}

void ReplayTabPanel::sync_view(const ru::Tab& tab) {
  const auto& s = tab.shots;
  apply(sources_, s.sources);
  grid_->sync(s.tiles);
  grid_->setVisible(!s.tiles.empty());
  no_shots_->setVisible(s.empty.has_value());
  if (s.empty) kit::sync_text(no_shots_, kit::qs(*s.empty));
  kit::sync_text(count_, kit::qs(s.count_line));
  kit::sync_text(codec_, kit::qs(s.codec_line));
  trouble_->setVisible(s.trouble_line.has_value());
  if (s.trouble_line) kit::sync_text(trouble_, kit::qs(*s.trouble_line));
  sync_player(tab.player);
  sync_events(tab.events);
  sync_reel(tab.reel);
}

void ReplayTabPanel::sync_player(const ru::Player& p) {
  picture_->set_picture(p.picture);
  // Kept for the seek handler, which needs the span that the slider's positions refer to.
  scrub_state_ = p.scrub;
  scrub_row_->setVisible(p.scrub.has_value());
  // An empty strip takes the place of the scrub row while there is a span but nothing to scrub;
  // without a span both are hidden.
  scrub_space_->setVisible(p.has_span && !p.scrub);
  if (p.scrub) {
    kit::sync_text(elapsed_, kit::qs(p.scrub->elapsed));
    kit::sync_text(remaining_, kit::qs(p.scrub->remaining));
    // QSlider counts in int, so it runs from 0 to the length of the span, capped at INT_MAX. With
    // lo 1000, hi 1600 and cur 1150 the range is 0 to 600 and the handle sits at 150; a cur beyond
    // hi stops at the end.
    const auto span = std::min<std::uint64_t>(p.scrub->hi - p.scrub->lo, INT_MAX);
    const auto at = std::min<std::uint64_t>(p.scrub->cur - p.scrub->lo, span);
    // While the operator holds the handle neither range nor value is touched, or the sync would
    // pull it away. The blocker keeps the slider's signals for a synced value from reaching any
    // listener.
    if (!scrub_->isSliderDown()) {
      const QSignalBlocker block(scrub_);
      if (scrub_->maximum() != int(span)) scrub_->setRange(0, int(span));
      if (scrub_->value() != int(at)) scrub_->setValue(int(at));
    }
  }
  if (!speed_->isSliderDown()) {
    // Rounded, not cut off: 0.29 times 100 can come out just below 29 and would otherwise show as
    // 28.
    const int v = int(std::lround(p.fader * 100.0));
    if (speed_->value() != v) {
      const QSignalBlocker block(speed_);
      speed_->setValue(v);
    }
  }
  kit::sync_text(speed_text_, kit::qs(p.speed_text));
  kit::sync_text(title_, kit::qs(p.title));
  if (title_colour_ != p.title_colour) {
    title_colour_ = p.title_colour;
    kit::set_colour(title_, title_colour_);
  }
  kit::sync_text(angle_, kit::qs(p.angle_name));
  kit::sync_text(timecode_, kit::qs(p.timecode));
  const ru::Chip* marks[] = {&p.mark_in, &p.mark_out, &p.last[0], &p.last[1], &p.last[2]};
  for (std::size_t i = 0; i < mark_row_.size(); ++i) apply(mark_row_[i], *marks[i]);
  const ru::Chip* transport[] = {&p.live,     &p.steps[0], &p.steps[1],  &p.toggle,
                                 &p.steps[2], &p.steps[3], &p.to_preview};
  for (std::size_t i = 0; i < transport_.size(); ++i) apply(transport_[i], *transport[i]);
}

void ReplayTabPanel::sync_events(const ru::EventsCard& c) {
  kit::sync_text(events_header_, kit::qs(c.header));
  no_events_->setVisible(c.empty.has_value());
  if (c.empty) kit::sync_text(no_events_, kit::qs(*c.empty));
  // The rows are brought to the shape first and filled afterwards, so the loop below can count on
  // one row for each event. The builder holds `c` by reference, so it must not be used after this
  // call.
  event_rows_.reshape(id_shape(c.rows), c.rows.size(),
                      [&](std::size_t n, QWidget* holder, QHBoxLayout* line) {
                        return make_event_row(c.rows[n], holder, line, post_);
                      });
  for (std::size_t i = 0; i < c.rows.size(); ++i) sync_event_row(event_rows_.rows()[i], c.rows[i]);
  if (formats_->currentIndex() != int(c.format_choice)) {
    const QSignalBlocker block(formats_);
    formats_->setCurrentIndex(int(c.format_choice));
  }
  apply(all_angles_, c.all_angles);
}

void ReplayTabPanel::sync_reel(const ru::ReelCard& c) {
  kit::sync_text(reel_header_, kit::qs(c.header));
  no_reel_->setVisible(c.empty.has_value());
  if (c.empty) kit::sync_text(no_reel_, kit::qs(*c.empty));
  reel_rows_.reshape(id_shape(c.rows), c.rows.size(),
                     [&](std::size_t n, QWidget* holder, QHBoxLayout* line) {
                       return make_reel_row(c.rows[n], holder, line, post_);
                     });
  for (std::size_t i = 0; i < c.rows.size(); ++i) sync_reel_row(reel_rows_.rows()[i], c.rows[i]);
  apply(play_reel_, c.play);
  apply(export_reel_, c.save);
  apply(clear_reel_, c.clear);
  // Hiding the section does not stop its buttons and rows from being synced, so they are up to
  // date when it shows again.
  exports_->setVisible(c.exports_shown);
  apply(folder_, c.folder);
  apply(clear_done_, c.clear_done);
  std::vector<std::string> shape;
  for (const auto& r : c.exports) shape.push_back(export_shape(r));
  export_rows_.reshape(std::move(shape), c.exports.size(),
                       [&](std::size_t n, QWidget* holder, QHBoxLayout* line) {
                         return make_export_row(c.exports[n], holder, line, post_);
                       });
  for (std::size_t i = 0; i < c.exports.size(); ++i)
    sync_export_row(export_rows_.rows()[i], c.exports[i]);
}

ReplaySourcesDialog::ReplaySourcesDialog(PostMessage post, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)) {
  auto* body = new QWidget;
  auto* col = column(body, 12);
  help_ = note("");
  col->addWidget(help_);
  list_ = new QVBoxLayout;
  list_->setSpacing(6);
  col->addLayout(list_);
  col->addStretch(1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new kit::Dialog("Replay sources", body, 460, 560, true, post_);
  outer->addWidget(frame_);
  setFocusProxy(frame_);
}

void ReplaySourcesDialog::sync_view(const ru::SourcesDialog& d) {
  kit::sync_text(help_, kit::qs(d.help));
  std::vector<std::string> labels;
  for (const auto& c : d.sources) labels.push_back(c.label);
  // The buttons are made again only when the labels or their order differ. Otherwise, as when only
  // a lit state or message changes, they stay and the loop at the end refreshes them.
  if (labels != labels_) {
    kit::clear_layout(list_);
    sources_.clear();
    for (const auto& c : d.sources) {
      auto* b = make(c, post_);
      list_->addWidget(b);
      sources_.push_back(b);
    }
    labels_ = std::move(labels);
  }
  for (std::size_t i = 0; i < sources_.size(); ++i) apply(sources_[i], d.sources[i]);
}

QStringList ReplayTabPanel::texts() const {
  QStringList out;
  // isVisibleTo asks whether a widget would show if this panel did, so texts are found even while
  // the panel itself is hidden. Angle tiles paint their names and set no button text, so they add
  // nothing here.
  for (auto* l : findChildren<QLabel*>())
    if (l->isVisibleTo(this) && !l->text().isEmpty()) out << l->text();
  for (auto* b : findChildren<QAbstractButton*>())
    if (b->isVisibleTo(this) && !b->text().isEmpty()) out << b->text();
  return out;
}

kit::Button* ReplayTabPanel::button(const QString& text) const {
  // Gives the first visible match, which is one of several where rows repeat a label. Angle tiles
  // are of another class and are not searched; null means no match.
  for (auto* b : findChildren<kit::Button*>())
    if (b->isVisibleTo(this) && b->text() == text) return b;
  return nullptr;
}

}  // namespace qv::ui::shell
