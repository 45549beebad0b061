/*
 * Keeps a named ring of render targets and a marker that tells readers which slot was published
 * last. The render thread draws into a slot and calls publish; readers call current and then slot
 * with the marker's index. Calling current also raises a flag, which take_watched reads and
 * clears.
 */
#include "qv/engine/gpu/bus.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>

namespace qv::engine::gpu {

struct BusTexture::State {
  GpuContext context;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<RenderTarget, kSlots> slots;  // written by the render thread only

  mutable std::mutex mutex;
  std::optional<BusMarker> latest;  // guarded by mutex
  mutable std::atomic<bool> watched{false};

  explicit State(GpuContext c) : context(std::move(c)) {}
  ~State() {
    // Release the GL names on the render thread whichever holder lets go last.
    auto names = std::make_shared<std::array<RenderTarget, kSlots>>(std::move(slots));
    destroy_on_render_thread(context, [names]() mutable { names.reset(); });
  }
};

BusTexture BusTexture::create(const GpuContext& context, std::string name, std::uint32_t width,
                              std::uint32_t height, TargetFormat format) {
  auto s = std::make_shared<State>(context);
  s->name = std::move(name);
  s->width = width;
  s->height = height;
  for (unsigned i = 0; i < kSlots; ++i)
    s->slots[i] = RenderTarget::create(format, width, height, fmt::format("bus:{}:{}", s->name, i));
  return BusTexture(std::move(s));
}

const std::string& BusTexture::name() const { return state_->name; }
std::uint32_t BusTexture::width() const { return state_->width; }
std::uint32_t BusTexture::height() const { return state_->height; }

std::optional<BusMarker> BusTexture::current() const {
  // Raised even when nothing has been published yet. Relaxed order is enough, as the flag guards
  // no data: the marker has the mutex.
  state_->watched.store(true, std::memory_order_relaxed);
  std::lock_guard lock(state_->mutex);
  return state_->latest;
}

bool BusTexture::take_watched() const {
  // Reading and clearing are one step, so a reader arriving in between is not lost.
  return state_->watched.exchange(false, std::memory_order_relaxed);
}

// at() throws std::out_of_range for an index of kSlots or more.
const RenderTarget& BusTexture::slot(unsigned index) const { return state_->slots.at(index); }

void BusTexture::publish(std::uint64_t tick) {
  // Call this after drawing the tick's slot, since a fence covers only commands issued before it.
  // It is made before the lock is taken, so readers wait only for the marker's move.
  BusMarker marker{slot_for(tick), tick, shared_fence(state_->context)};
  std::lock_guard lock(state_->mutex);
  state_->latest = std::move(marker);
}

}  // namespace qv::engine::gpu
