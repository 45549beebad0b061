/*
 * Shows a stinger clip for editing: a preview paints the current frame, a timeline turns mouse
 * events into messages, and buttons post the transport and marker commands. State comes in through
 * the sync methods, the editor's sync feeding the timeline and the preview, and edits go out
 * through the post callback. The widgets don't alter the transition themselves, so an edit shows
 * once a later sync brings it back. The timeline keeps its drag across syncs.
 */
#include "panels/take/qt/stinger_editor_widget.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "panels/kit/qt/drawing_widget.hpp"
#include "panels/take/take_state.hpp"

namespace qv::ui::shell {

namespace sm = stinger_msg;

namespace {

constexpr Rgba kNeutral{0.2f, 0.2f, 0.24f, 1.0f};
constexpr int kPreviewW = 480, kPreviewH = 270;

Message stinger(StingerMsg m) { return msg::Stinger{std::move(m)}; }

}  // namespace

StingerTimelineWidget::StingerTimelineWidget(kit::PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  setFixedHeight(54);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
}

void StingerTimelineWidget::sync(const take::StingerTimeline& timeline) {
  // The incoming timeline has no drag of its own, since stinger_timeline leaves that field at its
  // default. Replacing timeline_ whole would end a drag at the next sync, with the button still
  // down.
  const auto drag = timeline_.drag;
  timeline_ = timeline;
  timeline_.drag = drag;  // the drag in progress is the widget's own
  update();
}

void StingerTimelineWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_drawing(p, timeline_.draw(float(width()), float(height())));
}

// resize_cursor also answers true during a drag, so the resize shape stays while the mouse is
// held, even far from a marker.
void StingerTimelineWidget::follow_cursor(float x) {
  setCursor(timeline_.resize_cursor(x, float(width())) ? Qt::SizeHorCursor
                                                       : Qt::PointingHandCursor);
}

void StingerTimelineWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const auto pos = e->position();
  // A press on a marker starts a drag and returns no message; elsewhere it returns a seek to post.
  // It runs before follow_cursor so that the cursor already reflects the new drag.
  if (auto m = timeline_.press(float(pos.x()), float(pos.y()), float(width()))) post_(*m);
  follow_cursor(float(pos.x()));
}

void StingerTimelineWidget::mouseMoveEvent(QMouseEvent* e) {
  const float x = float(e->position().x());
  // Mouse tracking also delivers moves with no button down, and those just update the cursor. A
  // move event's button() is NoButton, so the held buttons are read instead.
  if (e->buttons() & Qt::LeftButton)
    if (auto m = timeline_.move(x, float(width()))) post_(*m);
  follow_cursor(x);
}

void StingerTimelineWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // The drag must end before follow_cursor, or the resize cursor would stay on wherever the mouse
  // was let go.
  timeline_.release();
  follow_cursor(float(e->position().x()));
}

StingerPreview::StingerPreview(QWidget* parent) : QWidget(parent) {
  setFixedSize(kPreviewW, kPreviewH);
}

void StingerPreview::sync(std::shared_ptr<const StingerImage> frame) {
  if (frame == frame_) return;
  frame_ = std::move(frame);
  // This QImage constructor doesn't copy the pixels, so frame_ must live as long as image_ and the
  // buffer must hold every row. A 480 by 270 frame needs 518400 bytes; a shorter buffer or a zero
  // side gives a null image.
  if (frame_ && frame_->width && frame_->height &&
      frame_->rgba.size() >= std::size_t(frame_->width) * frame_->height * 4)
    image_ = QImage(frame_->rgba.data(), int(frame_->width), int(frame_->height),
                    int(frame_->width) * 4, QImage::Format_RGBA8888);
  else
    image_ = QImage();
  update();
}

void StingerPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_drawing(p, draw::checkerboard(float(width()), float(height())));
  if (image_.isNull()) return;
  // Fitted inside the box, centred; transparent parts show the checkerboard.
  const QSize s = image_.size().scaled(size(), Qt::KeepAspectRatio);
  // A 1000 by 1000 image scales to 270 by 270 and lands at x = (480 - 270) / 2 = 105, y = 0.
  const QRect r((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(r, image_);
}

StingerEditorWidget::StingerEditorWidget(kit::PostMessage post, QWidget* parent)
    : QWidget(parent), post_(std::move(post)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  error_ = kit::text_label("", {12, w::Font::Default, w::RED, false});
  error_->setWordWrap(true);
  // The error label sits outside editor_, so sync can hide the whole editor and still show the
  // error.
  outer->addWidget(error_);

  editor_ = new QWidget;
  auto* column = new QVBoxLayout(editor_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  preview_ = new StingerPreview;
  loading_ = kit::text_label("Loading…", {12, w::Font::Default, w::CAPTION_TEXT, true}, preview_);
  // The loading label is a child of the preview but in no layout, so its geometry is set by hand
  // to cover the frame.
  loading_->setGeometry(0, 0, kPreviewW, kPreviewH);
  loading_->setAlignment(Qt::AlignCenter);
  column->addWidget(preview_);
  timeline_ = new StingerTimelineWidget(post_);
  column->addWidget(timeline_);

  auto* transport = new QHBoxLayout;
  transport->setSpacing(6);
  transport->addWidget(kit::button("⏮", false, kNeutral, stinger(sm::Seek{0}), post_));
  transport->addWidget(kit::button("◀ 1", false, kNeutral, stinger(sm::Step{-1}), post_));
  // This is just the first message; each sync without an error replaces it with the opposite of
  // the current playing state.
  play_ = kit::button("▶", false, w::GREEN, stinger(sm::Play{true}), post_);
  transport->addWidget(play_);
  transport->addWidget(kit::button("1 ▶", false, kNeutral, stinger(sm::Step{1}), post_));
  position_ = kit::text_label("", {12, w::Font::Monospace, std::nullopt, false});
  position_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  transport->addWidget(position_);
  transport->addStretch(1);
  column->addLayout(transport);

  auto* markers = new QHBoxLayout;
  markers->setSpacing(6);
  mark_cut_ = kit::button("MARK CUT HERE", false, w::RED, stinger(sm::MarkCut{}), post_);
  set_end_ = kit::button("SET END HERE", false, w::AMBER, stinger(sm::SetEnd{}), post_);
  whole_ = kit::button("WHOLE CLIP", false, kNeutral, stinger(sm::WholeClip{}), post_);
  for (auto* b : {mark_cut_, set_end_, whole_}) markers->addWidget(b);
  markers->addStretch(1);
  column->addLayout(markers);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  summary_ = kit::text_label("", {12, w::Font::Default, std::nullopt, false});
  texts->addWidget(summary_);
  auto* guide = kit::text_label(kit::qs(take::kStingerGuide), w::text::caption);
  guide->setWordWrap(true);
  texts->addWidget(guide);
  column->addLayout(texts);
  outer->addWidget(editor_);
}

void StingerEditorWidget::sync(const TakeState& panel, common::FrameRate rate,
                               const common::Transition& transition) {
  const auto column = take::stinger_column(panel, rate, transition);
  error_->setVisible(column.error.has_value());
  editor_->setVisible(!column.error);
  if (column.error) {
    kit::sync_text(error_, kit::qs(*column.error));
    // The hidden controls keep their last values until a sync without an error.
    return;
  }
  preview_->sync(panel.stinger ? panel.stinger->frame : nullptr);
  loading_->setVisible(column.loading);
  timeline_->sync(take::stinger_timeline(panel, rate, transition));
  play_->set_message(stinger(sm::Play{!column.playing}));
  play_->set_accent(column.playing ? w::AMBER : w::GREEN);
  play_->sync(column.playing ? "⏸" : "▶", column.playing);
  kit::sync_text(position_, kit::qs(column.position_text));
  mark_cut_->sync("MARK CUT HERE", column.cut_here);
  set_end_->sync("SET END HERE", column.end_here);
  whole_->sync("WHOLE CLIP", column.whole_clip);
  kit::sync_text(summary_, kit::qs(column.summary));
}

}  // namespace qv::ui::shell
