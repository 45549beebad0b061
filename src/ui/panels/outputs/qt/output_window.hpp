#pragma once
// Output windows: one engine picture in a window of its own, borderless full screen on a named
// screen or an ordinary 960 x 540 window. Each window has a qv-output-window thread that
// receives a BGRA capture of the target at the window's fitted size (blocking, with a time-out)
// and hands the newest frame over; the window paints it centred on black. The target is a shared
// cell the GUI may switch at any time; a resize reopens the capture at the new size.

#include <QImage>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/shell_command.hpp"
#include "qv/engine/engine.hpp"

namespace qv::ui::shell {

// What a window and its thread share. The thread owns the capture.
struct PresenterState {
  std::atomic<bool> stop{false};
  // Physical inner size, width in the upper 32 bits, height in the lower; each at least 1.
  std::atomic<std::uint64_t> size{(std::uint64_t(1) << 32) | 1};
  std::mutex mutex;
  std::condition_variable wake;  // a new size or the stop flag
  QImage latest;                 // guarded by mutex
  std::atomic<bool> paint_pending{false};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> opened{0};  // captures opened so far

  void set_size(int width, int height);
  std::pair<std::uint32_t, std::uint32_t> get_size() const;
};

class OutputWindow : public QWidget {
 public:
  // `on_closed` runs on the GUI thread when the operator closes the window or presses Escape.
  OutputWindow(std::optional<engine::PictureView> pictures, engine::SourceCell target,
               std::pair<double, double> picture, std::function<void()> on_closed);
  ~OutputWindow() override;  // stops and joins the thread

  std::uint64_t frames_received() const { return state_->frames.load(); }
  std::uint64_t captures_opened() const { return state_->opened.load(); }
  // The size the presenter fits its capture into (physical pixels, each side at least 1).
  std::pair<std::uint32_t, std::uint32_t> presenter_size() const { return state_->get_size(); }
  void set_on_closed(std::function<void()> f) { on_closed_ = std::move(f); }
  // Starts the presenter; the reason when its thread could not start.
  std::optional<std::string> start();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void closeEvent(QCloseEvent*) override;

 private:
  void stop();
  std::optional<engine::PictureView> pictures_;
  engine::SourceCell target_;
  std::pair<double, double> picture_;
  std::function<void()> on_closed_;
  std::shared_ptr<PresenterState> state_ = std::make_shared<PresenterState>();
  std::optional<std::thread> thread_;
};

// Opens the window a request asks for: borderless full screen on the screen of that name, else
// 960 x 540 with the request's title; then starts its presenter. The error when it could not.
// GUI thread.
std::expected<std::unique_ptr<OutputWindow>, std::string> open_output_window(
    const shell_command::OpenOutputWindow& request, std::optional<engine::PictureView> pictures,
    std::pair<double, double> picture);

}  // namespace qv::ui::shell
