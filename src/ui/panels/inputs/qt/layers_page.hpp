#pragma once
// The input dialog's Layers page as Qt widgets over its display-free model
// (panels/inputs/layer_editor.hpp): the input's live picture with the layer canvas on top, the
// layer list, a virtual set's shots and camera, and the selected layer's placement panel. Rebuilt
// only when the model's shape changes; otherwise texts, lit flags and values are set in place under
// QSignalBlocker. GUI thread.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "panels/inputs/layer_editor.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace qv::ui::shell {

class CaptureHub;
class MonitorWidget;

// A transparent canvas over the picture: draws the model's outlines and handles and turns the
// left button's press, drag and release into the model's messages.
class LayerCanvasWidget : public QWidget {
 public:
  LayerCanvasWidget(kit::PostMessage post, QWidget* parent = nullptr);
  void set_canvas(composite::LayerCanvas canvas);
  const composite::LayerDrag& drag() const { return drag_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;

 private:
  void pointer(composite::PointerEvent::Kind kind, QMouseEvent* e);
  void set_shape(std::optional<std::array<float, 2>> at);
  kit::PostMessage post_;
  composite::LayerCanvas canvas_;
  composite::LayerDrag drag_;
};

class LayersPageWidget : public QWidget {
 public:
  LayersPageWidget(kit::PostMessage post, CaptureHub* hub, QWidget* parent = nullptr);
  void sync(const composite_ui::LayersPage& page);

  LayerCanvasWidget* canvas() const { return canvas_; }
  MonitorWidget* picture() const { return picture_; }
  // The page's controls in reading order.
  std::vector<QWidget*> controls() const;
  QStringList texts() const;

 private:
  void rebuild();
  void build_picture(QVBoxLayout* column);
  void build_layer_list(QVBoxLayout* column);
  void build_virtual_set(QVBoxLayout* column);
  void build_placement(QVBoxLayout* place);
  // A chip or a slider row of the page, listed among its controls in reading order.
  kit::Button* chip(const composite_ui::Chip& c);
  kit::SliderRow* slider_row(const composite_ui::Slider& s);
  void apply();
  kit::PostMessage post_;
  CaptureHub* hub_;
  composite_ui::LayersPage page_;
  std::string shape_;
  QVBoxLayout* box_ = nullptr;
  QWidget* picture_box_ = nullptr;
  MonitorWidget* picture_ = nullptr;
  LayerCanvasWidget* canvas_ = nullptr;

  struct Row {
    kit::Button* number = nullptr;
    QComboBox* source = nullptr;
    kit::Button *raise = nullptr, *lower = nullptr, *remove = nullptr;
  };
  kit::Button* add_layer_ = nullptr;
  std::vector<Row> rows_;
  // The virtual set.
  kit::Button* add_shot_ = nullptr;
  std::vector<kit::Button*> shots_;
  std::vector<kit::SliderRow*> camera_;
  QLineEdit* shot_name_ = nullptr;
  kit::Button* update_shot_ = nullptr;
  kit::Button* remove_shot_ = nullptr;
  // The placement panel.
  QLabel* placement_caption_ = nullptr;
  kit::Button* reset_layer_ = nullptr;
  std::vector<kit::Button*> presets_;
  std::vector<kit::SliderRow*> sliders_;
  kit::Button* reset_crop_ = nullptr;
  std::vector<QWidget*> controls_;
};

}  // namespace qv::ui::shell
