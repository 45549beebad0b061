/*
 * Turns a rendered picture into packed UYVY, NV12 or BGRA bytes that consumers read from mapped
 * memory. PackPipeline draws the source into an RGBA8 target whose texels carry the packed bytes;
 * Readback queues a copy of it into one of kSlots mapped buffers, or lends that memory to a CPU
 * packer. A slot goes from the free list to the pending list, into a ReadbackFrame once collect()
 * finds it finished, and back to the free list when that frame is released. A mutex guards the
 * free list, but the pending list has no lock, so packing and collecting must not run
 * concurrently.
 */
#include "qv/engine/gpu/capture.hpp"

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "engine_log.hpp"
#include "gpu/cpu/cpu_pack.hpp"
#include "gpu/gl/gl.hpp"
#include "gpu/gl/readback.hpp"
#include "gpu/gl/shader_sources.hpp"

namespace qv::engine::gpu {

namespace {
constexpr std::uint32_t kHalfOne = 0x3C00;  // bits of the half float 1.0
// The read buffers' storage and mapping: written too where the CPU packs.
constexpr GLbitfield kMapFlags =
    GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
}  // namespace

// Bytes of one packed frame, or an error for a size the format cannot hold. NV12 at 1920x1080
// gives 1920 * 1080 * 3 / 2 = 3110400.
std::expected<std::size_t, std::string> packed_size(std::uint32_t width, std::uint32_t height,
                                                    CaptureFormat format) {
  // Four pixels is the narrowest width that still leaves NV12 one RGBA texel per row.
  if (width < 4 || height < 2) return std::unexpected("capture size too small");
  // Widened before multiplying, so large sizes do not wrap in 32 bits.
  std::uint64_t w = width, h = height;
  switch (format) {
    case CaptureFormat::Uyvy:
      // One UYVY texel holds two pixels, so an odd width would leave half a texel.
      if (width % 2 != 0) return std::unexpected("UYVY capture needs an even width");
      return w * h * 2;
    case CaptureFormat::Nv12:
      if (width % 4 != 0 || height % 2 != 0)
        return std::unexpected("NV12 capture needs width % 4 == 0 and even height");
      return w * h * 3 / 2;
    case CaptureFormat::Bgra:
      break;
  }
  return w * h * 4;
}

// Size of the RGBA8 target in texels of four packed bytes. NV12 at 1920x1080 gives 480 x 1620, and
// 480 * 1620 * 4 is the 3110400 of packed_size. The divisions are exact only for sizes packed_size
// accepts, so check there first, as storage() does.
PackExtent pack_extent(std::uint32_t width, std::uint32_t height, CaptureFormat format) {
  switch (format) {
    case CaptureFormat::Uyvy:
      return {width / 2, height};
    case CaptureFormat::Nv12:
      // Four luma bytes per texel; the interleaved chroma adds half as many rows below the luma.
      return {width / 4, height + height / 2};
    case CaptureFormat::Bgra:
      break;
  }
  return {width, height};
}

std::expected<PackPipeline, std::string> PackPipeline::create() {
  PackPipeline p;
  // The order is an index contract with draw(): entries 0 and 1 are picked by the CaptureFormat
  // value, 2 and 3 are the luma and chroma passes of NV12.
  const char* variants[] = {"#define QV_FORMAT 0u\n", "#define QV_FORMAT 1u\n",
                            "#define QV_FORMAT 2u\n#define QV_NV12_CHROMA false\n",
                            "#define QV_FORMAT 2u\n#define QV_NV12_CHROMA true\n"};
  for (std::size_t i = 0; i < p.programs_.size(); ++i) {
    auto program = build_program("shaders/pack.glsl", Stages::VertexFragment, variants[i]);
    if (!program) return std::unexpected(program.error());
    p.programs_[i] = std::move(*program);
    auto direct = build_program("shaders/pack.glsl", Stages::VertexFragment,
                                std::string("#define QV_DIRECT\n") + variants[i]);
    if (!direct) return std::unexpected(direct.error());
    p.direct_programs_[i] = std::move(*direct);
    auto encoded = build_program("shaders/pack.glsl", Stages::VertexFragment,
                                 std::string("#define QV_ENCODED\n") + variants[i]);
    if (!encoded) return std::unexpected(encoded.error());
    p.encoded_programs_[i] = std::move(*encoded);
  }
  const auto& lut = srgb_encode_table();
  GLuint lut_name = 0;
  glCreateTextures(GL_TEXTURE_1D, 1, &lut_name);
  p.encode_lut_ = Texture(lut_name);
  glTextureStorage1D(lut_name, 1, GL_R32F, static_cast<GLsizei>(lut.size()));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // With an unpack buffer bound, GL would read lut.data() as an offset into that buffer instead of
  // as a pointer.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glTextureSubImage1D(lut_name, 0, 0, static_cast<GLsizei>(lut.size()), GL_RED, GL_FLOAT,
                      lut.data());
  set_label(GL_TEXTURE, lut_name, "pack:encode");
  p.sampler_ = make_sampler(GL_LINEAR_MIPMAP_NEAREST, "pack");
  p.raw_sampler_ = make_sampler(GL_NEAREST, "pack:raw");
  glSamplerParameteri(p.raw_sampler_.id(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Skipping the decode hands the shader the stored sRGB values, so an already encoded source is
  // not turned linear and encoded again.
  glSamplerParameteri(p.raw_sampler_.id(), GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
  GLuint vao = 0;
  glCreateVertexArrays(1, &vao);
  p.vao_ = VertexArray(vao);
  return p;
}

// Packs `source` into `target`, choosing the program set by the source's size and internal format.
// It leaves the target's framebuffer, the program and the vertex array bound.
void PackPipeline::draw(unsigned source, const RenderTarget& target, const Buffer& params,
                        std::uint32_t width, std::uint32_t height, CaptureFormat format) const {
  const std::array<std::uint32_t, 4> words{width, height, static_cast<std::uint32_t>(format), 0};
  glNamedBufferSubData(params.id(), 0, sizeof(words), words.data());
  // The output is packed data, not colour: blending would mix its alpha byte into the others.
  glDisable(GL_BLEND);
  target.bind();
  glBindVertexArray(vao_.id());
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, params.id());
  glBindTextureUnit(1, source);
  GLint sw = 0, sh = 0, sf = 0;
  glGetTextureLevelParameteriv(source, 0, GL_TEXTURE_WIDTH, &sw);
  glGetTextureLevelParameteriv(source, 0, GL_TEXTURE_HEIGHT, &sh);
  glGetTextureLevelParameteriv(source, 0, GL_TEXTURE_INTERNAL_FORMAT, &sf);
  // The special programs need a source of exactly the capture size. A 1280x720 source for a
  // 1920x1080 capture takes the general programs and the filtering sampler, whatever its format.
  const bool same = std::cmp_equal(sw, width) && std::cmp_equal(sh, height);
  const bool direct = same && sf == GL_RGBA16F;
  const bool encoded = same && sf == GL_SRGB8_ALPHA8;
  const auto& programs = direct ? direct_programs_ : encoded ? encoded_programs_ : programs_;
  glBindSampler(1, encoded ? raw_sampler_.id() : sampler_.id());
  // The encode table is bound just for the direct programs, which take a linear half-float source.
  if (direct) glBindTextureUnit(2, encode_lut_.id());
  if (format != CaptureFormat::Nv12) {
    glUseProgram(programs[static_cast<std::size_t>(format)].id());
    glDrawArrays(GL_TRIANGLES, 0, 3);
  } else {
    // The viewport picks the rows; fragment coordinates stay those of the whole target.
    const auto w = static_cast<GLsizei>(target.width);
    const auto luma_rows = static_cast<GLsizei>(height);
    glUseProgram(programs[2].id());
    // For a 1080-row capture the luma pass fills target rows 0 to 1079 and the chroma pass rows
    // 1080 to 1619.
    glViewport(0, 0, w, luma_rows);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glUseProgram(programs[3].id());
    glViewport(0, luma_rows, w, static_cast<GLsizei>(target.height) - luma_rows);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  // A sampler left on the unit would override the parameters of whatever texture is bound there
  // next.
  glBindSampler(1, 0);
}

// The read buffers and the free-slot list, shared with the frames handed out.
struct ReadbackShared {
  GpuContext context;
  std::array<GLuint, Readback::kSlots> buffers{};
  std::array<std::uint8_t*, Readback::kSlots> maps{};

  std::mutex mutex;
  std::deque<unsigned> free;  // guarded by mutex

  explicit ReadbackShared(GpuContext c) : context(std::move(c)) {}
  // Runs once the Readback and the last frame handed out are both gone, on whichever thread that
  // happens, so the GL work is passed to the render thread. The names and pointers are copied
  // because this object is gone by the time the closure may run.
  ~ReadbackShared() {
    auto names = buffers;
    auto mapped = maps;
    destroy_on_render_thread(context, [names, mapped] {
      for (std::size_t i = 0; i < names.size(); ++i) {
        GLuint b = names[i];
        // Slots that assemble() never reached still hold 0.
        if (b == 0) continue;
        if (mapped[i] != nullptr) glUnmapNamedBuffer(b);
        glDeleteBuffers(1, &b);
      }
    });
  }
};

struct Readback::Impl {
  std::shared_ptr<ReadbackShared> shared;
  RenderTarget target;
  Buffer params;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CaptureFormat format = CaptureFormat::Bgra;
  std::size_t size = 0;
  PackExtent extent;

  // A slot taken from the free list and not yet handed out. It is ready when `filling` is false
  // and the fence has signalled.
  struct Pending {
    unsigned slot;
    Fence fence;
    std::uint64_t frame;
    std::int64_t media_time;
    bool filling = false;  // a CPU pack whose bytes are not all written yet
  };
  std::vector<Pending> pending;  // packed, copy not yet known to be finished
};

// The extent, byte count and storage flags that a target and buffers made outside this class must
// have before they are given to of(). The flags include kMapFlags, without which the mapping in
// assemble() would fail.
std::expected<Readback::Storage, std::string> Readback::storage(std::uint32_t width,
                                                                std::uint32_t height,
                                                                CaptureFormat format) {
  auto size = packed_size(width, height, format);
  if (!size) return std::unexpected(size.error());
  return Storage{pack_extent(width, height, format), *size, kMapFlags | GL_CLIENT_STORAGE_BIT};
}

std::expected<Readback, std::string> Readback::create(const GpuContext& context,
                                                      std::uint32_t width, std::uint32_t height,
                                                      CaptureFormat format) {
  auto st = storage(width, height, format);
  if (!st) return std::unexpected(st.error());
  auto target = RenderTarget::create(TargetFormat::Rgba8, st->extent.width, st->extent.height,
                                     "capture:packed");
  std::vector<Buffer> buffers;
  for (unsigned i = 0; i < kSlots; ++i)
    buffers.push_back(make_buffer(st->bytes, st->flags, "capture:staging"));
  return assemble(context, width, height, format, *st, std::move(target), std::move(buffers));
}

std::expected<Readback, std::string> Readback::of(const GpuContext& context, std::uint32_t width,
                                                  std::uint32_t height, CaptureFormat format,
                                                  Texture packed, std::vector<Buffer> buffers) {
  auto st = storage(width, height, format);
  if (!st) return std::unexpected(st.error());
  // A framebuffer is no object of the share group: it is attached here.
  auto target =
      RenderTarget::of(std::move(packed), st->extent.width, st->extent.height, "capture:packed");
  return assemble(context, width, height, format, *st, std::move(target), std::move(buffers));
}

// Common end of create() and of(): takes over the target and buffers, maps the buffers and puts
// their slots on the free list.
std::expected<Readback, std::string> Readback::assemble(const GpuContext& context,
                                                        std::uint32_t width, std::uint32_t height,
                                                        CaptureFormat format, const Storage& st,
                                                        RenderTarget target,
                                                        std::vector<Buffer> buffers) {
  Readback r;
  r.impl_ = std::make_unique<Impl>();
  auto& m = *r.impl_;
  m.width = width;
  m.height = height;
  m.format = format;
  m.size = st.bytes;
  m.extent = st.extent;
  m.target = std::move(target);
  // Holds the four 32-bit words draw() writes; glNamedBufferSubData needs the dynamic storage bit.
  m.params = make_buffer(16, GL_DYNAMIC_STORAGE_BIT, "capture:params");
  m.shared = std::make_shared<ReadbackShared>(context);
  for (unsigned i = 0; i < kSlots && i < buffers.size(); ++i) {
    // Mapped by the context that unmaps it (ReadbackShared); the pointer is plain memory for the
    // consumers' threads, as the coherent persistent mapping of any context would be.
    m.shared->maps[i] = static_cast<std::uint8_t*>(
        glMapNamedBufferRange(buffers[i].id(), 0, static_cast<GLsizeiptr>(m.size), kMapFlags));
    // Ownership moves before the null check, so on an early return ReadbackShared still deletes
    // this buffer and unmaps the earlier ones.
    m.shared->buffers[i] = buffers[i].release();
    // A buffer that cannot be mapped would never deliver: the capture is refused instead.
    if (m.shared->maps[i] == nullptr) {
      logger()->warn("capture staging buffer could not be mapped bytes={}", m.size);
      return std::unexpected(std::string("capture staging buffer could not be mapped"));
    }
    m.shared->free.push_back(i);
  }
  // Also reached when the caller passed fewer than kSlots buffers.
  if (m.shared->free.size() != kSlots)
    return std::unexpected(std::string("capture staging buffer could not be mapped"));
  return r;
}

Readback::Readback(Readback&&) noexcept = default;
Readback& Readback::operator=(Readback&&) noexcept = default;
Readback::~Readback() = default;

std::uint32_t Readback::width() const { return impl_->width; }
std::uint32_t Readback::height() const { return impl_->height; }
CaptureFormat Readback::format() const { return impl_->format; }
std::size_t Readback::size() const { return impl_->size; }
// Counts pending slots only; slots held by frames already handed out are not included.
std::size_t Readback::in_flight() const { return impl_->pending.size(); }

// Draws and queues the copy without waiting for it. Returns false, with nothing drawn, when every
// slot is pending or still held by a consumer; the caller loses that frame.
bool Readback::pack(const PackPipeline& pipeline, unsigned source, std::uint64_t frame,
                    std::int64_t media_time) {
  auto& m = *impl_;
  unsigned slot = 0;
  {
    // Locked just for the list, since a consumer may release a frame on another thread meanwhile.
    std::lock_guard lock(m.shared->mutex);
    if (m.shared->free.empty()) return false;
    slot = m.shared->free.front();
    m.shared->free.pop_front();
  }
  pipeline.draw(source, m.target, m.params, m.width, m.height, m.format);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m.target.framebuffer.id());
  // With a pack buffer bound, the null pointer given to glReadPixels is offset 0 in that buffer,
  // and the call need not wait for the pixels.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, m.shared->buffers[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(m.extent.width), static_cast<GLsizei>(m.extent.height),
               GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // The fence comes after the read, so its signal means the draw and the copy have both finished.
  m.pending.push_back({slot, Fence::insert(), frame, media_time, false});
  return true;
}

// Reserves a slot and returns its mapped memory, size() bytes to fill, or null when no slot is
// free. The slot stays pending until end_cpu_packs() is called with this frame number or a later
// one.
std::uint8_t* Readback::begin_cpu_pack(std::uint64_t frame, std::int64_t media_time) {
  auto& m = *impl_;
  unsigned slot = 0;
  {
    std::lock_guard lock(m.shared->mutex);
    if (m.shared->free.empty()) return nullptr;
    slot = m.shared->free.front();
    m.shared->free.pop_front();
  }
  // No fence: the caller says when the bytes are written.
  m.pending.push_back({slot, Fence(), frame, media_time, true});
  return m.shared->maps[slot];
}

// Marks CPU packs up to and including `frame` as written. With 7, 8 and 9 pending, passing 8 frees
// 7 and 8 for collect() and leaves 9 filling. Call it after the last byte is written, as consumers
// may read straight afterwards.
void Readback::end_cpu_packs(std::uint64_t frame) {
  for (auto& p : impl_->pending)
    if (p.frame <= frame) p.filling = false;
}

std::vector<ReadbackFrame> Readback::collect() {
  std::vector<ReadbackFrame> out;
  collect(out);
  return out;
}

// Appends the finished frames to `out` without blocking and keeps what it already holds. An
// unfinished entry is skipped rather than ending the scan, so a later frame can be delivered
// before an earlier one.
void Readback::collect(std::vector<ReadbackFrame>& out) {
  auto& m = *impl_;
  for (auto it = m.pending.begin(); it != m.pending.end();) {
    if (it->filling || !it->fence.signalled()) {
      ++it;
      continue;
    }
    // The slot now belongs to the frame, which returns it to the free list on release.
    out.push_back(ReadbackFrame(m.shared, it->slot, m.shared->maps[it->slot], m.size, it->frame,
                                it->media_time));
    it = m.pending.erase(it);
  }
}

// Waits on the oldest entry alone, then collects whatever is ready; the result can be empty after
// a timeout.
std::vector<ReadbackFrame> Readback::wait(std::chrono::nanoseconds timeout) {
  if (!impl_->pending.empty()) impl_->pending.front().fence.wait(timeout);
  return collect();
}

// The moved-from frame has no shared_, which makes its release() do nothing, so the slot is
// returned once.
ReadbackFrame::ReadbackFrame(ReadbackFrame&& o) noexcept
    : shared_(std::move(o.shared_)),
      bytes_(std::exchange(o.bytes_, nullptr)),
      len_(std::exchange(o.len_, 0)),
      slot_(o.slot_),
      frame_(o.frame_),
      media_time_(o.media_time_) {}

ReadbackFrame& ReadbackFrame::operator=(ReadbackFrame&& o) noexcept {
  if (this != &o) {
    // Gives back the slot held so far; overwriting slot_ first would lose it for good.
    release();
    shared_ = std::move(o.shared_);
    bytes_ = std::exchange(o.bytes_, nullptr);
    len_ = std::exchange(o.len_, 0);
    slot_ = o.slot_;
    frame_ = o.frame_;
    media_time_ = o.media_time_;
  }
  return *this;
}

ReadbackFrame::~ReadbackFrame() { release(); }

// Returns the slot for reuse, after which the bytes may be overwritten by a new pack. Calling it
// again has no effect.
void ReadbackFrame::release() noexcept {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->free.push_back(slot_);
  }
  // Dropped after the lock's scope ends: this may be the last reference, and the mutex must not be
  // destroyed while locked.
  shared_.reset();
  bytes_ = nullptr;
  len_ = 0;
}

}  // namespace qv::engine::gpu
