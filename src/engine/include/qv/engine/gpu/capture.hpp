#pragma once
// Packing the engine's linear-light pictures into 8-bit bytes for consumers in memory, and reading
// them back without stalling the render thread.
//
// The pack pass draws into an RGBA8 target laid out so that its rows are the packed frame's bytes
// (BGRA, UYVY or NV12, no padding); glReadPixels copies the target into a pixel-buffer object that
// stays mapped, and a fence tells when the bytes are there. A consumer reads the mapped bytes in
// place and gives the slot back by dropping the frame.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/objects.hpp"
#include "qv/engine/gpu/target.hpp"

namespace qv::engine::gpu {

enum class CaptureFormat : std::uint8_t { Bgra = 0, Uyvy = 1, Nv12 = 2 };

// Checks a capture's size and returns the bytes of one packed frame. Errors: "capture size too
// small", "UYVY capture needs an even width", "NV12 capture needs width % 4 == 0 and even height".
std::expected<std::size_t, std::string> packed_size(std::uint32_t width, std::uint32_t height,
                                                    CaptureFormat format);

// Extent of the RGBA8 pack target whose bytes are the packed frame.
struct PackExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PackExtent pack_extent(std::uint32_t width, std::uint32_t height, CaptureFormat format);

// The pack shader with its bilinear sampler; one per render thread, shared by every capture.
class PackPipeline {
 public:
  static std::expected<PackPipeline, std::string> create();

  // Render thread. Packs `source` (any sampled colour texture) stretched to width x height into
  // `target`, which has the pack extent. `params` is the caller's 16-byte uniform buffer.
  void draw(const Texture& source, const RenderTarget& target, const Buffer& params,
            std::uint32_t width, std::uint32_t height, CaptureFormat format) const;

 private:
  // shaders/pack.glsl: BGRA, UYVY, NV12 luma rows, NV12 chroma rows.
  std::array<Program, 4> programs_;
  // The same for a half-float source of the packed size, with the curve looked up in
  // `encode_lut_` ("pack:encode"): the sRGB encoding of every half float in [0, 1].
  std::array<Program, 4> direct_programs_;
  Texture encode_lut_;
  Sampler sampler_;
  VertexArray vao_;
};

class ReadbackFrame;

// One capture's GPU side: its pack target and a ring of mapped read buffers. Render thread only,
// apart from the frames it hands out.
class Readback {
 public:
  static constexpr unsigned kSlots = 4;

  // Fails with the `packed_size` errors.
  static std::expected<Readback, std::string> create(const GpuContext& context, std::uint32_t width,
                                                     std::uint32_t height, CaptureFormat format);
  Readback(Readback&&) noexcept;
  Readback& operator=(Readback&&) noexcept;
  ~Readback();

  std::uint32_t width() const;
  std::uint32_t height() const;
  CaptureFormat format() const;
  std::size_t size() const;  // bytes of one frame

  // Packs `source` into a free slot and starts the copy into memory. False, with nothing
  // recorded, when every slot is in flight or held by a consumer.
  bool pack(const PackPipeline& pipeline, const Texture& source, std::uint64_t frame,
            std::int64_t media_time);
  // Never blocks: every frame whose copy has finished, in the order packed among themselves
  // (a finished one is handed out even while an older one is still in flight).
  std::vector<ReadbackFrame> collect();
  // As `collect`, but waits up to `timeout` for the oldest one in flight first. Tests and
  // shutdown only.
  std::vector<ReadbackFrame> wait(std::chrono::nanoseconds timeout);
  std::size_t in_flight() const;

  struct Shared;

 private:
  Readback() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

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
  ReadbackFrame(std::shared_ptr<Readback::Shared> shared, unsigned slot, const std::uint8_t* bytes,
                std::size_t len, std::uint64_t frame, std::int64_t media_time)
      : shared_(std::move(shared)),
        bytes_(bytes),
        len_(len),
        slot_(slot),
        frame_(frame),
        media_time_(media_time) {}
  void release() noexcept;

  std::shared_ptr<Readback::Shared> shared_;
  const std::uint8_t* bytes_ = nullptr;
  std::size_t len_ = 0;
  unsigned slot_ = 0;
  std::uint64_t frame_ = 0;
  std::int64_t media_time_ = 0;
};

}  // namespace qv::engine::gpu
