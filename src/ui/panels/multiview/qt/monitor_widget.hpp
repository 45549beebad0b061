#pragma once
// A monitor: an engine picture (programme, preview, a multiview or an input) drawn in a widget,
// letterboxed. Each widget opens a BGRA capture at its fitted physical size; widgets of the
// same target and size share one capture. Captures are opened, resized and read on their own
// thread (opening waits about one engine tick), never on the GUI thread, and close with the
// last widget that uses them.

#include <QImage>
#include <QWidget>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "panels/multiview/monitor.hpp"
#include "qv/engine/engine.hpp"

namespace qv::ui::shell {

// The reading threads of one hub's feeds. A dropped feed hands its thread over; the threads
// that have ended are joined at the next hand-over, the rest when the last holder goes.
class CaptureReaders {
 public:
  CaptureReaders() = default;
  CaptureReaders(const CaptureReaders&) = delete;
  CaptureReaders& operator=(const CaptureReaders&) = delete;
  ~CaptureReaders();

  // Counts a thread in; it counts itself out and sets `ended` as its last steps.
  std::shared_ptr<std::atomic<int>> running() const { return running_; }
  void hand_over(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended);

 private:
  struct Dropped {
    std::thread thread;
    std::shared_ptr<const std::atomic<bool>> ended;
  };
  std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
  std::mutex mutex_;
  std::vector<Dropped> dropped_;  // guarded by mutex_
};

// One capture and the thread that reads it.
class CaptureFeed {
 public:
  // `readers` takes the reading thread when the feed goes (it may still hold the engine).
  CaptureFeed(engine::PictureView pictures, MonitorTarget target, std::uint32_t width,
              std::uint32_t height, std::shared_ptr<CaptureReaders> readers);
  ~CaptureFeed();
  CaptureFeed(const CaptureFeed&) = delete;
  CaptureFeed& operator=(const CaptureFeed&) = delete;

  // The newest frame (a null image before the first); any thread.
  QImage latest() const;
  std::uint64_t frames() const { return state_->frames.load(std::memory_order_relaxed); }

  // What the reading thread and the widgets share; the thread outlives the feed by at most one
  // wait, so a closing monitor never blocks the GUI thread.
  struct State {
    mutable std::mutex mutex;
    QImage latest;  // guarded by mutex
    std::atomic<std::uint64_t> frames{0};
    std::atomic<bool> stop{false};
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<CaptureReaders> readers_;
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  std::thread reader_;
};

// The captures of one window, shared per target and size. GUI thread.
class CaptureHub {
 public:
  explicit CaptureHub(std::optional<engine::PictureView> pictures) : pictures_(pictures) {}
  std::shared_ptr<CaptureFeed> feed(const MonitorTarget& target, std::uint32_t w, std::uint32_t h);
  // Waits (at most `limit`) for the reading threads of dropped feeds to end, so the engine's
  // last handle is the shell's and it stops on the GUI thread.
  void wait_for_readers(std::chrono::milliseconds limit) const;

 private:
  std::optional<engine::PictureView> pictures_;  // none: the engine has no GPU
  std::shared_ptr<CaptureReaders> readers_ = std::make_shared<CaptureReaders>();
  std::map<std::tuple<std::size_t, std::uint64_t, std::uint32_t, std::uint32_t>,
           std::weak_ptr<CaptureFeed>>
      feeds_;
};

class MonitorWidget : public QWidget {
  // So that findChild and qobject_cast tell a monitor from any other widget.
  Q_OBJECT

 public:
  MonitorWidget(CaptureHub& hub, MonitorTarget target, std::pair<double, double> picture_size,
                QWidget* parent = nullptr);
  const MonitorTarget& target() const { return target_; }
  std::uint64_t frames_shown() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CaptureHub& hub_;
  MonitorTarget target_;
  std::pair<double, double> picture_;
  std::shared_ptr<CaptureFeed> feed_;
  std::uint32_t feed_w_ = 0, feed_h_ = 0;
  std::uint64_t shown_ = 0;
};

}  // namespace qv::ui::shell
