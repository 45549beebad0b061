#pragma once
// The multiview editor as a Qt widget: a 1120-wide dialog frame drawing the display-free model
// (panels/multiview/mv_editor.hpp) each frame. The chip row, the cell panel and the saved-layout
// list are rebuilt only when their shape changes; everything else is synced in place. The preview
// shows the edited multiview live (black without engine pictures) under an overlay that numbers the
// cells and takes the presses that pick one. GUI thread.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/multiview/multiview_views.hpp"
#include "panels/window/qt/panels.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace qv::ui::shell {

class CaptureHub;
class MonitorWidget;

// The cell numbers and outlines over the preview; a left press picks the cell under it.
class MvCellOverlay : public QWidget {
 public:
  MvCellOverlay(PostMessage post, QWidget* parent);
  void sync(common::MvLayout layout, std::vector<common::CellRect> cells,
            std::optional<std::size_t> picked);
  std::optional<std::size_t> hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;

 private:
  std::optional<std::size_t> cell_under(QPointF p) const;
  PostMessage post_;
  common::MvLayout layout_ = common::MvLayout::TwoPlusEight;
  std::vector<common::CellRect> cells_;
  std::optional<std::size_t> picked_;
  std::optional<std::size_t> hovered_;
};

class MvEditorDialog : public ViewPanel<mv_editor::DialogView, &mv_editor::dialog_view> {
 public:
  // `hub` none: the preview stays black.
  MvEditorDialog(PostMessage post, CaptureHub* hub, QWidget* parent = nullptr);
  ~MvEditorDialog() override;
  void sync_view(const mv_editor::DialogView& view) override;
  void sync_view(const mv_editor::View& view, std::pair<double, double> picture);

  kit::Dialog* frame() const { return frame_; }
  const std::vector<kit::Button*>& multiview_chips() const { return chips_; }
  QLineEdit* name_edit() const { return name_; }
  QComboBox* layout_box() const { return layout_; }
  kit::Button* meters() const { return meters_; }
  kit::Button* remove() const { return remove_; }
  QWidget* preview() const { return preview_; }
  MvCellOverlay* overlay() const { return overlay_; }
  QLabel* cell_title() const { return cell_title_; }
  // PROGRAM, PREVIEW, AUTO, EMPTY, CLOCKS while a cell is picked.
  const std::vector<kit::Button*>& source_chips() const { return source_chips_; }
  const std::vector<kit::Button*>& input_buttons() const { return input_buttons_; }
  QLineEdit* layout_name() const { return layout_name_; }
  kit::Button* save() const { return save_; }
  QComboBox* saved_box() const { return saved_; }
  kit::Button* delete_layout() const { return delete_; }
  // Every text the dialog shows now, in reading order (labels, buttons, hints).
  QStringList texts() const;

 private:
  void rebuild_chips();
  void rebuild_cell_panel();
  PostMessage post_;
  CaptureHub* hub_;
  kit::Dialog* frame_ = nullptr;
  mv_editor::View view_;
  QHBoxLayout* chip_row_ = nullptr;
  std::vector<kit::Button*> chips_;
  std::vector<std::string> chip_labels_;
  QLineEdit* name_ = nullptr;
  QComboBox* layout_ = nullptr;
  kit::Button* meters_ = nullptr;
  kit::Button* remove_ = nullptr;
  QWidget* preview_ = nullptr;
  MonitorWidget* monitor_ = nullptr;
  std::optional<std::size_t> monitor_index_;
  std::pair<double, double> picture_{1920, 1080};
  MvCellOverlay* overlay_ = nullptr;
  QWidget* cell_panel_ = nullptr;
  QVBoxLayout* cell_column_ = nullptr;
  std::optional<std::vector<std::string>> cell_shape_;
  QLabel* cell_title_ = nullptr;
  std::vector<kit::Button*> source_chips_;
  std::vector<kit::Button*> input_buttons_;
  QLineEdit* layout_name_ = nullptr;
  kit::Button* save_ = nullptr;
  QComboBox* saved_ = nullptr;
  std::vector<std::string> saved_names_;
  kit::Button* delete_ = nullptr;
};

}  // namespace qv::ui::shell
