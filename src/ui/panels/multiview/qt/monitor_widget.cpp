/*
 * Shows live engine pictures in widgets without making the GUI thread wait for a frame. A widget
 * asks the hub for a feed at its fitted pixel size; the feed's thread copies frames into shared
 * state, and painting takes the newest one. Threads are stopped by a flag and handed to a common
 * holder, which joins them later. The state is held by shared pointers, so a reader can finish
 * after its feed is gone.
 */
#include "panels/multiview/qt/monitor_widget.hpp"

#include <QPainter>
#include <cmath>
#include <cstring>

#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

namespace qv::ui::shell {

namespace {
log::Logger logger() { return log::target("switcher::monitor"); }
}  // namespace

namespace {

void read_capture(std::shared_ptr<CaptureFeed::State> state,
                  std::optional<engine::PictureView> pictures, MonitorTarget target,
                  std::uint32_t w, std::uint32_t h) {
  engine::CaptureRequest request{capture_source(target), w, h, engine::CaptureFormat::Bgra};
  auto capture = pictures->add_capture(request);
  // The capture is all the reader needs; holding the engine would keep it alive past the shell.
  pictures.reset();
  if (!capture) {
    logger()->warn("monitor capture {}: {}", debug_name(target), capture.error());
    return;
  }
  logger()->debug("monitor capture target={} format=BGRA size={}x{}", debug_name(target), w, h);
  // BGRA takes four bytes a pixel, so a row 1440 wide is 5760 bytes.
  const std::size_t row = std::size_t(w) * 4;
  while (!state->stop.load()) {
    // The timeout bounds how long a stop request goes unseen when no frames arrive. A timeout just
    // loops; a disconnect ends the thread.
    auto frame = capture->recv_timeout(std::chrono::milliseconds(100));
    if (!frame) {
      if (frame.error() == engine::RecvError::Disconnected) return;
      continue;
    }
    const auto data = frame->data();
    // A frame shorter than the requested size would be read past its end below, so it is dropped
    // and the previous image stays.
    if (data.size() < row * h) continue;
    // BGRA bytes are QImage's RGB32 in memory on little-endian machines.
    QImage image(int(w), int(h), QImage::Format_RGB32);
    for (std::uint32_t y = 0; y < h; ++y) std::memcpy(image.scanLine(int(y)), &data[y * row], row);
    {
      // The pixels are copied before the lock is taken, so a painting widget waits for no more
      // than a move.
      std::lock_guard lock(state->mutex);
      state->latest = std::move(image);
    }
    state->frames.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

CaptureReaders::~CaptureReaders() {
  // Joining sets no stop flag; it relies on each feed having set its own before handing the thread
  // over.
  for (auto& d : dropped_) d.thread.join();
}

void CaptureReaders::hand_over(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended) {
  std::lock_guard lock(mutex_);
  // Only threads that have set their flag are joined here, so the join has next to nothing left to
  // wait for.
  std::erase_if(dropped_, [](Dropped& d) {
    if (!d.ended->load()) return false;
    d.thread.join();
    return true;
  });
  dropped_.push_back({std::move(thread), std::move(ended)});
}

CaptureFeed::CaptureFeed(engine::PictureView pictures, MonitorTarget target, std::uint32_t w,
                         std::uint32_t h, std::shared_ptr<CaptureReaders> readers)
    : readers_(std::move(readers)) {
  const auto name = debug_name(target);
  auto running = readers_->running();
  // Counted before the thread starts, so wait_for_readers can't miss one that has yet to run. A
  // failed start takes the count back.
  running->fetch_add(1);
  auto reader = platform::start_thread(
      "qv-monitor", [state = state_, pictures = std::optional(pictures), target = std::move(target),
                     w, h, running, ended = ended_]() mutable {
        read_capture(std::move(state), std::move(pictures), std::move(target), w, h);
        // These follow read_capture, which has let go of the engine by then. Code that sees the
        // count at zero depends on that order.
        running->fetch_sub(1);
        ended->store(true);
      });
  // Without its reader the monitor stays black; the window carries on.
  if (!reader) {
    running->fetch_sub(1);
    logger()->warn("monitor capture {}: {}", name, reader.error());
    return;
  }
  reader_ = std::move(*reader);
}

// The reader ends within one wait once stopped (or once the engine goes).
CaptureFeed::~CaptureFeed() {
  state_->stop.store(true);
  // A feed whose thread failed to start has nothing joinable to hand over.
  if (reader_.joinable()) readers_->hand_over(std::move(reader_), std::move(ended_));
}

QImage CaptureFeed::latest() const {
  std::lock_guard lock(state_->mutex);
  return state_->latest;
}

std::shared_ptr<CaptureFeed> CaptureHub::feed(const MonitorTarget& target, std::uint32_t w,
                                              std::uint32_t h) {
  if (!pictures_) return nullptr;
  // The number tells targets of one kind apart; kinds that carry none use 0. The variant index in
  // the key keeps Multiview 2 and Input 2 separate.
  std::uint64_t value = std::visit(
      [](const auto& t) -> std::uint64_t {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, monitor_target::Multiview>) return t.index;
        if constexpr (std::is_same_v<T, monitor_target::Input>) return t.id;
        return 0;
      },
      target);
  auto key = std::tuple{target.index(), value, w, h};
  // The map holds weak pointers, so it doesn't keep a capture open. A key whose last widget has
  // gone yields null here and gets a new feed.
  if (auto f = feeds_[key].lock()) return f;
  auto f = std::make_shared<CaptureFeed>(*pictures_, target, w, h, readers_);
  feeds_[key] = f;
  return f;
}

void CaptureHub::wait_for_readers(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The count includes readers of feeds still in use, so widgets have to drop theirs first or this
  // lasts until the limit.
  while (readers_->running()->load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

MonitorWidget::MonitorWidget(CaptureHub& hub, MonitorTarget target,
                             std::pair<double, double> picture, QWidget* parent)
    : QWidget(parent), hub_(hub), target_(std::move(target)), picture_(picture) {
  // paintEvent fills the whole widget, so Qt needn't clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(160, 90);
}

void MonitorWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Outside the picture the window's background shows (letterbox and pillarbox bars).
  p.fillRect(rect(), QColor(14, 14, 18));
  const double dpr = devicePixelRatioF();
  const Rect fit =
      fit_picture({0, 0, double(width()), double(height())}, dpr, picture_.first, picture_.second);
  const auto w = static_cast<std::uint32_t>(std::lround(fit.width));
  const auto h = static_cast<std::uint32_t>(std::lround(fit.height));
  // Fits below 16 pixels keep the feed they had, and its image is scaled. Otherwise a feed is
  // requested only when the size changes, so a null or failed one isn't retried on each paint.
  if (w >= 16 && h >= 16 && (w != feed_w_ || h != feed_h_)) {
    feed_ = hub_.feed(target_, w, h);
    feed_w_ = w;
    feed_h_ = h;
  }
  // The fit is in physical pixels but the painter works in logical units: at a ratio of 2, 1440 by
  // 810 pixels cover 720 by 405.
  const QRectF target(fit.x / dpr, fit.y / dpr, fit.width / dpr, fit.height / dpr);
  QImage image = feed_ ? feed_->latest() : QImage();
  if (image.isNull()) {
    p.fillRect(target, QColor(0, 0, 0));
    return;
  }
  p.drawImage(target, image);
  ++shown_;
}

}  // namespace qv::ui::shell
