#pragma once
// An input's settings dialog as a Qt panel: the sectioned frame with one sidebar entry per page,
// drawing the display-free model (panels/inputs/input_dialog.hpp) each frame, or the small "Input"
// card once the input is gone. The page is rebuilt only when the model's shape changes; otherwise
// texts and lit flags are set in place under QSignalBlocker. Tab walks the controls in reading
// order, Enter in a field sends its action, Esc closes. GUI thread.

#include <QLineEdit>
#include <string>
#include <vector>

#include "panels/inputs/inputs_views.hpp"
#include "panels/kit/qt/form_rows.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"

class QComboBox;
class QVBoxLayout;

namespace qv::ui::shell {

class CaptureHub;
namespace kit {
class SliderRow;
}
class LayersPageWidget;
class KeyPageWidget;

class InputDialog : public ViewPanel<input_dialog::DialogView, &input_dialog::dialog_view> {
 public:
  // `hub` shows the Layers page's live picture (none: a black box under the canvas).
  InputDialog(PostMessage post, CaptureHub* hub = nullptr, QWidget* parent = nullptr);
  void sync_view(const input_dialog::DialogView& view) override;
  QSize sizeHint() const override;

  // Every text the dialog shows now, in reading order (title, pages, labels, buttons, fields).
  QStringList texts() const;
  // The page's controls in reading order (fields, drop-downs, buttons, sliders).
  std::vector<QWidget*> controls() const;
  kit::SectionedDialog* frame() const { return frame_; }
  kit::Dialog* removed_card() const { return removed_; }
  const input_dialog::View& model() const { return view_; }
  LayersPageWidget* layers_page() const { return layers_; }
  KeyPageWidget* key_page() const { return key_; }

 private:
  // The widgets of an item that follow the model.
  struct Row {
    QLabel* text = nullptr;  // a heading or caption
    kit::SliderRow* slider = nullptr;
    QLineEdit* key = nullptr;  // a label typed as a field
    QLineEdit* field = nullptr;
    QComboBox* choice = nullptr;
    std::vector<kit::Button*> buttons;
  };
  Row make_row(std::size_t n, QWidget* holder, QHBoxLayout* line);
  void apply();
  PostMessage post_;
  kit::SectionedDialog* frame_ = nullptr;
  kit::Dialog* removed_ = nullptr;
  QWidget* page_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  LayersPageWidget* layers_ = nullptr;
  KeyPageWidget* key_ = nullptr;
  input_dialog::View view_;
  kit::FormRows<Row> rows_;
};

}  // namespace qv::ui::shell
