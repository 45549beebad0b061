#pragma once
// The loop's compositor, on one of two backends picked once at set-up: GL passes on the device,
// or row loops over memory on the helper threads where the device is a software rasteriser. The
// loop says what to draw (a bus, a composite or sub-mix, an input's layers or key, the
// multiviews, the Bars) and what each capture packs; a backend draws it into the target it is
// given and keeps what it needs between ticks (its pictures in memory, its packs in flight).
//
// The CPU backend draws from the pictures' rows in memory; a scene with a picture that has none
// (a bus drawn this tick, a picture keyed by the device) it hands to the GL backend it holds.
//
// Render thread only, with the context current.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compose/multiview.hpp"
#include "compose/scene.hpp"
#include "engine_shared.hpp"
#include "gpu/gl/compositor.hpp"
#include "gpu/gl/convert.hpp"
#include "gpu/gl/gl_workers.hpp"
#include "gpu/gl/readback.hpp"
#include "gpu/test_pattern.hpp"
#include "render/tick_plan.hpp"

namespace qv::engine::render {

// The render side of one capture. Its consumer sees the queue close when it goes.
struct CaptureRecord {
  std::uint64_t id = 0;
  CaptureRequest request;
  std::shared_ptr<CaptureLink> link;
  gpu::Readback readback;
  // Served from the tick after the one that answered Engine::add_capture, so no frame of a tick
  // that began before the call returned is ever delivered.
  std::uint64_t first_tick = 0;

  CaptureRecord(std::uint64_t i, CaptureRequest r, std::shared_ptr<CaptureLink> l, gpu::Readback rb,
                std::uint64_t first)
      : id(i),
        request(std::move(r)),
        link(std::move(l)),
        readback(std::move(rb)),
        first_tick(first) {}
  CaptureRecord(CaptureRecord&&) noexcept = default;
  CaptureRecord& operator=(CaptureRecord&& o) noexcept {
    if (this != &o) {
      if (link) link->close();
      id = o.id;
      request = std::move(o.request);
      link = std::move(o.link);
      readback = std::move(o.readback);
      first_tick = o.first_tick;
    }
    return *this;
  }
  ~CaptureRecord() {
    if (link) link->close();
  }
};

// A watched bus or multiview is drawn into its texture for 60 ticks (about a second) after the
// last look at it.
inline constexpr std::uint64_t kWatchTicks = 60;

// What the composers read of the loop; the loop owns it and keeps it current.
struct LoopView {
  std::uint32_t width = 0;  // the house size
  std::uint32_t height = 0;
  std::uint64_t frame = 0;     // the tick's frame number
  std::uint64_t rendered = 0;  // ticks rendered before it: the parity of pictures kept in pairs
  const TickPlan* plan = nullptr;
  const std::vector<std::unique_ptr<InputRuntime>>* inputs = nullptr;
  std::vector<CaptureRecord>* captures = nullptr;
  gpu::Converter* converter = nullptr;
  struct BusPictures* buses = nullptr;
};

enum class Bus : std::size_t { Program = 0, Preview = 1 };

// The tick's pictures of the two buses as their readers take them (the bus's slot, or a source
// read in place), and whether the bus's texture holds this tick's picture.
struct BusPictures {
  std::array<compose::Picture, 2> picture;
  std::array<bool, 2> drawn{true, true};
  // Until this tick, something samples the bus's texture: a bus drawn in memory goes into it.
  std::array<std::uint64_t, 2> watched_until{};
  compose::Picture& operator[](Bus b) { return picture[static_cast<std::size_t>(b)]; }
  const compose::Picture& operator[](Bus b) const { return picture[static_cast<std::size_t>(b)]; }
};

// Counted since the start, published with the engine's statistics.
struct ComposerCounts {
  std::uint64_t multiviews = 0;  // multiviews drawn in memory
  // Of those, the ones composed again (the rest kept from two ticks before), and their pixels.
  std::uint64_t multiviews_composed = 0;
  std::uint64_t multiview_pixels = 0;
  std::uint64_t scaled_pixels = 0;  // captures' pictures scaled in memory
  std::uint64_t buses = 0;          // buses drawn in memory
  std::uint64_t built = 0;          // composites, sub-mixes and layered inputs drawn in memory
};

// A picture the loop keeps from tick to tick (a composite's, a sub-mix's or a layered input's):
// its owner and which of its targets this tick's is, by which a backend keeps its memory.
struct Kept {
  std::uint64_t id = 0;
  unsigned slot = 0;
};

class Composer {
 public:
  virtual ~Composer() = default;

  // The tick begins: nothing the tick draws into is still read by the last ticks' packs.
  virtual void begin_tick() = 0;
  // Before the buses are drawn into ring slot `slot`.
  virtual void begin_drawing(unsigned slot) = 0;
  // The Bars of this tick, into the pair's target of the tick's parity.
  virtual compose::Picture draw_bars() = 0;
  // A keyed input's picture into `target`. `now`: someone outside the loop reads it.
  virtual void key(const gpu::RenderTarget& target, const compose::Picture& source,
                   const common::ChromaKey& key, bool now) = 0;
  // A composite's or layered input's picture into `target`; `picture` (target's) carries what the
  // backend keeps of it. Whether it is in memory.
  virtual bool draw_layers(const gpu::RenderTarget& target,
                           const std::vector<compose::ComposeDraw>& draws, Kept kept,
                           compose::Picture& picture) = 0;
  virtual bool draw_sub_mix(const gpu::RenderTarget& target, const compose::SubMixInputs& in,
                            Kept kept, compose::Picture& picture) = 0;
  // Bus `bus` into `target` by `plan`; `readers_take_it`: the bus's readers take this picture.
  virtual void draw_bus(Bus bus, const TickPlan::Bus& plan, const gpu::RenderTarget& target,
                        const compose::ProgramInputs& in, bool readers_take_it) = 0;
  // The buses draw_bus left to be drawn together.
  virtual void finish_buses() = 0;
  // The multiviews into their buses' slot of this tick; how many were drawn.
  virtual std::size_t draw_multiviews(std::span<const gpu::BusTexture> buses,
                                      std::span<const common::Multiview> multiviews,
                                      const compose::MultiviewInputs& in) = 0;
  // Capture `c` packs its source (`texture`, of `cell`) as the plan has it, at `due`.
  virtual void pack(CaptureRecord& c, unsigned texture, TickPlan::Pack plan,
                    const common::OutputSource& cell, common::MediaTime due) = 0;
  // The tick's packs go out.
  virtual void end_packs() = 0;
  // The packs of captures that failed go (their bytes with them).
  virtual void drop_packs(std::uint64_t capture) = 0;
  // Every pack in flight has finished and its bytes are written.
  virtual void wait_packs() = 0;
  // Before the loop goes on air: a pack through the device's passes of the kinds the first
  // captures take there (the window's, of pictures not in memory yet), so that the driver builds
  // those programs, a software rasteriser its compiler too, before the clock counts ticks.
  virtual void rehearse_packs(const gpu::GpuContext& context) = 0;
  // The finished packs' readbacks written.
  virtual void end_finished_packs() = 0;
  // What it kept of `id` goes.
  virtual void forget(std::uint64_t id) = 0;
  // Before something samples `texture`: a picture still in memory goes into it.
  virtual void fill(unsigned texture) = 0;
  // The texture of the black picture a missing source packs.
  virtual unsigned black() const = 0;
  virtual ComposerCounts counts() const = 0;
  // Whether it draws pictures in memory: the plan reduces and packs by it.
  virtual bool in_memory() const = 0;
  // The layout of the targets of pictures kept from tick to tick (that of its memory).
  virtual gpu::TargetFormat kept_format() const = 0;
};

struct ComposerParts {
  gpu::Compositor compositor;
  gpu::LabelRenderer labels;
  gpu::TestPattern pattern;
  gpu::PackPipeline pack;
};

// The GL backend, for a device that draws its passes itself.
std::unique_ptr<Composer> gl_composer(const LoopView& view, ComposerParts parts);
// The CPU backend, its rows drawn over `workers`; what it cannot draw goes to `device`'s passes.
std::unique_ptr<Composer> cpu_composer(const LoopView& view, gpu::GlWorkers& workers,
                                       ComposerParts parts);

}  // namespace qv::engine::render
