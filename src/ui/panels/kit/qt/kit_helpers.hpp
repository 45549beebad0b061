#pragma once
// The small helpers every widget file shares: texts and colours from the model's values, and
// updates of labels, fields and lists that change nothing when the model has not (no signals, no
// relayout, a field being typed in keeps its text). GUI thread.

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "panels/kit/kit.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace qv::ui::shell {

// The house style's values (panels/kit/kit.hpp), as every widget file names them.
namespace w = widgets;

namespace kit {

// Gives each field, drop-down, spin box and slider under `root` that has no name of its own the
// text of the label before it on its line (the label becomes its buddy), or else its placeholder:
// what a screen reader reads for it.
void name_by_labels(QWidget* root);

// A model's UTF-8 text.
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QColor qcolor(const Rgba& c);
// The colour in a style sheet: "rgba(r,g,b,a)", each channel rounded to 8 bits.
QString css(const Rgba& c);
// The label's text colour through its style sheet, as a kit text of that colour has it; set only
// when it changes.
void set_colour(QLabel* label, const Rgba& colour);
// A kit text that wraps at word boundaries.
QLabel* wrapped(const QString& text, const widgets::TextStyle& style);
// A kit text of `size` pixels in the default font.
QLabel* sized_text(const QString& text, float size,
                   const std::optional<Rgba>& colour = std::nullopt);
// A kit text on one line, centred on the height of its row.
QLabel* line_label(const QString& text, float size, widgets::Font font, const Rgba& colour);
// An empty list and a text field showing `placeholder`, `width` wide (0: as wide as the row
// lets them be), their text `size` pixels.
QComboBox* list_box(int width, const QString& placeholder, float size = 12);
QLineEdit* text_field(int width, const QString& placeholder, float size = 12);
// The widget's font at a size in pixels.
void set_pixel_size(QWidget* widget, float size);

// Shows `value` unless the field has the keyboard (the operator's typing stands).
void sync_field(QLineEdit* edit, const std::string& value);
// Shows `value`, also while the field has the keyboard.
void set_field(QLineEdit* edit, const std::string& value);
// Selects entry `index` (-1: none) without a signal.
void sync_index(QComboBox* box, int index);
void sync_choice(QComboBox* box, std::optional<std::size_t> index);
// Makes the list's entries `labels` when they differ; the selection goes with them.
void sync_items(QComboBox* box, const QStringList& labels);

}  // namespace kit
}  // namespace qv::ui::shell
