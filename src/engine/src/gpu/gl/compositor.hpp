#pragma once
// The render thread's drawing engine: lists of quads composed into house pictures (RGBA16F,
// linear light, premultiplied alpha) with premultiplied "over", and the programme transition
// from "scene:a" to "scene:b".
//
// Every draw and every transition of a frame gets its own uniform slot: at most `draw_budget`
// draws and `transition_slots` transitions per frame, over all passes of that frame. The slots
// live in persistently mapped buffers, one set per frame in flight, so a slot is written once
// before its pass is recorded and never while the GPU may still read it.
//
// Created, used and dropped on the render thread only (it owns GL objects).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "gpu/draws.hpp"
#include "gpu/labels.hpp"
#include "qv/common/switcher.hpp"
#include "qv/engine/gpu/objects.hpp"
#include "qv/engine/gpu/target.hpp"

namespace qv::platform {
class Workers;
}

namespace qv::engine::gpu {

class Compositor {
 public:
  // Compiles both shaders and makes "scene:a" and "scene:b" at width x height. Render thread,
  // with the context current.
  static std::expected<Compositor, std::string> create(std::uint32_t width, std::uint32_t height);
  Compositor(Compositor&&) noexcept;
  Compositor& operator=(Compositor&&) noexcept;
  ~Compositor();

  // Starts a frame: every draw and transition slot is free again.
  void begin_frame();

  // Called with each texture a pass samples, before the pass is recorded: a picture still held
  // in memory (Converter::fill) goes into its texture then.
  void set_sampling_hook(std::function<void(unsigned texture)> hook);

  // One compose pass into `target`: cleared to `clear` when given, else loaded; then the draws in
  // list order, later over earlier. Draws beyond the frame's budget are dropped with the warning
  // "compositor draw budget exceeded" (target qv_engine::compose, field dropped).
  void submit(const RenderTarget& target, const std::optional<ClearColor>& clear,
              std::span<const ComposeDraw> draws);

  // One transition pass from scene_a() to scene_b() into `target` (opaque over all of it).
  // The ninth and later transition of a frame is skipped with the warning "more than 8
  // transitions in one frame; skipping one"; its target keeps what it had.
  void transition(const RenderTarget& target, const common::TransitionKind& kind, float position,
                  float aspect);
  // The same pass reading `a` and `b` in place of the scene textures: for a picture of the
  // scenes' size, which its scene would hold texel for texel over black. A name of 0 keeps the
  // scene texture.
  void transition(const RenderTarget& target, const common::TransitionKind& kind, float position,
                  float aspect, unsigned a, unsigned b);

  const RenderTarget& scene_a() const;
  const RenderTarget& scene_b() const;
  // The compose sampler: clamp to edge, linear.
  unsigned sampler() const;

  // Draw and transition slots used in this frame.
  std::size_t draws_used() const;
  std::size_t transitions_used() const;
  // Bytes per slot: 96 or 48 rounded up to the device's uniform-buffer offset alignment.
  std::size_t draw_stride() const;
  std::size_t transition_stride() const;
  // The frame's draw uniforms as written, one slot of draw_stride() bytes per draw.
  std::span<const std::byte> staging() const;

  // A new label renderer whose fonts load in a `qv-fonts` job on `workers`.
  static LabelRenderer start_fonts(const platform::Workers& workers);
  // The label picture of (text, size, colour), made on first use; none while the fonts are
  // still loading. Render thread.
  std::optional<LabelEntry> source_bind_group(LabelRenderer& labels, std::string_view text,
                                              std::uint32_t size, Rgb8 colour) const;

  struct Impl;

 private:
  explicit Compositor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::engine::gpu
