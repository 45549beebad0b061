#pragma once
// Captures: the engine's pictures as bytes in memory, for outputs, replay, snapshots and the
// GUI's monitors.
//
// A consumer opens one with `Engine::add_capture` and gets a `CaptureRx`: a queue of at most four
// frames, one per rendered tick, each the packed bytes of that tick's picture of the source in
// mapped GPU memory. The render thread never waits for a consumer: when four frames are held or
// queued, further ticks count a dropped frame instead. Dropping a `CaptureFrame` gives its buffer
// back; dropping the `CaptureRx` ends the capture at the next tick.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>

#include "qv/common/output_source.hpp"
#include "qv/engine/gpu/capture.hpp"

namespace qv::engine {

using common::OutputSource;
using gpu::CaptureFormat;

struct CaptureRequest {
  OutputSource source = common::output_source::Program{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CaptureFormat format = CaptureFormat::Bgra;
  bool operator==(const CaptureRequest&) const = default;
};

// A shared cell holding what a capture (or a screen output) shows. Any thread; each operation
// holds the mutex only to copy the value.
class SourceCell {
 public:
  static SourceCell make(OutputSource source);
  OutputSource get() const;
  void set(OutputSource source) const;

 private:
  struct State {
    mutable std::mutex mutex;
    OutputSource source;  // guarded by mutex
  };
  explicit SourceCell(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// One delivered frame. Movable to any thread; dropping it returns its buffer to the capture.
class CaptureFrame {
 public:
  CaptureFrame(CaptureRequest request, gpu::ReadbackFrame frame)
      : request(std::move(request)), frame_(std::move(frame)) {}

  // The request as it was made (a later source switch does not change it).
  CaptureRequest request;

  // The packed bytes in the layout of request.format; valid while the frame is held.
  std::span<const std::uint8_t> data() const { return frame_.data(); }
  std::size_t len() const { return frame_.data().size(); }
  unsigned slot() const { return frame_.slot(); }
  // The tick's frame number on the house grid and the media time at which it falls due.
  std::uint64_t frame() const { return frame_.frame(); }
  std::uint64_t media_time() const { return static_cast<std::uint64_t>(frame_.media_time()); }

 private:
  gpu::ReadbackFrame frame_;
};

enum class RecvError : std::uint8_t { Empty = 1, Timeout, Disconnected };

// What the render side and the consumer share: the frame queue, the source cell, the dropped
// counter and the alive flag.
struct CaptureLink {
  static constexpr std::size_t kCapacity = 4;

  explicit CaptureLink(OutputSource source) : cell(SourceCell::make(std::move(source))) {}

  SourceCell cell;
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<bool> alive{true};  // false once the CaptureRx is gone

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<CaptureFrame> frames;  // guarded by mutex
  bool closed = false;              // guarded by mutex: the render side has gone

  // Render thread. Never waits; false (the frame is dropped and counted) when the queue is full
  // or the consumer has gone.
  bool offer(CaptureFrame frame);
  // Render thread: no frame follows.
  void close();
};

// The consumer's end of one capture. Movable to any thread.
class CaptureRx {
 public:
  CaptureRx(std::uint64_t id, CaptureRequest request, std::shared_ptr<CaptureLink> link)
      : id_(id), request_(std::move(request)), link_(std::move(link)) {}
  CaptureRx(CaptureRx&&) noexcept = default;
  CaptureRx& operator=(CaptureRx&& o) noexcept;
  CaptureRx(const CaptureRx&) = delete;
  CaptureRx& operator=(const CaptureRx&) = delete;
  ~CaptureRx();

  std::uint64_t id() const { return id_; }
  const CaptureRequest& request() const { return request_; }

  // Waits for the next frame; Disconnected once the render side has gone and the queue is empty.
  std::expected<CaptureFrame, RecvError> recv();
  std::expected<CaptureFrame, RecvError> recv_timeout(std::chrono::nanoseconds timeout);
  std::expected<CaptureFrame, RecvError> try_recv();

  // Frames lost to a full queue or busy buffers.
  std::uint64_t dropped() const;
  // A clone of the source cell: setting it changes the picture from the next tick.
  SourceCell source() const;

 private:
  void release();
  std::uint64_t id_ = 0;
  CaptureRequest request_;
  std::shared_ptr<CaptureLink> link_;
};

}  // namespace qv::engine
