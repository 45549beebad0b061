#pragma once
// The MIXES tab: a wrapping row of vertical-mix and sub-mix cards drawn from vertical_ui::view
// each frame, or the "No sub-mixes yet" text. The cards are rebuilt only when the list of mixes
// or of sources changes; otherwise texts, lit flags and pictures are set in place. GUI thread.

#include <QLabel>
#include <string>
#include <vector>

#include "panels/inputs/inputs_views.hpp"
#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/window/qt/panels.hpp"

class QScrollArea;

namespace qv::ui::shell {

class CaptureHub;
class FlowLine;

// A captioned monitor of a mix: the caption over the picture framed in the caption's colour, or
// an empty frame without a picture.
class MiniMonitorWidget : public QWidget {
 public:
  MiniMonitorWidget(CaptureHub* hub, std::pair<double, double> picture, QWidget* parent = nullptr);
  void sync(const mixes::MiniMonitor& m);
  // The monitor showing now; none for an empty frame.
  QWidget* picture() const { return picture_; }
  QLabel* caption() const { return caption_; }

 private:
  CaptureHub* hub_;
  std::pair<double, double> picture_size_;
  QLabel* caption_ = nullptr;
  QWidget* frame_ = nullptr;
  QWidget* picture_ = nullptr;
  std::optional<std::uint64_t> shown_;
  bool made_ = false;
};

class MixesTabPanel : public ViewPanel<vertical_ui::TabView, &vertical_ui::panel_view> {
 public:
  MixesTabPanel(PostMessage post, CaptureHub* hub = nullptr, QWidget* parent = nullptr);
  void sync_view(const vertical_ui::TabView& view) override;

  QLabel* empty_text() const { return empty_; }
  // Every text the tab shows, in reading order.
  QStringList texts() const;
  // The buttons of each card in reading order (REMOVE or ✕, sources, transition).
  std::vector<std::vector<kit::Button*>> card_buttons() const;
  std::vector<MiniMonitorWidget*> monitors() const;
  const vertical_ui::View& model() const { return view_; }

 private:
  void rebuild(const vertical_ui::TabView& view);
  void apply();
  PostMessage post_;
  CaptureHub* hub_;
  QLabel* empty_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  QWidget* content_ = nullptr;
  FlowLine* flow_ = nullptr;
  vertical_ui::View view_;
  std::string shape_;
  struct VerticalParts {
    QLabel* name = nullptr;
    kit::Button* remove = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> rows;
    MiniMonitorWidget* picture = nullptr;
  };
  struct MixParts {
    QLabel* name = nullptr;
    kit::Button* remove = nullptr;
    MiniMonitorWidget* preview = nullptr;
    MiniMonitorWidget* program = nullptr;
    std::vector<kit::Button*> program_row, preview_row, transition;
    QLabel* frames = nullptr;
  };
  std::vector<VerticalParts> verticals_;
  std::vector<MixParts> mixes_;
};

}  // namespace qv::ui::shell
