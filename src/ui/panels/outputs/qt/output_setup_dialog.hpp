#pragma once
// The output set-up dialog as a Qt widget: a 680-wide dialog frame drawing the display-free model
// (panels/outputs/add_output_view.hpp) each frame. Its body is rebuilt only when the model's shape
// changes (the chooser becoming a form, rows appearing); otherwise texts, chips and choices are
// updated in place under QSignalBlocker. Every control is reached by Tab in reading order, Space
// or Enter presses it, Esc cancels. GUI thread.

#include <functional>
#include <string>
#include <vector>

#include "panels/inputs/qt/add_source_dialog.hpp"
#include "panels/kit/qt/form_rows.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/outputs/add_output_view.hpp"
#include "panels/window/qt/panels.hpp"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace qv::ui::shell {

class OutputSetupDialog : public Panel {
 public:
  using View = std::function<router::SetupView(const App&)>;
  // `view`: the model drawn (none: the output set-up's); the REC ALL set-up uses the same items.
  OutputSetupDialog(PostMessage post, QWidget* parent = nullptr, View view = {});
  void sync(const App& app) override;
  void sync_view(const router::SetupView& view);

  kit::Dialog* frame() const { return frame_; }
  // Every text the dialog shows now, in reading order (labels, buttons, placeholders).
  QStringList texts() const;
  std::vector<CardButton*> cards() const;

 private:
  // The widgets of an item that follow the model.
  struct Row {
    QLabel* text = nullptr;  // the item's sentence or title
    QLineEdit* field = nullptr;
    QComboBox* choice = nullptr;
    std::vector<kit::Button*> chips;
    std::vector<CardButton*> cards;
    QWidget* first = nullptr;  // where the keyboard goes on a new page
  };
  Row make_row(std::size_t n, QWidget* holder, QHBoxLayout* line);
  void apply();
  PostMessage post_;
  View make_view_;
  kit::Dialog* frame_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  router::SetupView view_;
  kit::FormRows<Row> rows_;
};

}  // namespace qv::ui::shell
