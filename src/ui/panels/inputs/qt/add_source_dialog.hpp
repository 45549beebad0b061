#pragma once
// The add-source dialog as a Qt widget: a 700-wide dialog frame that draws the display-free
// model (panels/inputs/add_source_view.hpp) each frame. It rebuilds its page only when the model's
// shape changes (another page, rows appearing) and otherwise updates texts and flags in place
// under QSignalBlocker; every control posts the model's Message. Every control is reached by
// Tab in reading order, Space or Enter presses it, Esc closes the dialog. GUI thread.

#include <QPushButton>
#include <QStringList>
#include <vector>

#include "panels/inputs/inputs_views.hpp"
#include "panels/kit/qt/form_rows.hpp"
#include "panels/kit/qt/kit_widgets.hpp"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace qv::ui::shell {

// A kind tile or an option row: its icon, name and description, in the card look.
class CardButton : public QPushButton {
 public:
  CardButton(const add_source::Entry& entry, bool tile, kit::PostMessage post,
             QWidget* parent = nullptr);
  void sync(const add_source::Entry& entry);
  const add_source::Entry& entry() const { return entry_; }
  Rgba background() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  add_source::Entry entry_;
  bool tile_;
  bool hovered_ = false;
  kit::PostMessage post_;
};

// What a card dialog shows: its title, then the texts of the body's visible labels and buttons,
// its fields' placeholders and its lists' items, then each card's detail.
QStringList dialog_texts(const QLabel* title, QWidget* body, const std::vector<CardButton*>& cards);

class AddSourceDialog : public kit::Dialog {
 public:
  AddSourceDialog(kit::PostMessage post, QWidget* parent = nullptr);
  void sync(const App& app);
  void sync_view(const add_source::View& view);
  // Every text the dialog shows now, in reading order (labels, buttons, placeholders).
  QStringList texts() const;
  std::vector<CardButton*> cards() const;

 private:
  // The widgets of an item that follow the model.
  struct Row {
    QLabel* text = nullptr;  // the item's sentence or title
    QLineEdit* field = nullptr;
    QComboBox* choice = nullptr;
    std::vector<kit::Button*> buttons;
    std::vector<CardButton*> cards;
    kit::Button* add = nullptr;  // the footer's ADD, and the text shown while it cannot be
    QLabel* none = nullptr;
  };
  Row make_row(std::size_t n, QWidget* holder, QHBoxLayout* line);
  void apply();
  kit::PostMessage post_;
  QWidget* body_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  add_source::View view_;
  kit::FormRows<Row> rows_;
};

}  // namespace qv::ui::shell
