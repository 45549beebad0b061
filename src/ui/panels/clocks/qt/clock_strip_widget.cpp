/*
 * Draws the production strip and keeps it in step with its model. The constructor lays out the
 * fixed parts and leaves two empty columns for indicator lamps and clock lines. sync_view then
 * does the rest on each call: it reloads the logo if its path changed, computes the view, remakes
 * lamps or lines if their number or kind changed, and writes texts and colours into the widgets.
 * Clicks change nothing here; they are posted as messages, and their effect comes back through a
 * later view.
 */
#include "panels/clocks/qt/clock_strip_widget.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "panels/clocks/clocks_ui.hpp"
#include "panels/kit/qt/drawing_widget.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "qv/common/text.hpp"

namespace qv::ui::shell {

namespace cs = clock_strip;

namespace {

// Makes a label whose height is fixed from its font size, so a changing text does not move the
// rows around it. A negative weight keeps the font's own.
QLabel* text(QWidget* parent, float size, w::Font font, int weight = -1) {
  auto* l = new QLabel(parent);
  // Inside a stopwatch's button a label would take the button's text role, not its own colour.
  l->setForegroundRole(QPalette::WindowText);
  auto f = kit::font({size, font, std::nullopt, false});
  if (weight >= 0) f.setWeight(QFont::Weight(weight));
  l->setFont(f);
  l->setFixedHeight(int(std::lround(size * w::text::kLineHeight)));
  return l;
}

// A flat, text-style button (no background) around a line or the reset mark.
class FlatButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // A line's button is as large as the line it holds.
  QSize sizeHint() const override {
    return layout() ? layout()->sizeHint() : QPushButton::sizeHint();
  }
  // The minimum equals the wish, so a layout does not squeeze the button below the line it holds.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // Does not call the base class, which is what leaves out the frame and background. A button that
  // holds a line has no text of its own, so nothing is drawn and its child labels show.
  void paintEvent(QPaintEvent*) override {
    if (!text().isEmpty()) {
      QPainter p(this);
      p.setFont(font());
      p.setPen(palette().color(QPalette::ButtonText));
      p.drawText(rect(), Qt::AlignCenter, text());
    }
  }
};

QFont inter_bold(int size) {
  auto f = kit::font({float(size), w::Font::InterSemibold, std::nullopt, false});
  f.setWeight(QFont::Bold);
  return f;
}

}  // namespace

// WA_Hover makes Qt repaint the button when the pointer enters or leaves, which paintEvent needs
// for its hover colour. Without focus, a click does not take the keyboard from another widget.
LampButton::LampButton(int text_size, QWidget* parent) : QPushButton(parent) {
  setFont(inter_bold(text_size));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

// Called on every sync, so an unchanged lamp returns before any text, cursor or repaint work.
// lamp_ must be stored before update(), as paintEvent and the click handlers read it.
void LampButton::sync(const cs::Lamp& lamp) {
  if (lamp == lamp_) return;
  lamp_ = lamp;
  setText(kit::qs(lamp.label));
  setToolTip(kit::qs(lamp.hint));
  setCursor(lamp.clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void LampButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A lamp that cannot be clicked keeps its plain background under the pointer.
  const bool hovered = lamp_.clickable && underMouse();
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 4, 4);
  p.fillPath(path, kit::qcolor(hovered ? lamp_.hover : lamp_.background));
  p.setFont(font());
  p.setPen(kit::qcolor(lamp_.text));
  p.drawText(rect(), Qt::AlignCenter, text());
}

// Leaves the logo, the texts, the lamps and the clock lines empty; the first sync_view fills them.
ClockStripWidget::ClockStripWidget(PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  setObjectName("clock_strip");
  setFixedWidth(cs::kWidth);
  auto* panel = new QVBoxLayout(this);
  panel->setContentsMargins(cs::kPadding, cs::kPadding, cs::kPadding, cs::kPadding);
  panel->setSpacing(cs::kSectionGap);

  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  auto* column = new QVBoxLayout;
  column->setSpacing(10);
  logo_ = new QLabel(this);
  logo_->setObjectName("logo");
  column->addWidget(logo_, 0, Qt::AlignLeft);
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  workstation_ = text(this, 20, w::Font::InterSemibold);
  workstation_->setObjectName("workstation");
  time_ = text(this, 26, w::Font::Monospace);
  time_->setObjectName("house_time");
  kit::set_text_colour(workstation_, w::WHITE);
  kit::set_text_colour(time_, w::WHITE);
  names->addWidget(workstation_);
  names->addWidget(time_);
  column->addLayout(names);
  on_air_ = new LampButton(18, this);
  on_air_->setObjectName("on_air");
  on_air_->setFixedSize(cs::kLightWidth, int(std::lround(18 * w::text::kLineHeight)) + 12);
  // The button is never disabled, so clicks arrive in any state. The lamp's clickable flag is read
  // at the time of the click, not when the handler is connected.
  connect(on_air_, &QPushButton::clicked, this, [this] {
    if (on_air_->lamp().clickable) post_(msg::ToggleOnAir{});
  });
  column->addWidget(on_air_, 0, Qt::AlignLeft);
  light_column_ = new QVBoxLayout;
  light_column_->setSpacing(6);
  column->addLayout(light_column_);
  column->addStretch(1);
  top->addLayout(column, 1);
  // The drawing reads shown_face_ whenever the widget paints, so a new time has to be stored there
  // before face_->update().
  face_ = new DrawingWidget([this](float fw, float fh) {
    return draw::analogue_face(fw, fh, shown_face_.hours, shown_face_.minutes, shown_face_.seconds);
  });
  face_->setParent(this);
  face_->setObjectName("analogue_clock");
  face_->setFixedHeight(cs::kFaceHeight);
  auto* face_column = new QVBoxLayout;
  face_column->addWidget(face_);
  face_column->addStretch(1);
  top->addLayout(face_column, 1);
  panel->addLayout(top);

  production_ = text(this, 22, w::Font::InterSemibold);
  production_->setObjectName("production_name");
  kit::set_text_colour(production_, w::WHITE);
  panel->addWidget(production_);
  line_column_ = new QVBoxLayout;
  line_column_->setSpacing(cs::kLineGap);
  panel->addLayout(line_column_);
  panel->addStretch(1);
}

void ClockStripWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 6, 6);
  p.fillPath(path, kit::qcolor(w::PANEL_BG));
}

// Replaces the lamps with n blank ones, which the caller must sync. deleteLater puts the deletion
// off to the event loop, so a lamp is not destroyed while its own click handler may still be
// running.
void ClockStripWidget::rebuild_lights(std::size_t n) {
  for (auto* l : lights_) l->deleteLater();
  lights_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    auto* l = new LampButton(15, this);
    l->setFixedSize(cs::kLightWidth, int(std::lround(15 * w::text::kLineHeight)) + 8);
    // Holds the lamp's position, which is the index Toggle expects. The lamps are remade when the
    // count changes, so positions stay within the list.
    connect(l, &QPushButton::clicked, this, [this, l, i] {
      if (l->lamp().clickable) post_(msg::Lights{lights_msg::Toggle{i}});
    });
    light_column_->addWidget(l, 0, Qt::AlignLeft);
    lights_.push_back(l);
  }
}

// Remakes the rows and fills lines_ and line_shape_ in step, one entry per line. Texts and colours
// are left to sync_view. A segment's line is itself a button with a reset button beside it;
// another line is a plain widget, and its toggle and reset stay null.
void ClockStripWidget::rebuild_lines(const std::vector<cs::Line>& lines) {
  kit::clear_layout(line_column_);
  lines_.clear();
  line_shape_.clear();
  for (const auto& line : lines) {
    LineWidgets made;
    auto* host = new QWidget(this);
    auto* row_host = static_cast<QWidget*>(nullptr);
    if (line.segment) {
      auto* b = new FlatButton(host);
      b->setFocusPolicy(Qt::NoFocus);
      b->setCursor(Qt::PointingHandCursor);
      // Copies the segment number, since the line it comes from belongs to a view that is gone by
      // the time of a click. The command names the segment by text, hence to_string.
      connect(b, &QPushButton::clicked, this, [this, n = *line.segment] {
        post_(msg::Clocks{clocks_msg::Command{
            api::clock_command::Segment{std::to_string(n), api::segment_action::Toggle{}}}});
      });
      made.toggle = b;
      row_host = b;
    } else {
      row_host = new QWidget(host);
    }
    auto* row = new QHBoxLayout(row_host);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(8);
    made.label = text(row_host, 12, w::Font::Default);
    made.value = text(row_host, 26, w::Font::Monospace);
    // Mouse events pass through the labels, so a click on the text reaches the button beneath.
    for (auto* l : {made.label, made.value}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(made.label, 0, Qt::AlignVCenter);
    row->addWidget(made.value, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row_host->setFixedHeight(int(std::lround(26 * w::text::kLineHeight)) + 4);
    auto* line_row = new QHBoxLayout(host);
    line_row->setContentsMargins(0, 0, 0, 0);
    line_row->setSpacing(0);
    line_row->addWidget(row_host, 0);
    if (line.segment) {
      auto* reset = new FlatButton(QStringLiteral("\u21ba"), host);
      reset->setFocusPolicy(Qt::NoFocus);
      reset->setCursor(Qt::PointingHandCursor);
      reset->setFont(kit::font({14, w::Font::Default, std::nullopt, false}));
      auto pal = reset->palette();
      pal.setColor(QPalette::ButtonText, kit::qcolor(w::CAPTION_TEXT));
      reset->setPalette(pal);
      reset->setFixedSize(32, int(std::lround(14 * w::text::kLineHeight)) + 4);
      connect(reset, &QPushButton::clicked, this, [this, n = *line.segment] {
        post_(msg::Clocks{clocks_msg::Command{
            api::clock_command::Segment{std::to_string(n), api::segment_action::Reset{}}}});
      });
      made.reset = reset;
      line_row->addWidget(reset, 0, Qt::AlignVCenter);
    }
    // Takes up the spare width, so a stopwatch's clickable area ends with its line and the reset
    // mark stays next to it.
    line_row->addStretch(1);
    line_column_->addWidget(host);
    lines_.push_back(made);
    line_shape_.push_back(line.segment);
  }
}

void ClockStripWidget::sync(const App& app, double day_seconds) {
  auto view = cs::strip_view(app);
  view.day_seconds = day_seconds;
  sync_view(view);
}

// Brings the widgets in line with the view. The logo comes first because its aspect ratio goes
// into cs::view, and lamps and lines are remade before the loops that index them.
void ClockStripWidget::sync_view(const cs::StripView& view) {
  // Two levels of optional: the outer is empty until a first logo is loaded, the inner when the
  // view names no file. So a first view without a logo still gets in and loads the built-in
  // picture.
  if (!logo_for_ || *logo_for_ != view.logo) {
    logo_for_ = view.logo;
    logo_image_ = view.logo ? load_logo_image(*view.logo) : QImage{};
    // Covers both no file named and a file that could not be loaded.
    if (logo_image_.isNull()) logo_image_ = builtin_logo_image();
    const float aspect =
        logo_image_.height() > 0 ? float(logo_image_.width()) / float(logo_image_.height()) : 1.0f;
    const auto [lw, lh] = cs::logo_box(aspect);
    const QSize box(int(std::lround(lw)), int(std::lround(lh)));
    logo_->setFixedSize(box);
    // Scales in device pixels to stay sharp: at a ratio of 2, a 100 x 50 box gets a 200 x 100
    // pixmap, and setting the ratio on it shows it at 100 x 50 again.
    auto pixmap = QPixmap::fromImage(logo_image_.scaled(
        box * devicePixelRatioF(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    logo_->setPixmap(pixmap);
  }
  const float aspect =
      logo_image_.height() > 0 ? float(logo_image_.width()) / float(logo_image_.height()) : 1.0f;
  const auto v = cs::view(view.reads, view.day_seconds, aspect);
  kit::sync_text(workstation_, kit::qs(v.workstation));
  kit::sync_text(time_, kit::qs(v.house_time));
  on_air_->sync(v.on_air);
  if (lights_.size() != v.lights.size()) rebuild_lights(v.lights.size());
  for (std::size_t i = 0; i < v.lights.size(); ++i) lights_[i]->sync(v.lights[i]);
  if (v.face != shown_face_) {
    shown_face_ = v.face;
    face_->update();
  }
  production_->setVisible(!v.production.empty());
  kit::sync_text(production_, kit::qs(v.production));
  // The shape is the list of segment numbers, with none for other lines. Going from {none, 1, 2}
  // to {none, 2} remakes the rows, because the buttons hold their number; a new text or colour
  // does not.
  std::vector<std::optional<std::size_t>> shape;
  for (const auto& l : v.lines) shape.push_back(l.segment);
  if (shape != line_shape_) rebuild_lines(v.lines);
  // lines_ matches v.lines one to one here, as equal shapes have equal lengths.
  for (std::size_t i = 0; i < v.lines.size(); ++i) {
    kit::sync_text(lines_[i].label, kit::qs(v.lines[i].label));
    kit::sync_text(lines_[i].value, kit::qs(v.lines[i].value));
    kit::set_text_colour(lines_[i].label, v.lines[i].label_colour);
    kit::set_text_colour(lines_[i].value, v.lines[i].value_colour);
  }
}

}  // namespace qv::ui::shell
