// The GL backend: each draw the loop asks for is recorded as the device's passes.
#include "render/gl_composer.hpp"

#include <epoxy/gl.h>

namespace qv::engine::render {

// Turns the loop's drawing requests into GL passes through the shared compositor, test pattern and
// pack pass. Input pictures may still be in memory, so a texture is uploaded just before something
// samples it: the compositor asks for that through its sampling hook, and captures ask for it
// directly. Layers, sub-mixes and buses land in targets the caller passes in, while the Bars and
// the black picture live in targets owned here.
GlComposer::GlComposer(const LoopView& view, ComposerParts parts, gpu::TargetFormat kept)
    : view_(view),
      parts_(std::move(parts)),
      kept_(kept),
      bars_{gpu::RenderTarget::create(kept, view.width, view.height, "bars"),
            gpu::RenderTarget::create(kept, view.width, view.height, "bars")},
      black_(gpu::RenderTarget::create(gpu::TargetFormat::Rgba16Float, 16, 16, "black")) {
  const float opaque[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glClearNamedFramebufferfv(black_.framebuffer.id(), GL_COLOR, 0, opaque);
  // The hook holds `this`, so the composer must stay at one address for as long as the hook is
  // installed.
  parts_.compositor.set_sampling_hook([this](unsigned texture) { fill(texture); });
}

void GlComposer::set_sampling_hook(std::function<void(unsigned)> hook) {
  parts_.compositor.set_sampling_hook(std::move(hook));
}

void GlComposer::begin_drawing(unsigned) { parts_.compositor.begin_frame(); }

compose::Picture GlComposer::draw_bars() {
  // The target follows the parity of `rendered`, the pattern follows `frame`: with rendered 7 and
  // frame 12, picture 12 goes into bars_[1].
  const auto& target = bars_target();
  parts_.pattern.draw(target, static_cast<std::uint32_t>(view_.frame));
  return picture_of(target, true);
}

void GlComposer::key(const gpu::RenderTarget& target, const compose::Picture& source,
                     const common::ChromaKey& key, bool) {
  compose::record_keyed_input(parts_.compositor, target, source, key);
}

bool GlComposer::draw_layers(const gpu::RenderTarget& target,
                             const std::vector<compose::ComposeDraw>& draws, Kept,
                             compose::Picture&) {
  compose::record_layers(parts_.compositor, target, draws);
  // The result is in `target`; the `picture` argument is left untouched.
  return false;
}

bool GlComposer::draw_sub_mix(const gpu::RenderTarget& target, const compose::SubMixInputs& in,
                              Kept, compose::Picture&) {
  compose::record_sub_mix(parts_.compositor, target, in);
  return false;
}

void GlComposer::draw_bus(Bus bus, const TickPlan::Bus&, const gpu::RenderTarget& target,
                          const compose::ProgramInputs& in, bool) {
  if (bus == Bus::Program)
    compose::record_program(parts_.compositor, target, in);
  else
    compose::record_preview(parts_.compositor, target, in);
  // Set for either bus, once its passes are recorded.
  view_.buses->drawn[static_cast<std::size_t>(bus)] = true;
}

std::size_t GlComposer::draw_multiviews(std::span<const gpu::BusTexture> buses,
                                        std::span<const common::Multiview> multiviews,
                                        const compose::MultiviewInputs& in) {
  return compose::record_multiviews(parts_.compositor, parts_.labels, buses, multiviews, in,
                                    view_.frame, &overlays_);
}

void GlComposer::pack(CaptureRecord& c, unsigned texture, TickPlan::Pack,
                      const common::OutputSource&, common::MediaTime due) {
  // The pack pass is not recorded through the compositor, so its hook is not relied on to upload
  // the texture.
  fill(texture);
  pack_filled(c, texture, due);
}

void GlComposer::pack_filled(CaptureRecord& c, unsigned texture, common::MediaTime due) {
  // A pack that is refused costs this capture one frame, counted as dropped; there is no retry
  // here.
  if (!c.readback.pack(parts_.pack, texture, view_.frame, static_cast<std::int64_t>(due)))
    c.link->dropped.fetch_add(1, std::memory_order_relaxed);
}

void GlComposer::rehearse_packs(const gpu::GpuContext& context) {
  auto readback = gpu::Readback::create(context, 16, 16, gpu::CaptureFormat::Bgra);
  if (!readback) return;
  // A picture of another size than the pack's (an input's), and the black of a missing source.
  const auto picture =
      gpu::RenderTarget::create(gpu::TargetFormat::Rgba16Float, 32, 32, "pack rehearsal");
  (void)readback->pack(parts_.pack, picture.texture, 0, 0);
  (void)readback->pack(parts_.pack, black(), 0, 0);
  // Waits until the device has run both packs, before the local readback and picture are
  // destroyed.
  glFinish();
}

// An input's picture still in memory goes into its texture.
void GlComposer::fill(unsigned texture) {
  // 0 is GL's name for no texture. A texture that belongs to no input, such as the Bars or black,
  // falls through the search unchanged.
  if (texture == 0) return;
  for (const auto& rt : *view_.inputs)
    if (auto* p = rt->picture(); p != nullptr && p->picture().texture.id() == texture) {
      view_.converter->fill(*p);
      return;
    }
}

std::unique_ptr<Composer> gl_composer(const LoopView& view, ComposerParts parts) {
  return std::make_unique<GlComposer>(view, std::move(parts), gpu::TargetFormat::Rgba16Float);
}

}  // namespace qv::engine::render
