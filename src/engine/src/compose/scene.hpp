#pragma once
// The scenes of one tick: keyed inputs, inputs with layers, composites, sub-mixes, the programme
// with its transition, supers and fade to black, and the preview. The render loop calls these in
// that order into the tick's one compositor frame, with copies of the engine's maps taken at the
// start of the tick. Render thread.
//
// Draw-list builders are plain functions; the record_* functions add compositor passes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compose/layers.hpp"
#include "gpu/cpu/cpu_compose.hpp"
#include "gpu/gl/compositor.hpp"
#include "qv/common/switcher.hpp"
#include "qv/common/video.hpp"
#include "qv/engine/gpu/target.hpp"

namespace qv::engine::compose {

// Bytes a resize leaves as they come: memory every pass writes whole before anything reads it,
// so that its pages are first touched by the helpers that draw it, not zeroed by the loop.
template <class T>
struct Uninitialised : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  Uninitialised() = default;
  template <class U>
  Uninitialised(const Uninitialised<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using RawBytes = std::vector<std::uint8_t, Uninitialised<std::uint8_t>>;

inline constexpr gpu::ClearColor opaque_black{0.0, 0.0, 0.0, 1.0};
inline constexpr gpu::ClearColor transparent{0.0, 0.0, 0.0, 0.0};

using IdSet = std::unordered_set<std::uint64_t>;

// Whether the tick may show Bars anywhere, so the test pattern must be drawn: the programme or
// preview, any super slot (on air or not), any layer of an input with layers or of a composite,
// or a bus or super of a sub-mix.
bool needs_bars(const common::SwitcherState& state, const common::LayerMap& input_layers,
                const common::LayerMap& composites,
                std::span<const common::SwitcherState> sub_mixes);

// Super draws at the target's aspect, for every slot with a level above 0 whose source
// resolves: opacity = level x opacity, key = the slot's key. `skip` treats slots showing one of
// those inputs as Black (sub-mixes never show sub-mixes).
std::vector<ComposeDraw> super_draws(const SourceMap& map, const common::SwitcherState& state,
                                     float target_aspect, const IdSet* skip = nullptr);
// The same, appended to `out`.
void append_super_draws(const SourceMap& map, const common::SwitcherState& state,
                        float target_aspect, std::vector<ComposeDraw>& out,
                        const IdSet* skip = nullptr);

// The draw of the fade to black at `level`; none at 0.
std::optional<ComposeDraw> ftb_draw(float level);

// The input's picture keyed into `target` (at the picture's size), cleared to transparent.
void record_keyed_input(gpu::Compositor& compositor, const gpu::RenderTarget& target,
                        const Picture& picture, const common::ChromaKey& key);

// The layers of input `id` at the house aspect, first at the bottom. A layer naming the input
// itself shows `own` (its picture before layering); a layer naming another input that has
// layers (`layered`) is left out, so layers never nest.
std::vector<ComposeDraw> layered_input_draws(const SourceMap& map, std::uint64_t id,
                                             const Picture& own,
                                             const std::vector<common::CompositeLayer>& layers,
                                             float target_aspect, const IdSet& layered);

// The layers of a composite at its target's aspect; layers showing a composite (`composites`)
// are left out. A camera other than (0.5, 0.5, 1) moves every destination through it.
std::vector<ComposeDraw> composite_draws(const SourceMap& map,
                                         const std::vector<common::CompositeLayer>& layers,
                                         float target_aspect,
                                         const std::optional<common::Camera>& camera,
                                         const IdSet& composites);

// An intermediate picture (input with layers, composite): cleared to transparent, then drawn.
void record_layers(gpu::Compositor& compositor, const gpu::RenderTarget& target,
                   std::span<const ComposeDraw> draws);

struct SubMixInputs {
  const common::SwitcherState& state;  // the sub-mix's own, with its tick applied
  const SourceMap& map;
  std::uint32_t house_width = 0;
  std::uint32_t house_height = 0;
  const IdSet& sub_mixes;                                   // sub-mix input ids
  const std::unordered_map<std::uint64_t, float>& centres;  // vertical-version centres
};

// A sub-mix into its target: a transition through the scene textures at the house size, a
// re-fit with a plain mix at another size; never faded to black.
void record_sub_mix(gpu::Compositor& compositor, const gpu::RenderTarget& target,
                    const SubMixInputs& in);

struct ProgramInputs {
  const common::SwitcherState& state;
  const SourceMap& map;
  float aspect = 16.0f / 9.0f;  // the house aspect
  // Composite layers by input id: the morph layers of a Merge.
  const common::LayerMap& composites;
  // A Stinger's clip picture may be drawn this tick (false while an automatic take still waits
  // for the clip's next frame).
  bool stinger_clip_ready = true;
};

// The programme bus texture of the tick: the base picture (source fitted, or the running
// transition), then the supers and the fade to black in a loading pass.
void record_program(gpu::Compositor& compositor, const gpu::RenderTarget& target,
                    const ProgramInputs& in);

// The preview bus texture: the preview source fitted and the supers; no fade to black.
void record_preview(gpu::Compositor& compositor, const gpu::RenderTarget& target,
                    const ProgramInputs& in);

// What record_program or record_preview draws, for a compositor that draws it itself: the base
// picture (one pass cleared to opaque black, or a transition between the two sides' fitted
// scenes), then `over` (the supers, and on the programme the fade to black) in a loading pass.
struct BusDraws {
  std::vector<ComposeDraw> base;
  gpu::ClearColor clear = opaque_black;  // what `base` is drawn over
  struct Transition {
    common::TransitionKind kind;  // Mix, Dip or Wipe
    float position = 0.0f;
    const common::BusSource* a = nullptr;  // the fitted sides
    const common::BusSource* b = nullptr;
    std::vector<ComposeDraw> a_draws, b_draws;
  };
  std::optional<Transition> transition;
  std::vector<ComposeDraw> over;
};
// The programme's. A Merge's sides are the layers only one side's composite has (its
// Transition has no sources), the paired layers gliding over the mix with the supers.
BusDraws program_draws(const ProgramInputs& in);
BusDraws preview_draws(const ProgramInputs& in);
// The same into `out`, whose lists keep their memory from tick to tick.
void program_draws(const ProgramInputs& in, BusDraws& out);
void preview_draws(const ProgramInputs& in, BusDraws& out);

// What record_sub_mix draws into a target of width x height, as BusDraws (the sides of a
// transition have no sources: the CPU draws them from their draws).
BusDraws sub_mix_draws(const SubMixInputs& in, std::uint32_t width, std::uint32_t height);
// What record_layers draws of `draws`: over transparent.
BusDraws layer_draws(std::vector<ComposeDraw> draws);

// A bus drawn by the CPU from its BusDraws, every picture carrying its texels: the base pass, or
// the transition between its two sides (a side that is one picture of the bus's size with
// nothing else over black read as it is, else its fitted pass drawn into a scene), then `over`.
// The same picture as record_program or record_preview draws into an sRGB8 target, within the
// CPU pass's rounding (cpu_compose.hpp) and one code more where a side is an 8-bit scene.
// Its passes keep their memory from one cpu_bus to the next.
struct CpuBus {
  std::optional<gpu::CpuPass> base, over, pass_a, pass_b;
  gpu::CpuScene a, b;
  std::optional<gpu::TransitionParams> params;
};
// False when a picture has no texels in memory. `scenes` are the sides' sRGB8 pictures,
// made as large as width x height once and kept.
bool cpu_bus(const BusDraws& draws, float aspect, std::uint32_t width, std::uint32_t height,
             std::array<RawBytes, 2>& scenes, CpuBus& out);
// Rows [y0, y1) of the bus into an sRGB8 picture of width x height (`stride` bytes a row).
// Bands of rows may be drawn on several threads at once, after cpu_bus.
void cpu_bus_rows(const CpuBus& bus, std::uint8_t* target, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::uint32_t y0, std::uint32_t y1);

// The picture that record_preview would only copy texel for texel into a bus of width x height:
// a preview source of that size with no super over it. Its readers may take it in place of the
// bus (premultiplied, so over black where it is not opaque). None otherwise.
// With `any_size`, a source of the bus's shape but another size too, which its readers scale as
// they would the bus drawn of it whole.
const Picture* preview_in_place(const ProgramInputs& in, std::uint32_t width, std::uint32_t height,
                                bool any_size = false);
// The same for record_program: a programme at rest, without a fade to black, of a source that
// size with no super over it.
const Picture* program_in_place(const ProgramInputs& in, std::uint32_t width, std::uint32_t height,
                                bool any_size = false);

}  // namespace qv::engine::compose
