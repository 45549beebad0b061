// The main window's view widgets.

#include "panels/window/qt/main_view_widgets.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTime>
#include <QVBoxLayout>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/modal_kinds.hpp"
#include "panels/audio/meters.hpp"
#include "panels/clocks/qt/clock_strip_widget.hpp"
#include "panels/inputs/strip.hpp"
#include "panels/kit/qt/flow_line.hpp"
#include "panels/kit/qt/kit_helpers.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"
#include "panels/replay/delay_ui.hpp"
#include "panels/window/qt/main_view_layers.hpp"

namespace qv::ui::shell {

namespace mv = main_view;

namespace {

// The button takes no keyboard focus, by click or by Tab, so pressing one leaves the keys with the
// widget that had them. The parent owns it; code that deletes one earlier relies on Qt taking a
// deleted child off its parent and out of its layout.
QPushButton* plain_button(QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// A widget put into the layout of a widget on show is shown later on its own, and each such show
// lays out every layout up to the window and asks the X server where the pointer is: hundreds at
// once held the window for minutes. A holder that takes many at once is hidden while it takes
// them and shown again once, which shows them all in one pass.
class Filling {
 public:
  // Hides the holder only for more than kFew additions (9 hide it, 8 do not) and only when it is
  // on show. A holder that is already hidden is left to whoever hid it, so the destructor does not
  // show it behind their back.
  Filling(QWidget* holder, std::size_t added)
      : holder_(added > kFew && holder->isVisible() ? holder : nullptr) {
    if (holder_) holder_->hide();
  }
  // Declare the object before the first widget is added and let it live until the last: the single
  // show happens when it goes out of scope.
  ~Filling() {
    if (holder_) holder_->show();
  }
  // A copy would show the holder at the end of its own life, while the original was still filling
  // it.
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;

 private:
  static constexpr std::size_t kFew = 8;
  QWidget* holder_;
};

// The take button look of the kind table: lit buttons fill with their colour.
QString take_style(const mv::TakeCell& c) {
  // The button kinds' table: its rest and hover fills, its border, the cell's colour while lit
  // or pressed.
  const widgets::ButtonStyle style{c.colour, c.kind, c.lit};
  const auto rest = widgets::labelled_button(style, false, false);
  const auto hover = widgets::labelled_button(style, true, false);
  const auto pressed = widgets::labelled_button(style, false, true);
  // A border whose alpha is 0 becomes "none", so it takes up no pixel of the button's fixed size.
  const auto border = [](const ButtonLook& l) {
    return l.border[3] > 0 ? QStringLiteral("1px solid ") + kit::css(l.border)
                           : QStringLiteral("none");
  };
  // Hover and press change only the fill; the border and radius of the resting look hold for all
  // three states.
  return QStringLiteral(
             "QPushButton{background:%1;color:white;border:%2;border-radius:%3px;padding:2px;"
             "font-size:13px;}QPushButton:hover{background:%4;}QPushButton:pressed{background:%5;}")
      .arg(kit::css(rest.background), border(rest), QString::number(rest.radius),
           kit::css(hover.background), kit::css(pressed.background));
}

}  // namespace

// Builds twelve cells, four rows of three, beside the T-bar. The handlers send messages by cell
// number and read the state from `shown_` when pressed, so sync can restyle a cell without
// connecting it again. The fixed width is the sum of its parts: margins 20, cells 3 x 82 + 2 x 6 =
// 258, gap 12 and the slider's column 28 + 28 + 28 = 84 make 374.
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
      // Cells count along the rows: row 2, column 1 is cell 7, which sends TakeMorph. sync indexes
      // the model's cells the same way, so the two orders must stay equal.
      const std::size_t i = r * 3 + c;
      auto* b = plain_button(this);
      b->setFixedSize(82, 40);
      b->setContextMenuPolicy(Qt::CustomContextMenu);
      line->addWidget(b);
      cells_[i] = b;
      connect(b, &QPushButton::clicked, this, [this, i] {
        if (i < 6) return post_(msg::RunTakeButton{i});
        switch (i) {
          // The lamp tells whether to turn the supers off or on: lit sends false, unlit sends
          // true. Before the first sync there is no model, and the press counts as unlit.
          case 6: {
            const bool any = shown_ && shown_->cells[6].lit;
            return post_(msg::Engine{common::command::AllSupers{!any, true}});
          }
          case 7:
            return post_(msg::TakeMorph{});
          case 8:
            // The number sent here differs from the cell's own: cell 8 runs take button 9, whereas
            // cells 0 to 5 send their own index.
            return post_(msg::RunTakeButton{9});
          case 9:
            return post_(msg::Engine{common::command::FadeToBlack{}});
          case 10:
            return post_(msg::TakeMix{});
          default:
            return post_(msg::Engine{common::command::Cut{}});
        }
      });
      // The message carries the model's `menu` value rather than the cell number; a cell without
      // one ignores the request.
      connect(b, &QWidget::customContextMenuRequested, this, [this, i] {
        if (shown_ && shown_->cells[i].menu) post_(msg::ShowTakeButtonMenu{shown_->cells[i].menu});
      });
    }
  }
  tbar_ = new QSlider(Qt::Vertical, this);
  tbar_->setFocusPolicy(Qt::NoFocus);
  tbar_->setAccessibleName(QStringLiteral("T-bar"));
  tbar_->setRange(0, 500);  // steps of 0.002
  tbar_->setFixedWidth(28);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(28, 10, 28, 10);
  column->addWidget(tbar_);
  row->addLayout(column);
  // valueChanged fires for setValue from code as well as for the user's drag, so sync has to block
  // signals when it moves the slider. Slider 250 is sent as 0.5.
  connect(tbar_, &QSlider::valueChanged, this,
          [this](int v) { post_(msg::TBarMoved{static_cast<float>(v) / 500.0f}); });
  // Lets a plain widget paint the background its sheet gives it. The sheet selects by object name,
  // so the fill and radius do not pass down to the buttons inside.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#take_panel{background:%1;border-radius:6px;}")
                    .arg(kit::css(mv::colour::panel)));
}

// Compares cell by cell with the model last shown and touches only those that differ, since
// setting a sheet makes Qt style the button again. `shown_` is replaced last, because the
// comparisons need the old model and the press handlers need the new one.
void TakePanelWidget::sync(const mv::TakePanel& panel) {
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const auto& c = panel.cells[i];
    if (shown_ && shown_->cells[i] == c) continue;
    QSignalBlocker block(cells_[i]);
    cells_[i]->setText(kit::qs(c.label));
    // An empty take button is still a control a screen reader names.
    cells_[i]->setAccessibleName(c.label.empty() ? QStringLiteral("Take button %1").arg(i + 1)
                                                 : kit::qs(c.label));
    cells_[i]->setStyleSheet(take_style(c));
    cells_[i]->setProperty("lit", c.lit);
  }
  // Works only when the model's value differs from the last one. The value is rounded to the
  // nearest step (0.2513 x 500 = 125.65 gives 126), and without the blocker that rounded value
  // would be posted back as a TBarMoved.
  if (!shown_ || shown_->tbar != panel.tbar) {
    QSignalBlocker block(tbar_);
    tbar_->setValue(static_cast<int>(std::lround(panel.tbar * 500)));
  }
  shown_ = panel;
}

namespace {

// The super rows' slots: a different set of rows is built anew.
// How many buttons at the front of a bus row stay as they are.
std::size_t kept(const std::vector<mv::BusButton>& shown, const std::vector<mv::BusButton>& list) {
  // `lit` is left out of the comparison because sync_row relights a kept button in place. The
  // count ends at the first difference: A B C shown against A X B C wanted keeps 1, and the
  // buttons after it are made again.
  std::size_t keep = 0;
  while (keep < shown.size() && keep < list.size() && shown[keep].source == list[keep].source &&
         shown[keep].label == list[keep].label && shown[keep].rule_before == list[keep].rule_before)
    ++keep;
  return keep;
}

// Only the number of supers and their slots in order decide on a rebuild, since each super row's
// handlers hold its slot. Colours and source buttons are brought up to date by sync without one.
bool same_rows(const mv::BusRows& a, const mv::BusRows& b) {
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
                      .arg(kit::css(mv::colour::resting), kit::css(mv::colour::hover));
  // The position in this array is the value of the "bus" property: 0 programme, 1 preview, 2
  // super. It must agree with the numbers rebuild passes to add_row. The super's name button and
  // its gear have no "bus" property, so none of these rules reach them.
  const std::array<Rgba, 3> colours{mv::colour::programme, mv::colour::preview, mv::colour::super};
  for (std::size_t i = 0; i < colours.size(); ++i)
    sheet += QStringLiteral(
                 "QPushButton[bus=\"%1\"][lit=\"true\"],QPushButton[bus=\"%1\"]:pressed{"
                 "background:%2;}")
                 .arg(i)
                 .arg(kit::css(colours[i]));
  return sheet;
}

// Qt does not look at property selectors again when a property changes, so the style has to be
// taken off and put on for the new fill to show. A property not yet set reads as false, hence the
// isValid test: without it a new unlit button would leave here with no property and no polish.
void set_lit(QPushButton* b, bool lit) {
  if (b->property("lit").toBool() == lit && b->property("lit").isValid()) return;
  b->setProperty("lit", lit);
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

// Throws away all rows with their widgets and lays out empty ones: PGM at rows_[0], PVW at
// rows_[1], then the supers from rows_[2] in the model's order. sync depends on those positions.
// The source buttons come afterwards from sync_row, which finds `shown` empty and so makes them
// all.
void BusRowsWidget::rebuild(const mv::BusRows& rows) {
  // For a row, the item taken out is the QHBoxLayout itself, so deleting the item deletes the
  // row's layout once its widgets are gone. The stretch items hold no widget, and deleting a null
  // pointer does nothing.
  while (auto* item = layout_->takeAt(0)) {
    if (auto* l = item->layout()) {
      while (auto* w = l->takeAt(0)) {
        delete w->widget();
        delete w;
      }
    }
    delete item;
  }
  // The rows hold plain pointers to the widgets just deleted, so they must go before anything
  // reads them again.
  rows_.clear();
  namespace c = common::command;
  const auto add_row = [&](std::vector<QPushButton*> leads, QLabel* label, int bus,
                           std::function<Message(const common::BusSource&)> make, QString name) {
    Row row;
    row.name = std::move(name);
    row.line = new QHBoxLayout;
    row.line->setSpacing(4);
    // The stretch goes in first and everything else is inserted at count() - 1, just in front of
    // it. It therefore stays last and keeps the buttons packed to the left.
    row.line->addStretch(1);
    layout_->addLayout(row.line);
    if (label) row.line->insertWidget(row.line->count() - 1, label);
    for (auto* w : leads) row.line->insertWidget(row.line->count() - 1, w);
    row.leads = std::move(leads);
    row.bus = bus;
    row.make = std::move(make);
    rows_.push_back(std::move(row));
  };
  const auto lead = [&](const char* text, const Rgba& c) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    // As wide as a super's two lead buttons with the spacing between them, 76 + 4 + 24 = 104, so
    // the source buttons start at the same x in every row.
    l->setFixedWidth(104);
    l->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(kit::css(c)));
    return l;
  };
  add_row(
      {}, lead("PGM", mv::colour::programme), 0,
      [](const common::BusSource& s) { return msg::Engine{c::Program{s}}; }, "PGM");
  add_row(
      {}, lead("PVW", mv::colour::preview), 1,
      [](const common::BusSource& s) { return msg::Engine{c::Preview{s}}; }, "PVW");
  for (const auto& s : rows.supers) {
    auto* super = plain_button(this);
    super->setFixedWidth(76);
    super->setText(kit::qs(s.label));
    const auto slot = s.slot;
    // The state is looked up by slot at the press, so the handler stays right after syncs that
    // change on_air without a rebuild. A slot that is not found counts as off and is sent as on.
    connect(super, &QPushButton::clicked, this, [this, slot] {
      bool on = false;
      if (shown_)
        for (const auto& r : shown_->supers)
          if (r.slot == slot) on = r.on_air;
      post_(msg::Engine{c::SuperOnAir{slot, !on, true}});
    });
    auto* gear = plain_button(this);
    gear->setText(QString::fromUtf8("⚙"));
    gear->setAccessibleName(kit::qs(s.label) + QStringLiteral(" settings"));
    gear->setFixedWidth(24);
    gear->setFlat(true);
    gear->setStyleSheet(
        "QPushButton{color:white;background:transparent;border:none;"
        "font-size:12px;padding:2px 0;}");
    connect(gear, &QPushButton::clicked, this, [this, slot] {
      post_(msg::OpenModal{Modal::SuperEditor, slot});
    });
    // The name button comes first among the leads: sync styles leads[0] with the super's colours.
    // `make` binds the slot, so a press on a source sends it to this super.
    add_row(
        {super, gear}, nullptr, 2,
        [slot](const common::BusSource& src) {
          return msg::Engine{c::SuperSource{slot, src}};
        },
        kit::qs(s.label));
  }
}

// A show of hundreds of inputs has thousands of bus buttons (a row of them for each bus and
// super), and made in one go they held the window for over a second. Past kManyButtons the rows
// are hidden while each frame makes those it can in kMakingPerSync, and shown once with them all.
constexpr std::size_t kManyButtons = 1000;
// The limit is looked at between buttons or tiles, not within one, so a sync may run over it by
// the time the last one takes.
constexpr auto kMakingPerSync = std::chrono::milliseconds(20);
// The strip spreads its work only when it lacks more than this many tiles: with 10 present, a
// model of 74 is made in one sync and one of 75 over several.
constexpr std::size_t kManyTiles = 64;

// Brings one row's source buttons in line with `list`: keeps the unchanged front, deletes the rest
// and makes the new ones. With `until` set it may stop early. `row.shown` then lists just the
// buttons that exist, so the next call finds them with kept() and carries on after them. `items`
// and `shown` have the same length on return.
void BusRowsWidget::sync_row(Row& row, const std::vector<mv::BusButton>& list,
                             std::optional<std::chrono::steady_clock::time_point> until) {
  const std::size_t keep = kept(row.shown, list);
  // The rule before a button may be null, which delete accepts. Deleting the widgets also takes
  // them out of the row's layout, so the stretch closes up behind the kept ones.
  for (std::size_t i = keep; i < row.items.size(); ++i) {
    delete row.items[i].first;
    delete row.items[i].second;
  }
  row.items.resize(std::min(keep, row.items.size()));
  std::size_t upto = keep;
  for (std::size_t i = keep; i < list.size(); ++i, ++upto) {
    // The first missing button is made even when the time is up. A row that an earlier one left no
    // time for still gains one per sync, so the filling always comes to an end.
    if (until && i > keep && std::chrono::steady_clock::now() >= *until) break;
    const auto& b = list[i];
    // Before the row's closing stretch.
    const int at = row.line->count() - 1;
    QWidget* rule = nullptr;
    if (b.rule_before) {
      rule = new QWidget(this);
      rule->setFixedSize(2, 22);
      rule->setStyleSheet("background:rgba(80,80,92,1);");
      row.line->insertWidget(at, rule);
    }
    auto* button = plain_button(this);
    button->setText(kit::qs(b.label));
    button->setAccessibleName(row.name + ' ' + kit::qs(b.label));
    button->setProperty("bus", row.bus);
    const auto source = b.source;
    // The maker and the source are copied into the handler: `row` lives in a vector that rebuild
    // clears, and `list` belongs to the caller's model.
    const auto make = row.make;
    connect(button, &QPushButton::clicked, this, [this, make, source] { post_(make(source)); });
    // The index is worked out again because a rule may have gone in just above; the button has to
    // follow its rule and still precede the stretch.
    row.line->insertWidget(row.line->count() - 1, button);
    row.items.emplace_back(rule, button);
    // Its look and size worked out here, within the frame's time, rather than all at once
    // when the rows are shown.
    set_lit(button, b.lit);
    (void)button->sizeHint();
  }
  // Only the buttons whose light changed are polished again.
  for (std::size_t i = 0; i < upto; ++i)
    if (i >= keep || row.shown[i].lit != list[i].lit) set_lit(row.items[i].second, list[i].lit);
  // Keeps only the part that was made, not the whole list. sync compares this length with the
  // model's to tell whether the row is finished.
  row.shown.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(upto));
}

// Counts the row's lead buttons first and then its source buttons: in a super's row 0 is the name,
// 1 the gear and 2 the first source, while in the PGM and PVW rows 0 is already the first source,
// their label not being a button. Gives null for a row or index past the end.
QPushButton* BusRowsWidget::button(std::size_t row, std::size_t i) const {
  if (row >= rows_.size()) return nullptr;
  const auto& r = rows_[row];
  if (i < r.leads.size()) return r.leads[i];
  i -= r.leads.size();
  return i < r.items.size() ? r.items[i].second : nullptr;
}

// Rebuilds the rows if the set of supers changed, then fills them one by one, and finally shows
// the widget if it was hidden for a long fill. A long fill takes several calls, so this must go on
// being called while nothing in the model changes.
void BusRowsWidget::sync(const mv::BusRows& rows) {
  // An equal model is not enough to leave: while `filled_` is false the rows still lack buttons,
  // although `shown_` already holds the whole model.
  if (filled_ && shown_ && *shown_ == rows) return;
  const bool rebuilt = !shown_ || !same_rows(*shown_, rows);
  // The buttons this sync makes: every one past each row's unchanged front.
  std::size_t added = 0;
  // After a rebuild every button of a list is new, so the old rows, about to be deleted, are not
  // consulted. Otherwise only those past the kept front count: a list of 300 with 290 kept adds
  // 10.
  const auto count = [&](std::size_t row, const std::vector<mv::BusButton>& list) {
    added += list.size() - (rebuilt || row >= rows_.size() ? 0 : kept(rows_[row].shown, list));
  };
  count(0, rows.programme);
  count(1, rows.preview);
  for (std::size_t i = 0; i < rows.supers.size(); ++i) count(2 + i, rows.supers[i].buttons);
  std::optional<std::chrono::steady_clock::time_point> until;
  // The second test keeps a fill that hid the widget within the time limit to its end, even when
  // fewer than kManyButtons are left to make.
  if (added > kManyButtons || hid_to_fill_) {
    until = std::chrono::steady_clock::now() + kMakingPerSync;
    // Hides, and notes that it did, only if the widget is on show. One that was hidden for another
    // reason is thus not shown by the end of the fill.
    if (isVisible()) {
      hide();
      hid_to_fill_ = true;
    }
  }
  // Comes after the hide above: in a long fill the widget is no longer visible, so this does
  // nothing and cannot show a half-made set of rows. For 9 to kManyButtons additions it hides the
  // widget for this call alone.
  const Filling filling(this, added);
  if (rebuilt) rebuild(rows);
  sync_row(rows_[0], rows.programme, until);
  sync_row(rows_[1], rows.preview, until);
  for (std::size_t i = 0; i < rows.supers.size(); ++i) {
    const auto& s = rows.supers[i];
    sync_row(rows_[2 + i], s.buttons, until);
    // The "styled" property tells whether this very button has its sheet. After a rebuild the
    // colours may equal those last shown while the button is new and bare, so comparing the models
    // alone would leave it unstyled.
    const bool same_look =
        shown_ && i < shown_->supers.size() && shown_->supers[i].background == s.background &&
        shown_->supers[i].border == s.border && rows_[2 + i].leads[0]->property("styled").isValid();
    if (same_look) continue;
    rows_[2 + i].leads[0]->setProperty("styled", true);
    rows_[2 + i].leads[0]->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;border:1px solid %2;"
                       "border-radius:3px;padding:6px 4px;font-size:12px;}")
            .arg(kit::css(s.background), kit::css(s.border)));
  }
  shown_ = rows;
  // Filled means that each row has made as many buttons as its list holds; a row cut short by the
  // time limit leaves this false and brings the next sync back.
  filled_ = rows_[0].shown.size() == rows.programme.size() &&
            rows_[1].shown.size() == rows.preview.size();
  for (std::size_t i = 0; i < rows.supers.size(); ++i)
    filled_ = filled_ && rows_[2 + i].shown.size() == rows.supers[i].buttons.size();
  if (filled_ && hid_to_fill_) {
    hid_to_fill_ = false;
    show();
  }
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
                    .arg(kit::css(mv::colour::bar)));
}

// Any difference in the model remakes all the badges. `badges_` follows the order they are added
// in: left, then the update badge if there is one, then right.
void StatusBarWidget::sync(const mv::StatusBar& bar) {
  if (shown_ && *shown_ == bar) return;
  while (auto* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  badges_.clear();
  const auto add = [&](const mv::Badge& b) {
    auto* w = plain_button(this);
    badges_.push_back(w);
    w->setText(kit::qs(b.text));
    w->setToolTip(kit::qs(b.tooltip));
    w->setFlat(b.action == mv::BadgeAction::None);
    // A badge that acts shows the status badge's hover fill (red for the restart).
    const auto hover = widgets::status_badge(0, b.action == mv::BadgeAction::Restart, true, false);
    w->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;"
                                    "border-radius:3px;padding:3px 8px;font-size:11px;}%3")
                         .arg(kit::css(b.background), kit::css(b.text_colour),
                              b.action == mv::BadgeAction::None
                                  ? QString()
                                  : QStringLiteral("QPushButton:hover{background:%1;}")
                                        .arg(kit::css(hover.background))));
    // Copied, since the handler outlives the `bar` it was made from.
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
          return post_(msg::OpenModal{Modal::SystemCheck, 0});
        case mv::BadgeAction::TimingSettings:
          return post_(msg::OpenSwitcherSettings{SwitcherPage::Labs});
        case mv::BadgeAction::None:
          return;
      }
    });
    layout_->addWidget(w);
  };
  for (const auto& b : bar.left) add(b);
  // One stretch on each side puts the update badge in the middle of the space the two groups
  // leave, which is the window's middle only when the groups are equally wide. Without it both
  // stretches simply hold the groups apart.
  layout_->addStretch(1);
  if (bar.update) add(*bar.update);
  layout_->addStretch(1);
  for (const auto& b : bar.right) add(b);
  shown_ = bar;
}

namespace {

// A tile's title: the grip of a drag, and a double click cuts like the tile.
class TitleGrip : public QLabel {
 public:
  TitleGrip(std::uint64_t id, PostMessage post, QWidget* parent)
      : QLabel(parent), id_(id), post_(std::move(post)) {
    setCursor(Qt::OpenHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Taking the press here keeps it from the tile beneath, which would put the input on preview:
    // a press on the title starts a drag instead.
    if (e->button() == Qt::LeftButton) return post_(msg::Strip{strip_msg::DragStart{id_}});
    e->ignore();  // a right press opens the tile's menu
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) post_(msg::CutToInput{id_});
  }

 private:
  std::uint64_t id_;
  PostMessage post_;
};

// Fifty segments along the picture's bottom; a press seeks to the segment's middle.
class SeekBar : public QWidget {
 public:
  SeekBar(std::uint64_t id, PostMessage post, QWidget* parent)
      : QWidget(parent), id_(id), post_(std::move(post)) {
    setCursor(Qt::PointingHandCursor);
  }
  void set(const std::array<bool, 50>& filled) {
    if (filled == filled_) return;
    filled_ = filled;
    update();
  }

 protected:
  // Each segment leaves its last pixel free as a gap: a bar 200 wide has segments of 4 with 3
  // painted.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double w = double(width()) / 50;
    for (std::size_t j = 0; j < 50; ++j)
      p.fillRect(QRectF(j * w, 0, w - 1, height()),
                 filled_[j] ? kit::qcolor(mv::colour::warning) : QColor(0, 0, 0, 140));
  }
  // The segment is the whole part of x * 50 / width, held within 0 to 49: on a bar 200 wide x = 57
  // gives 14.25, so segment 14, and x = 200 gives 50, held to 49. Presses of other buttons are
  // passed to the tile, so a right press here still opens its menu.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return e->ignore();
    const auto j = std::min<std::size_t>(
        49, static_cast<std::size_t>(std::max(0.0, e->position().x() * 50 / width())));
    post_(msg::ScrubClip{id_, mv::seek_fraction(j)});
  }

 private:
  std::uint64_t id_;
  PostMessage post_;
  std::array<bool, 50> filled_{};
};

// The fonts the window ships with hold no media-control glyphs: these two are drawn, at the
// icon's own size in whole device pixels (`unit` of them to the icon's pixel): a larger picture
// scaled down blurred the pause mark's gap into one solid block.
std::optional<QIcon> drawn_glyph(std::string_view label, QColor colour, int unit) {
  const bool pause = label == "⏸", restart = label == "⏮";
  if (!pause && !restart) return std::nullopt;
  // Guards against a unit of 0 or less, which would make an empty pixmap that cannot be painted
  // on.
  const int u = std::max(1, unit);
  QPixmap pm(10 * u, 10 * u);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  if (pause) {
    // On the ten-unit grid the bars cover 1 to 4 and 6 to 9, with a gap of two units between them
    // and one unit free at each side.
    p.fillRect(QRect(1 * u, 0, 3 * u, 10 * u), colour);
    p.fillRect(QRect(6 * u, 0, 3 * u, 10 * u), colour);
  } else {
    p.fillRect(QRect(0, 0, 2 * u, 10 * u), colour);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPolygon(QPolygonF({QPointF(2 * u, 5 * u), QPointF(6 * u, 0), QPointF(6 * u, 10 * u)}));
    p.drawPolygon(QPolygonF({QPointF(6 * u, 5 * u), QPointF(10 * u, 0), QPointF(10 * u, 10 * u)}));
  }
  // The painter must let go of the pixmap before its ratio is set and it is handed to the icon.
  p.end();
  // Tells Qt that the 10 * u pixels stand for 10 logical ones: at u = 2 the 20-pixel picture fills
  // a 10-pixel icon, pixel for pixel.
  pm.setDevicePixelRatio(u);
  return QIcon(pm);
}

QPushButton* icon_button(const char* glyph, int size, QWidget* parent) {
  auto* b = plain_button(parent);
  b->setText(QString::fromUtf8(glyph));
  b->setFixedSize(24, 24);
  b->setStyleSheet(QStringLiteral("QPushButton{background:transparent;color:white;border:none;"
                                  "padding:0;font-size:%1px;}QPushButton:hover{background:%2;"
                                  "border-radius:3px;}")
                       .arg(size)
                       .arg(kit::css(mv::colour::hover)));
  return b;
}

}  // namespace

// Makes the parts whose places never change; the picture, seek bar and badge are placed by the
// first sync, which knows the frame and the meter. Without a hub a plain widget stands in for the
// picture and the black box painted under it shows.
TileWidget::TileWidget(std::uint64_t id, PostMessage post, CaptureHub* hub,
                       std::pair<double, double> picture, QWidget* parent)
    : QWidget(parent), id_(id), post_(std::move(post)) {
  setFixedSize(220, 174);
  title_ = new TitleGrip(id, post_, this);
  title_->setGeometry(6, 6, 160, 24);
  gear_ = icon_button("⚙", 17, this);
  gear_->move(168, 6);
  connect(gear_, &QPushButton::clicked, this, [this] {
    post_(msg::OpenModal{Modal::InputSettings, id_});
  });
  remove_ = icon_button("✕", 15, this);
  remove_->move(194, 6);
  connect(remove_, &QPushButton::clicked, this, [this] { post_(msg::RemoveInput{id_}); });
  if (hub)
    picture_ = new MonitorWidget(*hub, monitor_target::Input{id}, picture, this);
  else
    picture_ = new QWidget(this);
  // Presses on the picture go through to the tile, which turns them into preview, cut and menu
  // messages.
  picture_->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge_ = new QLabel(this);
  badge_->hide();
}

// The picture inside its frame. The box is 208 x 110 at (6, 33); a meter takes 16 of the width,
// and the frame is taken off all four sides. With a meter and a frame of 2 that gives 188 x 106 at
// (8, 35). Before the first sync it assumes a frame of 1 and no meter.
QRect TileWidget::picture_rect() const {
  const int w = shown_ ? static_cast<int>(shown_->frame_width) : 1;
  const int box_w = shown_ && shown_->meter ? 208 - 16 : 208;
  return QRect(6, 33, box_w, 110).adjusted(w, w, -w, -w);
}

// Reads `shown_`, so sync calls it after storing the new tile. QRect::bottom() is the last row
// inside the rectangle, so a bar 6 high starting at bottom - 5 ends exactly on it. The badge moves
// up by those 6 when there is a seek bar.
void TileWidget::place_picture() {
  const QRect r = picture_rect();
  picture_->setGeometry(r);
  if (seek_) seek_->setGeometry(r.x(), r.bottom() - 5, r.width(), 6);
  badge_->adjustSize();
  badge_->move(r.x() + 4, r.bottom() - 4 - badge_->height() - (shown_ && shown_->seek ? 6 : 0));
}

// Sets only the parts whose field changed and keeps the widgets, except the transport buttons,
// which are made anew as a set. What needs the old tile is worked out before `shown_` is replaced,
// and the placing, which reads the new one, comes after.
void TileWidget::sync(const mv::Tile& tile) {
  if (shown_ && *shown_ == tile) return;
  // Only what changed is set again: a sheet set anew polishes its widget even when the same.
  const auto changed = [&](auto field) { return !shown_ || (*shown_).*field != tile.*field; };
  const bool new_transport = changed(&mv::Tile::transport);
  if (changed(&mv::Tile::title)) {
    title_->setText(kit::qs(tile.title));
    // A screen reader tells one tile's ⚙ and ✕ from another's.
    gear_->setAccessibleName(kit::qs(tile.title).simplified() + QStringLiteral(" settings"));
    remove_->setAccessibleName(QStringLiteral("Remove ") + kit::qs(tile.title).simplified());
  }
  if (changed(&mv::Tile::title_colour))
    title_->setStyleSheet(
        QStringLiteral("color:%1;font-size:12px;").arg(kit::css(tile.title_colour)));
  if (changed(&mv::Tile::dragged))
    title_->setCursor(tile.dragged ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  if (!tile.badge) {
    badge_->hide();
  } else if (changed(&mv::Tile::badge)) {
    badge_->setText(kit::qs(tile.badge->first));
    badge_->setStyleSheet(QStringLiteral("color:%1;background:rgba(0,0,0,0.75);font-size:10px;"
                                         "padding:1px 5px;border-radius:3px;")
                              .arg(kit::css(tile.badge->second)));
    badge_->show();
    badge_->raise();
  }
  if (tile.seek) {
    // Made the first time a tile has a seek position and deleted when it has none, so `seek_`
    // being null means there is no bar.
    if (!seek_) seek_ = new SeekBar(id_, post_, this);
    static_cast<SeekBar*>(seek_)->set(*tile.seek);
    seek_->show();
    seek_->raise();
  } else {
    // The pointer is cleared as the bar is deleted, so place_picture does not touch a dead widget.
    delete std::exchange(seek_, nullptr);
  }
  if (new_transport) {
    for (auto* b : transport_) delete b;
    transport_.clear();
    int x = 6;
    for (const auto& t : tile.transport) {
      auto* b = plain_button(this);
      b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %2;"
                                      "border-radius:3px;padding:2px 8px;font-size:10px;}")
                           .arg(t.lit ? kit::css(t.colour) : QStringLiteral("transparent"),
                                t.lit ? QStringLiteral("black") : kit::css(t.colour)));
      // The icon is drawn for the screen's scale at this moment, rounded to whole pixels: a ratio
      // of 1.5 draws it at 2.
      if (auto icon = drawn_glyph(t.label, t.lit ? QColor(Qt::black) : kit::qcolor(t.colour),
                                  static_cast<int>(std::lround(devicePixelRatioF())))) {
        b->setIcon(*icon);
        b->setIconSize(QSize(10, 10));
        b->setAccessibleName(kit::qs(t.text).toUpper());
      } else {
        b->setText(kit::qs(t.label));
      }
      b->adjustSize();
      // Centres the button in a band 22 high from y = 146: one 18 high starts at 148. The next
      // button begins 3 pixels after this one's right edge.
      b->setGeometry(x, 146 + (22 - b->height()) / 2, b->width(), b->height());
      x += b->width() + 3;
      const auto word = t.text;
      const bool loop = t.loop, lit = t.lit;
      // `lit` may be captured by value because a change of it changes the transport list, and the
      // buttons are then made again. The loop button sends the opposite of its state; the others
      // send their word.
      connect(b, &QPushButton::clicked, this, [this, word, loop, lit] {
        if (loop) return post_(msg::InputMenuAction{id_, 7, !lit});
        post_(msg::SendInputControl{id_, word});
      });
      // A child made after its parent is already on show stays hidden until it is shown itself.
      b->show();
      transport_.push_back(b);
    }
  }
  // The picture's box moves with the frame, the meter, the seek bar and the badge only.
  const bool place = !shown_ || shown_->frame_width != tile.frame_width ||
                     shown_->meter.has_value() != tile.meter.has_value() ||
                     shown_->seek.has_value() != tile.seek.has_value() ||
                     shown_->badge != tile.badge;
  // `place` was decided against the old tile; from here on the placing and the painting read the
  // new one.
  shown_ = tile;
  if (place) place_picture();
  update();
}

void TileWidget::paintEvent(QPaintEvent*) {
  if (!shown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(shown_->dragged ? QPen(kit::qcolor(mv::colour::warning), 2) : Qt::NoPen);
  p.setBrush(kit::qcolor(mv::colour::panel));
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  const int w = static_cast<int>(shown_->frame_width);
  // picture_rect has the frame taken off, so it is put back here to fill the whole box with the
  // frame colour. The black rectangle then covers the inside and leaves the frame as a rim.
  const QRect picture = picture_rect().adjusted(-w, -w, w, w);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::qcolor(shown_->frame));
  p.drawRoundedRect(picture, 2, 2);
  p.setBrush(Qt::black);
  p.drawRect(picture.adjusted(w, w, -w, -w));
  if (shown_->meter) {
    // The stereo meter: two segmented bars under their clip lamps, 110 high in all.
    for (int i = 0; i < 2; ++i) {
      // Turns a level of 0 to 1 into -60 to 0 dB: 0.5 becomes -30.
      const float db = (*shown_->meter)[std::size_t(i)] * 60.0f - 60.0f;
      // With a meter the framed box ends at x = 197, so the bars stand at 202 and 209, each 5
      // wide, inside the 16 pixels picture_rect kept free.
      const double x = picture.right() + 5 + i * 7;
      p.fillRect(QRectF(x, 33, 5, 4),
                 kit::qcolor(widgets::clip_lit(db) ? widgets::RED : widgets::kLampDark));
      const QRectF bar(x, 39, 5, 104);
      p.fillRect(bar, kit::qcolor(widgets::METER_TRACK));
      double y = bar.top();
      // The parts run from the top down, in thousandths of the bar's height: a portion of 250 is
      // 26 of the 104 pixels. A transparent part shows the track, but y still moves past it so
      // that the parts below stay in place.
      for (const auto& part : widgets::level_meter_parts(db)) {
        const double span = bar.height() * part.portion / 1000.0;
        if (part.colour[3] > 0) p.fillRect(QRectF(x, y, 5, span), kit::qcolor(part.colour));
        y += span;
      }
    }
  }
}

// Gets the presses its children do not take: the buttons keep theirs, while the title and the seek
// bar keep the left button and pass on the right.
void TileWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    post_(msg::ShowTileMenu{id_});
  } else if (e->button() == Qt::LeftButton) {
    post_(msg::Engine{common::command::Preview{common::bus_source::Input{id_}}});
  }
}

// Qt delivers the first click of a double click as an ordinary press, so a Preview message for
// this input has already gone out before the cut.
void TileWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) post_(msg::CutToInput{id_});
}

StripWidget::StripWidget(PostMessage post, CaptureHub* hub, std::pair<double, double> picture,
                         QWidget* parent)
    : QWidget(parent), post_(std::move(post)), hub_(hub), picture_(picture) {
  setObjectName("strip");
  layout_ = new QHBoxLayout(this);
  layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
  empty_ = new QLabel(this);
  empty_->setStyleSheet(
      QStringLiteral("color:%1;font-size:12px;").arg(kit::css(mv::colour::secondary)));
  // The label stays at index 0 of the layout and the stretch at the end; sync inserts tile i at i
  // + 1, between the two.
  layout_->addWidget(empty_);
  layout_->addStretch(1);
}

// Matches tiles to the model by input id and reuses them, makes the missing ones and deletes those
// no longer wanted. When the ids already agree in order, each tile just syncs itself and the
// layout is left alone.
void StripWidget::sync(const mv::Strip& strip) {
  empty_->setVisible(strip.empty_text.has_value());
  if (strip.empty_text) empty_->setText(kit::qs(*strip.empty_text));
  // Tiles persist by input id, with their pictures; only a changed order moves them.
  if (tiles_.size() == strip.tiles.size() &&
      std::ranges::equal(tiles_, strip.tiles, {}, &TileWidget::id, &mv::Tile::id)) {
    for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->sync(strip.tiles[i]);
    return;
  }
  // Hundreds of new tiles come over frames, those made in kMakingPerSync each, in order.
  std::optional<std::chrono::steady_clock::time_point> until;
  if (strip.tiles.size() > tiles_.size() + kManyTiles)
    until = std::chrono::steady_clock::now() + kMakingPerSync;
  std::vector<TileWidget*> next;
  bool moved = false;
  bool made = false;
  for (const auto& t : strip.tiles) {
    auto it = std::ranges::find(tiles_, t.id, &TileWidget::id);
    TileWidget* w = nullptr;
    if (it != tiles_.end()) {
      w = *it;
      moved = moved || it != tiles_.begin();
      // Each match is taken out of `tiles_`, so what remains after the loop is the tiles to
      // delete. It also makes the order test work: with 1 2 3 present and 1 3 wanted, 1 is found
      // at the front, but 3 is found behind 2 and counts as moved.
      tiles_.erase(it);
    } else {
      // At least one tile is kept or made before the time counts, so each sync gets further. It
      // goes on to the next entry rather than leaving the loop: existing tiles later in the list
      // must still be taken over, or they would be deleted as gone.
      if (until && (made || !next.empty()) && std::chrono::steady_clock::now() >= *until) continue;
      w = new TileWidget(t.id, post_, hub_, picture_, this);
      moved = true;
      made = true;
    }
    w->sync(t);
    next.push_back(w);
  }
  // Tiles left over are inputs that are no longer in the model; removing them changes the layout
  // even if the rest kept their order.
  moved = moved || !tiles_.empty();
  for (auto* gone : tiles_) delete gone;
  tiles_ = std::move(next);
  if (!moved) return;
  // Counts all the tiles, not just the new ones, since every one of them is put into the layout
  // again below.
  const Filling filling(this, tiles_.size());
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    layout_->removeWidget(tiles_[i]);
    layout_->insertWidget(static_cast<int>(i) + 1, tiles_[i]);
    tiles_[i]->show();
  }
}

namespace {

// A line wider than the panel goes on under its value, so the values stay in their column:
// an adapter's name runs to forty characters and more.
QString hanging(const QString& line, const QFontMetrics& m, int room) {
  // `room` is in pixels. A line that fits comes back untouched, its own spacing included; only a
  // longer one is split into words.
  if (m.horizontalAdvance(line) <= room) return line;
  // The first 9 characters are the label's column, and later lines begin with as many spaces,
  // which line up because the font is monospaced. With room for 20 characters, "ADAPTER  alpha
  // beta gamma" breaks after "beta" (19 characters), and "gamma" goes under "alpha".
  const QString indent(9, QChar(' '));
  QStringList out;
  QString now;
  for (const auto& word : line.mid(9).split(' ', Qt::SkipEmptyParts)) {
    const QString head = out.isEmpty() ? line.left(9) : indent;
    // A word is moved to the next line only if something already stands before it, so one wider
    // than the panel gets a line of its own instead of an endless row of empty ones.
    if (!now.isEmpty() && m.horizontalAdvance(head + now + ' ' + word) > room) {
      out << head + now;
      now.clear();
    }
    now += (now.isEmpty() ? "" : " ") + word;
  }
  if (!now.isEmpty()) out << (out.isEmpty() ? line.left(9) : indent) + now;
  return out.join('\n');
}

}  // namespace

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
  engine->setStyleSheet(
      QStringLiteral("color:%1;font-size:11px;").arg(kit::css(mv::colour::secondary)));
  heading->addWidget(engine);
  heading->addStretch(1);
  close_ = plain_button(this);
  close_->setText(QString::fromUtf8("✕"));
  close_->setFlat(true);
  close_->setStyleSheet("QPushButton{color:white;border:none;padding:0 4px;font-size:12px;}");
  // The handler keeps its own copy of `post`, as the parameter ends with the constructor.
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
      QStringLiteral("color:%1;font-size:11px;").arg(kit::css(mv::colour::secondary)));
}

void StatsPanelWidget::sync(const mv::StatsPanel& panel) {
  if (shown_ && *shown_ == panel) return;
  status_->setText(kit::qs(panel.status));
  status_->setStyleSheet(
      QStringLiteral("color:%1;%2")
          .arg(kit::css(panel.status_colour), panel.status_colour == mv::colour::preview
                                                  ? QStringLiteral("font-size:13px;")
                                                  : QString()));
  for (std::size_t i = 0; i < lines_.size() && i + 1 < panel.lines.size(); ++i) {
    // The room is the panel's width less its two margins of 12: 270 - 24 = 246 pixels.
    const auto text = hanging(kit::qs(panel.lines[i + 1]), lines_[i]->fontMetrics(), width() - 24);
    if (lines_[i]->text() != text) lines_[i]->setText(text);
  }
  shown_ = panel;
}

namespace {

using Row = ContextMenuLayer::Row;

// Turns the model's entries for take button `k` into menu rows that carry their message. Clear and
// ResetToFade differ in their label alone: both send ResetTakeButton.
std::vector<Row> take_menu_rows(const mv::TakeMenu& menu, std::size_t k) {
  std::vector<Row> rows;
  for (const auto& [entry, label] : menu.entries) {
    std::optional<Message> m;
    switch (entry) {
      case mv::TakeMenuEntry::Customise:
        m = msg::EditTakeButton{k};
        break;
      case mv::TakeMenuEntry::Clear:
      case mv::TakeMenuEntry::ResetToFade:
        m = msg::ResetTakeButton{k};
        break;
      case mv::TakeMenuEntry::SetDuration:
        m = msg::OpenModal{Modal::Duration, k};
        break;
    }
    rows.push_back({Row::Kind::Entry, label, {}, m});
  }
  return rows;
}

std::vector<Row> input_menu_rows(const mv::InputMenu& menu, std::uint64_t id) {
  std::vector<Row> rows;
  for (const auto& r : menu.rows) {
    switch (r.kind) {
      case mv::MenuRow::Kind::Header:
        rows.push_back({Row::Kind::Header, r.label, {}, std::nullopt});
        break;
      case mv::MenuRow::Kind::Separator:
        rows.push_back({Row::Kind::Separator, {}, {}, std::nullopt});
        break;
      case mv::MenuRow::Kind::Action:
        rows.push_back(
            {Row::Kind::Entry, r.label, r.hint,
             msg::InputMenuAction{id, static_cast<std::uint8_t>(r.action), r.value, r.shot}});
        break;
    }
  }
  return rows;
}

// The drop-downs of the title bar's menu heads, from their model.
std::vector<Row> menu_rows(const mv::WindowView::MenuDrop& menu) {
  std::vector<Row> rows;
  // The separator test comes first, then the submenu. The submenu's row sends the opposite of the
  // present open state, and an OpenRecent entry with arg_byte 1 gets no message, so it has nothing
  // to send. Entries here always give `checked` a value, which is what makes the check column
  // appear.
  for (const auto& e : menu.entries) {
    if (e.separator)
      rows.push_back({Row::Kind::Separator, {}, {}, std::nullopt});
    else if (e.submenu)
      rows.push_back({Row::Kind::Entry, e.label, e.shortcut,
                      msg::SetRecentSubmenu{!menu.recent_submenu_open}, false});
    else if (e.action == MenuAction::OpenRecent && e.arg_byte == 1)
      rows.push_back({Row::Kind::Entry, e.label, {}, std::nullopt, false});
    else
      rows.push_back({Row::Kind::Entry, e.label, e.shortcut, msg::Menu{e.action, e.arg_byte, e.arg},
                      e.checked});
  }
  return rows;
}

// Scroll bars 10 px thick, a plain handle and no arrows.
QString scroll_bar_sheet() {
  return QStringLiteral(
      "QScrollBar:vertical{width:10px;margin:0;background:transparent;}"
      "QScrollBar:horizontal{height:10px;margin:0;background:transparent;}"
      "QScrollBar::handle{background:rgba(71,71,84,1);border-radius:4px;min-height:20px;"
      "min-width:20px;}QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
      "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}");
}

// Sums up what the rows show, so that ContextMenuLayer::sync rebuilds them only on a change. The
// separator characters keep fields and rows apart: label "ab" without a hint and label "a" with
// hint "b" give different keys. Messages are not part of it, which is why callers put the button,
// input or menu number in front.
std::string rows_key(const std::vector<Row>& rows) {
  std::string key;
  for (const auto& r : rows) {
    key += r.label + '\x1f' + r.hint;
    if (r.checked) {
      key += '\x1f';
      key += *r.checked ? '1' : '0';
    }
    key += '\x1e';
  }
  return key;
}

}  // namespace

// Creates every part once; sync then only feeds and shows them. Children made later lie above
// earlier ones, so the menus and the modal layer, made last, cover the panels.
MainViewArea::MainViewArea(PostMessage post, QWidget* parent, CaptureHub* hub,
                           std::pair<double, double> picture)
    : QWidget(parent), post_(std::move(post)), hub_(hub), picture_(picture) {
  setObjectName("main_view");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#main_view{background:rgba(15,15,18,1);}"));
  title_ = new TitleBarWidget(post_, this);
  preview_ = new MonitorPanel(hub, monitor_target::Preview{}, picture, "PREVIEW",
                              mv::colour::preview, false, this);
  preview_->setObjectName("preview_panel");
  programme_ = new MonitorPanel(hub, monitor_target::Program{}, picture, "PROGRAM",
                                mv::colour::programme, true, this);
  programme_->setObjectName("programme_panel");
  // The bus rows scroll inside their panel when the supers make them taller than the row, and
  // sideways together when the inputs make them wider: a row never wraps, so the buttons of one
  // input stand one above the other.
  bus_panel_ = new QScrollArea(this);
  bus_panel_->setObjectName("bus_panel");
  bus_panel_->setFocusPolicy(Qt::NoFocus);
  bus_panel_->setWidgetResizable(true);
  bus_panel_->setFrameShape(QFrame::NoFrame);
  bus_panel_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  bus_panel_->setStyleSheet(
      QStringLiteral("#bus_panel,#bus_panel>QWidget>QWidget{background:%1;border-radius:6px;}"
                     "%2")
          .arg(kit::css(mv::colour::panel), scroll_bar_sheet()));
  buses_ = new BusRowsWidget(post_, bus_panel_);
  bus_panel_->setWidget(buses_);
  take_ = new TakePanelWidget(post_, this);
  // The cell grid fixes this height: margins 20, four cells of 40 and three gaps of 6 make 198.
  // place gives the bus panel the same.
  take_->setFixedHeight(198);
  clocks_ = new ClockStripWidget(post_, this);
  delay_ = new DelayPanelWidget(post_, hub, picture, this);
  delay_->hide();
  tab_row_ = new TabRowWidget(post_, this);
  status_text_ = new QLabel(this);
  status_text_->setObjectName("status_text");
  status_text_->setStyleSheet(
      QStringLiteral("color:%1;font-size:12px;").arg(kit::css(mv::colour::programme)));
  status_text_->hide();
  strip_scroll_ = new QScrollArea(this);
  strip_scroll_->setObjectName("strip_scroll");
  strip_scroll_->setFocusPolicy(Qt::NoFocus);
  strip_scroll_->setFrameShape(QFrame::NoFrame);
  strip_scroll_->setWidgetResizable(true);
  strip_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_scroll_->setStyleSheet(
      QStringLiteral("#strip_scroll,#strip_scroll>QWidget>QWidget{background:transparent;}%1")
          .arg(scroll_bar_sheet()));
  strip_ = new StripWidget(post_, hub, picture);
  strip_scroll_->setWidget(strip_);
  tab_panel_ = new QWidget(this);
  tab_panel_->hide();
  status_ = new StatusBarWidget(post_, this);
  stats_ = new StatsPanelWidget(post_, this);
  stats_->hide();
  // The message made with no button in it is what a press outside the menu sends; the other menus
  // do likewise with theirs.
  take_menu_ = new ContextMenuLayer(post_, msg::ShowTakeButtonMenu{}, 190, this);
  take_menu_->setObjectName("take_menu");
  input_menu_ = new ContextMenuLayer(post_, msg::ShowTileMenu{}, 230, this);
  input_menu_->setObjectName("input_menu");
  modal_ = new ModalLayer(post_, this, hub);
  modal_->setObjectName("modal");
  menu_drop_ = new ContextMenuLayer(post_, msg::OpenMenu{}, 230, this);
  menu_drop_->setObjectName("menu_drop");
  // Installed on the application because presses and moves go to whichever child is under the
  // pointer, and this widget would not see most of them.
  qApp->installEventFilter(this);
}

// Taken off while this object is still whole, before the base class deletes the children.
MainViewArea::~MainViewArea() { qApp->removeEventFilter(this); }

// Lays everything out in fixed bands: title bar 34 high, monitors from 44, the control row 198
// high, tabs, the panel and the status bar at the bottom, with gaps of 10. It also depends on
// whether the delay panel and the status text are hidden, so a change of either calls for placing
// again.
void MainViewArea::place(const mv::Sizes& s) {
  const int W = static_cast<int>(s.width), V = static_cast<int>(s.height);
  const int L = static_cast<int>(std::lround(s.left));
  // Half of the left area without the gap between the monitors: left = 810 gives 400 each, with
  // the programme at x = 10 + 400 + 10 = 420, ending level with the area at 820.
  const float panel_w = (s.left - 10) * 0.5f;
  title_->setGeometry(0, 0, W, 34);
  status_->setGeometry(0, V - 30, W, 30);
  preview_->set_picture_size(s.preview_picture.w, s.monitor);
  preview_->move(10, 44);
  programme_->set_picture_size(s.programme_picture.w, s.monitor);
  programme_->move(static_cast<int>(std::lround(10 + panel_w + 10)), 44);
  // The preview's height follows from set_picture_size above, so that call has to come first.
  const int control_y = 44 + preview_->height() + 10;
  bus_panel_->setGeometry(10, control_y, L - 374 - 10, 198);
  take_->setGeometry(10 + L - 374, control_y, 374, 198);
  // The strip takes the whole upper area unless the delay panel needs the lower part of it.
  clocks_->setGeometry(
      10 + L + 10, 44, clock_strip::kWidth,
      delay_->isHidden() ? static_cast<int>(std::lround(s.upper)) : preview_->height());
  delay_->move(10 + L + 10, control_y);
  const int tabs_y = 44 + static_cast<int>(std::lround(s.upper)) + 10;
  tab_row_->setGeometry(10, tabs_y, std::max(W - 20, tab_row_->sizeHint().width()), 34);
  status_text_->setGeometry(10, tabs_y + 40, W - 20, 16);
  // The tab row's 34 and a gap of 6 make the 40; a status text adds its 16 and another 6.
  const int panel_y = tabs_y + 40 + (status_text_->isHidden() ? 0 : 22);
  // On a very low window nothing is left for the panel, and its height stops at 0 instead of going
  // negative.
  const QRect panel(10, panel_y, W - 20, std::max(0, V - 30 - 10 - panel_y));
  strip_scroll_->setGeometry(panel);
  tab_panel_->setGeometry(panel);
  // The bodies are children of `tab_panel_`, so they start at its own corner. Those not yet made
  // are null.
  for (auto& body : tab_bodies_)
    if (body) body->setGeometry(0, 0, panel.width(), panel.height());
  stats_->move(static_cast<int>(std::lround(s.stats_inset)), 34 + 50);
  for (QWidget* layer : {static_cast<QWidget*>(take_menu_), static_cast<QWidget*>(input_menu_),
                         static_cast<QWidget*>(modal_)})
    layer->setGeometry(0, 0, W, V);
  // Under the title bar, so the heads keep taking the pointer while a menu is open.
  menu_drop_->setGeometry(0, 34, W, std::max(0, V - 34));
}

// Uses the sizes of the last sync until the next one brings those for the new window size. Before
// the first sync there are none and nothing is placed.
void MainViewArea::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (sizes_) place(*sizes_);
}

namespace {

std::string time_of_day() { return QTime::currentTime().toString("HH:mm:ss").toStdString(); }

}  // namespace

void MainViewArea::sync(const App& app) {
  sync_view(mv::window_view(app, picture_, &time_of_day), app);
}

// Hands each part of the view model to its widget, which skips what has not changed. The sizes go
// first, since later steps read positions; the floating layers go last, because they have to be
// raised above the rest.
void MainViewArea::sync_view(const mv::WindowView& v, const App& app) {
  const auto& s = v.sizes;
  const bool status_shown = v.status.has_value();
  // isHidden() equal to status_shown means that the label is out of step with the model. isHidden
  // is asked rather than isVisible, which is also false while the window itself is not on show.
  if (!sizes_ || *sizes_ != s || status_text_->isHidden() == status_shown) {
    status_text_->setVisible(status_shown);
    sizes_ = s;
    place(s);
  }
  if (status_shown) {
    const auto text = kit::qs(*v.status);
    if (status_text_->text() != text) status_text_->setText(text);
  }
  title_->sync(v.caption, v.open_menu);

  const auto& monitors = v.monitors;
  preview_->sync(monitors.preview_name, {}, {});
  preview_->set_overlays(monitors.preview_safe, monitors.preview_vertical, monitors.aspect);
  programme_->sync(monitors.programme_name, monitors.loudness, v.master_levels);
  programme_->set_overlays(false, monitors.programme_vertical, monitors.aspect);
  clocks_->sync_view(v.clocks);

  take_->sync(v.take);
  buses_->sync(v.buses);
  status_->sync(v.status_bar);

  const auto open = static_cast<std::size_t>(v.tab);
  dragging_ = v.dragging;
  // Forgets the last tab reported, so the next drag reports its first one even if it is the same.
  if (!dragging_) hover_sent_.reset();
  tab_row_->ptz_camera = v.ptz_camera;
  tab_row_->sync(v.headers, open, v.categories, v.tab_buttons);
  // A narrow window narrows the tab buttons; narrower still, the row's right end is clipped.
  tab_row_->fit(static_cast<int>(s.width) - 20);
  const int row_w = std::max(static_cast<int>(s.width) - 20, tab_row_->sizeHint().width());
  if (tab_row_->width() != row_w) tab_row_->resize(row_w, 34);
  strip_scroll_->setVisible(v.tab == Tab::Inputs);
  tab_panel_->setVisible(v.tab != Tab::Inputs);
  if (v.tab != Tab::Inputs) {
    const auto i = static_cast<std::size_t>(v.tab);
    // A tab's body is made the first time the tab opens. The separate flag is needed because
    // make_tab_panel may give null: without it, it would be called again at every sync.
    if (!tab_body_made_[i]) {
      tab_body_made_[i] = true;
      tab_bodies_[i] = make_tab_panel(v.tab, post_, tab_panel_, hub_);
      // place may already have run in this sync, before the body existed, so the body gets its
      // size here.
      if (tab_bodies_[i]) tab_bodies_[i]->setGeometry(tab_panel_->rect());
    }
    for (std::size_t t = 0; t < tab_bodies_.size(); ++t)
      if (tab_bodies_[t]) tab_bodies_[t]->setVisible(t == i);
    // Only the open tab's body is synced; a hidden one catches up when its tab opens again.
    if (tab_bodies_[i]) tab_bodies_[i]->sync(app);
  }
  if (v.strip) strip_->sync(*v.strip);
  // The delay panel shows while a profanity delay runs.
  const bool delay_was_hidden = delay_->isHidden();
  if (v.delay) {
    delay_->sync(v.delay->panel, v.delay->mix_input);
    delay_->setVisible(true);
  } else if (!delay_->isHidden()) {
    delay_->hide();
  }
  // The clock strip is shorter while the delay panel is on show, so the layout is done again when
  // that changes.
  if (delay_was_hidden != delay_->isHidden()) place(s);
  stats_->setVisible(v.stats.has_value());
  if (v.stats) {
    stats_->sync(*v.stats);
    // Wrapped lines change the panel's height, and no layout holds this floating panel to size it.
    stats_->adjustSize();
  }

  bool layers_changed = false;
  // Changes a layer only when it is out of step, and notes it, so the raising below is done at a
  // change and not on each frame.
  const auto show_layer = [&](QWidget* layer, bool on) {
    if (layer->isHidden() != on) return;
    layer->setVisible(on);
    layers_changed = true;
  };
  if (v.take_menu) {
    const auto& [k, menu] = *v.take_menu;
    const auto rows = take_menu_rows(menu, k);
    // The button's number is part of the key: two take buttons can have the same entries, and
    // without it the second menu would keep the messages of the first.
    take_menu_->sync(fmt::format("{}:{}", k, rows_key(rows)), rows, menu.left, menu.top);
  }
  show_layer(take_menu_, v.take_menu.has_value());
  if (v.input_menu) {
    const auto& [id, menu] = *v.input_menu;
    const auto rows = input_menu_rows(menu, id);
    input_menu_->sync(fmt::format("{}:{}", id, rows_key(rows)), rows, menu.left, menu.top);
  }
  show_layer(input_menu_, v.input_menu.has_value());
  // Synced before it is shown, so that it opens with its dialog ready, and on closing synced after
  // it is hidden, so that the dialog does not vanish from a layer still on show.
  if (v.modal) modal_->sync(app);
  show_layer(modal_, v.modal.has_value());
  if (!v.modal) modal_->sync(app);
  if (v.open_menu && v.menu) {
    const auto rows = menu_rows(*v.menu);
    // The heads start at x = 164, and the widths of those before the open one are added: for head
    // 2 that is 164 plus the first two widths.
    float left = 164;
    for (std::size_t i = 0; i < *v.open_menu && i < mv::kMenuHeadWidths.size(); ++i)
      left += mv::kMenuHeadWidths[i];
    menu_drop_->sync(fmt::format("{}:{}", *v.open_menu, rows_key(rows)), rows, left, 0);
  }
  show_layer(menu_drop_, v.open_menu.has_value());
  // Each raise puts a layer above those before it, so the order from the bottom is stats, take
  // menu, input menu, modal, menu drop-down. Hidden layers are left out.
  if (layers_changed) {
    stats_->raise();
    for (QWidget* layer : {static_cast<QWidget*>(take_menu_), static_cast<QWidget*>(input_menu_),
                           static_cast<QWidget*>(modal_), static_cast<QWidget*>(menu_drop_)})
      if (!layer->isHidden()) layer->raise();
  }
}

void MainViewArea::repaint_pictures() {
  // Only the pictures: the rest of the window repaints when a sync changes it. A dialog's box
  // hides what lies under it (inside its rounded corners): a picture repainted there would
  // paint the dialog's whole text again every frame.
  QRect hidden;
  if (!modal_->isHidden())
    if (const QWidget* d = modal_->shown(); d != nullptr && d->isVisible())
      hidden = QRect(d->mapTo(this, QPoint(0, 0)), d->size()).adjusted(8, 8, -8, -8);
  for (auto* w : findChildren<QWidget*>()) {
    if (!dynamic_cast<MonitorWidget*>(w)) continue;
    // The covered area is moved into the picture's own coordinates: a dialog at (100, 100) over a
    // picture at (50, 50) covers it from (50, 50). A picture clear of it is repainted whole, one
    // partly under it only where it shows, and one wholly under it not at all.
    const QRect under = hidden.translated(-w->mapTo(this, QPoint(0, 0))).intersected(w->rect());
    if (under.isEmpty()) {
      w->update();
    } else if (under != w->rect()) {
      w->update(QRegion(w->rect()).subtracted(QRegion(under)));
    }
  }
}

// Watches the presses and moves of this widget and its descendants on their way and always returns
// false, so that the events still reach their targets. Those of other windows are passed over.
bool MainViewArea::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || (w != this && !isAncestorOf(w))) return false;
  auto* m = static_cast<QMouseEvent*>(event);
  // The event's own position is relative to the child that receives it, so the global one is
  // converted to this widget's coordinates.
  const QPoint at = mapFromGlobal(m->globalPosition().toPoint());
  if (type == QEvent::MouseButtonPress) {
    // Before the press itself: the App places menus and arms drags at this point.
    post_(msg::TitleBarMoved{float(at.x()), float(at.y())});
    return false;
  }
  pointer_moved(at, m->buttons() & Qt::LeftButton);
  return false;
}

// Reports the pointer on each move and, during a drag with the left button held, also what it is
// over. A tab is reported only when it changes, and leaving the tabs sends an empty DragHover
// once.
void MainViewArea::pointer_moved(QPoint at, bool button_held) {
  post_(msg::TitleBarMoved{float(at.x()), float(at.y())});
  if (!dragging_ || !button_held) return;
  const auto over = tab_row_->tab_at(tab_row_->mapFrom(this, at));
  std::optional<std::pair<mv::TabKind, std::size_t>> tab;
  if (over) tab = std::pair{over->kind, over->index};
  if (hover_sent_ != tab) {
    hover_sent_ = tab;
    post_(msg::Strip{over.value_or(strip_msg::DragHover{})});
  }
  // The position is given in the strip's own coordinates, which include the scrolling: 50 pixels
  // into the view with the strip scrolled by 300 gives 350.
  if (!strip_scroll_->isHidden() && strip_scroll_->geometry().contains(at))
    post_(msg::Strip{strip_msg::DragMove{float(strip_->mapFrom(this, at).x())}});
}

}  // namespace qv::ui::shell
