// The main window's view widgets.

#include "main_view_widgets.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "qv/ui/app.hpp"

namespace qv::ui::shell {

namespace mv = main_view;

// Colour parts run from 0 to 1 and are scaled to 255, while alpha stays a fraction with three
// decimals: {0.12, 0.12, 0.14, 1} gives "rgba(31,31,36,1.000)".
QString css(const Rgba& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(std::lround(c[0] * 255))
      .arg(std::lround(c[1] * 255))
      .arg(std::lround(c[2] * 255))
      .arg(c[3], 0, 'f', 3);
}

namespace {

// Without focus, a clicked button cannot catch a later Space or Enter.
QPushButton* plain_button(QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// The take button look of the kind table: lit buttons fill with their colour.
QString take_style(const mv::TakeCell& c) {
  // The three tables are indexed by the cell's kind, 0 to 4, and must keep the same order.
  static const std::array<Rgba, 5> lit_border{Rgba{0.22f, 0.22f, 0.26f, 1}, Rgba{0, 0, 0, 0},
                                              mv::colour::programme, mv::colour::morph_purple,
                                              mv::colour::take_blue};
  static const std::array<Rgba, 5> rest{Rgba{0.12f, 0.12f, 0.14f, 1}, mv::colour::resting,
                                        Rgba{0.24f, 0.1f, 0.1f, 1}, Rgba{0.2f, 0.11f, 0.3f, 1},
                                        Rgba{0.08f, 0.15f, 0.3f, 1}};
  static const std::array<Rgba, 5> rest_border{Rgba{0.22f, 0.22f, 0.26f, 1}, Rgba{0, 0, 0, 0},
                                               mv::colour::programme, mv::colour::morph_purple,
                                               mv::colour::take_blue};
  // A kind above 4 uses the last entry instead of reading past the tables.
  const std::size_t k = std::min<std::size_t>(c.kind, 4);
  const Rgba bg = c.lit ? c.colour : rest[k];
  const Rgba border = c.lit ? lit_border[k] : rest_border[k];
  // Kind 1 is drawn without a border. The pressed look uses the cell's own colour even when the
  // cell is not lit, so a press flashes the colour it would have when lit.
  return QStringLiteral(
             "QPushButton{background:%1;color:white;border:%2;border-radius:4px;padding:2px;"
             "font-size:13px;}QPushButton:pressed{background:%3;}")
      .arg(css(bg), k == 1 ? QStringLiteral("none") : QStringLiteral("1px solid ") + css(border),
           css(c.colour));
}

}  // namespace

TakePanelWidget::TakePanelWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  setObjectName("take_panel");
  setFixedWidth(374);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(12);
  auto* grid = new QVBoxLayout;
  grid->setSpacing(6);
  row->addLayout(grid);
  for (std::size_t r = 0; r < 4; ++r) {
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    grid->addLayout(line);
    for (std::size_t c = 0; c < 3; ++c) {
      // Cells count row by row: the third row's middle button is 2 * 3 + 1 = 7. The click handler
      // and sync both rely on this numbering.
      const std::size_t i = r * 3 + c;
      auto* b = plain_button(this);
      b->setFixedSize(82, 40);
      b->setContextMenuPolicy(Qt::CustomContextMenu);
      line->addWidget(b);
      cells_[i] = b;
      connect(b, &QPushButton::clicked, this, [this, i] {
        // The first two rows run the take button of the same index. In the switch below, cell 8
        // runs take button 9, so cell and button numbers part from there on.
        if (i < 6) return post_(msg::RunTakeButton{i});
        switch (i) {
          case 6: {
            // Reads the state at the time of the click. A lit cell asks for all supers off, an
            // unlit one for all on; before the first sync it counts as unlit.
            const bool any = shown_ && shown_->cells[6].lit;
            return post_(msg::Engine{common::command::AllSupers{!any, true}});
          }
          case 7:
            return post_(msg::TakeMorph{});
          case 8:
            return post_(msg::RunTakeButton{9});
          case 9:
            return post_(msg::Engine{common::command::FadeToBlack{}});
          case 10:
            return post_(msg::TakeMix{});
          // Only cell 11, the last one, gets here.
          default:
            return post_(msg::Engine{common::command::Cut{}});
        }
      });
      connect(b, &QWidget::customContextMenuRequested, this, [this, i] {
        // The menu is looked up in the last synced panel, so a right click on a cell that has none
        // posts nothing.
        if (shown_ && shown_->cells[i].menu) post_(msg::ShowTakeButtonMenu{shown_->cells[i].menu});
      });
    }
  }
  tbar_ = new QSlider(Qt::Vertical, this);
  tbar_->setFocusPolicy(Qt::NoFocus);
  // Whole slider steps stand for a position from 0 to 1: step 250 is posted as 0.5, and sync
  // multiplies by 500 to get back.
  tbar_->setRange(0, 500);  // steps of 0.002
  tbar_->setFixedWidth(28);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(28, 10, 28, 10);
  column->addWidget(tbar_);
  row->addLayout(column);
  connect(tbar_, &QSlider::valueChanged, this,
          [this](int v) { post_(msg::TBarMoved{static_cast<float>(v) / 500.0f}); });
  // A QWidget subclass paints its style sheet background only with this attribute set.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#take_panel{background:%1;border-radius:6px;}").arg(css(mv::colour::panel)));
}

// Applies only the differences from the last panel, cell by cell, since parsing a style sheet for
// twelve buttons every frame would be wasted work.
void TakePanelWidget::sync(const mv::TakePanel& panel) {
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const auto& c = panel.cells[i];
    if (shown_ && shown_->cells[i] == c) continue;
    QSignalBlocker block(cells_[i]);
    cells_[i]->setText(QString::fromStdString(c.label));
    cells_[i]->setStyleSheet(take_style(c));
    cells_[i]->setProperty("lit", c.lit);
  }
  if (!shown_ || shown_->tbar != panel.tbar) {
    // Without the blocker, setting the slider from the App would post TBarMoved and send a rounded
    // value back: 0.3337 becomes step 167 and would return as 0.334.
    QSignalBlocker block(tbar_);
    tbar_->setValue(static_cast<int>(std::lround(panel.tbar * 500)));
  }
  // Stored last, since the comparisons above need the previous panel. The click handlers read it
  // as well.
  shown_ = panel;
}

namespace {

// The super rows' slots: a different set of rows is built anew.
bool same_rows(const mv::BusRows& a, const mv::BusRows& b) {
  // Equal sizes also keep the index below in range for b.
  if (a.supers.size() != b.supers.size()) return false;
  for (std::size_t i = 0; i < a.supers.size(); ++i)
    if (a.supers[i].slot != b.supers[i].slot) return false;
  return true;
}

// One sheet for every source button; a button picks its look by its "bus" and "lit" properties,
// so lighting one needs a re-polish rather than a sheet of its own.
QString bus_sheet() {
  QString sheet = QStringLiteral(
                      "QPushButton[bus]{background:%1;color:white;border:none;border-radius:3px;"
                      "padding:6px 10px;font-size:12px;}QPushButton[bus]:hover{background:%2;}")
                      .arg(css(mv::colour::resting), css(mv::colour::hover));
  // The position is the bus number that add_row gives a row: 0 programme, 1 preview, 2 supers.
  const std::array<Rgba, 3> colours{mv::colour::programme, mv::colour::preview, mv::colour::super};
  // These rules are as specific as the hover rule and come after it, so a lit button keeps its bus
  // colour under the pointer.
  for (std::size_t i = 0; i < colours.size(); ++i)
    sheet += QStringLiteral(
                 "QPushButton[bus=\"%1\"][lit=\"true\"],QPushButton[bus=\"%1\"]:pressed{"
                 "background:%2;}")
                 .arg(i)
                 .arg(css(colours[i]));
  return sheet;
}

void set_lit(QPushButton* b, bool lit) {
  // An unset property also reads as false. The isValid test makes a new unlit button go on and get
  // the property, instead of looking already done.
  if (b->property("lit").toBool() == lit && b->property("lit").isValid()) return;
  b->setProperty("lit", lit);
  // Qt does not match the style sheet again when a property changes, so the button is re-polished
  // by hand.
  b->style()->unpolish(b);
  b->style()->polish(b);
}

}  // namespace

BusRowsWidget::BusRowsWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(10, 10, 24, 10);
  layout_->setSpacing(4);
  setStyleSheet(bus_sheet());
}

// Throws away all rows and builds the fixed parts: labels, super buttons and gears. The rows start
// without source buttons, which sync_row adds. Called by sync when the set of super slots changes.
void BusRowsWidget::rebuild(const mv::BusRows& rows) {
  while (auto* item = layout_->takeAt(0)) {
    if (auto* l = item->layout()) {
      while (auto* w = l->takeAt(0)) {
        // takeAt hands the item over to the caller, and deleting an item does not delete its
        // widget. Without this line the old buttons would stay on screen as children of this
        // widget.
        delete w->widget();
        delete w;
      }
    }
    delete item;
  }
  // The rows still hold pointers to the buttons just deleted, so they go before new ones are
  // added.
  rows_.clear();
  namespace c = common::command;
  // The order of the calls fixes the row numbers that sync and button use: 0 is programme, 1
  // preview, and 2 + i the i-th super. make turns a clicked source into that row's message.
  const auto add_row = [&](std::vector<QPushButton*> leads, QLabel* label, int bus,
                           std::function<Message(const common::BusSource&)> make) {
    Row row;
    row.line = new QHBoxLayout;
    row.line->setSpacing(4);
    layout_->addLayout(row.line);
    if (label) row.line->addWidget(label);
    for (auto* w : leads) row.line->addWidget(w);
    // Ends the row and keeps the buttons to the left. sync_row counts on the stretch being the
    // last item.
    row.line->addStretch(1);
    row.leads = std::move(leads);
    row.bus = bus;
    row.make = std::move(make);
    rows_.push_back(std::move(row));
  };
  const auto lead = [&](const char* text, const Rgba& c) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setFixedWidth(104);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(c)));
    return l;
  };
  add_row({}, lead("PGM", mv::colour::programme), 0,
          [](const common::BusSource& s) { return msg::Engine{c::Program{s}}; });
  add_row({}, lead("PVW", mv::colour::preview), 1,
          [](const common::BusSource& s) { return msg::Engine{c::Preview{s}}; });
  for (const auto& s : rows.supers) {
    auto* super = plain_button(this);
    super->setFixedWidth(76);
    super->setText(QString::fromStdString(s.label));
    const auto slot = s.slot;
    connect(super, &QPushButton::clicked, this, [this, slot] {
      // Looks up the slot in the last synced rows when clicked, not when built, because the super
      // may have gone on or off air since. A slot not found counts as off, so the click asks for
      // on.
      bool on = false;
      if (shown_)
        for (const auto& r : shown_->supers)
          if (r.slot == slot) on = r.on_air;
      post_(msg::Engine{c::SuperOnAir{slot, !on, true}});
    });
    auto* gear = plain_button(this);
    gear->setText(QString::fromUtf8("⚙"));
    gear->setFixedWidth(24);
    gear->setFlat(true);
    gear->setStyleSheet(
        "QPushButton{color:white;background:transparent;border:none;"
        "font-size:12px;padding:2px 0;}");
    // The slot travels as the dialog's argument.
    connect(gear, &QPushButton::clicked, this, [this, slot] { post_(msg::OpenModal{3, slot}); });
    add_row({super, gear}, nullptr, 2, [slot](const common::BusSource& src) {
      return msg::Engine{c::SuperSource{slot, src}};
    });
  }
}

// Keeps the buttons up to the first difference and rebuilds the rest. With A, B, C shown and A, B,
// D wanted, A and B stay, C is deleted and D is made; a new source at the front rebuilds the whole
// row.
void BusRowsWidget::sync_row(Row& row, const std::vector<mv::BusButton>& list) {
  // lit is left out on purpose of this test: a change of light alone goes through set_lit and
  // keeps the button.
  const auto same = [](const mv::BusButton& a, const mv::BusButton& b) {
    return a.source == b.source && a.label == b.label && a.rule_before == b.rule_before;
  };
  std::size_t keep = 0;
  while (keep < row.shown.size() && keep < list.size() && same(row.shown[keep], list[keep])) ++keep;
  for (std::size_t i = keep; i < row.items.size(); ++i) {
    // The rule is null for a button that has none, and deleting null does nothing. Qt takes a
    // deleted widget out of its layout, so the positions below are right again.
    delete row.items[i].first;
    delete row.items[i].second;
  }
  row.items.resize(std::min(keep, row.items.size()));
  for (std::size_t i = keep; i < list.size(); ++i) {
    const auto& b = list[i];
    // Before the stretch that ends the row.
    const int at = row.line->count() - 1;
    QWidget* rule = nullptr;
    if (b.rule_before) {
      rule = new QWidget(this);
      rule->setFixedSize(2, 22);
      rule->setStyleSheet("background:rgba(80,80,92,1);");
      row.line->insertWidget(at, rule);
    }
    auto* button = plain_button(this);
    button->setText(QString::fromStdString(b.label));
    // Selects the row's colour in the shared sheet from bus_sheet.
    button->setProperty("bus", row.bus);
    const auto source = b.source;
    // Copied because the handler must not depend on the Row, which lives in a vector that rebuild
    // clears.
    const auto make = row.make;
    connect(button, &QPushButton::clicked, this, [this, make, source] { post_(make(source)); });
    // Counted again, since a rule inserted above has moved the stretch one place on.
    row.line->insertWidget(row.line->count() - 1, button);
    row.items.emplace_back(rule, button);
  }
  // Runs over kept and new buttons alike; set_lit returns early where nothing changed.
  for (std::size_t i = 0; i < list.size(); ++i) set_lit(row.items[i].second, list[i].lit);
  row.shown = list;
}

// Counts the lead buttons first, then the sources. In a super's row 0 is the super, 1 the gear and
// 2 the first source; in the programme and preview rows 0 is already the first source, as their
// label is not counted. Out of range gives null.
QPushButton* BusRowsWidget::button(std::size_t row, std::size_t i) const {
  if (row >= rows_.size()) return nullptr;
  const auto& r = rows_[row];
  if (i < r.leads.size()) return r.leads[i];
  i -= r.leads.size();
  return i < r.items.size() ? r.items[i].second : nullptr;
}

void BusRowsWidget::sync(const mv::BusRows& rows) {
  if (shown_ && *shown_ == rows) return;
  // Must come before the rows are indexed: rebuild makes exactly two rows plus one per super,
  // which is what the loop below expects.
  if (!shown_ || !same_rows(*shown_, rows)) rebuild(rows);
  sync_row(rows_[0], rows.programme);
  sync_row(rows_[1], rows.preview);
  for (std::size_t i = 0; i < rows.supers.size(); ++i) {
    const auto& s = rows.supers[i];
    sync_row(rows_[2 + i], s.buttons);
    // After a rebuild the previous rows may be fewer, and an equal look may belong to a deleted
    // button. The size test covers the first case, and the "styled" property, which a new button
    // lacks, covers the second.
    const bool same_look =
        shown_ && i < shown_->supers.size() && shown_->supers[i].background == s.background &&
        shown_->supers[i].border == s.border && rows_[2 + i].leads[0]->property("styled").isValid();
    if (same_look) continue;
    rows_[2 + i].leads[0]->setProperty("styled", true);
    rows_[2 + i].leads[0]->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;border:1px solid %2;"
                       "border-radius:3px;padding:6px 4px;font-size:12px;}")
            .arg(css(s.background), css(s.border)));
  }
  shown_ = rows;
}

StatusBarWidget::StatusBarWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  setObjectName("status_bar");
  setFixedHeight(static_cast<int>(mv::kStatusBarHeight));
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(10, 0, 10, 0);
  layout_->setSpacing(8);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#status_bar{background:%1;border:1px solid rgba(31,31,38,1);}")
                    .arg(css(mv::colour::bar)));
}

// Lists the badges from left to right. The stretches have no widget, so the cast gives null and
// they are skipped.
std::vector<QPushButton*> StatusBarWidget::badges() const {
  std::vector<QPushButton*> out;
  for (int i = 0; i < layout_->count(); ++i)
    if (auto* b = qobject_cast<QPushButton*>(layout_->itemAt(i)->widget())) out.push_back(b);
  return out;
}

// One difference anywhere rebuilds the whole bar, so a badge pointer taken earlier is not valid
// after a sync that changed something.
void StatusBarWidget::sync(const mv::StatusBar& bar) {
  if (shown_ && *shown_ == bar) return;
  while (auto* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto add = [&](const mv::Badge& b) {
    auto* w = plain_button(this);
    w->setText(QString::fromStdString(b.text));
    w->setToolTip(QString::fromStdString(b.tooltip));
    w->setFlat(b.action == mv::BadgeAction::None);
    w->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;"
                                    "border-radius:3px;padding:3px 8px;font-size:11px;}")
                         .arg(css(b.background), css(b.text_colour)));
    // Copied out because b belongs to the bar passed to this call, while the click comes later.
    const auto action = b.action;
    const auto link = b.link;
    connect(w, &QPushButton::clicked, this, [this, action, link] {
      switch (action) {
        case mv::BadgeAction::ToggleStats:
          return post_(msg::ToggleEngineStats{});
        case mv::BadgeAction::Restart:
          return post_(msg::RestartToOpen{});
        case mv::BadgeAction::OpenLink:
          return post_(msg::OpenLink{link});
        case mv::BadgeAction::SystemCheck:
          return post_(msg::OpenModal{25, 0});
        case mv::BadgeAction::TimingSettings:
          return post_(msg::OpenSwitcherSettings{8});
        case mv::BadgeAction::None:
          return;
      }
    });
    layout_->addWidget(w);
  };
  for (const auto& b : bar.left) add(b);
  // One stretch on each side shares the free space around the update badge. Without an update the
  // two simply push the right-hand badges to the edge.
  layout_->addStretch(1);
  if (bar.update) add(*bar.update);
  layout_->addStretch(1);
  for (const auto& b : bar.right) add(b);
  shown_ = bar;
}

// Title and badge sit at fixed places on a tile of fixed size. The badge, from 120 down, lies over
// the picture area that paintEvent draws from 33 to 143.
TileWidget::TileWidget(std::uint64_t id, PostMessage post, QWidget* parent)
    : QWidget(parent), id_(id), post_(std::move(post)) {
  setFixedSize(220, 174);
  title_ = new QLabel(this);
  title_->setGeometry(6, 6, 160, 24);
  title_->setCursor(Qt::OpenHandCursor);
  badge_ = new QLabel(this);
  badge_->setGeometry(12, 120, 196, 16);
  badge_->hide();
}

void TileWidget::sync(const mv::Tile& tile) {
  if (shown_ && *shown_ == tile) return;
  title_->setText(QString::fromStdString(tile.title));
  title_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(tile.title_colour)));
  if (tile.badge) {
    badge_->setText(QString::fromStdString(tile.badge->first));
    badge_->setStyleSheet(
        QStringLiteral("color:%1;background:rgba(0,0,0,0.75);font-size:10px;padding:1px 5px;")
            .arg(css(tile.badge->second)));
    badge_->show();
  } else {
    badge_->hide();
  }
  shown_ = tile;
  // The labels repaint themselves, but the panel, the frame and the drag outline are drawn from
  // shown_ in paintEvent and need this request.
  update();
}

void TileWidget::paintEvent(QPaintEvent*) {
  if (!shown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto colour = [](const Rgba& c) { return QColor::fromRgbF(c[0], c[1], c[2], c[3]); };
  p.setPen(shown_->dragged ? QPen(colour(mv::colour::warning), 2) : Qt::NoPen);
  p.setBrush(colour(mv::colour::panel));
  // Drawn one pixel inside the edge, so the two pixel outline of a dragged tile is not cut off.
  p.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 6, 6);
  const int w = static_cast<int>(shown_->frame_width);
  const QRect picture(6, 33, 208, 110);
  p.setPen(Qt::NoPen);
  p.setBrush(colour(shown_->frame));
  // The frame is a filled rectangle, and the black one drawn over it leaves just the rim. With a
  // frame width of 3 the black part is 202x104 at 9, 36.
  p.drawRoundedRect(picture, 2, 2);
  p.setBrush(Qt::black);
  p.drawRect(picture.adjusted(w, w, -w, -w));
}

void TileWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    post_(msg::ShowTileMenu{id_});
  } else if (e->button() == Qt::LeftButton) {
    // Acts on the press, without waiting for the release. A double click therefore sets the
    // preview first and then posts CutToInput for the same input.
    post_(msg::Engine{common::command::Preview{common::bus_source::Input{id_}}});
  }
}

void TileWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) post_(msg::CutToInput{id_});
}

StripWidget::StripWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
  empty_ = new QLabel(this);
  empty_->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(css(mv::colour::secondary)));
  layout_->addWidget(empty_);
  layout_->addStretch(1);
}

void StripWidget::sync(const mv::Strip& strip) {
  empty_->setVisible(strip.empty_text.has_value());
  if (strip.empty_text) empty_->setText(QString::fromStdString(*strip.empty_text));
  // Tiles persist by input id; only a changed order moves them.
  std::vector<TileWidget*> next;
  for (const auto& t : strip.tiles) {
    // Each tile that is still wanted moves from tiles_ to next, so what remains in tiles_ has left
    // the strip. With tiles 1, 2, 3 and a strip of 3, 1, next becomes 3, 1 and tile 2 is deleted.
    auto it = std::ranges::find(tiles_, t.id, &TileWidget::id);
    TileWidget* w = nullptr;
    if (it != tiles_.end()) {
      w = *it;
      tiles_.erase(it);
    } else {
      w = new TileWidget(t.id, post_, this);
    }
    w->sync(t);
    next.push_back(w);
  }
  for (auto* gone : tiles_) delete gone;
  tiles_ = std::move(next);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    layout_->removeWidget(tiles_[i]);
    // Place 0 in the layout belongs to the empty-text label, even while it is hidden, so tile i
    // goes to i + 1, ahead of the closing stretch.
    layout_->insertWidget(static_cast<int>(i) + 1, tiles_[i]);
    // A child made after its parent is on screen stays hidden until it is shown.
    tiles_[i]->show();
  }
}

StatsPanelWidget::StatsPanelWidget(PostMessage post, QWidget* parent) : QWidget(parent) {
  setObjectName("stats_panel");
  setFixedWidth(270);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(
      QStringLiteral("#stats_panel{background:rgba(26,26,31,0.94);border:1px solid "
                     "rgba(64,64,77,1);border-radius:6px;}QLabel{color:white;}"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(4);
  status_ = new QLabel(this);
  column->addWidget(status_);
  auto* heading = new QHBoxLayout;
  auto* engine = new QLabel("ENGINE", this);
  engine->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(css(mv::colour::secondary)));
  heading->addWidget(engine);
  heading->addStretch(1);
  close_ = plain_button(this);
  close_->setText(QString::fromUtf8("✕"));
  close_->setFlat(true);
  close_->setStyleSheet("QPushButton{color:white;border:none;padding:0 4px;font-size:12px;}");
  // The handler holds its own copy of post, as the constructor does not store it.
  connect(close_, &QPushButton::clicked, this, [post] { post(msg::ToggleEngineStats{}); });
  heading->addWidget(close_);
  column->addLayout(heading);
  QFont mono("monospace");
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(12);
  // The heading is drawn above; the pacing heading stays among the lines.
  for (int i = 1; i < 15; ++i) {
    auto* l = new QLabel(this);
    l->setFont(mono);
    column->addWidget(l);
    lines_.push_back(l);
  }
  lines_[8]->setFont(QFont());
  lines_[8]->setStyleSheet(
      QStringLiteral("color:%1;font-size:11px;").arg(css(mv::colour::secondary)));
}

void StatsPanelWidget::sync(const mv::StatsPanel& panel) {
  if (shown_ && *shown_ == panel) return;
  status_->setText(QString::fromStdString(panel.status));
  status_->setStyleSheet(
      QStringLiteral("color:%1;%2")
          .arg(css(panel.status_colour), panel.status_colour == mv::colour::preview
                                             ? QStringLiteral("font-size:13px;")
                                             : QString()));
  for (std::size_t i = 0; i < lines_.size() && i + 1 < panel.lines.size(); ++i) {
    const auto text = QString::fromStdString(panel.lines[i + 1]);
    if (lines_[i]->text() != text) lines_[i]->setText(text);
  }
  shown_ = panel;
}

MainViewArea::MainViewArea(PostMessage post, QWidget* parent) : QWidget(parent) {
  setObjectName("main_view");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#main_view{background:rgba(15,15,18,1);}"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* control = new QHBoxLayout;
  control->setContentsMargins(10, 0, 10, 0);
  control->setSpacing(10);
  // The bus rows scroll inside their panel when the supers make them taller than the row.
  auto* bus_panel = new QScrollArea(this);
  bus_panel->setObjectName("bus_panel");
  bus_panel->setFixedHeight(198);
  // Lets the scroll area stretch the rows to its own width, which suits the horizontal bar being
  // switched off.
  bus_panel->setWidgetResizable(true);
  bus_panel->setFrameShape(QFrame::NoFrame);
  bus_panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bus_panel->setStyleSheet(
      QStringLiteral("#bus_panel,#bus_panel>QWidget>QWidget{background:%1;border-radius:6px;}"
                     "QScrollBar:vertical{width:10px;margin:0;}")
          .arg(css(mv::colour::panel)));
  buses_ = new BusRowsWidget(post, bus_panel);
  bus_panel->setWidget(buses_);
  take_ = new TakePanelWidget(post, this);
  // The same height as the bus panel, so the two line up side by side.
  take_->setFixedHeight(198);
  control->addWidget(bus_panel, 1);
  control->addWidget(take_);
  column->addLayout(control);
  strip_ = new StripWidget(post, this);
  auto* strip_row = new QHBoxLayout;
  strip_row->setContentsMargins(10, 0, 10, 0);
  strip_row->addWidget(strip_);
  column->addLayout(strip_row);
  status_ = new StatusBarWidget(post, this);
  column->addWidget(status_);
}

// Builds each part's value anew from the App and passes it on. The parts compare it with what they
// last showed, so calling this again with an unchanged App costs little widget work.
void MainViewArea::sync(const App& app) {
  take_->sync(mv::take_panel(mv::take_facts(app)));
  const auto inputs = mv::bus_inputs(app);
  buses_->sync(mv::bus_rows(app.engine_state, inputs, app.input_categories));
  status_->sync(mv::status_bar(mv::status_facts(app)));
  std::vector<mv::CategoryInput> cats;
  for (const auto& in : inputs) cats.push_back({in.id, in.spec});
  // Starts from an empty choice, so the tab follows from the categories and inputs alone; the
  // strip then shows that tab's inputs.
  const auto tab = mv::settle({}, app.categories, cats, app.input_categories);
  // Without an engine, the on-air inputs come from the App's engine_state.
  const auto tally = app.engine ? app.engine->tally() : app.engine_state.on_air_inputs();
  // The last argument is the strip drag, and this view passes none.
  strip_->sync(mv::strip(mv::strip_inputs(app),
                         mv::tab_inputs(cats, app.categories, app.input_categories, tab), tally,
                         std::nullopt));
}

}  // namespace qv::ui::shell
