#include "gpu/gl/convert.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "gpu/cpu/cpu_compose.hpp"
#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/cpu/staging.hpp"
#include "gpu/gl/gl.hpp"
#include "gpu/gl/gl_workers.hpp"
#include "gpu/gl/shader_sources.hpp"
#include "qv/platform/log.hpp"

namespace qv::engine::gpu {

using common::PixelFormat;
using common::SourceFrame;

namespace {

const qv::log::Logger& log_convert() {
  static const qv::log::Logger l = qv::log::target("qv_engine::convert");
  return l;
}

struct PlaneGl {
  GLenum internal_format;
  GLenum upload_format;
};

PlaneGl plane_gl(PixelFormat format, unsigned plane) {
  switch (format) {
    case PixelFormat::Nv12:
      return plane == 0 ? PlaneGl{GL_R8, GL_RED} : PlaneGl{GL_RG8, GL_RG};
    case PixelFormat::I420:
      return {GL_R8, GL_RED};
    default:
      return {GL_RGBA8, GL_RGBA};
  }
}

InputTexture make_slot(const SourceFrame& frame, bool dmabuf, ConversionPath path) {
  InputTexture s;
  s.width = frame.width;
  s.height = frame.height;
  s.format = frame.format;
  s.dmabuf = dmabuf;
  // The CPU path's full picture is made when first asked for: an input only the multiview shows
  // needs none.
  if (path == ConversionPath::Cpu) return s;
  if (!dmabuf) {
    auto layout = plane_layout(frame.format, frame.width, frame.height);
    s.plane_count = layout.count;
    for (unsigned p = 0; p < layout.count; ++p) {
      s.planes[p] =
          make_texture_2d(plane_gl(frame.format, p).internal_format, layout.planes[p].width,
                          layout.planes[p].height, "convert:plane");
      if (frame.format == PixelFormat::Bgra8) {
        // BGRA bytes go up unchanged; the texture swaps them back when the shader reads.
        glTextureParameteri(s.planes[p].id(), GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        glTextureParameteri(s.planes[p].id(), GL_TEXTURE_SWIZZLE_B, GL_RED);
      }
    }
  }
  s.target = RenderTarget::create(TargetFormat::Rgba16Float, frame.width, frame.height, "input");
  s.uniform = make_buffer(sizeof(ConvertParams), GL_DYNAMIC_STORAGE_BIT, "convert");
  return s;
}

void upload(const Texture& texture, const PlaneShape& shape, GLenum format, std::uint32_t stride,
            const std::uint8_t* data) {
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (stride % shape.bytes_per_texel == 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / shape.bytes_per_texel));
    glTextureSubImage2D(texture.id(), 0, 0, 0, static_cast<GLsizei>(shape.width),
                        static_cast<GLsizei>(shape.height), format, GL_UNSIGNED_BYTE, data);
  } else {
    // A stride that is no whole number of texels cannot be told to GL: one row at a time.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (std::uint32_t y = 0; y < shape.height; ++y)
      glTextureSubImage2D(texture.id(), 0, 0, static_cast<GLint>(y),
                          static_cast<GLsizei>(shape.width), 1, format, GL_UNSIGNED_BYTE,
                          data + std::size_t{y} * stride);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// One picture to put into its texture from a staging slot's memory, or, for a frame no producer
// staged, rows of `frame` converted into such memory.
struct UploadJob {
  std::optional<SourceFrame> frame;
  unsigned factor = 1;  // of the picture `frame` is converted to
  const std::byte* pixels = nullptr;
  unsigned texture = 0;
  void* image = nullptr;  // the texture as an image, for a worker of its own share group
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t first_row = 0;  // of `frame`'s picture, the rows [first_row, end_row) only
  std::uint32_t end_row = 0;
  // The picture's copy in memory (InputTexture::copy), reduced by `copy_factor`; none without.
  std::byte* copy = nullptr;
  std::size_t copy_stride = 0;
  unsigned copy_factor = 1;
  // A staged picture's rows [first_row, end_row) go into the texture; without, the whole
  // picture goes into the copy.
  bool to_texture = true;
  // With `frame`: the picture in memory (rows of half_rgba_row_bytes(width) back to back) its
  // rows [first_row, end_row) are converted into, and copied from.
  std::byte* into = nullptr;
};

// Rows [y, end) of the picture, at `rows`, into the job's copy.
void copy_rows(const UploadJob& job, const std::byte* rows, std::size_t stride, std::uint32_t y,
               std::uint32_t end) {
  if (job.copy == nullptr) return;
  if (job.copy_factor > 1) {
    reduce_half_rows(rows, stride, job.width, job.height, job.copy_factor, y, end,
                     job.copy + std::size_t{y / job.copy_factor} * job.copy_stride,
                     job.copy_stride);
    return;
  }
  for (std::uint32_t r = y; r < end; ++r)
    std::memcpy(job.copy + std::size_t{r} * job.copy_stride, rows + std::size_t{r - y} * stride,
                half_rgba_row_bytes(job.width));
}

// A frame no producer staged is converted in parts of this many rows, each a job of its own,
// so that several helper threads share a large picture.
constexpr std::uint32_t kRowsAJob = 192;

// A staged picture goes up from the slot's mapped memory as from the client's: read from a
// pixel buffer, a software rasteriser's upload is a drawn pass on its own threads, behind the
// tick's other passes.
// Rows [y, end) from `rows`.
void upload_rows(unsigned texture, std::uint32_t width, std::uint32_t y, std::uint32_t end,
                 const std::byte* rows) {
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glTextureSubImage2D(texture, 0, 0, static_cast<GLint>(y), static_cast<GLsizei>(width),
                      static_cast<GLsizei>(end - y), GL_RGBA, GL_HALF_FLOAT, rows);
}
void upload_pixels(unsigned texture, std::uint32_t width, std::uint32_t height,
                   const std::byte* pixels) {
  upload_rows(texture, width, 0, height, pixels);
}

// The fewest rows an upload job takes: measured at 1080p on llvmpipe, uploads of 64 or 128 rows
// (1 or 2 MB) cost least; 32 rows pay more in upload calls than they save.
constexpr std::uint32_t kBand = 64;

// On a helper thread. Rows of half-float RGBA are 8-byte multiples: the unpack alignment never
// matters.
void upload(const UploadJob& job) {
  std::optional<ImportedTexture> alias;
  if (job.to_texture && job.image != nullptr) alias.emplace(job.image);
  const unsigned texture = alias ? alias->id() : job.texture;
  if (job.frame && job.into == nullptr) {
    // A band at a time, each uploaded from the cache it was just converted into.
    const std::size_t stride = half_rgba_row_bytes(job.width);
    thread_local std::vector<std::byte> band;
    band.resize(stride * kBand + 64);
    // Rows 8 bytes past a 64-byte boundary: the row loops store into the cache there.
    const auto base = reinterpret_cast<std::uintptr_t>(band.data());
    std::byte* rows = band.data() + (72 - base % 64) % 64;
    for (std::uint32_t y = job.first_row; y < job.end_row; y += kBand) {
      const std::uint32_t end = std::min(job.end_row, y + kBand);
      if (auto r = convert_frame_rows(*job.frame, job.factor, y, end, rows, stride); !r) {
        log_convert()->error("{}", r.error());
        return;
      }
      upload_rows(texture, job.width, y, end, rows);
      copy_rows(job, rows, stride, y, end);
    }
    return;
  }
  if (job.frame) {
    const std::size_t stride = half_rgba_row_bytes(job.width);
    std::byte* rows = job.into + std::size_t{job.first_row} * stride;
    if (auto r =
            convert_frame_rows(*job.frame, job.factor, job.first_row, job.end_row, rows, stride);
        !r) {
      log_convert()->error("{}", r.error());
      return;
    }
    copy_rows(job, rows, stride, job.first_row, job.end_row);
    return;
  }
  const std::size_t stride = half_rgba_row_bytes(job.width);
  if (job.to_texture)
    upload_rows(texture, job.width, job.first_row, job.end_row,
                job.pixels + std::size_t{job.first_row} * stride);
  else
    copy_rows(job, job.pixels, stride, 0, job.height);
}

}  // namespace

struct Converter::Uploads {
  // With workers, a tick's uploads are jobs until `flush`.
  GlWorkers* workers = nullptr;
  std::vector<UploadJob> jobs;
  // After the commands of the last two ticks, the newer at `newer_end`: nothing the older one
  // sampled is written before it has passed.
  std::array<Fence, 2> tick_ends;
  unsigned newer_end = 0;
  std::shared_ptr<UploadRing> own;  // for frames converted without a stage
  // The staging slots of the uploads waiting in `jobs`. An upload reads client memory, which
  // it has copied when the call returns: the slots go back to the producers at once.
  std::vector<std::shared_ptr<const void>> held;
  std::uint64_t converted_here = 0;
  std::uint64_t slot_lost_here = 0;
  std::uint64_t targets_made_here = 0;

  void flush() {
    if (jobs.empty()) return;
    // A worker's copy is not ordered after this context's draws. A tick writes an input's
    // picture into the next of its three slots (and, when it converts the input twice, the one
    // after): slots the tick before last sampled at the latest. So the last tick may still be
    // drawing while this one's uploads run.
    tick_ends[newer_end ^ 1u].wait(std::chrono::seconds(1));
    auto job = [this](std::size_t i) { upload(jobs[i]); };
    workers->run(jobs.size(), job);
    jobs.clear();
    held.clear();  // keeps its capacity: nothing is allocated per tick
  }
};

Converter::Converter(Converter&&) noexcept = default;
Converter& Converter::operator=(Converter&&) noexcept = default;
Converter::~Converter() = default;

ConversionPath conversion_path(const GpuContext& context) {
  const char* forced = std::getenv(std::string(kConversionEnv).c_str());
  if (forced != nullptr && std::string_view(forced) == "cpu") return ConversionPath::Cpu;
  if (forced != nullptr && std::string_view(forced) == "gpu") return ConversionPath::Gpu;
  return context.software() ? ConversionPath::Cpu : ConversionPath::Gpu;
}

std::expected<Converter, std::string> Converter::create(ConversionPath path, GlWorkers* workers) {
  Converter c;
  c.path_ = path;
  c.uploads_ = std::make_unique<Uploads>();
  if (path == ConversionPath::Cpu && workers != nullptr) {
    c.uploads_->workers = workers;
    c.uploads_->jobs.reserve(64);
  }
  for (std::uint32_t code = 0; code < c.programs_.size(); ++code) {
    auto program = build_program("shaders/convert.glsl", Stages::VertexFragment,
                                 fmt::format("#define QV_FORMAT {}u\n", code));
    if (!program) return std::unexpected(program.error());
    c.programs_[code] = std::move(*program);
  }
  auto buf = build_program("shaders/convert_buf.glsl", Stages::VertexFragment);
  if (!buf) return std::unexpected(buf.error());
  c.buf_program_ = std::move(*buf);
  GLuint vao = 0;
  glCreateVertexArrays(1, &vao);
  c.vao_ = VertexArray(vao);
  c.dummy_ = make_texture_2d(GL_R8, 1, 1, "convert:dummy");
  return c;
}

void Converter::draw(const Program& program, const InputTexture& slot) const {
  glDisable(GL_BLEND);
  slot.target.bind();
  glUseProgram(program.id());
  glBindVertexArray(vao_.id());
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, slot.uniform.id());
  for (unsigned p = 0; p < 3; ++p) {
    glBindTextureUnit(1 + p, p < slot.plane_count ? slot.planes[p].id() : dummy_.id());
    glBindSampler(1 + p, 0);
  }
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

ConvertResult Converter::convert(std::optional<InputTexture>& slot, const SourceFrame& frame,
                                 std::uint64_t /*tick*/, InputStage* stage, unsigned factor,
                                 unsigned copy_factor) {
  ConvertResult result;
  if (auto e = size_problem(frame)) {
    // No texture can have that size; the slot and its picture stay as they are.
    log_convert()->error("{}", *e);
    return result;
  }
  const bool dmabuf = frame.dma_buf() != nullptr;
  // The CPU path's picture depends on the frame's size only.
  if (!slot || slot->width != frame.width || slot->height != frame.height ||
      (path_ == ConversionPath::Gpu && slot->format != frame.format) || slot->dmabuf != dmabuf) {
    slot.reset();
    slot.emplace(make_slot(frame, dmabuf, path_));
    result.rebuilt = true;
  }
  slot->format = frame.format;

  if (dmabuf) {
    // Nothing imports frame buffers into GL here; the input shows its (empty) target.
    log_convert()->error("DMA-BUF frame but import is unavailable on this device");
    return result;
  }
  if (auto e = plane_problem(frame)) {
    log_convert()->error("{}", *e);
    return result;
  }
  if (path_ == ConversionPath::Cpu) {
    factor = factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
    const std::uint32_t w = reduced_size(frame.width, factor);
    const std::uint32_t h = reduced_size(frame.height, factor);
    const bool separate = uploads_->workers != nullptr && uploads_->workers->separate();
    if (factor > 1 && (slot->reduced.width != w || slot->reduced.height != h)) {
      auto made = prep_ != nullptr ? prep_->take(GL_RGBA16F, w, h) : Texture();
      if (!made) {
        ++uploads_->targets_made_here;
        log_convert()->debug("input target made within the tick size={}x{}", w, h);
      }
      slot->reduced = made ? RenderTarget::of(std::move(made), w, h, "input reduced")
                           : RenderTarget::create(TargetFormat::Rgba16Float, w, h, "input reduced");
      if (separate) slot->reduced_image = TextureImage::of(slot->reduced.texture.id());
    }
    if (factor == 1 && slot->target.width == 0) {
      auto made = prep_ != nullptr ? prep_->take(GL_RGBA16F, frame.width, frame.height) : Texture();
      if (!made) {
        ++uploads_->targets_made_here;
        log_convert()->debug("input target made within the tick size={}x{}", frame.width,
                             frame.height);
      }
      slot->target = made ? RenderTarget::of(std::move(made), frame.width, frame.height, "input")
                          : RenderTarget::create(TargetFormat::Rgba16Float, frame.width,
                                                 frame.height, "input");
      if (separate) slot->image = TextureImage::of(slot->target.texture.id());
    }
    result.converted = upload_from_cpu(*slot, frame, stage, factor, copy_factor);
    if (result.converted) slot->factor = factor;
    return result;
  }
  convert_on_gpu(*slot, frame);
  result.converted = true;
  return result;
}

bool Converter::prepare_targets(std::uint32_t width, std::uint32_t height, unsigned count) {
  if (prep_ == nullptr || path_ != ConversionPath::Cpu) return false;
  // The first alone: a picture waiting for its target takes it as soon as it is made.
  if (count > 0) prep_->ask(GL_RGBA16F, width, height, 1);
  if (count > 1) prep_->ask(GL_RGBA16F, width, height, count - 1);
  return true;
}

bool Converter::target_ready(std::uint32_t width, std::uint32_t height) const {
  return prep_ == nullptr || path_ != ConversionPath::Cpu ||
         prep_->ready(GL_RGBA16F, width, height);
}

void Converter::convert_on_gpu(InputTexture& slot, const SourceFrame& frame) {
  const ConvertParams params = convert_params(frame);
  const common::Planes* planes = frame.planes();
  auto layout = plane_layout(frame.format, frame.width, frame.height);
  for (unsigned p = 0; p < layout.count; ++p)
    upload(slot.planes[p], layout.planes[p], plane_gl(frame.format, p).upload_format,
           frame.strides[p], planes->plane(p).data());
  glNamedBufferSubData(slot.uniform.id(), 0, sizeof(params), &params);
  draw(programs_[params.format], slot);
}

namespace {

// The slot's copy for a picture of w x h reduced by `factor`, made when it has another size.
std::byte* copy_for(InputTexture& slot, std::uint32_t w, std::uint32_t h, unsigned factor,
                    std::size_t& stride) {
  const std::uint32_t cw = reduced_size(w, factor), ch = reduced_size(h, factor);
  stride = half_rgba_row_bytes(cw);
  slot.copy_borrowed = false;
  // Kept while the copy is borrowed: a picture that goes from one to the other allocates nothing.
  auto& own = slot.own_copy;
  if (!own || own->width != cw || own->height != ch) {
    auto bytes = std::make_shared<std::vector<std::byte>>(stride * ch);
    own = std::make_shared<CpuTexels>(
        CpuTexels{bytes->data(), cw, ch, stride, CpuTexels::Layout::Halves, bytes});
  }
  slot.copy = own;
  return const_cast<std::byte*>(own->data);
}

}  // namespace

bool Converter::upload_from_cpu(InputTexture& slot, const SourceFrame& frame, InputStage* stage,
                                unsigned factor, unsigned copy_factor) {
  Uploads& u = *uploads_;
  const RenderTarget& target = factor > 1 ? slot.reduced : slot.target;
  const std::uint32_t w = target.width, h = target.height;
  const bool reduced = factor > 1;
  // A reduced picture is copied as it is; a full one reduced as far as asked.
  slot.copied = u.workers != nullptr && copy_factor > 0;
  copy_factor = reduced ? 1 : copy_factor >= 4 ? 4 : copy_factor >= 2 ? 2 : 1;
  std::size_t copy_stride = 0;
  std::byte* copy = nullptr;
  // The slot's own copy, made at the flush.
  const auto own_copy = [&] {
    if (slot.copied) copy = copy_for(slot, w, h, copy_factor, copy_stride);
  };
  std::shared_ptr<const void> held = frame.prepared;
  const StagedPicture* staged = staged_picture(frame);
  // A picture staged at another size is of no use; a newer frame may have taken the slot from
  // this one while it waited in the queue.
  if (staged != nullptr && (staged->ring->width() != w || staged->ring->height() != h))
    staged = nullptr;
  if (staged != nullptr && !staged->ring->claim(staged->lease)) {
    staged = nullptr;
    ++u.slot_lost_here;
  }
  void* image = nullptr;
  if (u.workers && u.workers->separate()) {
    image = (reduced ? slot.reduced_image : slot.image).handle();
    if (image == nullptr) {
      log_convert()->error(
          "the input's picture cannot be shared with the helper threads; "
          "skipping frame");
      return false;
    }
  }
  slot.release_staged();
  slot.unfilled = false;
  if (staged == nullptr) ++u.converted_here;
  if (staged == nullptr && u.workers) {
    // Converted here as its producer would have (which stages its next frames into a ring of
    // this size), into a slot of the ring, on the helpers at the flush: the texture waits for
    // `fill` like a staged picture's, and a copy of the picture's own size is its rows.
    auto ring = stage != nullptr ? stage->ring_for(w, h, reduced) : u.own;
    if (!ring || ring->width() != w || ring->height() != h)
      ring = u.own = UploadRing::create(w, h, InputStage::kSlots);
    const auto lease = ring->acquire_any();
    if (!lease) {
      // Every slot is the render thread's own still (pictures, packs): straight into the
      // texture, a band at a time. Without staged rows the CPU's draws read the copy: in full.
      copy_factor = 1;
      own_copy();
      if (slot.copied && slot.copy) slot.copy->version = 0;
      for (std::uint32_t y = 0; y < h; y += kRowsAJob)
        u.jobs.push_back({frame, factor, nullptr, target.texture.id(), image, w, h, y,
                          std::min(h, y + kRowsAJob), copy, copy_stride, copy_factor});
      return true;
    }
    auto made = std::make_shared<StagedPicture>(ring, *lease);
    const std::uint64_t version = made->number;
    held = std::move(made);
    std::byte* pixels = ring->data(lease->slot);
    if ((reduced || copy_factor == 1) && slot.copied) {
      slot.copy = std::make_shared<CpuTexels>(
          CpuTexels{pixels, w, h, ring->stride(), CpuTexels::Layout::Halves, held});
      slot.copy_borrowed = true;
    } else {
      own_copy();
    }
    if (slot.copied && slot.copy) slot.copy->version = version;
    for (std::uint32_t y = 0; y < h; y += kRowsAJob) {
      UploadJob job{
          frame, factor,      nullptr,     0,    nullptr, w, h, y, std::min(h, y + kRowsAJob),
          copy,  copy_stride, copy_factor, false};
      job.into = pixels;
      u.jobs.push_back(std::move(job));
    }
    u.held.push_back(held);
    slot.staged = std::move(held);
    slot.staged_pixels = pixels;
    slot.staged_version = version;
    slot.unfilled = true;
    return true;
  }
  if (staged == nullptr) {
    // Not staged by its producer (the first frame of a size, or no slot was free): here.
    auto ring = stage != nullptr ? stage->ring_for(w, h, reduced) : u.own;
    if (!ring || ring->width() != w || ring->height() != h)
      ring = u.own = UploadRing::create(w, h, 0);
    const auto lease = ring->acquire_any();
    if (!lease) {
      log_convert()->error("no staging memory free; skipping frame");
      return false;
    }
    auto made = std::make_shared<StagedPicture>(ring, *lease);
    if (auto r = convert_frame_rows(frame, factor, 0, h, ring->data(lease->slot), ring->stride());
        !r) {
      log_convert()->error("{}", r.error());
      return false;
    }
    staged = made.get();
    held = std::move(made);
  }
  const UploadRing& ring = *staged->ring;
  if (u.workers) {
    const std::byte* pixels = ring.data(staged->lease.slot);
    if ((reduced || copy_factor == 1) && slot.copied) {
      // A reduced picture's copy, or a full one's of its own size, is its staged rows, while
      // they are held.
      slot.copy = std::make_shared<CpuTexels>(
          CpuTexels{pixels, w, h, ring.stride(), CpuTexels::Layout::Halves, held});
      slot.copy_borrowed = true;
    } else if (slot.copied && staged->copy_factor == copy_factor &&
               ring.copy_data(staged->lease.slot) != nullptr) {
      // Its producer made the copy as it staged the picture.
      slot.copy = std::make_shared<CpuTexels>(
          CpuTexels{ring.copy_data(staged->lease.slot), reduced_size(w, copy_factor),
                    reduced_size(h, copy_factor), ring.copy_stride(copy_factor),
                    CpuTexels::Layout::Halves, held});
      slot.copy_borrowed = true;
    } else {
      own_copy();
    }
    // A copy is the staged picture's, reduced or not: a still sent again keeps its number.
    if (slot.copied && slot.copy) slot.copy->version = staged->number;
    // The copy is made at the flush; the texture waits for `fill`.
    if (copy != nullptr) {
      u.jobs.push_back({std::nullopt, factor, pixels, 0, nullptr, ring.width(), ring.height(), 0, 0,
                        copy, copy_stride, copy_factor, false});
      u.held.push_back(held);
    }
    slot.staged_version = staged->number;
    slot.staged = std::move(held);
    slot.staged_pixels = pixels;
    slot.unfilled = true;
    return true;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  upload_pixels(target.texture.id(), ring.width(), ring.height(), ring.data(staged->lease.slot));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  return true;
}

void Converter::flush() { uploads_->flush(); }

std::uint64_t Converter::converted_here() const { return uploads_->converted_here; }

std::uint64_t Converter::slot_lost_here() const { return uploads_->slot_lost_here; }

std::uint64_t Converter::targets_made_here() const { return uploads_->targets_made_here; }

void Converter::fill(InputTexture& slot) {
  if (!slot.unfilled) return;
  slot.unfilled = false;
  Uploads& u = *uploads_;
  if (u.workers == nullptr || slot.staged_pixels == nullptr) return;
  // Rows still to be converted into the staged memory are there first.
  u.flush();
  const bool reduced = slot.factor > 1;
  const RenderTarget& target = slot.picture();
  void* image = nullptr;
  if (u.workers->separate()) {
    image = (reduced ? slot.reduced_image : slot.image).handle();
    if (image == nullptr) {
      log_convert()->error("the input's picture cannot be shared with the helper threads");
      return;
    }
  }
  // A part of the rows for each worker, run with whatever else waits for the flush.
  const std::uint32_t h = target.height;
  const std::uint32_t parts = std::clamp(h / kBand, 1u, u.workers->threads());
  for (std::uint32_t i = 0; i < parts; ++i)
    u.jobs.push_back({std::nullopt, slot.factor, slot.staged_pixels, target.texture.id(), image,
                      target.width, h, h * i / parts, h * (i + 1) / parts, nullptr, 0, 1, true});
  u.flush();
}

void Converter::end_tick() {
  uploads_->flush();
  if (!uploads_->workers) return;
  uploads_->newer_end ^= 1u;
  uploads_->tick_ends[uploads_->newer_end] = Fence::insert();
}

void Converter::convert_buffer(const InputTexture& slot, const ConvertParams& params,
                               const Buffer& source) const {
  glNamedBufferSubData(slot.uniform.id(), 0, sizeof(params), &params);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, source.id());
  draw(buf_program_, slot);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
}

}  // namespace qv::engine::gpu
