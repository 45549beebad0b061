#pragma once
// The GL backend of the loop's compositor: every picture is a pass recorded on the device.
// Render thread only.

#include "render/composer.hpp"

namespace qv::engine::render {

class GlComposer final : public Composer {
 public:
  // `kept`: the layout of the Bars' targets and of pictures kept from tick to tick (the CPU
  // backend that holds this one draws sRGB8 pictures in memory).
  GlComposer(const LoopView& view, ComposerParts parts, gpu::TargetFormat kept);

  void begin_tick() override { parts_.labels.begin_tick(); }
  void begin_drawing(unsigned slot) override;
  compose::Picture draw_bars() override;
  void key(const gpu::RenderTarget& target, const compose::Picture& source,
           const common::ChromaKey& key, bool now) override;
  bool draw_layers(const gpu::RenderTarget& target, const std::vector<compose::ComposeDraw>& draws,
                   Kept kept, compose::Picture& picture) override;
  bool draw_sub_mix(const gpu::RenderTarget& target, const compose::SubMixInputs& in, Kept kept,
                    compose::Picture& picture) override;
  void draw_bus(Bus bus, const TickPlan::Bus& plan, const gpu::RenderTarget& target,
                const compose::ProgramInputs& in, bool readers_take_it) override;
  void finish_buses() override {}
  std::size_t draw_multiviews(std::span<const gpu::BusTexture> buses,
                              std::span<const common::Multiview> multiviews,
                              const compose::MultiviewInputs& in) override;
  void pack(CaptureRecord& c, unsigned texture, TickPlan::Pack plan,
            const common::OutputSource& cell, common::MediaTime due) override;
  void end_packs() override {}
  void drop_packs(std::uint64_t) override {}
  void wait_packs() override {}
  void rehearse_packs(const gpu::GpuContext& context) override;
  void end_finished_packs() override {}
  void forget(std::uint64_t) override {}
  void fill(unsigned texture) override;
  unsigned black() const override { return black_.texture.id(); }
  ComposerCounts counts() const override { return {}; }
  bool in_memory() const override { return false; }
  gpu::TargetFormat kept_format() const override { return kept_; }

  // What the CPU backend shares of it.
  gpu::Compositor& compositor() { return parts_.compositor; }
  gpu::LabelRenderer& labels() { return parts_.labels; }
  const gpu::TestPattern& pattern() const { return parts_.pattern; }
  // This tick's Bars target.
  const gpu::RenderTarget& bars_target() const { return bars_[view_.rendered % 2]; }
  // The texture a pass samples is filled first by `hook`.
  void set_sampling_hook(std::function<void(unsigned)> hook);
  std::vector<compose::MultiviewOverlay>& overlays() { return overlays_; }
  // Capture `c` packs `texture` by the pack pass, filled already.
  void pack_filled(CaptureRecord& c, unsigned texture, common::MediaTime due);

 private:
  const LoopView& view_;
  ComposerParts parts_;
  gpu::TargetFormat kept_;
  // Drawn every tick into the one of the tick's parity: the last tick's may still be packed.
  std::array<gpu::RenderTarget, 2> bars_;
  gpu::RenderTarget black_;
  std::vector<compose::MultiviewOverlay> overlays_;  // one per multiview drawn, kept
};

// A target's picture for the draws.
inline compose::Picture picture_of(const gpu::RenderTarget& t, bool opaque = false) {
  return compose::Picture{gpu::BindGroup::of(t.texture, opaque), t.width, t.height};
}

// An input's picture has its frame's size, whether or not the texture drawn from is reduced; a
// frame of a layout without alpha is opaque.
inline compose::Picture input_picture(const gpu::InputTexture& t) {
  const bool opaque =
      t.format != common::PixelFormat::Rgba8 && t.format != common::PixelFormat::Bgra8;
  auto group = gpu::BindGroup::of(t.picture().texture, opaque);
  if (t.copied) group.texels = t.copy;
  return compose::Picture{std::move(group), t.width, t.height};
}

}  // namespace qv::engine::render
