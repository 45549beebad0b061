#pragma once
// The input dialog's Key page as Qt widgets over its display-free model (panels/inputs/key_ui.hpp):
// the "Key on" chips, the KEY panel (mode chips, custom colour swatch, slider rows) and the picture
// the key acts on, with the dropper's pointer area while a pick runs. Rebuilt only when the
// model's shape changes. GUI thread.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "panels/inputs/key_ui.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/kit/qt/slider_row_widget.hpp"

class QLabel;
class QVBoxLayout;

namespace qv::ui::shell {

class CaptureHub;
class MonitorWidget;

// The picture's pointer area while the dropper runs: moves and the primary button's press become
// dropper messages, in units of the 384 x 216 picture.
class DropperArea : public QWidget {
 public:
  DropperArea(kit::PostMessage post, QWidget* parent = nullptr);

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  kit::PostMessage post_;
};

class KeyPageWidget : public QWidget {
 public:
  KeyPageWidget(kit::PostMessage post, CaptureHub* hub, QWidget* parent = nullptr);
  void sync(const key_ui::KeyPage& page);

  std::vector<QWidget*> controls() const { return controls_; }
  QStringList texts() const;
  DropperArea* dropper_area() const { return area_; }
  QWidget* picture_frame() const { return frame_; }
  MonitorWidget* picture() const { return picture_; }

 private:
  void rebuild();
  void apply();
  kit::PostMessage post_;
  CaptureHub* hub_;
  key_ui::KeyPage page_;
  std::string shape_;
  QVBoxLayout* box_ = nullptr;
  std::vector<kit::Button*> choices_, modes_, keys_out_;
  std::vector<kit::SliderRow*> sliders_;
  QLabel* help_ = nullptr;
  QLabel* colour_text_ = nullptr;
  QWidget* swatch_ = nullptr;
  QWidget* frame_ = nullptr;
  MonitorWidget* picture_ = nullptr;
  DropperArea* area_ = nullptr;
  std::vector<QWidget*> controls_;
};

}  // namespace qv::ui::shell
