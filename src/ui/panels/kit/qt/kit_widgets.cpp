// The widget kit's Qt widgets.

#include "panels/kit/qt/kit_widgets.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "panels/kit/button_looks.hpp"

namespace qv::ui::shell::kit {

// Builds and paints the interface's controls from shared style values: labels, buttons, framed
// panels and dialogs. A button keeps a message and hands it to its post function when clicked; its
// setters change stored inputs and ask for a repaint, and the paint works the colours out afresh
// from those inputs and the mouse state. Dialogs put a title row over a body, and fit() sizes them
// to the room they get, so call it again when the room or the content changes. Size hints and
// painting measure a label the same way, drawn media marks included.
void set_text_colour(QLabel* label, const Rgba& colour) {
  auto p = label->palette();
  const auto q = qcolor(colour);
  if (p.color(QPalette::WindowText) == q) return;
  p.setColor(QPalette::WindowText, q);
  label->setPalette(p);
}

// Each colour is set without a colour group, so it holds for the active, inactive and disabled
// states alike: text drawn from this palette does not turn grey when its widget is disabled.
QPalette house_palette() {
  QPalette p;
  const QColor text(235, 235, 240);
  p.setColor(QPalette::Window, qcolor(w::PANEL_BG));
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(22, 22, 27));
  p.setColor(QPalette::AlternateBase, qcolor(w::BUTTON_IDLE));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, qcolor(w::BUTTON_IDLE));
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::PlaceholderText, qcolor(w::CAPTION_TEXT));
  p.setColor(QPalette::Highlight, qcolor(w::BLUE));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

bool load_inter() {
  // The fonts are registered once in the process and the result is kept; later calls only set the
  // application font again. Qt's font database needs the application object, so the first call has
  // to come after that is made.
  static const bool loaded = [] {
    bool all = true;
    for (auto file : titlebar::kFontFiles) {
      const auto path =
          QString(":/fonts/") + QString::fromLatin1(file.data(), qsizetype(file.size()));
      // The call stands before "&& all" so that one file's failure does not skip loading the files
      // after it.
      all = QFontDatabase::addApplicationFont(path) >= 0 && all;
    }
    return all && QFontDatabase::families().contains("Inter");
  }();
  // The interface asks for "Inter" by name; text that names no font is Inter at 14 px.
  QFont font("Inter");
  font.setPixelSize(14);
  // Set also when loading failed; Qt then picks a substitute, and the return value is how the
  // caller learns of it.
  QApplication::setFont(font);
  return loaded;
}

// The default case starts from the application font, so it is Inter only once load_inter() has
// run. The size is rounded to whole pixels: 12.5 gives 13.
QFont font(const w::TextStyle& style) {
  QFont f;
  switch (style.font) {
    case w::Font::Default:
      break;
    case w::Font::InterRegular:
      f = QFont("Inter");
      f.setWeight(QFont::Normal);
      break;
    case w::Font::InterSemibold:
      f = QFont("Inter");
      f.setWeight(QFont::DemiBold);
      break;
    case w::Font::Monospace:
      f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      break;
  }
  f.setPixelSize(static_cast<int>(std::lround(style.size)));
  return f;
}

namespace {

// A scroller whose content keeps a gap from its scroll bar.
class Scroller : public QScrollArea {
 public:
  using QAbstractScrollArea::setViewportMargins;
};

// The title row shared by the frames: the title, a filling space, then the close button or a
// space of the same height.
QWidget* make_title_row(const QString& title, bool closable, const PostMessage& post,
                        QLabel** title_out, Button** close_out) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  auto* t = text_label(title, w::text::dialog_title);
  t->setContentsMargins(10, 6, 0, 0);
  line->addWidget(t, 0, Qt::AlignVCenter);
  line->addStretch(1);
  // `close_out` is written in this branch only; for a dialog that cannot be closed the caller's
  // pointer keeps the value it had.
  if (closable) {
    *close_out = close_button(post);
    line->addWidget(*close_out, 0, Qt::AlignVCenter);
  } else {
    line->addSpacing(0);
    row->setMinimumHeight(w::frame::kTitleRowHeight);
  }
  // Both kinds of row end at the same height, so a dialog's body starts at the same place with or
  // without the button.
  row->setFixedHeight(w::frame::kTitleRowHeight);
  *title_out = t;
  return row;
}

// "⏮" and "⏸", which the house fonts lack, drawn in the label's colour: alone, or ahead of the
// label's words ("⏮ RESTART"). The font's missing-glyph box stood in their place as a solid bar.
struct MediaGlyph {
  // True for a bar with two triangles, false for two bars.
  bool restart = false;
  // In pixels: the mark's height, a bar's width, the space between the two bars, and the width of
  // one triangle.
  qreal h = 0, bar = 0, gap = 0, tri = 0;
  qreal after = 0;  // room between the mark and its words, beyond their space
  QString words;    // what follows the mark, its space included
  // At a height of 10 the bar is 2, the gap 3 and a triangle 6, so the restart mark takes 2 + 2 *
  // 6 = 14 and the pause mark 2 * 2 + 3 = 7, before `after` is added.
  qreal width() const { return (restart ? bar + 2 * tri : 2 * bar + gap) + after; }
};

// Measures the mark to draw for a label, or returns nothing when the label is to be drawn as plain
// text: it starts with another character or is empty, the mark runs into its word without a space,
// or the font has the glyph itself.
std::optional<MediaGlyph> media_glyph(const QString& label, const QFont& font) {
  const QString mark = label.left(1);
  const bool restart = mark == QStringLiteral("⏮");
  if (!restart && mark != QStringLiteral("⏸")) return std::nullopt;
  if (label.size() > 1 && label[1] != QChar(' ')) return std::nullopt;
  if (QFontMetrics(font).inFontUcs4(mark.toUcs4().value(0))) return std::nullopt;
  MediaGlyph g;
  g.restart = restart;
  // Whole pixels, so the bars stay sharp at small sizes.
  g.h = std::round(QFontMetricsF(font).capHeight());
  // The floor of 2 keeps the bars visible in small text: at a height of 7, 7 * 0.2 rounds to 1 and
  // is raised to 2.
  g.bar = std::max<qreal>(2, std::round(g.h * 0.2));
  g.gap = std::max<qreal>(2, std::round(g.h * 0.3));
  g.tri = std::round(g.h * 0.6);
  // The words keep their leading space, so its width is part of their measured advance and must
  // not be added again.
  g.words = label.mid(1);
  if (!g.words.isEmpty()) g.after = std::max<qreal>(1, std::round(g.h * 0.2));
  return g;
}

// The label's width as drawn, the marks above included.
int label_width(const QString& label, const QFont& font) {
  // Rounded up, since a width cut to whole pixels could clip the last character.
  // Button::sizeHint() and Button::cut() both rely on this number.
  const QFontMetricsF m(font);
  if (const auto g = media_glyph(label, font))
    return static_cast<int>(std::ceil(g->width() + m.horizontalAdvance(g->words)));
  return static_cast<int>(std::ceil(m.horizontalAdvance(label)));
}

// False for a label without such a mark, or when the font has its glyph after all.
bool draw_media_glyph(QPainter& p, const QRect& inner, const QString& label, const QFont& font,
                      int align) {
  const auto g = media_glyph(label, font);
  if (!g) return false;
  const QFontMetricsF m(font);
  const qreal whole = g->width() + m.horizontalAdvance(g->words);
  const QPointF c = QRectF(inner).center();
  // The mark and its words are centred as one block: in a rectangle from 0 to 100 a block 40 wide
  // starts at 50 - 20 = 30. Rounding keeps the bars on whole pixels.
  const qreal left = std::round(align & Qt::AlignHCenter ? c.x() - whole / 2 : qreal(inner.left()));
  const qreal top = std::round(c.y() - g->h / 2);
  // The caller's pen gives the mark its fill colour; it is put back below, as the words are drawn
  // with it.
  const QPen pen = p.pen();
  p.setBrush(pen.color());
  p.setPen(Qt::NoPen);
  if (!g->restart) {
    p.drawRect(QRectF(left, top, g->bar, g->h));
    p.drawRect(QRectF(left + g->bar + g->gap, top, g->bar, g->h));
  } else {
    // A bar, then two triangles pointing to it.
    p.drawRect(QRectF(left, top, g->bar, g->h));
    // With `left` 0, a bar of 2 and triangles of 6, the tips lie at 2 and 8 and the flat sides at
    // 8 and 14, so the second triangle starts where the first ends.
    for (int k = 0; k < 2; ++k) {
      const qreal tip = left + g->bar + k * g->tri;
      const QPointF shape[] = {{tip, c.y()}, {tip + g->tri, top}, {tip + g->tri, top + g->h}};
      p.drawPolygon(shape, 3);
    }
  }
  p.setPen(pen);
  if (!g->words.isEmpty()) {
    // The extra pixel leaves slack for a fractional text width, which could otherwise cost the
    // last character.
    const QRectF rest(left + g->width(), inner.top(), whole - g->width() + 1, inner.height());
    p.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, g->words);
  }
  // Tells the caller that the words are drawn too, so it must not draw the label again.
  return true;
}

}  // namespace

QLabel* text_label(const QString& text, const w::TextStyle& style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font(style));
  l->setWordWrap(false);
  l->setAlignment(style.centred ? Qt::AlignHCenter | Qt::AlignVCenter
                                : Qt::AlignLeft | Qt::AlignTop);
  // With a colour, the style sheet overrides the palette, so set_colour() is the way to change it
  // later. Without one the palette decides, and set_text_colour() works.
  if (style.colour)
    l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(css(*style.colour)));
  l->setAccessibleName(text);
  return l;
}

QLabel* caption(const QString& text, QWidget* parent) {
  return text_label(text, w::text::caption, parent);
}
QLabel* heading(const QString& text, QWidget* parent) {
  return text_label(text, w::text::heading, parent);
}

// Empties a layout for refilling. Its widgets are hidden and detached at once but deleted from the
// event loop, so a button in the layout may cause the clearing from its own click.
void clear_layout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* wgt = item->widget()) {
      wgt->hide();
      wgt->setParent(nullptr);
      wgt->deleteLater();
    }
    // takeAt() hands the item over to the caller, and deleting the item does not delete its
    // widget.
    delete item;
  }
}

// The accessible name follows the text, so a name given by hand to such a label is lost at its
// next change.
void sync_text(QLabel* label, const QString& text) {
  if (label->text() == text) return;
  label->setText(text);
  label->setAccessibleName(text);
}

Button::Button(const w::ButtonShape& shape, const QString& label, Message message, PostMessage post,
               QWidget* parent)
    : QPushButton(label, parent),
      shape_(shape),
      message_(std::move(message)),
      post_(std::move(post)) {
  inputs_.kind = shape.kind;
  setFont(kit::font(shape.label));
  // A click does not take the focus, so a field being typed in keeps the keyboard; the button is
  // reached with Tab.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(label);
  setAttribute(Qt::WA_Hover);
  if (shape.width > 0) setFixedWidth(shape.width);
  if (shape.height > 0) setFixedHeight(shape.height);
  // The shape's width has three cases: above 0 it is fixed in pixels, 0 takes the size hint, and
  // below 0 the button fills the width its layout offers.
  setSizePolicy(shape.width < 0 ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, [this] {
    // The message is read at the click and not captured by the connection, so one that replaces it
    // later is the one posted. An empty post function makes the click do nothing.
    if (post_) post_(message_);
  });
}

// Called on each refresh. A new label changes the size hint, so the layout has to be told; a new
// selection changes only the colours and needs just a repaint.
void Button::sync(const QString& label, bool selected) {
  if (text() != label) {
    setText(label);
    setAccessibleName(label);
    updateGeometry();
  }
  if (inputs_.selected != selected) {
    inputs_.selected = selected;
    update();
  }
}

void Button::set_accent(const Rgba& accent) {
  // An equal colour returns early, so refreshing a whole row of buttons repaints only those that
  // changed.
  if (inputs_.accent == accent) return;
  inputs_.accent = accent;
  update();
}

void Button::set_pair(const w::ColourPair& pair) {
  if (inputs_.pair == pair) return;
  inputs_.pair = pair;
  update();
}

// The order decides: a disabled button shows as disabled even under the mouse, and a pressed one,
// normally hovered as well, shows as pressed.
w::Status Button::status() const {
  if (!isEnabled()) return w::Status::Disabled;
  if (isDown()) return w::Status::Pressed;
  if (hovered_) return w::Status::Hovered;
  return w::Status::Rest;
}

Rgba Button::background() const { return w::button_background(inputs_, status()); }

// A label 40.2 px wide with 10 px of padding on each side gives 41 + 20 = 61. A positive width or
// height in the shape replaces the measured one.
QSize Button::sizeHint() const {
  const auto& p = shape_.padding;
  const int line = static_cast<int>(std::ceil(shape_.label.size * w::text::kLineHeight));
  QSize s(label_width(text(), font()) + p.left + p.right, line + p.top + p.bottom);
  if (shape_.width > 0) s.setWidth(shape_.width);
  if (shape_.height > 0) s.setHeight(shape_.height);
  return s;
}

// Tells whether the label is too big for the button's present size, using the same padding and
// label width as the painting. It means something only once the layout has given the button its
// size.
bool Button::cut() const {
  const auto& pad = shape_.padding;
  const QRect inner = rect().adjusted(pad.left, pad.top, -pad.right, -pad.bottom);
  const QFontMetrics m(font());
  return label_width(text(), font()) > inner.width() || m.height() > inner.height();
}

// Paints everything itself and does not call the base class, so the platform style draws nothing
// here.
void Button::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(background()));
  const qreal r = w::button_radius(shape_.kind);
  p.drawRoundedRect(QRectF(rect()), r, r);
  if (hasFocus()) {
    // The keyboard's place, without a border on the button itself.
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), r, r);
  }
  // The pen is set before the label is drawn because draw_media_glyph() takes the mark's colour
  // from it.
  p.setPen(qcolor(shape_.label.colour.value_or(w::WHITE)));
  p.setFont(font());
  const auto& pad = shape_.padding;
  const QRect inner = rect().adjusted(pad.left, pad.top, -pad.right, -pad.bottom);
  const int align = (shape_.label.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
  if (!draw_media_glyph(p, inner, text(), font(), align)) p.drawText(inner, align, text());
}

// Makes Enter and Return click a button. False means the key was not used and the caller should
// pass it on; the repeats of a held key are refused, so holding Enter gives one click from here.
bool press_on_enter(QAbstractButton* button, QKeyEvent* e) {
  if (e->isAutoRepeat() || (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)) return false;
  button->click();
  return true;
}

void Button::keyPressEvent(QKeyEvent* e) {
  if (!press_on_enter(this, e)) QPushButton::keyPressEvent(e);
}

void Button::enterEvent(QEnterEvent* e) {
  // status() reads this flag, so it is set before the repaint is asked for.
  hovered_ = true;
  update();
  QPushButton::enterEvent(e);
}

void Button::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QPushButton::leaveEvent(e);
}

namespace {
// The one path for the button kinds coloured by an accent; they differ only in their shape. It
// ends in sync(), so a new button and a refreshed one get their selected look the same way.
Button* accent_kind(const w::ButtonShape& shape, const QString& label, bool selected,
                    const Rgba& accent, Message message, PostMessage post, QWidget* parent) {
  auto* b = new Button(shape, label, std::move(message), std::move(post), parent);
  b->set_accent(accent);
  b->sync(label, selected);
  return b;
}
}  // namespace

Button* button(const QString& label, bool selected, const Rgba& accent, Message message,
               PostMessage post, QWidget* parent) {
  return accent_kind(w::shape::button, label, selected, accent, std::move(message), std::move(post),
                     parent);
}

Button* mini_button(const QString& label, bool selected, const Rgba& accent, Message message,
                    PostMessage post, QWidget* parent) {
  return accent_kind(w::shape::mini_button, label, selected, accent, std::move(message),
                     std::move(post), parent);
}

Button* strip_toggle(const QString& label, bool selected, const Rgba& accent, Message message,
                     PostMessage post, QWidget* parent) {
  return accent_kind(w::shape::strip_toggle, label, selected, accent, std::move(message),
                     std::move(post), parent);
}

// Coloured by a pair of its own instead of an accent, and without a selected state at the start.
Button* wide_button(const QString& label, const w::ColourPair& pair, Message message,
                    PostMessage post, QWidget* parent) {
  auto* b = new Button(w::shape::wide_button, label, std::move(message), std::move(post), parent);
  b->set_pair(pair);
  return b;
}

Button* sized_button(const QString& label, const w::ColourPair& pair, Message message,
                     PostMessage post, int width, int height, QWidget* parent) {
  // A copy, so the shared shape stays as it is. Width and height follow the constructor's rules: 0
  // keeps the natural size, and a negative width fills the row.
  auto shape = w::shape::wide_button;
  shape.width = width;
  shape.height = height;
  auto* b = new Button(shape, label, std::move(message), std::move(post), parent);
  b->set_pair(pair);
  return b;
}

Button* tab_button(const QString& label, bool active, Message message, PostMessage post,
                   QWidget* parent) {
  auto* b = new Button(w::shape::tab_button, label, std::move(message), std::move(post), parent);
  b->sync(label, active);
  return b;
}

// A plain push button dressed by a style sheet, so the hover and disabled colours come from its
// rules and not from Button's painting. It has no sync(): its message is fixed when it is made.
QPushButton* link_button(const QString& label, Message message, PostMessage post, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  // The style rules below select on this name; without it none of them would apply.
  b->setObjectName(QStringLiteral("link"));
  b->setFocusPolicy(Qt::TabFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setAccessibleName(label);
  b->setFont(font(w::TextStyle{11, w::Font::Default, std::nullopt, false}));
  b->setStyleSheet(QStringLiteral(
      "QPushButton#link{background:transparent;border:none;padding:0 4px;color:rgba(230,230,230,"
      "1);}QPushButton#link:hover{color:rgba(230,230,230,0.8);}QPushButton#link:disabled{color:"
      "rgba(230,230,230,0.5);}"));
  // The lambda owns the message and the post function, so both live as long as the connection,
  // which ends with the button.
  QObject::connect(b, &QPushButton::clicked, b, [m = std::move(message), post = std::move(post)] {
    if (post) post(m);
  });
  return b;
}

// Fills a row with a text and a link right after it; the stretch at the end keeps the two together
// at the left. The label is returned so that the caller can change its text later.
QLabel* notice_line(QBoxLayout* row, const QString& text, const widgets::TextStyle& style,
                    const QString& link, Message message, PostMessage post, QWidget* holder) {
  auto* label = text_label(text, style);
  row->setSpacing(4);
  row->addWidget(label, 0, Qt::AlignVCenter);
  row->addWidget(link_button(link, std::move(message), std::move(post), holder), 0,
                 Qt::AlignVCenter);
  row->addStretch(1);
  return label;
}

Button* close_button(PostMessage post, QWidget* parent) {
  auto* b = new Button(w::shape::close_button, QStringLiteral("✕"), msg::CloseModal{},
                       std::move(post), parent);
  // The constructor has just made the cross the accessible name; a screen reader should get a word
  // instead.
  b->setAccessibleName(QStringLiteral("Close"));
  return b;
}

Panel::Panel(w::ContainerKind kind, QWidget* parent) : QFrame(parent), kind_(kind) {}

void Panel::paintEvent(QPaintEvent*) {
  const auto style = w::container_style(kind_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(rect());
  if (style.border) {
    p.setPen(QPen(qcolor(*style.border), 1));
    // A 1 px pen is centred on its path, so moving the path in by half a pixel puts the border on
    // whole pixels and keeps it inside the widget.
    r.adjust(0.5, 0.5, -0.5, -0.5);
  } else {
    p.setPen(Qt::NoPen);
  }
  p.setBrush(qcolor(style.background));
  p.drawRoundedRect(r, style.radius, style.radius);
}

void Panel::keyPressEvent(QKeyEvent* e) {
  // Qt offers a key to the parent when the focused child ignores it, so this also catches Escape
  // from controls inside. It returns at once, and the key goes no further up. Without a handler
  // Escape is treated like any other key.
  if (escape_ && e->key() == Qt::Key_Escape) return escape_(msg::CloseModal{});
  QFrame::keyPressEvent(e);
}

Panel* card(QWidget* content, QWidget* parent) {
  auto* c = new Panel(w::ContainerKind::Card, parent);
  auto* box = new QVBoxLayout(c);
  box->setContentsMargins(10, 10, 10, 10);
  box->addWidget(content);
  // The card follows its content: content that can expand makes the card expand, and other content
  // limits it to its size hint. The content is read here, so it must not be null.
  const bool fill = content->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
  c->setSizePolicy(fill ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Expanding);
  return c;
}

Panel* divider(QWidget* parent) {
  auto* d = new Panel(w::ContainerKind::Divider, parent);
  d->setFixedSize(2, 22);
  return d;
}

SwitchSection::SwitchSection(const QString& label, bool on, Message toggle, QWidget* body,
                             PostMessage post, QWidget* parent)
    : Panel(w::ContainerKind::SwitchSection, parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  auto* title = text_label(label, {12, w::Font::InterSemibold, std::nullopt, false});
  header->addWidget(title, 0, Qt::AlignVCenter);
  header->addStretch(1);
  // The same flag sets the word and the selected look, here and in sync(), so the two cannot
  // disagree.
  toggle_ = button(on ? "ON" : "OFF", on, w::GREEN, std::move(toggle), std::move(post));
  header->addWidget(toggle_, 0, Qt::AlignVCenter);
  column->addLayout(header);
  if (body) column->addWidget(body);
}

// Changes only the look. The message given at construction stays, so it has to suit both states.
void SwitchSection::sync(bool on) { toggle_->sync(on ? "ON" : "OFF", on); }

Dialog::Dialog(const QString& title, QWidget* body, int width, int max_body_height, bool closable,
               PostMessage post, QWidget* parent)
    : Panel(w::ContainerKind::Dialog, parent) {
  close_on_escape(post);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(10);
  // The row is kept because fit() needs its height.
  title_row_ = make_title_row(title, closable, post, &title_, &close_);
  column->addWidget(title_row_);
  auto* scroller = new Scroller;
  scroller_ = scroller;
  scroller_->setFrameShape(QFrame::NoFrame);
  // The body takes the viewport's width, so with the horizontal bar off its content has to wrap or
  // shrink.
  scroller_->setWidgetResizable(true);
  scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller_->setStyleSheet(
      QStringLiteral("#dialog_scroller,#dialog_viewport,#dialog_body{background:transparent;}"
                     "QScrollBar:vertical{width:%1px;margin:0;background:transparent;}"
                     "QScrollBar::handle:vertical{background:%2;border-radius:5px;min-height:20px;}"
                     "QScrollBar::add-line,QScrollBar::sub-line{height:0;}")
          .arg(w::frame::kScrollBarWidth)
          .arg(css(w::BUTTON_HOVER)));
  // The frame's own background shows through the scroller and the body.
  scroller_->setObjectName("dialog_scroller");
  scroller_->viewport()->setObjectName("dialog_viewport");
  scroller_->viewport()->setAutoFillBackground(false);
  if (body) {
    body->setAutoFillBackground(false);
    body->setObjectName("dialog_body");
    scroller_->setWidget(body);
  }
  // Keeps the content clear of the scroll bar.
  scroller->setViewportMargins(0, 0, w::frame::kScrollGap, 0);
  // The caller's limit is remembered apart from the one set on the scroller, since fit() may
  // impose a lower one for a while.
  max_body_ = max_body_height;
  scroller_->setMaximumHeight(max_body_height);
  // The size hint follows the body, so a short body gives a short dialog.
  scroller_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  auto* holder = new QWidget;
  auto* pad = new QVBoxLayout(holder);
  pad->setContentsMargins(10, 0, 10, 10);
  pad->addWidget(scroller_);
  column->addWidget(holder);
  width_ = width;
  setFixedWidth(width);
  // The dialog can take the keyboard itself, so Escape works even when none of its controls has
  // the focus.
  setFocusPolicy(Qt::StrongFocus);
}

void Dialog::set_max_body_height(int h) {
  max_body_ = h;
  // The smaller limit wins: 360 asked for with room for 300 gives 300. Until the first fit()
  // `fit_body_` is not above 0 and does not count.
  const int most = fit_body_ > 0 ? std::min(h, fit_body_) : h;
  if (scroller_->maximumHeight() != most) scroller_->setMaximumHeight(most);
  // Qt lets a minimum height beat a smaller maximum, so a larger minimum has to come down too.
  if (scroller_->minimumHeight() > most) scroller_->setMinimumHeight(most);
}

namespace {

// A widget's height for its content at a width: what its layout asks, never below its minimum.
int content_height(QWidget* w, int width) {
  if (!w) return 0;
  int h = w->sizeHint().height();
  if (auto* l = w->layout()) {
    // Brings the layout's cached sizes up to date, as rows may have changed since the last event
    // loop turn.
    l->activate();
    h = std::max(h, l->minimumSize().height());
    // Wrapped text grows taller as the width shrinks, which the plain size hint does not show.
    if (l->hasHeightForWidth()) h = std::max(h, l->totalHeightForWidth(width));
  } else if (w->hasHeightForWidth()) {
    h = std::max(h, w->heightForWidth(width));
  }
  return std::max({h, w->minimumHeight(), w->minimumSizeHint().height()});
}

}  // namespace

// Narrows the dialog to the room, caps its body and returns the size it wants. The height is only
// returned, not set, so the caller has to apply it.
QSize Dialog::fit(QSize room) {
  const int w = std::max(1, std::min(width_, room.width()));
  // Setting a fixed width again would set off another layout pass, so it is done only when one of
  // the three widths differs.
  if (width() != w || minimumWidth() != w || maximumWidth() != w) setFixedWidth(w);
  // Frame padding 8 twice, the title row, 10 between, the body's bottom padding 10.
  const int chrome = 8 + title_row_->sizeHint().height() + 10 + 10 + 8;
  // If the title row asks for 30, the frame takes 8 + 30 + 10 + 10 + 8 = 66, and a room 600 high
  // leaves 534 for the body. The floor of 40 keeps some body even in a tiny room.
  fit_body_ = std::max(40, room.height() - chrome);
  // Applies the remembered limit again, now against the new room; the body's height below depends
  // on it.
  set_max_body_height(max_body_);
  // The width left for the content: the frame's 8 and the holder's 10 on both sides and the gap
  // before the scroll bar come off. A dialog 800 wide has 764 less that gap.
  const int inner = w - 16 - 20 - w::frame::kScrollGap;
  const int content = content_height(scroller_->widget(), inner);
  const int body =
      std::clamp(std::max(content, scroller_->minimumHeight()), 0, scroller_->maximumHeight());
  return {w, chrome + body};
}

QSize FixedDialog::fit(QSize room) {
  // Starts from the size first asked for, not the present one, so the dialog grows back when room
  // returns. 900 by 600 in a room of 800 by 700 gives 800 by 600.
  const QSize s = size_.boundedTo(room).expandedTo({1, 1});
  if (size() != s || minimumSize() != s || maximumSize() != s) setFixedSize(s);
  return s;
}

FixedDialog::FixedDialog(const QString& title, QWidget* body, int width, int height,
                         PostMessage post, QWidget* parent)
    : Panel(w::ContainerKind::Dialog, parent) {
  close_on_escape(post);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(10);
  column->addWidget(make_title_row(title, true, post, &title_, &close_));
  auto* holder = new QWidget;
  auto* pad = new QVBoxLayout(holder);
  pad->setContentsMargins(10, 0, 10, 10);
  // The body takes the height left under the title row; nothing here scrolls, so a body that may
  // be too tall needs its own scroller.
  if (body) pad->addWidget(body, 1);
  column->addWidget(holder, 1);
  size_ = QSize(width, height);
  setFixedSize(width, height);
  setFocusPolicy(Qt::StrongFocus);
}

// Puts a sidebar, a thin line and a scrolling page side by side in one row, which is the base
// dialog's body. The 800 and 360 passed to the base only hold until sync() at the end works out
// the real size. The base is constructed first with a copy of `post`, so moving it into the member
// afterwards is sound.
SectionedDialog::SectionedDialog(const QString& title, const std::vector<Section>& sections,
                                 QWidget* page, std::pair<float, float> window_size,
                                 float preferred_width, PostMessage post, QWidget* parent)
    : Dialog(title, new QWidget, 800, 360, true, post, parent),
      post_(std::move(post)),
      preferred_(preferred_width) {
  row_ = scroller()->widget();
  auto* line = new QHBoxLayout(row_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(16);
  auto* side = new QWidget;
  side->setObjectName("sidebar");
  side->setFixedWidth(w::frame::kSidebarWidth);
  sidebar_ = new QVBoxLayout(side);
  sidebar_->setContentsMargins(0, 0, 0, 0);
  sidebar_->setSpacing(2);
  // The stretch stays last, as entries are inserted before it, and so keeps them at the top.
  sidebar_->addStretch(1);
  line->addWidget(side);
  auto* rule = new Panel(w::ContainerKind::SidebarLine);
  rule->setFixedWidth(1);
  rule->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  line->addWidget(rule);
  // A page taller than the row scrolls inside it instead of squeezing its rows.
  auto* page_scroll = new Scroller;
  page_scroll->setObjectName("page_scroller");
  page_scroll->setFrameShape(QFrame::NoFrame);
  page_scroll->setWidgetResizable(true);
  page_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  page_scroll->setStyleSheet(
      QStringLiteral("#page_scroller,#page_viewport,#page_holder{background:transparent;}"
                     "QScrollBar:vertical{width:%1px;margin:0;background:transparent;}"
                     "QScrollBar::handle:vertical{background:%2;border-radius:5px;min-height:20px;}"
                     "QScrollBar::add-line,QScrollBar::sub-line{height:0;}")
          .arg(w::frame::kScrollBarWidth)
          .arg(css(w::BUTTON_HOVER)));
  page_scroll->viewport()->setObjectName("page_viewport");
  page_scroll->viewport()->setAutoFillBackground(false);
  auto* page_holder = new QWidget;
  page_holder->setObjectName("page_holder");
  page_holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  page_box_ = new QVBoxLayout(page_holder);
  page_box_->setContentsMargins(0, 0, 0, 0);
  page_scroll->setWidget(page_holder);
  page_holder->setAutoFillBackground(false);
  page_scroll->setViewportMargins(0, 0, w::frame::kScrollGap, 0);
  line->addWidget(page_scroll, 1);
  set_page(page);
  // Comes last because it uses the row, the sidebar and the entries' post function set up above.
  sync(sections, window_size);
}

// Swaps the page and takes over the new one. The old page is deleted from the event loop, so a
// control on it may ask for the swap. The same pointer again changes nothing, and null leaves the
// page area empty.
void SectionedDialog::set_page(QWidget* page) {
  if (page_ == page) return;
  if (page_) page_->deleteLater();
  page_ = page;
  if (page_) page_box_->addWidget(page_, 0, Qt::AlignTop);
}

// Matches the sidebar buttons to the sections by position, then sizes the dialog for the window.
// Going from 5 sections to 3 deletes the last two buttons; going to 6 adds one.
void SectionedDialog::sync(const std::vector<Section>& sections,
                           std::pair<float, float> window_size) {
  while (entries_.size() > sections.size()) {
    delete entries_.back();
    entries_.pop_back();
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    // The loop above left no more buttons than sections, so the index meets the end of the list
    // exactly when a button is lacking.
    if (i == entries_.size()) {
      auto* b = new Button(w::shape::sidebar_entry, s.label, s.message, post_);
      b->setFocusPolicy(Qt::TabFocus);
      sidebar_->insertWidget(static_cast<int>(i), b);
      entries_.push_back(b);
    }
    // A kept button may now stand for another section, so its message is renewed along with its
    // label.
    entries_[i]->set_message(s.message);
    entries_[i]->sync(s.label, s.selected);
  }
  const auto size = w::sectioned_size(window_size.first, window_size.second, preferred_);
  const int h = static_cast<int>(std::lround(size.height));
  const int width = static_cast<int>(std::lround(size.width));
  // The row's height is fixed, so a long page scrolls in its own area and the sidebar stays in
  // view.
  if (row_->height() != h || row_->minimumHeight() != h) row_->setFixedHeight(h);
  // The limit is 10 above the row's height, so the outer scroller has no need to scroll unless
  // fit() lowers it.
  set_max_body_height(h + 10);
  // fit() starts from this width, so it must follow the window too, or the next fit() would bring
  // the old width back.
  width_ = width;
  if (this->width() != width || minimumWidth() != width) setFixedWidth(width);
}

}  // namespace qv::ui::shell::kit
