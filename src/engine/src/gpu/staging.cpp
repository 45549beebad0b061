#include "gpu/staging.hpp"

#include <epoxy/gl.h>

#include <chrono>

#include "gpu/cpu_convert.hpp"
#include "gpu/gl.hpp"

namespace qv::engine::gpu {

namespace {
// A waiting producer looks at its running flag at least this often.
constexpr auto kSlotWait = std::chrono::milliseconds(50);
}  // namespace

std::shared_ptr<UploadRing> UploadRing::create(const GpuContext& context, std::uint32_t width,
                                               std::uint32_t height, unsigned slots) {
  std::shared_ptr<UploadRing> ring(new UploadRing());
  ring->context_ = context;
  ring->width_ = width;
  ring->height_ = height;
  ring->stride_ = half_rgba_row_bytes(width);
  ring->slot_bytes_ = ring->stride_ * height;
  ring->busy_.assign(slots + 1, false);
  const std::size_t bytes = ring->slot_bytes_ * ring->busy_.size();
  // Written by producers while the GPU may read other slots; the render thread orders the two
  // (a slot is reused only after the fence of its upload).
  constexpr GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  Buffer buffer = make_buffer(bytes, flags, "input:staging");
  ring->mapped_ = static_cast<std::byte*>(
      glMapNamedBufferRange(buffer.id(), 0, static_cast<GLsizeiptr>(bytes), flags));
  ring->buffer_ = buffer.release();
  return ring;
}

UploadRing::~UploadRing() {
  if (buffer_ == 0) return;
  // The last holder may be a producer: the buffer goes on the render thread.
  destroy_on_render_thread(context_, [name = buffer_] { gl_delete(GlKind::Buffer, name); });
}

std::optional<unsigned> UploadRing::acquire(const std::atomic<bool>* running) {
  std::unique_lock lock(mutex_);
  for (;;) {
    for (unsigned i = 0; i + 1 < busy_.size(); ++i)
      if (!busy_[i]) {
        busy_[i] = true;
        return i;
      }
    if (running == nullptr || !running->load(std::memory_order_acquire)) return std::nullopt;
    freed_.wait_for(lock, kSlotWait);
  }
}

std::optional<unsigned> UploadRing::acquire_any() {
  std::lock_guard lock(mutex_);
  for (unsigned k = 0; k < busy_.size(); ++k) {
    const auto i = static_cast<unsigned>(busy_.size() - 1 - k);
    if (!busy_[i]) {
      busy_[i] = true;
      return i;
    }
  }
  return std::nullopt;
}

void UploadRing::release(unsigned slot) {
  {
    std::lock_guard lock(mutex_);
    if (slot < busy_.size()) busy_[slot] = false;
  }
  freed_.notify_all();
}

void InputStage::prepare(common::SourceFrame& frame, const std::atomic<bool>* running) {
  // Whatever goes wrong here (a frame whose memory cannot be read) is left to the render thread,
  // which meets the same frame and contains the fault; the producer goes on.
  try {
    stage(frame, running);
  } catch (...) {
    frame.prepared.reset();
  }
}

void InputStage::stage(common::SourceFrame& frame, const std::atomic<bool>* running) {
  if (!wanted() || frame.planes() == nullptr) return;
  std::shared_ptr<UploadRing> ring;
  {
    std::lock_guard lock(mutex_);
    ring = ring_;
  }
  if (!ring || ring->width() != frame.width || ring->height() != frame.height) return;
  // A frame the converter refuses is left for the render thread, which reports it.
  if (size_problem(frame) || plane_problem(frame)) return;
  const auto slot = ring->acquire(running);
  if (!slot) return;
  auto staged = std::make_shared<StagedPicture>(ring, *slot);
  if (!convert_on_cpu(frame, ring->data(*slot), ring->stride())) return;
  frame.prepared = std::move(staged);
}

std::shared_ptr<UploadRing> InputStage::ring_for(const GpuContext& context, std::uint32_t width,
                                                 std::uint32_t height) {
  std::lock_guard lock(mutex_);
  if (!ring_ || ring_->width() != width || ring_->height() != height)
    ring_ = UploadRing::create(context, width, height, kSlots);
  return ring_;
}

}  // namespace qv::engine::gpu
