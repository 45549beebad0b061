#pragma once
// The stinger clip editor inside the take-button editor: the clip's preview over the
// checkerboard, the timeline with its CUT and END markers (dragged with the mouse), the transport
// and marker chips and the summary, drawn from the take panel's editor and the transition being
// edited. Every control posts a Message; the timeline's drags post as they move. GUI thread.

#include <QLabel>
#include <QWidget>
#include <memory>

#include "panels/kit/qt/kit_widgets.hpp"
#include "panels/take/stinger.hpp"
#include "panels/take/take_state.hpp"

namespace qv::ui::shell {

class StingerTimelineWidget : public QWidget {
 public:
  StingerTimelineWidget(kit::PostMessage post, QWidget* parent = nullptr);
  void sync(const take::StingerTimeline& timeline);
  const take::StingerTimeline& timeline() const { return timeline_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void follow_cursor(float x);
  kit::PostMessage post_;
  take::StingerTimeline timeline_;
};

class StingerPreview : public QWidget {
 public:
  explicit StingerPreview(QWidget* parent = nullptr);
  void sync(std::shared_ptr<const StingerImage> frame);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::shared_ptr<const StingerImage> frame_;
  QImage image_;
};

class StingerEditorWidget : public QWidget {
 public:
  StingerEditorWidget(kit::PostMessage post, QWidget* parent = nullptr);
  void sync(const TakeState& panel, common::FrameRate rate, const common::Transition& transition);

  QLabel* error() const { return error_; }
  QLabel* position() const { return position_; }
  QLabel* summary() const { return summary_; }
  StingerTimelineWidget* timeline() const { return timeline_; }
  StingerPreview* preview() const { return preview_; }
  kit::Button* play() const { return play_; }
  kit::Button* mark_cut() const { return mark_cut_; }
  kit::Button* set_end() const { return set_end_; }
  kit::Button* whole_clip() const { return whole_; }

 private:
  kit::PostMessage post_;
  QLabel* error_ = nullptr;
  QWidget* editor_ = nullptr;
  StingerPreview* preview_ = nullptr;
  QLabel* loading_ = nullptr;
  StingerTimelineWidget* timeline_ = nullptr;
  kit::Button* play_ = nullptr;
  QLabel* position_ = nullptr;
  kit::Button* mark_cut_ = nullptr;
  kit::Button* set_end_ = nullptr;
  kit::Button* whole_ = nullptr;
  QLabel* summary_ = nullptr;
};

}  // namespace qv::ui::shell
