#pragma once
// A bus's ring of three pictures ("program", "preview", "multiview"): the render thread draws
// tick t into slot t mod 3 and then publishes it; readers take the newest-picture marker and show
// the slot it names while the next picture goes into another one. Slots are RGBA16F, or sRGB8 for
// a bus that only 8-bit consumers read (the render loop's buses); both sample as linear light.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qv/engine/gpu/device.hpp"
#include "qv/engine/gpu/objects.hpp"
#include "qv/engine/gpu/target.hpp"

namespace qv::engine::gpu {

// The newest complete picture of a bus.
struct BusMarker {
  unsigned index = 0;      // ring slot, 0..2
  std::uint64_t tick = 0;  // the render loop's frame number that drew it
  // Passed once the GPU has finished drawing that picture. A reader in another context of the
  // share group calls `gpu_wait()` on it before sampling; the render thread itself needs nothing
  // (its commands run in order). Render thread or share-group contexts only.
  std::shared_ptr<const Fence> fence;

  // Same picture: a reader that gets an equal marker has nothing new to show.
  bool operator==(const BusMarker& o) const { return index == o.index && tick == o.tick; }
};

// Shared handle; the last holder frees the textures (on the render thread, through the context).
class BusTexture {
 public:
  static constexpr unsigned kSlots = 3;

  // Render thread. Slots are labelled "bus:<name>:<i>".
  static BusTexture create(const GpuContext& context, std::string name, std::uint32_t width,
                           std::uint32_t height, TargetFormat format = TargetFormat::Rgba16Float);

  const std::string& name() const;
  std::uint32_t width() const;
  std::uint32_t height() const;

  // Any thread, never touches the GPU: the newest marker, absent until the first publication.
  // A call marks the bus as watched.
  std::optional<BusMarker> current() const;
  // Render thread: whether `current` was called since the last call of this. A bus whose picture
  // the loop can otherwise read in place is drawn only while someone watches it.
  bool take_watched() const;

  // Render thread.
  static unsigned slot_for(std::uint64_t tick) { return static_cast<unsigned>(tick % kSlots); }
  const RenderTarget& slot(unsigned index) const;
  // After tick `tick` has drawn slot_for(tick): fences the drawing and publishes the marker.
  void publish(std::uint64_t tick);

  struct State;

 private:
  explicit BusTexture(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qv::engine::gpu
