#pragma once
// SourceFrame: one picture handed from a source to the engine. Moved by value; its pixel storage
// is shared and reference-counted, so moving or queueing a frame never copies pixels.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qv/common/format.hpp"
#include "qv/common/time.hpp"
#include "qv/common/video.hpp"

namespace qv::common {

// A frame's planes in CPU memory. The consumer drops its reference as soon as the upload is
// recorded; the last reference frees the memory (a subclass may hold a mapped media buffer).
class Planes {
 public:
  virtual ~Planes() = default;
  // The bytes of plane 0, 1 or 2; empty for a plane the frame does not have.
  virtual std::span<const std::uint8_t> plane(std::size_t i) const = 0;
};

// Planes owned as plain byte buffers (CPU images, the HTML host's pictures).
class OwnedPlanes final : public Planes {
 public:
  explicit OwnedPlanes(std::array<std::vector<std::uint8_t>, 3> planes)
      : planes_(std::move(planes)) {}
  std::span<const std::uint8_t> plane(std::size_t i) const override {
    if (i >= planes_.size()) return {};
    return planes_[i];
  }

 private:
  std::array<std::vector<std::uint8_t>, 3> planes_;
};

// A DMA-BUF the GPU imports without a copy (Linux). The engine keeps a frame of this kind alive
// for a few ticks after converting it, since the GPU may still be reading its memory.
struct DmaBuf {
  int fd = -1;  // valid while `owner` lives; not closed by this record
  std::uint64_t size = 0;
  std::array<std::uint64_t, 3> offsets{};  // byte offset of each plane the format has
  std::uint64_t modifier = 0;              // 0 = linear layout
  std::uint64_t key = 0;                   // identity: the same for the same buffer
  std::shared_ptr<const void> owner;       // keeps the buffer (e.g. the media sample) alive
};

// Frames of one source that share a base are one picture that never changes with only these
// pixel rows [first, end) painted over it: two such frames differ only within their rows.
struct FrameBase {
  std::uint64_t id = 0;  // the picture's, unique in the process
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
};

struct SourceFrame {
  using PlanesPtr = std::shared_ptr<const Planes>;
  using DmaBufPtr = std::shared_ptr<const DmaBuf>;

  // Position on the source's own timeline (a clip's playback position), when it has one.
  std::optional<Duration> source_time;
  std::variant<PlanesPtr, DmaBufPtr> pixels;
  // What the queue's preparer made of the frame on its producer's thread (the engine's converted
  // picture), read only by that preparer's consumer; empty when the frame went in as it is.
  std::shared_ptr<const void> prepared;
  MediaTime media_time = 0;    // when the frame is due on screen
  std::uint64_t sequence = 0;  // the source's running number, 0 for its first frame
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<std::uint32_t, 3> strides{};  // bytes per row; 0 for a plane the layout lacks
  ColourDesc colour;
  bool premultiplied = false;
  PixelFormat format = PixelFormat::Rgba8;
  // Set by a source that paints its frames over one picture (FrameBase).
  std::shared_ptr<const FrameBase> base;

  // The CPU planes, or null for a DMA-BUF frame (or an empty one).
  const Planes* planes() const;
  // The DMA-BUF descriptor, or null for a CPU frame.
  const DmaBuf* dma_buf() const;

  // A zeroed image of that size and layout with the packed colour description (ColourDesc):
  // plane strides rounded up to 64 bytes, chroma planes at half size rounded up.
  static CpuImage blank(std::uint32_t width, std::uint32_t height, PixelFormat format,
                        std::uint32_t colour);
  // Paints a solid rectangle into the image (CpuImage::fill_rect).
  static void fill_rect(CpuImage& image, const PixelRect& rect, const Rgb& colour) {
    image.fill_rect(rect, colour);
  }
  // A frame sharing the image's planes, without a copy, due at `media_time`; no alpha.
  static SourceFrame from_cpu(CpuImage image, MediaTime media_time, std::uint64_t sequence);
};

static_assert(std::is_nothrow_move_constructible_v<SourceFrame>);
static_assert(std::is_nothrow_move_assignable_v<SourceFrame>);

}  // namespace qv::common
