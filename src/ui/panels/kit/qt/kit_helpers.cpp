// The widget files' shared helpers.

#include "panels/kit/qt/kit_helpers.hpp"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStringList>
#include <cmath>

#include "panels/kit/qt/kit_widgets.hpp"

namespace qv::ui::shell::kit {

// Makes small labels, fields and lists and brings existing ones into line with a model's values.
// The sync functions compare before they write, so they can run on each refresh without relayout;
// those that write to a field or a list also block its signals, so a refresh is not taken for the
// user's edit. Naming for screen readers walks each box layout under a root in item order,
// carrying the latest label's text forward to the next control that has no name.
void name_by_labels(QWidget* root) {
  const auto unnamed = [](QWidget* w) {
    if (!w->accessibleName().isEmpty()) return false;
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractSlider*>(w);
  };
  for (auto* line : root->findChildren<QBoxLayout*>()) {
    QString label;
    // Layouts are walked one by one, so a label names controls of its own layout but not those of
    // a nested one, whose item has no widget here and is passed over.
    for (int i = 0; i < line->count(); ++i) {
      auto* w = line->itemAt(i)->widget();
      if (!w) continue;
      if (auto* l = qobject_cast<QLabel*>(w)) {
        label = l->text().simplified();
        // "Speed:" is read out as "Speed".
        if (label.endsWith(':')) label.chop(1);
        continue;
      }
      if (!unnamed(w)) continue;
      QString name = label;
      // Spin boxes and sliders have no placeholder to fall back on; without a label they stay
      // unnamed.
      if (name.isEmpty()) {
        if (auto* e = qobject_cast<QLineEdit*>(w)) name = e->placeholderText();
        if (auto* c = qobject_cast<QComboBox*>(w)) name = c->placeholderText();
      }
      // One label names the first control after it.
      label.clear();
      if (!name.isEmpty()) w->setAccessibleName(name);
    }
  }
}

QColor qcolor(const Rgba& c) { return QColor::fromRgbF(c[0], c[1], c[2], c[3]); }

// {1, 0.5, 0, 1} gives "rgba(255,128,0,1.000)": 0.5 * 255 = 127.5 rounds up to 128, and the alpha
// keeps three decimals.
QString css(const Rgba& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(std::lround(c[0] * 255))
      .arg(std::lround(c[1] * 255))
      .arg(std::lround(c[2] * 255))
      .arg(c[3], 0, 'f', 3);
}

void set_colour(QLabel* label, const Rgba& colour) {
  const QString want = QStringLiteral("color:%1;background:transparent;").arg(css(colour));
  // The text must match the one text_label() writes character for character; otherwise the first
  // call on a fresh label of the same colour would restyle it for nothing.
  if (label->styleSheet() != want) label->setStyleSheet(want);
}

QLabel* wrapped(const QString& text, const widgets::TextStyle& style) {
  auto* l = text_label(text, style);
  l->setWordWrap(true);
  return l;
}

QLabel* sized_text(const QString& text, float size, const std::optional<Rgba>& colour) {
  return text_label(text, widgets::TextStyle{size, widgets::Font::Default, colour, false});
}

QLabel* line_label(const QString& text, float size, widgets::Font font, const Rgba& colour) {
  auto* l = text_label(text, {size, font, colour, false});
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

QComboBox* list_box(int width, const QString& placeholder, float size) {
  auto* box = new QComboBox;
  if (width > 0) box->setFixedWidth(width);
  box->setPlaceholderText(placeholder);
  set_pixel_size(box, size);
  return box;
}

QLineEdit* text_field(int width, const QString& placeholder, float size) {
  auto* edit = new QLineEdit;
  if (width > 0) edit->setFixedWidth(width);
  edit->setPlaceholderText(placeholder);
  set_pixel_size(edit, size);
  return edit;
}

void set_pixel_size(QWidget* widget, float size) {
  QFont f = widget->font();
  // The fraction is dropped, so 12.9 gives 12.
  f.setPixelSize(int(size));
  widget->setFont(f);
}

void sync_field(QLineEdit* edit, const std::string& value) {
  // The value held back here is shown by the first call after the focus has left.
  if (edit->hasFocus()) return;
  set_field(edit, value);
}

void set_field(QLineEdit* edit, const std::string& value) {
  const QString want = qs(value);
  // Setting an equal text again would still move the caret to the end.
  if (edit->text() == want) return;
  const QSignalBlocker block(edit);
  edit->setText(want);
}

void sync_index(QComboBox* box, int index) {
  if (box->currentIndex() == index) return;
  const QSignalBlocker block(box);
  box->setCurrentIndex(index);
}

void sync_choice(QComboBox* box, std::optional<std::size_t> index) {
  sync_index(box, index ? int(*index) : -1);
}

void sync_items(QComboBox* box, const QStringList& labels) {
  // Unequal counts end the comparison before an entry is read.
  bool same = box->count() == labels.size();
  for (int i = 0; same && i < labels.size(); ++i) same = box->itemText(i) == labels[i];
  if (same) return;
  const QSignalBlocker block(box);
  // Clearing drops the current entry, so call sync_index() or sync_choice() after this, not
  // before.
  box->clear();
  box->addItems(labels);
}

}  // namespace qv::ui::shell::kit
