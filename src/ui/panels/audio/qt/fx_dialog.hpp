#pragma once
// The audio processing editor of an input strip or the master: the response graph, the cut
// filters, four EQ bands and the dynamics stages, drawn from fx_ui::view every frame. Each
// control posts the one field it changes. GUI thread.

#include <QWidget>
#include <array>
#include <vector>

#include "panels/audio/audio_views.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"

class QComboBox;

namespace qv::ui::shell {

class DrawingWidget;
namespace kit {
class RowSlider;
class SliderRow;
}  // namespace kit

class FxDialog : public ViewPanel<std::optional<fx_ui::Editor>, &fx_ui::editor_view> {
 public:
  explicit FxDialog(PostMessage post, QWidget* parent = nullptr);
  void sync_view(const std::optional<fx_ui::Editor>& editor) override;

  struct CutWidgets {
    kit::Button* toggle = nullptr;
    kit::RowSlider* slider = nullptr;
    QLabel* readout = nullptr;
  };
  struct BandWidgets {
    QLabel* title = nullptr;
    kit::Button* toggle = nullptr;
    QComboBox* kind = nullptr;
    kit::RowSlider* freq = nullptr;
    QLabel* freq_readout = nullptr;
    kit::RowSlider* gain = nullptr;
    QLabel* gain_readout = nullptr;
    kit::RowSlider* q = nullptr;
    QLabel* q_readout = nullptr;
  };
  struct StageWidgets {
    kit::Button* toggle = nullptr;
    std::vector<kit::SliderRow*> rows;
  };

  kit::Dialog* frame() const { return frame_; }
  QLabel* reduction() const { return reduction_; }
  kit::Button* reset() const { return reset_; }
  const CutWidgets& low() const { return low_; }
  const CutWidgets& high() const { return high_; }
  const BandWidgets& band(std::size_t i) const { return bands_[i]; }
  const StageWidgets& stage(std::size_t i) const { return stages_[i]; }
  const fx_ui::Editor& shown() const { return shown_; }

 private:
  void post_set(fx_ui::Field field, float value, std::size_t band = 0);
  void sync_cut(CutWidgets& w, const fx_ui::CutRow& row);

  PostMessage post_;
  fx_ui::Editor shown_;
  kit::Dialog* frame_ = nullptr;
  QLabel* reduction_ = nullptr;
  kit::Button* reset_ = nullptr;
  DrawingWidget* graph_ = nullptr;
  CutWidgets low_, high_;
  std::array<BandWidgets, 4> bands_;
  std::array<StageWidgets, 3> stages_;
};

}  // namespace qv::ui::shell
