#pragma once
// The widget kit as Qt widgets: texts, the button family, cards, dividers, switch sections and
// the three dialog frames, painted from the pure style functions of panels/kit/kit.hpp. Widgets are
// built once and synced from their view model each frame (texts set only on change); a press
// posts the control's Message. Buttons take focus by Tab only, and only inside a dialog (the
// window's keyboard rule, panels/window/qt/shell.cpp); there Space or Enter presses the focused
// one. GUI thread.

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <functional>
#include <vector>

#include "core/message.hpp"
#include "panels/kit/kit.hpp"
#include "panels/kit/qt/kit_helpers.hpp"

class QBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace qv::ui::shell::kit {

using PostMessage = std::function<void(Message)>;

// The label's text colour through its palette; nothing when it already has it.
void set_text_colour(QLabel* label, const Rgba& colour);
// The style's font; "Inter" comes from the program's embedded faces, the monospace family from
// the system's fixed font.
QFont font(const widgets::TextStyle& style);
// The house's dark palette with light default text, for the window shell to set on the
// application.
QPalette house_palette();
// Loads the embedded Inter faces once and makes Inter the application's font; false when a face
// is missing.
bool load_inter();

// A text of the kit; caption and heading.
QLabel* text_label(const QString& text, const widgets::TextStyle& style, QWidget* parent = nullptr);
QLabel* caption(const QString& text, QWidget* parent = nullptr);
QLabel* heading(const QString& text, QWidget* parent = nullptr);
// Enter or Return (not repeated) presses the button; false for other keys.
bool press_on_enter(QAbstractButton* button, QKeyEvent* e);
// Sets the label's text only when it changed (no relayout, no flicker).
void sync_text(QLabel* label, const QString& text);
// Empties a layout. A press inside an old widget may still be on the stack: the widgets leave
// the tree now and are deleted later.
void clear_layout(QLayout* layout);

class Button : public QPushButton {
 public:
  Button(const widgets::ButtonShape& shape, const QString& label, Message message, PostMessage post,
         QWidget* parent = nullptr);
  // The model's state of this frame; texts change only when they differ.
  void sync(const QString& label, bool selected);
  void set_accent(const Rgba& accent);
  void set_pair(const widgets::ColourPair& pair);
  void set_message(Message message) { message_ = std::move(message); }
  widgets::Status status() const;
  // What the button paints now.
  Rgba background() const;
  bool selected() const { return inputs_.selected; }
  // Whether its label is wider or taller than the room inside its padding: drawn cut.
  bool cut() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  widgets::ButtonShape shape_;
  widgets::ButtonInputs inputs_;
  Message message_;
  PostMessage post_;
  bool hovered_ = false;
};

Button* button(const QString& label, bool selected, const Rgba& accent, Message message,
               PostMessage post, QWidget* parent = nullptr);
Button* mini_button(const QString& label, bool selected, const Rgba& accent, Message message,
                    PostMessage post, QWidget* parent = nullptr);
Button* strip_toggle(const QString& label, bool selected, const Rgba& accent, Message message,
                     PostMessage post, QWidget* parent = nullptr);
Button* wide_button(const QString& label, const widgets::ColourPair& pair, Message message,
                    PostMessage post, QWidget* parent = nullptr);
Button* sized_button(const QString& label, const widgets::ColourPair& pair, Message message,
                     PostMessage post, int width, int height, QWidget* parent = nullptr);
Button* tab_button(const QString& label, bool active, Message message, PostMessage post,
                   QWidget* parent = nullptr);
// A text-styled button (no background or border), its label dimmed under the pointer, 11 px with
// 4 px at each side.
QPushButton* link_button(const QString& label, Message message, PostMessage post,
                         QWidget* parent = nullptr);
// A dialog's notice line in `row`: the sentence, then its link close after it; returns the
// sentence's label.
QLabel* notice_line(QBoxLayout* row, const QString& text, const widgets::TextStyle& style,
                    const QString& link, Message message, PostMessage post, QWidget* holder);
// Always sends Message::CloseModal.
Button* close_button(PostMessage post, QWidget* parent = nullptr);

// A container painted in one of the kit's container styles.
class Panel : public QFrame {
 public:
  explicit Panel(widgets::ContainerKind kind, QWidget* parent = nullptr);
  widgets::ContainerKind kind() const { return kind_; }
  // Esc inside the panel sends Message::CloseModal through `post` (the dialog frames).
  void close_on_escape(PostMessage post) { escape_ = std::move(post); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  widgets::ContainerKind kind_;
  PostMessage escape_;
};

// The content with padding 10 in the card style.
Panel* card(QWidget* content, QWidget* parent = nullptr);
// 2 x 22, between groups of buttons in a row.
Panel* divider(QWidget* parent = nullptr);

class SwitchSection : public Panel {
 public:
  SwitchSection(const QString& label, bool on, Message toggle, QWidget* body, PostMessage post,
                QWidget* parent = nullptr);
  void sync(bool on);
  Button* toggle() const { return toggle_; }

 private:
  Button* toggle_ = nullptr;
};

// The dialog frame: a title row (the close button, or a 32-high space when not closable) over
// the body in a scroller no taller than `max_body_height`. Esc sends Message::CloseModal.
class Dialog : public Panel {
 public:
  Dialog(const QString& title, QWidget* body, int width, int max_body_height, bool closable,
         PostMessage post, QWidget* parent = nullptr);
  void sync_title(const QString& title) { sync_text(title_, title); }
  void set_max_body_height(int h);
  // The frame's outer size for its content, fitted into `room` (the modal layer's free area):
  // narrower than its width only when the room is, its body scrolling when taller than fits.
  QSize fit(QSize room);
  QLabel* title() const { return title_; }
  Button* close() const { return close_; }
  QScrollArea* scroller() const { return scroller_; }
  QWidget* title_row() const { return title_row_; }

 private:
  QLabel* title_ = nullptr;
  Button* close_ = nullptr;
  QWidget* title_row_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  int width_ = 0;
  int max_body_ = 0;
  int fit_body_ = 0;  // the most body the modal layer has room for (0: no limit yet)
  friend class SectionedDialog;
};

// A dialog of fixed outer size whose body fills the height and does not scroll; closable.
class FixedDialog : public Panel {
 public:
  FixedDialog(const QString& title, QWidget* body, int width, int height, PostMessage post,
              QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  Button* close() const { return close_; }
  // Its fixed size, no larger than `room`.
  QSize fit(QSize room);

 private:
  QLabel* title_ = nullptr;
  Button* close_ = nullptr;
  QSize size_;
};

struct Section {
  QString label;
  bool selected = false;
  Message message;
};

// A dialog with a sidebar of sections beside the selected section's page, sized from the main
// window's size on every sync.
class SectionedDialog : public Dialog {
 public:
  SectionedDialog(const QString& title, const std::vector<Section>& sections, QWidget* page,
                  std::pair<float, float> window_size, float preferred_width, PostMessage post,
                  QWidget* parent = nullptr);
  void sync(const std::vector<Section>& sections, std::pair<float, float> window_size);
  // The width it asks for from the next sync on (a page may want more than the first).
  void set_preferred_width(float width) { preferred_ = width; }
  // Shows another page; the old one is deleted.
  void set_page(QWidget* page);
  const std::vector<Button*>& entries() const { return entries_; }
  QWidget* row() const { return row_; }

 private:
  PostMessage post_;
  float preferred_;
  QWidget* row_ = nullptr;
  QVBoxLayout* sidebar_ = nullptr;
  QVBoxLayout* page_box_ = nullptr;
  QWidget* page_ = nullptr;
  std::vector<Button*> entries_;
};

}  // namespace qv::ui::shell::kit
