/*
 * Shows a live engine picture in a window of its own: a presenter thread captures frames at the
 * window's size, and the GUI thread paints the newest one over black. The two share a
 * PresenterState, in which the GUI side sets the size and the stop flag and the thread leaves its
 * latest image under the mutex before asking for a repaint. The window is shown first and then
 * started; destroying it stops and joins the thread.
 */
#include "panels/outputs/qt/output_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>
#include <cstring>

#include "panels/kit/qt/kit_helpers.hpp"
#include "panels/multiview/monitor.hpp"
#include "qv/platform/log.hpp"
#include "qv/platform/thread.hpp"

namespace qv::ui::shell {

namespace {

log::Logger logger() { return log::target("switcher::output_window"); }

// The presenter: keeps a capture at the window's fitted size, follows the target cell, hands
// the newest frame to the window. Waits on the capture (or on `wake` while there is none), so
// a paused engine costs nothing.
void present(std::shared_ptr<PresenterState> state, engine::PictureView pictures,
             engine::SourceCell target, std::pair<double, double> picture, QWidget* window) {
  std::optional<engine::CaptureRx> capture;
  std::pair<std::uint32_t, std::uint32_t> open_size{0, 0};
  std::uint64_t open_for = 0;  // the size cell's value the capture was opened for
  while (!state->stop.load()) {
    const auto packed = state->size.load();
    if (!capture || packed != open_for) {
      capture.reset();
      open_for = packed;
      // Read after `packed`: if the window is resized in between, open_for differs from the size
      // cell on the next pass and the capture is opened again.
      const auto [w, h] = state->get_size();
      const Rect fit =
          fit_picture({0, 0, double(w), double(h)}, 1.0, picture.first, picture.second);
      // Rounds down to a width divisible by 4 and an even height: 1283 by 721 becomes 1280 by 720.
      open_size = {std::uint32_t(std::lround(fit.width)) & ~3u,
                   std::uint32_t(std::lround(fit.height)) & ~1u};
      if (open_size.first >= 4 && open_size.second >= 2) {
        auto rx = pictures.add_capture(
            {target.get(), open_size.first, open_size.second, engine::CaptureFormat::Bgra});
        if (rx) {
          capture.emplace(std::move(*rx));
          state->opened.fetch_add(1);
        } else {
          logger()->warn("output window capture: {}", rx.error());
        }
      }
      if (!capture) {
        // Too small to show, or refused: wait for a new size or the end.
        std::unique_lock lock(state->mutex);
        // The time limit has a refused capture tried again after a second, even with the size
        // unchanged.
        state->wake.wait_for(lock, std::chrono::seconds(1),
                             [&] { return state->stop.load() || state->size.load() != open_for; });
        continue;
      }
    }
    // A switched target needs no new capture: its own cell follows the window's.
    auto cell = capture->source();
    if (auto want = target.get(); !(cell.get() == want)) cell.set(want);
    // The limit of 100 ms lets the loop look at the stop flag and the size again while no frames
    // come.
    auto frame = capture->recv_timeout(std::chrono::milliseconds(100));
    if (!frame) {
      if (frame.error() == engine::RecvError::Disconnected) {
        capture.reset();  // the engine went; try again after the wait above
        open_for = 0;
      }
      continue;
    }
    const auto [w, h] = open_size;
    const std::size_t row = std::size_t(w) * 4;
    const auto data = frame->data();
    if (data.size() < row * h) continue;
    QImage image(int(w), int(h), QImage::Format_RGB32);  // BGRA in memory
    for (std::uint32_t y = 0; y < h; ++y) std::memcpy(image.scanLine(int(y)), &data[y * row], row);
    {
      std::lock_guard lock(state->mutex);
      state->latest = std::move(image);
    }
    state->frames.fetch_add(1);
    // One repaint at most is queued: until paintEvent clears the flag, newer frames just replace
    // `latest`. The queued call runs on the GUI thread, where widgets must be updated.
    if (!state->paint_pending.exchange(true))
      QMetaObject::invokeMethod(
          window, [window] { window->update(); }, Qt::QueuedConnection);
  }
}

}  // namespace

void PresenterState::set_size(int width, int height) {
  // Both sides go into one atomic, so a reader never gets the width of one size with the height of
  // another: 1920 by 1080 is stored as 1920 in the upper 32 bits and 1080 in the lower. Zero or
  // negative sides become 1.
  const auto w = std::uint64_t(std::max(width, 1)), h = std::uint64_t(std::max(height, 1));
  {
    std::lock_guard lock(mutex);
    size.store((w << 32) | h);
  }
  wake.notify_all();
}

std::pair<std::uint32_t, std::uint32_t> PresenterState::get_size() const {
  const auto v = size.load();
  return {std::uint32_t(v >> 32), std::uint32_t(v & 0xffffffffu)};
}

OutputWindow::OutputWindow(std::optional<engine::PictureView> pictures, engine::SourceCell target,
                           std::pair<double, double> picture, std::function<void()> on_closed)
    : pictures_(pictures),
      target_(std::move(target)),
      picture_(picture),
      on_closed_(std::move(on_closed)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

OutputWindow::~OutputWindow() { stop(); }

std::optional<std::string> OutputWindow::start() {
  const double dpr = devicePixelRatioF();
  // In device pixels: a 960 by 540 window at a ratio of 1.5 asks for 1440 by 810. Set before the
  // thread starts, so its first capture already has this size.
  state_->set_size(int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
  logger()->info("output window present_mode=capture");
  if (!pictures_) return std::nullopt;  // no GPU: the window stays black
  auto thread = platform::start_thread(
      "qv-output-window",
      [state = state_, pictures = *pictures_, target = target_, picture = picture_, this] {
        present(state, pictures, target, picture, this);
      });
  if (!thread) return thread.error();
  thread_ = std::move(*thread);
  return std::nullopt;
}

void OutputWindow::stop() {
  state_->stop.store(true);
  state_->wake.notify_all();
  // The thread holds a plain pointer to this window, so it must end before the window does.
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

void OutputWindow::paintEvent(QPaintEvent*) {
  // Cleared before the image is read: a frame that arrives from here on queues another repaint
  // instead of being left unshown.
  state_->paint_pending.store(false);
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  QImage image;
  {
    std::lock_guard lock(state_->mutex);
    // Shares the pixels rather than copying them, so the lock is brief; the presenter moves in a
    // new image and leaves this one alone.
    image = state_->latest;
  }
  if (image.isNull()) return;
  const double dpr = devicePixelRatioF();
  const Rect fit =
      fit_picture({0, 0, double(width()), double(height())}, dpr, image.width(), image.height());
  // The fit is in device pixels, while the painter works in logical ones.
  p.drawImage(QRectF(fit.x / dpr, fit.y / dpr, fit.width / dpr, fit.height / dpr), image);
}

void OutputWindow::resizeEvent(QResizeEvent*) {
  const double dpr = devicePixelRatioF();
  state_->set_size(int(std::lround(width() * dpr)), int(std::lround(height() * dpr)));
}

void OutputWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Escape) return QWidget::keyPressEvent(e);
  // Queued, so a callback that drops the window runs after this handler has returned.
  if (on_closed_) QMetaObject::invokeMethod(this, on_closed_, Qt::QueuedConnection);
}

void OutputWindow::closeEvent(QCloseEvent* e) {
  // The shell drops the window; it is never closed behind the registry's back.
  e->ignore();
  if (on_closed_) QMetaObject::invokeMethod(this, on_closed_, Qt::QueuedConnection);
}

std::expected<std::unique_ptr<OutputWindow>, std::string> open_output_window(
    const shell_command::OpenOutputWindow& request, std::optional<engine::PictureView> pictures,
    std::pair<double, double> picture) {
  QScreen* screen = nullptr;
  if (request.screen)
    for (auto* s : QGuiApplication::screens())
      if (s->name().toStdString() == *request.screen) {
        screen = s;
        break;
      }
  auto window =
      std::make_unique<OutputWindow>(pictures, request.target, picture, std::function<void()>{});
  window->setWindowTitle(kit::qs(request.title));
  if (screen) {
    // Set before showing, since changing a window flag hides a visible widget.
    window->setWindowFlag(Qt::FramelessWindowHint);
    window->setScreen(screen);
    window->setGeometry(screen->geometry());
    window->showFullScreen();
  } else {
    window->resize(960, 540);
    window->show();
  }
  // On an error the window, already on screen, is destroyed with its pointer.
  if (auto error = window->start()) return std::unexpected(*error);
  return window;
}

}  // namespace qv::ui::shell
