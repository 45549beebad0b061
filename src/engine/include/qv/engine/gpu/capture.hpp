#pragma once
// The packed byte layouts of captures and one packed frame as a consumer holds it: the bytes stay
// in the render thread's mapped read buffer until the frame is dropped.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace qv::engine::gpu {

enum class CaptureFormat : std::uint8_t { Bgra = 0, Uyvy = 1, Nv12 = 2 };

// Checks a capture's size and returns the bytes of one packed frame. Errors: "capture size too
// small", "UYVY capture needs an even width", "NV12 capture needs width % 4 == 0 and even height".
std::expected<std::size_t, std::string> packed_size(std::uint32_t width, std::uint32_t height,
                                                    CaptureFormat format);

// The read buffers and free-slot list behind a frame (render side, private).
struct ReadbackShared;
class Readback;

// One packed frame in mapped memory. Move-only; any thread. Dropping it gives its slot back;
// it stays valid after its Readback is gone.
class ReadbackFrame {
 public:
  ReadbackFrame(ReadbackFrame&&) noexcept;
  ReadbackFrame& operator=(ReadbackFrame&&) noexcept;
  ReadbackFrame(const ReadbackFrame&) = delete;
  ReadbackFrame& operator=(const ReadbackFrame&) = delete;
  ~ReadbackFrame();

  std::span<const std::uint8_t> data() const { return {bytes_, len_}; }
  unsigned slot() const { return slot_; }
  std::uint64_t frame() const { return frame_; }
  std::int64_t media_time() const { return media_time_; }

 private:
  friend class Readback;
  ReadbackFrame(std::shared_ptr<ReadbackShared> shared, unsigned slot, const std::uint8_t* bytes,
                std::size_t len, std::uint64_t frame, std::int64_t media_time)
      : shared_(std::move(shared)),
        bytes_(bytes),
        len_(len),
        slot_(slot),
        frame_(frame),
        media_time_(media_time) {}
  void release() noexcept;

  std::shared_ptr<ReadbackShared> shared_;
  const std::uint8_t* bytes_ = nullptr;
  std::size_t len_ = 0;
  unsigned slot_ = 0;
  std::uint64_t frame_ = 0;
  std::int64_t media_time_ = 0;
};

}  // namespace qv::engine::gpu
