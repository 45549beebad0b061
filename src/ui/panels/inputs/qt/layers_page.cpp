// The Layers page's widgets.

#include "panels/inputs/qt/layers_page.hpp"

#include <fmt/format.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "panels/kit/qt/box_layouts.hpp"
#include "panels/kit/qt/drawing_widget.hpp"
#include "panels/multiview/qt/monitor_widget.hpp"

namespace qv::ui::shell {

namespace cu = composite_ui;

namespace {

// Shows a composite_ui::LayersPage as a picture with an editing canvas, a layer list, an optional
// virtual set and a placement panel, and posts the user's actions as messages.
// LayersPageWidget::sync stores the page, compares a string describing its structure with the last
// one, calls rebuild when they differ and then apply. The build functions fill the widget lists in
// a fixed order that apply relies on when it pairs widgets with model entries by index. Handlers
// read page_ when they fire, so they act on the latest page. LayerCanvasWidget keeps its own drag
// state and leaves geometry, drawing and cursor choice to the composite functions.
const w::TextStyle kGreyText{12, w::Font::Default, Rgba{0.56f, 0.56f, 0.60f, 1}, false};
const w::TextStyle kGreySmall{11, w::Font::Default, Rgba{0.56f, 0.56f, 0.60f, 1}, false};
const w::TextStyle kCaption{12, w::Font::InterSemibold, std::nullopt, false};

// DiagonalDown is the stroke from top left to bottom right, Qt's SizeFDiagCursor; DiagonalUp is
// the other one. Default leaves the switch and ends at the arrow.
Qt::CursorShape shape_of(composite::CanvasCursor c) {
  switch (c) {
    case composite::CanvasCursor::OpenHand:
      return Qt::OpenHandCursor;
    case composite::CanvasCursor::ClosedHand:
      return Qt::ClosedHandCursor;
    case composite::CanvasCursor::DiagonalDown:
      return Qt::SizeFDiagCursor;
    case composite::CanvasCursor::DiagonalUp:
      return Qt::SizeBDiagCursor;
    case composite::CanvasCursor::Horizontal:
      return Qt::SizeHorCursor;
    case composite::CanvasCursor::Vertical:
      return Qt::SizeVerCursor;
    case composite::CanvasCursor::Default:
      break;
  }
  return Qt::ArrowCursor;
}

// Besides label and lit flag this carries the enabled state, so a button can turn grey or live
// again without a rebuild.
void sync_button(kit::Button* b, const cu::Chip& chip) {
  b->set_message(chip.message);
  b->set_accent(chip.accent);
  b->setEnabled(chip.enabled);
  b->sync(kit::qs(chip.label), chip.lit);
}

// The handler is renewed with the value, since on_value comes from the same new model.
void sync_slider(kit::SliderRow* s, const cu::Slider& slider) {
  s->set_on_change(slider.on_value);
  s->sync(slider.value, kit::qs(slider.value_text));
}

}  // namespace

LayerCanvasWidget::LayerCanvasWidget(kit::PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  // The live picture lies beneath this widget and must show through wherever nothing is drawn.
  setAttribute(Qt::WA_TranslucentBackground);
  // Moves without a held button are needed as well, to change the cursor over handles.
  setMouseTracking(true);
}

// apply hands over a canvas on every sync, so one that compares equal returns early and costs no
// repaint. drag_ is left alone: a drag in progress goes on over the new canvas.
void LayerCanvasWidget::set_canvas(composite::LayerCanvas canvas) {
  if (canvas.picture.layers == canvas_.picture.layers &&
      canvas.picture.selected == canvas_.picture.selected && canvas.labels == canvas_.labels &&
      canvas.picture.pan == canvas_.picture.pan && canvas.picture.zoom == canvas_.picture.zoom &&
      canvas.picture.source_sizes == canvas_.picture.source_sizes && canvas.input == canvas_.input)
    return;
  canvas_ = std::move(canvas);
  update();
}

void LayerCanvasWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_drawing(p, composite::canvas_drawing(canvas_, drag_, static_cast<float>(width()),
                                             static_cast<float>(height())));
}

// Common path of press, move and release. canvas_update works out the effect from the canvas, the
// drag state and the widget's size, and answers with an optional request to post and whether to
// redraw.
void LayerCanvasWidget::pointer(composite::PointerEvent::Kind kind, QMouseEvent* e) {
  const auto at = e->position();
  // Qt reports no button for a move event, so a move counts as left here; without that, button()
  // would make every drag step look like a foreign button.
  const bool left = kind == composite::PointerEvent::Kind::Move || e->button() == Qt::LeftButton;
  const auto u = composite::canvas_update(
      canvas_, drag_, {kind, left, static_cast<float>(at.x()), static_cast<float>(at.y())},
      static_cast<float>(width()), static_cast<float>(height()));
  if (u.request) post_(msg::Layers{*u.request});
  if (u.redraw) update();
  // Comes after canvas_update, so that the cursor matches the drag state this event has just
  // produced, such as a closed hand right after a press.
  set_shape(std::array<float, 2>{static_cast<float>(at.x()), static_cast<float>(at.y())});
}

// Asks the model for the cursor at the given point, or for none when the pointer has left, and
// touches the widget's cursor only when the shape differs.
void LayerCanvasWidget::set_shape(std::optional<std::array<float, 2>> at) {
  const auto shape = shape_of(composite::canvas_cursor(
      canvas_, drag_, at, static_cast<float>(width()), static_cast<float>(height())));
  if (cursor().shape() != shape) setCursor(shape);
}

void LayerCanvasWidget::mousePressEvent(QMouseEvent* e) {
  pointer(composite::PointerEvent::Kind::Press, e);
}
void LayerCanvasWidget::mouseMoveEvent(QMouseEvent* e) {
  pointer(composite::PointerEvent::Kind::Move, e);
}
void LayerCanvasWidget::mouseReleaseEvent(QMouseEvent* e) {
  pointer(composite::PointerEvent::Kind::Release, e);
}
void LayerCanvasWidget::leaveEvent(QEvent*) { set_shape(std::nullopt); }

LayersPageWidget::LayersPageWidget(kit::PostMessage post, CaptureHub* hub, QWidget* parent)
    : QWidget(parent), post_(std::move(post)), hub_(hub) {
  setObjectName("layers_page");
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(8);
}

// Copies the page first, because the build functions, apply and the signal handlers all read
// page_.
void LayersPageWidget::sync(const cu::LayersPage& page) {
  page_ = page;
  // Input 3 with a 640 x 360 picture, two rows and a selected layer gives "3 640x360 rows 2 sel
  // true ". Layer positions and slider values are left out, so changing them keeps the widgets,
  // and with them the canvas's drag state and the keyboard focus.
  std::string shape =
      fmt::format("{} {}x{} rows {} sel {} ", page.input, page.picture_width, page.picture_height,
                  page.rows.size(), page.placement.has_value());
  // The source names belong to the shape because the drop-downs are filled with them only in a
  // rebuild.
  for (const auto& c : page.choices) shape += c + "|";
  if (page.placement) shape += fmt::format("presets {}", page.placement->first_row[2].label);
  // A shot's index is included, or -1 for none, as is the presence of its update button. Going to
  // another shot thus makes a fresh name field without focus, which apply is free to fill even if
  // the old field was being typed in.
  if (const auto& v = page.virtual_set)
    shape += fmt::format(" set {} shot {} {}", v->shots.size(), v->shot ? int(v->shot->index) : -1,
                         v->shot && v->shot->update.has_value());
  if (shape != shape_) {
    shape_ = std::move(shape);
    rebuild();
  }
  // Runs after a rebuild too, since the drop-downs' current entries and the shot name are set only
  // there.
  apply();
}

// Calling this also fixes the chip's place in controls_, so calls must follow reading order.
kit::Button* LayersPageWidget::chip(const composite_ui::Chip& c) {
  auto* b = kit::button(kit::qs(c.label), c.lit, c.accent, c.message, post_);
  b->setFocusPolicy(Qt::StrongFocus);
  controls_.push_back(b);
  return b;
}

kit::SliderRow* LayersPageWidget::slider_row(const composite_ui::Slider& s) {
  auto* row = kit::composite_labelled_slider(kit::qs(s.label), s.min, s.max, s.value, s.step,
                                             kit::qs(s.value_text), s.on_value, post_);
  // Tab reaches the slider and the arrow keys then step it.
  row->slider()->take_keyboard();
  controls_.push_back(row->slider());
  return row;
}

// Drops the old widgets with every list and optional pointer to them, then builds the left column
// before the right, which is also the order of controls_. picture_box_, canvas_ and add_layer_
// need no reset, as each rebuild assigns them.
void LayersPageWidget::rebuild() {
  kit::clear_layout(box_);
  rows_.clear();
  shots_.clear();
  camera_.clear();
  presets_.clear();
  sliders_.clear();
  controls_.clear();
  shot_name_ = nullptr;
  update_shot_ = remove_shot_ = add_shot_ = nullptr;
  placement_caption_ = nullptr;
  reset_layer_ = reset_crop_ = nullptr;
  picture_ = nullptr;
  auto* top = new QWidget;
  auto* across = new QHBoxLayout(top);
  across->setContentsMargins(0, 0, 0, 0);
  across->setSpacing(16);
  box_->addWidget(top);

  // Left: the picture with its canvas, the layer list, the virtual set.
  auto* left = new QWidget;
  left->setFixedWidth(640);
  auto* column = new QVBoxLayout(left);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  build_picture(column);
  build_layer_list(column);
  build_virtual_set(column);
  column->addStretch(1);
  // No stretch for the fixed left column and a stretch of 1 for the scroll area, so extra width
  // goes to the placement panel.
  across->addWidget(left, 0, Qt::AlignTop);

  // Right: the selected layer's placement, scrolling on its own.
  auto* scroll = new QScrollArea;
  // Keeps Tab from stopping at the scroll area itself; the controls inside still take focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  // Makes the panel follow the width of the scroll area instead of keeping its own size hint.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* panel = new QWidget;
  auto* place = new QVBoxLayout(panel);
  place->setContentsMargins(0, 0, 0, 0);
  place->setSpacing(8);
  build_placement(place);
  place->addStretch(1);
  scroll->setWidget(panel);
  across->addWidget(scroll, 1);

  auto* note = kit::wrapped(cu::kPageNote, kGreySmall);
  box_->addSpacing(8);
  box_->addWidget(note);
}

void LayersPageWidget::build_picture(QVBoxLayout* column) {
  picture_box_ = new QWidget;
  picture_box_->setFixedSize(page_.picture_width, page_.picture_height);
  // Fills the box with the palette's Window colour, black below, which is what shows when there is
  // no hub.
  picture_box_->setAutoFillBackground(true);
  QPalette dark = picture_box_->palette();
  dark.setColor(QPalette::Window, Qt::black);
  picture_box_->setPalette(dark);
  if (hub_) {
    picture_ = new MonitorWidget(*hub_, monitor_target::Input{page_.input},
                                 {double(page_.picture_width), double(page_.picture_height)},
                                 picture_box_);
    picture_->setGeometry(0, 0, page_.picture_width, page_.picture_height);
  }
  canvas_ = new LayerCanvasWidget(post_, picture_box_);
  // Canvas and box have the same size, so pointer positions on the canvas are positions in the
  // picture.
  canvas_->setGeometry(0, 0, page_.picture_width, page_.picture_height);
  // On top of the live picture, so that the outlines stay visible and the mouse reaches the
  // canvas.
  canvas_->raise();
  column->addWidget(picture_box_);
}

void LayersPageWidget::build_layer_list(QVBoxLayout* column) {
  auto* list = new QVBoxLayout;
  list->setSpacing(4);
  column->addLayout(list);
  auto* header = row_in(list, 6);
  header->addWidget(kit::wrapped(cu::kLayersCaption, kGreySmall));
  header->addStretch(1);
  add_layer_ = chip(page_.add_layer);
  header->addWidget(add_layer_);
  if (page_.rows.empty()) list->addWidget(kit::wrapped(cu::kNoLayers, kGreyText));
  for (const auto& r : page_.rows) {
    auto* line = row_in(list, 6);
    Row row;
    row.number = chip(r.number);
    line->addWidget(row.number);
    row.source = new QComboBox;
    row.source->setAccessibleName(QStringLiteral("Source"));
    for (const auto& c : page_.choices) row.source->addItem(kit::qs(c));
    // Taken before the push_back at the end of the loop, so it is this row's own index: 0 for the
    // first row, 1 for the second.
    const auto n = rows_.size();
    // activated fires for the user's choice, not for setCurrentIndex, so apply can't trigger a
    // message. The index is captured instead of the row r, because a later sync replaces
    // page_.rows; the checks cover a row that is gone, no entry, and a row without a handler.
    connect(row.source, &QComboBox::activated, row.source, [this, n](int k) {
      if (n < page_.rows.size() && k >= 0 && page_.rows[n].on_choice)
        post_(page_.rows[n].on_choice(static_cast<std::size_t>(k)));
    });
    // Added by hand, between the number chip and the raise chip, because a drop-down doesn't pass
    // through chip().
    controls_.push_back(row.source);
    line->addWidget(row.source, 1);
    row.raise = chip(r.raise);
    row.lower = chip(r.lower);
    row.remove = chip(r.remove);
    line->addWidget(row.raise);
    line->addWidget(row.lower);
    line->addWidget(row.remove);
    rows_.push_back(row);
  }
}

// Without a virtual set nothing is built, and shots_ and camera_ stay empty from rebuild.
void LayersPageWidget::build_virtual_set(QVBoxLayout* column) {
  const auto& v = page_.virtual_set;
  if (!v) return;
  column->addWidget(kit::heading(QStringLiteral("VIRTUAL SET")));
  auto* set = new QVBoxLayout;
  set->setSpacing(8);
  column->addLayout(set);
  auto* shots_header = row_in(set, 6);
  shots_header->addWidget(kit::wrapped("SHOTS (click to take)", kGreySmall));
  shots_header->addStretch(1);
  add_shot_ = chip(v->add_shot);
  shots_header->addWidget(add_shot_);
  auto* shot_row = row_in(set, 6);
  for (const auto& s : v->shots) {
    shots_.push_back(chip(s));
    shot_row->addWidget(shots_.back());
  }
  shot_row->addStretch(1);
  set->addWidget(kit::heading(QStringLiteral("CAMERA")));
  for (const auto& c : v->camera) {
    camera_.push_back(slider_row(c));
    set->addWidget(camera_.back());
  }
  // The line for editing a shot exists only while the model names one; otherwise shot_name_,
  // update_shot_ and remove_shot_ stay null, which apply tests.
  if (v->shot) {
    auto* line = row_in(set, 6);
    auto* label = kit::text_label(QStringLiteral("Shot"), {12, w::Font::Default, {}, false});
    label->setFixedWidth(70);
    line->addWidget(label);
    shot_name_ = new QLineEdit;
    shot_name_->setFixedWidth(160);
    shot_name_->setPlaceholderText(QStringLiteral("Shot name"));
    shot_name_->setAccessibleName(QStringLiteral("Shot name"));
    // textEdited reports typing but not setText, so filling the field from the model sends nothing
    // back. The shot is looked up again at each keystroke, as the page may have lost it since.
    connect(shot_name_, &QLineEdit::textEdited, shot_name_, [this](const QString& t) {
      if (page_.virtual_set && page_.virtual_set->shot)
        post_(page_.virtual_set->shot->on_text(t.toStdString()));
    });
    controls_.push_back(shot_name_);
    line->addWidget(shot_name_);
    line->addStretch(1);
    if (v->shot->update) {
      update_shot_ = chip(*v->shot->update);
      line->addWidget(update_shot_);
    }
    remove_shot_ = chip(v->shot->remove);
    line->addWidget(remove_shot_);
  }
  set->addWidget(kit::wrapped(cu::kSetNote, kGreySmall));
}

// With nothing selected there is a note alone, and apply skips the panel because the placement is
// empty.
void LayersPageWidget::build_placement(QVBoxLayout* place) {
  const auto& p = page_.placement;
  if (!p) {
    place->addWidget(kit::wrapped(cu::kNothingSelected, kGreyText));
    return;
  }
  auto* head = row_in(place, 6);
  placement_caption_ = kit::text_label(kit::qs(p->caption), kCaption);
  head->addWidget(placement_caption_);
  head->addStretch(1);
  reset_layer_ = chip(p->reset_layer);
  head->addWidget(reset_layer_);
  // The first row goes in before the second, so presets_ 0 to 3 are the first row and 4 onwards
  // the second; apply splits the list at 4.
  for (const auto* chips : {&p->first_row, &p->second_row}) {
    auto* line = row_in(place, 6);
    for (const auto& c : *chips) {
      presets_.push_back(chip(c));
      line->addWidget(presets_.back());
    }
    line->addStretch(1);
  }
  // apply lists the sliders in this same order: position, crop, mix. A change here must be made
  // there too, or sliders would show each other's values.
  const std::pair<const char*, const std::vector<cu::Slider>*> sections[] = {
      {"POSITION & SIZE", &p->position}, {"CROP", &p->crop}, {"MIX", &p->mix}};
  for (const auto& [name, rows] : sections) {
    place->addWidget(kit::heading(QString::fromUtf8(name)));
    for (const auto& s : *rows) {
      sliders_.push_back(slider_row(s));
      place->addWidget(sliders_.back());
    }
  }
  auto* tail = row_in(place, 6);
  tail->addStretch(1);
  reset_crop_ = chip(p->reset_crop);
  tail->addWidget(reset_crop_);
}

// Brings the widgets up to the stored page without making new ones. It depends on sync having
// rebuilt after a change of shape, as the canvas, the add button and the placement widgets are
// used without a null test.
void LayersPageWidget::apply() {
  canvas_->set_canvas(page_.canvas);
  sync_button(add_layer_, page_.add_layer);
  for (std::size_t i = 0; i < rows_.size() && i < page_.rows.size(); ++i) {
    const auto& r = page_.rows[i];
    auto& row = rows_[i];
    sync_button(row.number, r.number);
    sync_button(row.raise, r.raise);
    sync_button(row.lower, r.lower);
    sync_button(row.remove, r.remove);
    // Silences the drop-down's signals until the end of this pass of the loop, while its entries
    // and index are changed from the model.
    const QSignalBlocker block(row.source);
    if (r.chosen) {
      // A source that was shown by its label alone leaves the list as the choices were.
      while (row.source->count() > static_cast<int>(page_.choices.size()))
        row.source->removeItem(row.source->count() - 1);
      if (row.source->currentIndex() != int(*r.chosen)) row.source->setCurrentIndex(int(*r.chosen));
    } else {
      // A source outside the choices is shown as one extra entry at the end. With three choices
      // the first pass adds a fourth entry and selects index 3; the next pass finds four entries
      // and only renames the last, so the list doesn't grow on every sync.
      if (row.source->count() == static_cast<int>(page_.choices.size()))
        row.source->addItem(kit::qs(r.shown));
      else
        row.source->setItemText(row.source->count() - 1, kit::qs(r.shown));
      row.source->setCurrentIndex(row.source->count() - 1);
    }
  }
  if (const auto& v = page_.virtual_set) {
    if (add_shot_) sync_button(add_shot_, v->add_shot);
    for (std::size_t i = 0; i < shots_.size() && i < v->shots.size(); ++i)
      sync_button(shots_[i], v->shots[i]);
    for (std::size_t i = 0; i < camera_.size() && i < v->camera.size(); ++i)
      sync_slider(camera_[i], v->camera[i]);
    if (v->shot && shot_name_) {
      // The operator's own text stays while the field has the keyboard.
      if (!shot_name_->hasFocus() && shot_name_->text() != kit::qs(v->shot->name)) {
        const QSignalBlocker block(shot_name_);
        shot_name_->setText(kit::qs(v->shot->name));
      }
      // The update button is optional within a shot, so both the widget and the model's entry are
      // tested.
      if (update_shot_ && v->shot->update) sync_button(update_shot_, *v->shot->update);
      if (remove_shot_) sync_button(remove_shot_, v->shot->remove);
    }
  }
  if (const auto& p = page_.placement) {
    // No null tests here: the presence of a placement is part of the shape, so these widgets exist
    // whenever it does.
    kit::sync_text(placement_caption_, kit::qs(p->caption));
    sync_button(reset_layer_, p->reset_layer);
    sync_button(reset_crop_, p->reset_crop);
    // Preset 5, for example, is entry 1 of the second row.
    for (std::size_t i = 0; i < presets_.size() && i < 8; ++i)
      sync_button(presets_[i], i < 4 ? p->first_row[i] : p->second_row[i - 4]);
    // One flat list gives each slider its model entry. With four position sliders, slider 5 would
    // be the second crop entry. The pointers refer into page_ and are used only within this call.
    std::vector<const cu::Slider*> all;
    for (const auto* rows : {&p->position, &p->crop, &p->mix})
      for (const auto& s : *rows) all.push_back(&s);
    for (std::size_t i = 0; i < sliders_.size() && i < all.size(); ++i)
      sync_slider(sliders_[i], *all[i]);
  }
}

std::vector<QWidget*> LayersPageWidget::controls() const { return controls_; }

// Labels first, then buttons. Entries of the drop-downs and the text in the shot name field are
// not included.
QStringList LayersPageWidget::texts() const {
  QStringList out;
  for (auto* l : findChildren<QLabel*>()) out << l->text();
  for (auto* b : findChildren<QPushButton*>()) out << b->text();
  return out;
}

}  // namespace qv::ui::shell
