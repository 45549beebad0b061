#pragma once
// Conversion of source frames into the house picture: an RGBA16F texture of the frame's size with
// linear-light RGB and premultiplied alpha, made on one of two paths chosen at start from the
// device:
//  - GPU: the planes are uploaded as they are (source stride, compact formats) and one fragment
//    pass per frame does the colour maths.
//  - CPU, where the GPU is a software rasteriser (whose pass costs several times the CPU's work):
//    the producer's thread converts each frame into staging memory (staging.hpp) and the render
//    thread only uploads the result.
// Both give the same picture to within the half float's last bit.
//
// The render thread owns the `Converter` and one `InputTexture` slot per input.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/convert_params.hpp"
#include "gpu/gl/gl_workers.hpp"
#include "gpu/labels.hpp"
#include "qv/common/format.hpp"
#include "qv/common/frame.hpp"
#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/objects.hpp"
#include "qv/engine/gpu/target.hpp"

namespace qv::engine::gpu {

enum class ConversionPath : std::uint8_t { Gpu, Cpu };

// The variable that forces a path ("cpu" or "gpu"), so that tests run both on any device.
inline constexpr std::string_view kConversionEnv = "QV_INPUT_CONVERSION";
// The CPU path on a software rasteriser, else the GPU path; the variable overrides.
ConversionPath conversion_path(const GpuContext& context);

class GlWorkers;
class InputStage;
class UploadRing;

// One input's conversion slot; absent until its first frame. Render thread only.
struct InputTexture {
  std::array<Texture, 3> planes;  // "convert:plane"; none for a DMA-BUF or CPU-path slot
  unsigned plane_count = 0;
  RenderTarget target;      // "input": the converted picture the compositor samples
  Buffer uniform;           // "convert": this input's ConvertParams
  std::uint32_t width = 0;  // the frame's
  std::uint32_t height = 0;
  common::PixelFormat format = common::PixelFormat::Rgba8;
  bool dmabuf = false;
  // The CPU path's reduced picture ("input reduced"), made when first asked for, and the factor
  // of the picture last converted: 1 when it is in `target`.
  RenderTarget reduced;
  unsigned factor = 1;
  // The targets as images, for helper threads in share groups of their own to upload into.
  TextureImage image;
  TextureImage reduced_image;

  // With helper threads, the picture last converted as texels in memory too, for passes the
  // CPU draws: itself when reduced, else reduced by `copy_factor` (1 for itself); none when it
  // was asked for none or could not be made.
  std::shared_ptr<CpuTexels> copy;
  bool copied = false;
  // `copy` is a reduced picture's staged rows themselves, held with them.
  bool copy_borrowed = false;
  // The memory of the copies made here, kept while `copy` is borrowed.
  std::shared_ptr<CpuTexels> own_copy;

  // With helper threads, a picture its producer staged goes into `picture()` only when a pass
  // first samples it (Converter::fill): on a software rasteriser nothing else reads most of
  // them, and the copy costs as much as the conversion. Until then `unfilled`. The staged rows
  // (half-float RGBA, `picture()`'s size, rows back to back) stay held in `staged` while this is
  // the input's newest picture, for the CPU to read in place.
  std::shared_ptr<const void> staged;
  const std::byte* staged_pixels = nullptr;
  std::uint64_t staged_version = 0;  // the staged picture's number
  bool unfilled = false;

  // The reduced picture too while there is no full one (the CPU path makes it when first asked).
  const RenderTarget& picture() const { return factor > 1 || target.width == 0 ? reduced : target; }
  // The CPU path's full-size target goes; the next picture in full makes it again.
  void drop_full_target() {
    image = TextureImage();
    target = RenderTarget();
  }
  // Lets the staged rows go back to their producer; an unfilled picture, and a copy that is
  // those rows, are lost with them.
  void release_staged() {
    staged.reset();
    staged_pixels = nullptr;
    staged_version = 0;
    if (copy_borrowed) {
      copy.reset();
      copy_borrowed = false;
    }
  }
};

struct ConvertResult {
  // The slot was made anew in this call: whatever was built on its previous target is stale.
  bool rebuilt = false;
  // The target now holds this frame's picture; false when the frame was skipped, which leaves
  // the previous picture (or, in a new slot, transparent black).
  bool converted = false;
};

class Converter {
 public:
  // Compiles both conversion shaders. With `workers` (which outlive the converter), the CPU
  // path's uploads and the conversions no producer made run on them at each `flush`.
  static std::expected<Converter, std::string> create(ConversionPath path = ConversionPath::Gpu,
                                                      GlWorkers* workers = nullptr);
  Converter(Converter&&) noexcept;
  Converter& operator=(Converter&&) noexcept;
  ~Converter();

  // Render thread. Problems with the frame are logged (target qv_engine::convert) and the frame
  // is skipped. On the CPU path a frame its producer staged is uploaded from its slot; any other
  // is converted here into a slot of `stage`'s ring (made for the frame's size when needed, so
  // that the producer stages the next ones), or of the converter's own without a stage.
  // With `factor` above 1 the CPU path makes the reduced picture (cpu_convert.hpp) in the slot's
  // `reduced` target; the GPU path always makes the full one.
  // With `copy_factor` (1, 2 or 4) and workers, the CPU path also keeps the picture in memory
  // (InputTexture::copy); 0 keeps none.
  ConvertResult convert(std::optional<InputTexture>& slot, const common::SourceFrame& frame,
                        std::uint64_t tick, InputStage* stage = nullptr, unsigned factor = 1,
                        unsigned copy_factor = 0);

  // Frames `convert` converted itself since start: none of their producers had staged them.
  std::uint64_t converted_here() const;
  // Of those, frames staged whose slot a newer frame of the input took while they waited.
  std::uint64_t slot_lost_here() const;
  // Targets of pictures (CPU path) that `convert` made itself since start: none made off the
  // loop was ready. The driver clears each as it makes it, a house-size one in tens of ms.
  std::uint64_t targets_made_here() const;

  // Whether `convert` makes reduced pictures.
  bool reduces() const { return path_ == ConversionPath::Cpu; }

  // Render thread: with workers, the pictures of the `convert` calls so far are in their targets
  // after this (before, a converted slot may still show its previous picture), except the
  // staged ones, which wait for `fill`. Without, they are all there already.
  void flush();

  // Render thread, before a pass samples the slot's picture: an unfilled one is put into its
  // texture (on the workers). Nothing to do for any other.
  void fill(InputTexture& slot);

  // Render thread, once a tick after its commands (flushing first): the tick's uploads get a
  // fence, and the staging slots of uploads that have finished are free again.
  void end_tick();

  // Render thread. Converts an NV12 or I420 frame read in place from one GL buffer object, at the
  // offsets and strides in `params`, into `slot`'s target: the path of imported frame buffers.
  void convert_buffer(const InputTexture& slot, const ConvertParams& params,
                      const Buffer& source) const;

  // Render thread: the CPU path's targets are taken from `prep` (which outlives the converter)
  // when it has one of the size ready, made here otherwise.
  void set_prep(TexturePrep* prep) { prep_ = prep; }
  // Render thread: `count` targets for pictures of width x height made off the loop for the
  // `convert` calls to come; false without `prep`.
  bool prepare_targets(std::uint32_t width, std::uint32_t height, unsigned count);
  // Render thread: whether `convert` finds a target for pictures of width x height made off
  // the loop; always true where none are made so.
  bool target_ready(std::uint32_t width, std::uint32_t height) const;

  // Whether frame buffers (DMA-BUF) can be imported on this device. Not with this GL layer.
  static bool import_available() { return false; }

 private:
  Converter() = default;
  void draw(const Program& program, const InputTexture& slot) const;
  void convert_on_gpu(InputTexture& slot, const common::SourceFrame& frame);
  bool upload_from_cpu(InputTexture& slot, const common::SourceFrame& frame, InputStage* stage,
                       unsigned factor, unsigned copy_factor);

  ConversionPath path_ = ConversionPath::Gpu;
  std::array<Program, 5> programs_;  // shaders/convert.glsl, one per format code
  Program buf_program_;              // shaders/convert_buf.glsl
  VertexArray vao_;
  Texture dummy_;  // "convert:dummy": fills plane bindings a layout lacks
  struct Uploads;  // the CPU path's staging slots in flight
  std::unique_ptr<Uploads> uploads_;
  TexturePrep* prep_ = nullptr;
};

}  // namespace qv::engine::gpu
