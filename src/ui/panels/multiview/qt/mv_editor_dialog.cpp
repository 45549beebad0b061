// The multiview editor's widgets.
#include "panels/multiview/qt/mv_editor_dialog.hpp"

#include <fmt/format.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "panels/kit/qt/flow_line.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"

namespace qv::ui::shell {

namespace m = mv_editor::mv_editor_msg;

namespace {

// The preview, the monitor and the overlay share this size, since the outlines have to lie over
// the picture. It is 16:9: 720 * 9 / 16 = 405.
constexpr int kPreviewWidth = 720;
constexpr int kPreviewHeight = 405;

const w::TextStyle kLabel{12, w::Font::Default, std::nullopt, false};
const w::TextStyle kHint{11, w::Font::Default, w::CAPTION_TEXT, false};
const w::TextStyle kPickHint{12, w::Font::Default, w::CAPTION_TEXT, false};
const w::TextStyle kCellTitle{13, w::Font::InterSemibold, std::nullopt, false};

constexpr Rgba kInputShown{0.20f, 0.30f, 0.55f, 1.0f};
constexpr w::ColourPair kInputIdle{{0.12f, 0.12f, 0.15f, 1.0f}, {0.18f, 0.18f, 0.22f, 1.0f}};
const w::ButtonShape kInputShape{
    w::ButtonKind::Pair, {12, w::Font::Default, w::WHITE, true}, 0, 0, {5, 8, 5, 8}};

kit::Button* chip(const mv_editor::Chip& c, const PostMessage& post) {
  auto* b = kit::button(kit::qs(c.label), c.selected, c.accent, c.message, post);
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

// Updates a chip in place, so it keeps its focus. The message is replaced too, because the same
// button may now have to post something else.
void sync_chip(kit::Button* b, const mv_editor::Chip& c) {
  b->sync(kit::qs(c.label), c.selected);
  b->set_accent(c.accent);
  b->set_message(c.message);
}

QLabel* hint(std::string_view text, const w::TextStyle& style = kHint) {
  auto* l = kit::text_label(kit::qs(text), style);
  l->setWordWrap(true);
  return l;
}

QLineEdit* field(const QString& placeholder, int width) {
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(placeholder);
  // The placeholder vanishes once text is typed, so screen readers get the same words as a lasting
  // name.
  edit->setAccessibleName(placeholder);
  edit->setFont(kit::font({13, w::Font::Default}));
  edit->setFixedWidth(width);
  return edit;
}

QComboBox* pick_list(int width) {
  auto* box = new QComboBox;
  box->setFont(kit::font({12, w::Font::Default}));
  // Strong focus takes Tab and clicks but not the wheel, which a combo box would otherwise also
  // accept as a way to gain focus.
  box->setFocusPolicy(Qt::StrongFocus);
  box->setFixedWidth(width);
  box->setStyleSheet("QComboBox{padding:5px 10px;}");
  return box;
}

void spacer(QHBoxLayout* row, int width) { row->addSpacing(width); }

}  // namespace

MvCellOverlay::MvCellOverlay(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  // Without tracking, move events come only while a button is held, and hovering would outline
  // nothing.
  setMouseTracking(true);
  // Qt must not paint a background here, or it would cover the monitor below.
  setAttribute(Qt::WA_NoSystemBackground);
}

void MvCellOverlay::sync(common::MvLayout layout, std::vector<common::CellRect> cells,
                         std::optional<std::size_t> picked) {
  // This is called on each sync, so an unchanged state returns before asking for a repaint.
  // hovered_ stays as it is; an index past the new cell count matches nothing in the paint loop.
  if (layout == layout_ && cells == cells_ && picked == picked_) return;
  layout_ = layout;
  cells_ = std::move(cells);
  picked_ = picked;
  update();
}

std::optional<std::size_t> MvCellOverlay::cell_under(QPointF p) const {
  if (width() <= 0 || height() <= 0) return std::nullopt;
  // cell_at works on fractions of the widget, so a point at x 360 of 720 is passed as 0.5. The
  // check above prevents a division by zero.
  return mv_editor::cell_at(layout_, p.x() / width(), p.y() / height());
}

void MvCellOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const double W = width(), H = height();
  p.setFont(kit::font({12, w::Font::Default}));
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const auto& c = cells_[i];
    // Cell edges are fractions as well: left 0.25 and right 0.5 on a width of 720 give x 180 and
    // width 180.
    const QRectF r(c.left * W, c.top * H, (c.right - c.left) * W, (c.bottom - c.top) * H);
    // Picked wins over hovered, so a picked cell keeps its amber outline under the pointer.
    const bool picked = picked_ == i;
    if (picked) {
      p.setPen(QPen(kit::qcolor(w::AMBER), 4));
      p.setBrush(Qt::NoBrush);
      // The pen is centred on the path, so a 4 px outline inset 2 px runs 4 px inside.
      p.drawRect(r.adjusted(4, 4, -4, -4));
    } else if (hovered_ == i) {
      p.setPen(QPen(QColor(255, 255, 255, int(255 * 0.70)), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRect(r.adjusted(2, 2, -2, -2));
    }
    p.setPen(picked ? kit::qcolor(w::AMBER) : QColor(255, 255, 255, int(255 * 0.75)));
    const QFontMetricsF fm(p.font());
    // drawText places the baseline, so the ascent is added to put the top of the text 4 px below
    // the cell's edge. Numbers start at 1: cell 0 shows "1".
    p.drawText(QPointF(r.left() + 6, r.top() + 4 + fm.ascent()), QString::number(i + 1));
  }
}

void MvCellOverlay::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  e->accept();
  // A press outside the cells is posted as well, with no cell, and the picked outline changes only
  // when a later sync brings the new pick.
  post_(msg::MvEditor{m::PickCell{cell_under(e->position())}});
}

void MvCellOverlay::mouseMoveEvent(QMouseEvent* e) {
  const auto under = cell_under(e->position());
  // Moves within one cell change nothing on screen, so a repaint is requested only when the
  // pointer crosses into another cell or out of them.
  if (under != hovered_) {
    hovered_ = under;
    update();
  }
}

// No move event tells that the pointer has left, so without this the last hovered cell would stay
// outlined.
void MvCellOverlay::leaveEvent(QEvent*) {
  if (!hovered_) return;
  hovered_.reset();
  update();
}

// Builds the lasting widgets once and leaves their contents to sync_view. The handlers only post
// messages; they don't touch the view.
MvEditorDialog::MvEditorDialog(PostMessage post, CaptureHub* hub, QWidget* parent)
    : ViewPanel(parent), post_(std::move(post)), hub_(hub) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  auto* body = new QWidget;
  frame_ = new kit::Dialog("Multiviews", body, 1120, 700, true, post_);
  box->addWidget(frame_);
  setFocusProxy(frame_);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  chip_row_ = new QHBoxLayout;
  chip_row_->setSpacing(6);
  // The stretch stays last in the row: rebuild_chips inserts chip i at position i, ahead of it,
  // which keeps the chips to the left.
  chip_row_->addStretch(1);
  column->addLayout(chip_row_);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(kit::text_label("Name", kLabel));
  name_ = field("Multiview", 260);
  // textEdited fires for typing but not for setText, so text written by a sync isn't posted back
  // as a rename.
  connect(name_, &QLineEdit::textEdited, name_,
          [this](const QString& t) { post_(msg::MvEditor{m::Rename{t.toStdString()}}); });
  row->addWidget(name_);
  spacer(row, 12);
  row->addWidget(kit::text_label("Layout", kLabel));
  layout_ = pick_list(120);
  layout_->setAccessibleName("Layout");
  // Row k stands for entry k of layout_order(), and the handler below maps it back the same way.
  // sync_view selects the row by the number in view_.layout, so that number has to be a position
  // in this order.
  for (auto l : mv_editor::layout_order()) layout_->addItem(kit::qs(common::to_string(l)));
  // activated comes from a user's choice, not from setCurrentIndex, and also when the current row
  // is chosen again.
  connect(layout_, &QComboBox::activated, layout_, [this](int k) {
    const auto order = mv_editor::layout_order();
    if (k >= 0 && std::size_t(k) < order.size())
      post_(msg::MvEditor{m::SetLayout{order[std::size_t(k)]}});
  });
  row->addWidget(layout_);
  spacer(row, 12);
  // The label, state and message are placeholders until the first sync supplies the real ones.
  meters_ = chip({"AUDIO METERS", true, w::GREEN, msg::Nothing{}}, post_);
  row->addWidget(meters_);
  row->addStretch(1);
  remove_ = chip({"REMOVE THIS MULTIVIEW", false, w::RED, msg::MvEditor{m::Remove{}}}, post_);
  row->addWidget(remove_);
  column->addLayout(row);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(16);
  preview_ = new QWidget;
  preview_->setFixedSize(kPreviewWidth, kPreviewHeight);
  preview_->setAutoFillBackground(true);
  QPalette black = preview_->palette();
  black.setColor(QPalette::Window, Qt::black);
  preview_->setPalette(black);
  // The overlay is a child of the preview, so its coordinates start at the picture's corner. The
  // monitor is created later and needs the overlay raised above it again.
  overlay_ = new MvCellOverlay(post_, preview_);
  overlay_->setGeometry(0, 0, kPreviewWidth, kPreviewHeight);
  middle->addWidget(preview_, 0, Qt::AlignTop);
  cell_panel_ = new QWidget;
  cell_column_ = new QVBoxLayout(cell_panel_);
  cell_column_->setContentsMargins(0, 0, 0, 0);
  cell_column_->setSpacing(8);
  middle->addWidget(cell_panel_, 1);
  column->addLayout(middle);

  auto* layouts = new QHBoxLayout;
  layouts->setSpacing(8);
  layouts->addWidget(kit::text_label("Layouts", kLabel));
  layout_name_ = field("Layout name", 200);
  connect(layout_name_, &QLineEdit::textEdited, layout_name_,
          [this](const QString& t) { post_(msg::MvEditor{m::LayoutName{t.toStdString()}}); });
  layouts->addWidget(layout_name_);
  save_ = chip({"SAVE", false, w::GREEN, msg::MvEditor{m::SaveLayout{}}}, post_);
  layouts->addWidget(save_);
  spacer(layouts, 12);
  saved_ = pick_list(220);
  saved_->setAccessibleName("Saved layouts");
  // Shown while no row is current, which sync_view sets with -1.
  saved_->setPlaceholderText("Load a saved layout…");
  connect(saved_, &QComboBox::activated, saved_, [this](int k) {
    // Rows match saved_names_ one to one because sync_view fills both together. The message
    // carries the name, so a later change of the list can't shift it to another layout.
    if (k >= 0 && std::size_t(k) < saved_names_.size())
      post_(msg::MvEditor{m::LoadLayout{saved_names_[std::size_t(k)]}});
  });
  layouts->addWidget(saved_);
  delete_ = chip({"DELETE", false, w::RED, msg::Nothing{}}, post_);
  layouts->addWidget(delete_);
  layouts->addStretch(1);
  column->addLayout(layouts);
  column->addWidget(hint(mv_editor::kFootHint));
  column->addStretch(1);
}

MvEditorDialog::~MvEditorDialog() = default;

void MvEditorDialog::sync_view(const mv_editor::DialogView& view) {
  sync_view(view.editor, view.picture);
}

// Brings the widgets in line with a new view. The view is stored first because the rebuild
// functions read view_. Lists are rebuilt before their items are synced, so indexes line up.
void MvEditorDialog::sync_view(const mv_editor::View& view, std::pair<double, double> picture) {
  view_ = view;
  std::vector<std::string> labels;
  for (const auto& c : view_.multiviews) labels.push_back(c.label);
  // A changed, added or removed label rebuilds the row. A change of selection, accent or message
  // alone keeps the buttons and goes through the loop below.
  if (labels != chip_labels_) {
    chip_labels_ = std::move(labels);
    rebuild_chips();
  }
  for (std::size_t i = 0; i < chips_.size() && i < view_.multiviews.size(); ++i)
    sync_chip(chips_[i], view_.multiviews[i]);

  kit::set_field(name_, view_.name);
  if (layout_->currentIndex() != int(view_.layout)) {
    // The blocker keeps listeners from taking this for a change of their own. The comparison above
    // spares an unchanged row the call.
    const QSignalBlocker block(layout_);
    layout_->setCurrentIndex(int(view_.layout));
  }
  sync_chip(meters_, view_.meters);
  remove_->setVisible(view_.remove.has_value());

  // The picture follows the edited multiview; a new one opens its own capture.
  if (hub_ && (monitor_index_ != view_.edited || picture != picture_)) {
    delete monitor_;
    picture_ = picture;
    monitor_ =
        new MonitorWidget(*hub_, monitor_target::Multiview{view_.edited}, picture_, preview_);
    monitor_->setGeometry(0, 0, kPreviewWidth, kPreviewHeight);
    // A child added to a parent already on screen stays hidden until shown.
    monitor_->show();
    monitor_index_ = view_.edited;
    // The new monitor is stacked on top of its siblings; without this it would hide the outlines
    // and take the presses.
    overlay_->raise();
  }
  overlay_->sync(view_.cell_layout, view_.cells, view_.picked);
  // The reader thread doesn't notify the widget of new frames, so the picture advances through
  // this repaint on each sync.
  if (monitor_) monitor_->update();

  // The shape is what forces a rebuild: the title and the input labels, so a cell with two inputs
  // gives three strings. No picked cell gives an empty list, which still differs from the unset
  // cell_shape_ and so builds the hint on the first sync.
  std::vector<std::string> shape;
  if (view_.cell) {
    shape.push_back(view_.cell->title);
    for (const auto& in : view_.cell->inputs) shape.push_back(in.label);
  }
  if (shape != cell_shape_) {
    cell_shape_ = std::move(shape);
    rebuild_cell_panel();
  }
  if (view_.cell) {
    // Buses come before kinds, the order in which rebuild_cell_panel fills source_chips_. Changing
    // one order without the other would put messages on the wrong chips.
    std::vector<mv_editor::Chip> all = view_.cell->buses;
    all.insert(all.end(), view_.cell->kinds.begin(), view_.cell->kinds.end());
    for (std::size_t i = 0; i < source_chips_.size() && i < all.size(); ++i)
      sync_chip(source_chips_[i], all[i]);
    for (std::size_t i = 0; i < input_buttons_.size() && i < view_.cell->inputs.size(); ++i) {
      const auto& in = view_.cell->inputs[i];
      // A shown input gets one colour for both halves of the pair.
      input_buttons_[i]->set_pair(in.shown ? w::ColourPair{kInputShown, kInputShown} : kInputIdle);
      input_buttons_[i]->set_message(in.message);
    }
  }

  kit::set_field(layout_name_, view_.layout_name);
  if (view_.saved != saved_names_) {
    // Clearing and refilling can move the current row, so the chosen one is set afterwards.
    const QSignalBlocker block(saved_);
    saved_names_ = view_.saved;
    saved_->clear();
    for (const auto& n : saved_names_) saved_->addItem(kit::qs(n));
  }
  // The view decides which row is current. A choice the view doesn't take up is undone here on the
  // next sync.
  const int chosen = view_.saved_chosen ? int(*view_.saved_chosen) : -1;
  if (saved_->currentIndex() != chosen) {
    const QSignalBlocker block(saved_);
    saved_->setCurrentIndex(chosen);
  }
  // Without a layout to delete the button is hidden and keeps its old message until a sync brings
  // a new one.
  delete_->setVisible(view_.delete_layout.has_value());
  if (view_.delete_layout) sync_chip(delete_, *view_.delete_layout);

  // The body shows whole up to the frame's cap; past it the frame scrolls.
  QWidget* body = frame_->scroller()->widget();
  // Activating the layout first makes the size hint count the widgets just added or hidden. A hint
  // of 640 gives a minimum height of 640, one of 900 is cut to 700.
  body->layout()->activate();
  const int h = std::min(body->sizeHint().height(), 700);
  if (frame_->scroller()->minimumHeight() != h) frame_->scroller()->setMinimumHeight(h);
}

void MvEditorDialog::rebuild_chips() {
  for (auto* b : chips_) {
    chip_row_->removeWidget(b);
    // deleteLater acts only once control is back in the event loop, so a chip whose own click led
    // here isn't destroyed under its handler. Hiding it makes it disappear at once.
    b->hide();
    b->deleteLater();
  }
  chips_.clear();
  for (std::size_t i = 0; i < view_.multiviews.size(); ++i) {
    auto* b = chip(view_.multiviews[i], post_);
    chip_row_->insertWidget(int(i), b);
    chips_.push_back(b);
  }
}

void MvEditorDialog::rebuild_cell_panel() {
  // The pointers below are reset along with the layout, so the accessors and the sync loops don't
  // reach widgets of the former panel.
  kit::clear_layout(cell_column_);
  cell_title_ = nullptr;
  source_chips_.clear();
  input_buttons_.clear();
  if (!view_.cell) {
    cell_column_->addWidget(hint(mv_editor::kPickHint, kPickHint));
    cell_column_->addStretch(1);
    return;
  }
  const auto& cell = *view_.cell;
  cell_title_ = kit::text_label(kit::qs(cell.title), kCellTitle);
  cell_column_->addWidget(cell_title_);
  // One row for each group, while source_chips_ runs on through both in this order, as the sync
  // loop expects.
  for (const auto* group : {&cell.buses, &cell.kinds}) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    for (const auto& c : *group) {
      auto* b = chip(c, post_);
      row->addWidget(b);
      source_chips_.push_back(b);
    }
    row->addStretch(1);
    cell_column_->addLayout(row);
  }
  cell_column_->addWidget(hint(mv_editor::kAutoHint));
  cell_column_->addWidget(kit::caption("INPUTS"));
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The holder follows the width of the viewport, which lets the buttons wrap; no horizontal bar
  // is offered.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A fixed height makes a long input list scroll here instead of stretching the dialog.
  scroll->setFixedHeight(250);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea,QScrollArea>QWidget>QWidget{background:transparent;}"
                     "QScrollBar:vertical{width:%1px;margin:0;background:transparent;}"
                     "QScrollBar::handle:vertical{background:rgba(71,71,84,1);border-radius:5px;"
                     "min-height:20px;}QScrollBar::add-line,QScrollBar::sub-line{height:0;}")
          .arg(w::frame::kScrollBarWidth));
  auto* holder = new QWidget;
  auto* flow = new FlowLine(3, holder);
  for (const auto& in : cell.inputs) {
    auto* b = new kit::Button(kInputShape, kit::qs(in.label), in.message, post_);
    b->set_pair(in.shown ? w::ColourPair{kInputShown, kInputShown} : kInputIdle);
    b->setFocusPolicy(Qt::StrongFocus);
    flow->addWidget(b);
    // Kept in the order of cell.inputs, because sync_view pairs buttons and inputs by index.
    input_buttons_.push_back(b);
  }
  // The scroll area takes ownership of the holder, which is handed over after it has been filled.
  scroll->setWidget(holder);
  cell_column_->addWidget(scroll);
  cell_column_->addWidget(hint(mv_editor::kMovesOnHint));
  cell_column_->addStretch(1);
}

QStringList MvEditorDialog::texts() const {
  QStringList out;
  out << frame_->title()->text();
  for (auto* b : findChildren<QWidget*>()) {
    // Visibility is taken relative to the dialog, so this also works before the dialog is on
    // screen, while parts hidden within it are left out.
    if (!b->isVisibleTo(this)) continue;
    if (auto* l = qobject_cast<QLabel*>(b)) out << l->text();
    if (auto* p = qobject_cast<QPushButton*>(b)) out << p->text();
    // An empty field counts as its placeholder, since that is what the user sees.
    if (auto* e = qobject_cast<QLineEdit*>(b))
      out << (e->text().isEmpty() ? e->placeholderText() : e->text());
  }
  return out;
}

}  // namespace qv::ui::shell
