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
#include <string>
#include <vector>

#include "qv/engine/gpu/capture.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/objects.hpp"
#include "qv/engine/gpu/target.hpp"

namespace qv::engine::gpu {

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
  void draw(unsigned source, const RenderTarget& target, const Buffer& params, std::uint32_t width,
            std::uint32_t height, CaptureFormat format) const;

 private:
  // shaders/pack.glsl: BGRA, UYVY, NV12 luma rows, NV12 chroma rows.
  std::array<Program, 4> programs_;
  // The same for a half-float source of the packed size, with the curve looked up in
  // `encode_lut_` ("pack:encode"): the sRGB encoding of every half float in [0, 1].
  std::array<Program, 4> direct_programs_;
  Texture encode_lut_;
  // The same for an sRGB8 source of the packed size, read undecoded through `raw_sampler_`.
  std::array<Program, 4> encoded_programs_;
  Sampler sampler_;
  Sampler raw_sampler_;
  VertexArray vao_;
};

class ReadbackFrame;

// One capture's GPU side: its pack target and a ring of mapped read buffers. Render thread only,
// apart from the frames it hands out.
class Readback {
 public:
  static constexpr unsigned kSlots = 4;

  // Fails with the `packed_size` errors, and when a read buffer cannot be mapped.
  static std::expected<Readback, std::string> create(const GpuContext& context, std::uint32_t width,
                                                     std::uint32_t height, CaptureFormat format);
  // What `create` makes that the driver clears as it makes it, for another thread to make
  // ahead: the pack target's texture (RGBA8, of the pack extent) and kSlots read buffers of
  // `bytes` with storage `flags`, unmapped. Fails with the `packed_size` errors.
  struct Storage {
    PackExtent extent;
    std::size_t bytes = 0;
    unsigned flags = 0;
  };
  static std::expected<Storage, std::string> storage(std::uint32_t width, std::uint32_t height,
                                                     CaptureFormat format);
  // The same as `create`, of that storage made elsewhere (`packed` and the buffers, objects the
  // render context sees). The buffers are mapped here, in the render context that unmaps them.
  static std::expected<Readback, std::string> of(const GpuContext& context, std::uint32_t width,
                                                 std::uint32_t height, CaptureFormat format,
                                                 Texture packed, std::vector<Buffer> buffers);
  Readback(Readback&&) noexcept;
  Readback& operator=(Readback&&) noexcept;
  ~Readback();

  std::uint32_t width() const;
  std::uint32_t height() const;
  CaptureFormat format() const;
  std::size_t size() const;  // bytes of one frame

  // Packs `source` into a free slot and starts the copy into memory. False, with nothing
  // recorded, when every slot is in flight or held by a consumer.
  bool pack(const PackPipeline& pipeline, unsigned source, std::uint64_t frame,
            std::int64_t media_time);
  bool pack(const PackPipeline& pipeline, const Texture& source, std::uint64_t frame,
            std::int64_t media_time) {
    return pack(pipeline, source.id(), frame, media_time);
  }
  // For a pack the caller does itself (on the CPU): a free slot's bytes, size() of them, which it
  // fills and then tells with `end_cpu_packs`. Null, with nothing recorded, when every slot is in
  // flight or held by a consumer.
  std::uint8_t* begin_cpu_pack(std::uint64_t frame, std::int64_t media_time);
  // The CPU packs begun for frames up to `frame` are written.
  void end_cpu_packs(std::uint64_t frame);
  // Never blocks: every frame whose copy has finished, in the order packed among themselves
  // (a finished one is handed out even while an older one is still in flight).
  std::vector<ReadbackFrame> collect();
  // The same into `out`, whose room the loop keeps from tick to tick.
  void collect(std::vector<ReadbackFrame>& out);
  // As `collect`, but waits up to `timeout` for the oldest one in flight first. Tests and
  // shutdown only.
  std::vector<ReadbackFrame> wait(std::chrono::nanoseconds timeout);
  std::size_t in_flight() const;

 private:
  Readback() = default;
  // Maps the buffers (kSlots of them) into a ring behind `target`.
  static std::expected<Readback, std::string> assemble(const GpuContext& context,
                                                       std::uint32_t width, std::uint32_t height,
                                                       CaptureFormat format, const Storage& st,
                                                       RenderTarget target,
                                                       std::vector<Buffer> buffers);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::engine::gpu
