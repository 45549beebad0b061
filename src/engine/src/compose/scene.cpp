/*
 * Builds the draw lists for the programme, preview, sub-mix and layered pictures and either
 * submits them to the GL compositor or prepares them for drawing row by row on the CPU. The list
 * builders take the tick's pictures from a source map and return a base, an optional two-sided
 * transition and an overlay list, which lie on each other in that order. The record functions run
 * such lists through the compositor, going by way of its two shared scene textures while a
 * transition runs, so each transition has to be finished before the next one reuses them. On the
 * CPU path, cpu_bus must succeed before cpu_bus_rows reads what it prepared.
 */
#include "compose/scene.hpp"

#include <algorithm>
#include <cmath>

namespace qv::engine::compose {

namespace {

namespace tk = common::transition_kind;

// A height of 0 counts as 1, so an empty target gives a finite ratio instead of a division by
// zero; 1920 x 1080 gives about 1.778.
float aspect_of(const gpu::RenderTarget& t) {
  return static_cast<float>(t.width) / static_cast<float>(std::max<std::uint32_t>(t.height, 1));
}

// A source without a picture adds nothing, so positions in the draw list need not match positions
// in the layer list it was built from.
void push(std::vector<ComposeDraw>& out, std::optional<ComposeDraw> d) {
  if (d) out.push_back(std::move(*d));
}

// Stinger and Merge reach a plain transition pass as a mix.
common::TransitionKind pass_kind(const common::TransitionKind& kind) {
  // The programme's own drawing handles both kinds before it gets here; a sub-mix passes its kind
  // straight in and so shows them as a mix.
  if (std::holds_alternative<tk::Stinger>(kind) || std::holds_alternative<tk::Merge>(kind))
    return tk::Mix{};
  return kind;
}

bool running(float position) { return position > 0.0f; }  // false for NaN

// The texture of a source whose fitted scene would hold it texel for texel: a picture of the
// scene textures' size (the transition pass puts it over black itself). 0 otherwise.
unsigned as_scene(gpu::Compositor& c, const Picture* p) {
  // Texture 0 doubles as the "not usable in place" answer, so a picture without a GL texture takes
  // the fitted way.
  if (p == nullptr || p->group.texture == 0) return 0;
  const auto& scene = c.scene_a();
  return p->width == scene.width && p->height == scene.height ? p->group.texture : 0;
}

// A and B fitted into the scene textures, then the transition into `target`. A side that would
// only be copied into its scene is read in place.
void fitted_transition(gpu::Compositor& c, const gpu::RenderTarget& target, const SourceMap& map,
                       const common::BusSource& a, const common::BusSource& b,
                       const common::TransitionKind& kind, float position, float aspect) {
  unsigned ta = as_scene(c, map.resolve(a));
  unsigned tb = as_scene(c, map.resolve(b));
  std::vector<ComposeDraw> draws;
  // The scene is submitted even when the source resolves to nothing: the clear to black is what
  // removes the picture left from its last use.
  if (ta == 0) {
    push(draws, fit_source(map, a, aspect));
    c.submit(c.scene_a(), opaque_black, draws);
  }
  if (tb == 0) {
    // The list is shared by both sides; without emptying it, A's draw would also land in B's
    // scene.
    draws.clear();
    push(draws, fit_source(map, b, aspect));
    c.submit(c.scene_b(), opaque_black, draws);
  }
  // A side whose texture is still 0 was drawn into its scene texture above; the other is read from
  // its own picture.
  c.transition(target, pass_kind(kind), position, aspect, ta, tb);
}

}  // namespace

// Tells whether anything could show Bars, without asking whether it is visible: a super at mix 0
// counts, and so does a layer of an input or composite that is not on a bus.
bool needs_bars(const common::SwitcherState& state, const common::LayerMap& input_layers,
                const common::LayerMap& composites,
                std::span<const common::SwitcherState> sub_mixes) {
  auto bars = [](const common::BusSource& s) {
    return std::holds_alternative<common::bus_source::Bars>(s);
  };
  auto in_state = [&](const common::SwitcherState& s) {
    return bars(s.program) || bars(s.preview) ||
           std::any_of(s.supers.begin(), s.supers.end(),
                       [&](const common::Key& k) { return bars(k.source); });
  };
  auto in_layers = [&](const common::LayerMap& m) {
    for (const auto& [id, layers] : m)
      for (const auto& l : layers)
        if (bars(l.source)) return true;
    return false;
  };
  return in_state(state) || in_layers(input_layers) || in_layers(composites) ||
         std::any_of(sub_mixes.begin(), sub_mixes.end(), in_state);
}

std::vector<ComposeDraw> super_draws(const SourceMap& map, const common::SwitcherState& state,
                                     float t, const IdSet* skip) {
  std::vector<ComposeDraw> out;
  append_super_draws(map, state, t, out, skip);
  return out;
}

// Appends in list order, so a later super lies over an earlier one. With `skip`, supers of those
// inputs are left out; supers that are not inputs, such as Bars, stay.
void append_super_draws(const SourceMap& map, const common::SwitcherState& state, float t,
                        std::vector<ComposeDraw>& out, const IdSet* skip) {
  for (const auto& k : state.supers) {
    // Written as a negated comparison so that a NaN mix is skipped along with 0 and negative ones.
    if (!(k.mix > 0.0f)) continue;
    if (skip != nullptr)
      if (auto id = common::input_id(k.source); id && skip->contains(*id)) continue;
    // The fade level scales the super's own opacity: mix 0.5 with opacity 0.8 draws at 0.4.
    common::MorphLayer layer{k.source, k.transform, k.mix * k.opacity};
    auto d = fit_rect(map, t, layer);
    if (!d) continue;
    // The placement rule returns a draw without a key, so the super's key is put on afterwards.
    if (k.chroma) d->key = gpu::DrawKey::from(*k.chroma);
    out.push_back(std::move(*d));
  }
}

// The level becomes the alpha of a black solid: 0.3 darkens by 30 %, values above 1 are held to 1,
// and 0, negative or NaN levels give no draw.
std::optional<ComposeDraw> ftb_draw(float level) {
  if (!(level > 0.0f)) return std::nullopt;
  ComposeDraw d;
  d.source = gpu::draw_source::Solid{{0.0f, 0.0f, 0.0f, std::min(level, 1.0f)}};
  return d;
}

// Clears to transparent, not black, so the keyed-out parts stay see-through when the result is
// laid over something else.
void record_keyed_input(gpu::Compositor& c, const gpu::RenderTarget& target, const Picture& picture,
                        const common::ChromaKey& key) {
  ComposeDraw d;
  d.source = gpu::draw_source::Texture{picture.group};
  d.key = gpu::DrawKey::from(key);
  c.submit(target, transparent, std::span(&d, 1));
}

std::vector<ComposeDraw> layered_input_draws(const SourceMap& map, std::uint64_t id,
                                             const Picture& own,
                                             const std::vector<common::CompositeLayer>& layers,
                                             float t, const IdSet& layered) {
  std::vector<ComposeDraw> out;
  out.reserve(layers.size());
  OwnPicture self{id, own};
  for (const auto& layer : layers) {
    // Layers of other layered inputs are dropped, which keeps inputs from nesting or feeding each
    // other. With id 4 and layered inputs 4 and 7, layers of 4 and 9 are drawn and a layer of 7 is
    // not; the layer of 4 can use the picture passed as `own`.
    if (auto lid = common::input_id(layer.source); lid && *lid != id && layered.contains(*lid))
      continue;
    push(out, keyed_layer_draw(map, t, layer, self));
  }
  return out;
}

std::vector<ComposeDraw> composite_draws(const SourceMap& map,
                                         const std::vector<common::CompositeLayer>& layers, float t,
                                         const std::optional<common::Camera>& camera,
                                         const IdSet& composites) {
  std::optional<common::Camera> view;
  // A camera at the centre with zoom 1 would change nothing, so it is treated as no camera.
  if (camera && !(camera->x == 0.5f && camera->y == 0.5f && camera->zoom == 1.0f)) view = camera;
  std::vector<ComposeDraw> out;
  out.reserve(layers.size());
  for (const auto& layer : layers) {
    // A composite inside a composite is left out, itself included: unlike a layered input, it has
    // no picture of its own to show.
    if (auto lid = common::input_id(layer.source); lid && composites.contains(*lid)) continue;
    push(out, view_layer_draw(map, t, layer, view));
  }
  return out;
}

void record_layers(gpu::Compositor& c, const gpu::RenderTarget& target,
                   std::span<const ComposeDraw> draws) {
  c.submit(target, transparent, draws);
}

void record_sub_mix(gpu::Compositor& c, const gpu::RenderTarget& target, const SubMixInputs& in) {
  // A super that shows a sub-mix is Black here: no feedback between sub-mixes.
  common::SwitcherState state = in.state;
  for (auto& k : state.supers)
    if (auto id = common::input_id(k.source); id && in.sub_mixes.contains(*id))
      k.source = common::bus_source::Black{};
  float t = aspect_of(target);
  // Both dimensions must match exactly; a target of the house shape but another size is re-fitted
  // like a vertical one.
  bool house = target.width == in.house_width && target.height == in.house_height;

  if (house) {
    std::vector<ComposeDraw> supers = super_draws(in.map, state, t);
    if (running(state.position)) {
      fitted_transition(c, target, in.map, state.program, state.preview, state.transition.kind,
                        state.position, t);
      // No clear colour here: the supers go on top of the transition already in the target.
      if (!supers.empty()) c.submit(target, std::nullopt, supers);
      return;
    }
    std::vector<ComposeDraw> draws;
    push(draws, fit_source(in.map, state.program, t));
    draws.insert(draws.end(), supers.begin(), supers.end());
    c.submit(target, opaque_black, draws);
    return;
  }

  // A vertical version: re-fit, with a plain mix towards the preview while a transition runs.
  std::vector<ComposeDraw> draws = vertical_scene_draws(in.map, state.program, {}, t, in.centres);
  if (running(state.position)) {
    auto b = vertical_scene_draws(in.map, state.preview, {}, t, in.centres);
    // The preview's background is laid over the programme's at this opacity, which makes the mix:
    // at position 0.25, an opaque preview picture contributes 25 % and the programme beneath it 75
    // %. The cap keeps a position past 1 from raising opacities above their own value.
    float k = std::min(state.position, 1.0f);
    for (auto& d : b) d.opacity *= k;
    draws.insert(draws.end(), b.begin(), b.end());
  }
  // Added after both backgrounds, so the supers keep their own fade level and are not scaled by
  // the mix.
  vertical_layer_draws(in.map, overlays_of(state), t, draws);
  c.submit(target, opaque_black, draws);
}

BusDraws program_draws(const ProgramInputs& in) {
  BusDraws out;
  program_draws(in, out);
  return out;
}

namespace {
// `out`'s transition, its lists emptied and kept.
BusDraws::Transition& transition_of(BusDraws& out, common::TransitionKind kind, float position,
                                    const common::BusSource* a, const common::BusSource* b) {
  // An existing transition is reused so its two lists keep their memory from tick to tick. `a` and
  // `b` are borrowed pointers; the sources they point to must outlive the use of `out`.
  auto& tr = out.transition ? *out.transition : out.transition.emplace();
  tr.kind = std::move(kind);
  tr.position = position;
  tr.a = a;
  tr.b = b;
  tr.a_draws.clear();
  tr.b_draws.clear();
  return tr;
}
}  // namespace

// Refills `out` in place, so a caller can keep it between ticks. The position and transition kind
// choose the base or transition; supers and the fade to black follow in every case.
void program_draws(const ProgramInputs& in, BusDraws& out) {
  const auto& s = in.state;
  const float t = in.aspect;
  out.base.clear();
  out.over.clear();
  out.clear = opaque_black;
  bool transition = false;
  if (!running(s.position)) {
    push(out.base, fit_source(in.map, s.program, t));
  } else if (const auto* st = std::get_if<tk::Stinger>(&s.transition.kind)) {
    // A stinger needs no transition pass: the base is the programme up to the cut and the preview
    // after it, with the clip drawn over it.
    push(out.base, fit_source(in.map, s.stinger_past_cut() ? s.preview : s.program, t));
    // Until the clip is ready, the stinger shows as a plain cut between the two pictures.
    if (in.stinger_clip_ready)
      push(out.base, fit_source(in.map, common::bus_source::Input{st->input}, t));
  } else if (std::holds_alternative<tk::Merge>(s.transition.kind)) {
    // The layers of the two sides' composites that only one side has mix between their scenes;
    // the paired ones glide over the mix, eased.
    auto a = common::switcher::level_of(s.program, in.composites);
    auto b = common::switcher::level_of(s.preview, in.composites);
    // Each pair holds a position in `a` and one in `b`; the flags below mark those layers so they
    // are not also drawn in the mixing scenes.
    const auto pairs = common::switcher::pair_by_id(a, b);
    std::vector<bool> a_paired(a.size()), b_paired(b.size());
    for (auto [i, j] : pairs) {
      a_paired[i] = true;
      b_paired[j] = true;
    }
    const float p = std::min(s.position, 1.0f);
    // Null sources mark the sides as layer lists: record_program then draws them into the scene
    // textures instead of fitting one source per side.
    auto& tr = transition_of(out, tk::Mix{}, p, nullptr, nullptr);
    transition = true;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!a_paired[i]) push(tr.a_draws, fit_rect(in.map, t, a[i]));
    for (std::size_t j = 0; j < b.size(); ++j)
      if (!b_paired[j]) push(tr.b_draws, fit_rect(in.map, t, b[j]));
    // Smoothstep easing, slow at both ends: p = 0.25 gives 0.0625 x 2.5 = 0.156, p = 0.5 gives
    // 0.5. The mix of the unpaired layers uses the plain p.
    const float e = p * p * (3.0f - 2.0f * p);
    // Paired layers go into the overlay list before the supers, so they glide above the mix but
    // below the supers.
    for (auto pair : pairs) push(out.over, merge_layer_draw(in.map, t, a, b, pair, e));
  } else {
    auto& tr = transition_of(out, pass_kind(s.transition.kind), s.position, &s.program, &s.preview);
    transition = true;
    push(tr.a_draws, fit_source(in.map, s.program, t));
    push(tr.b_draws, fit_source(in.map, s.preview, t));
  }
  // Without this, a reused `out` would still carry the transition of an earlier tick, and its
  // presence is what makes the drawing code ignore the base.
  if (!transition) out.transition.reset();
  append_super_draws(in.map, s, t, out.over);
  // Last in the list, so the fade also covers the supers.
  push(out.over, ftb_draw(s.ftb));
}

BusDraws preview_draws(const ProgramInputs& in) {
  BusDraws out;
  preview_draws(in, out);
  return out;
}

// The preview shows its source and the same supers as the programme, but neither the running
// transition nor the fade to black.
void preview_draws(const ProgramInputs& in, BusDraws& out) {
  out.base.clear();
  out.over.clear();
  out.clear = opaque_black;
  out.transition.reset();
  push(out.base, fit_source(in.map, in.state.preview, in.aspect));
  append_super_draws(in.map, in.state, in.aspect, out.over);
}

void record_program(gpu::Compositor& c, const gpu::RenderTarget& target, const ProgramInputs& in) {
  const auto bus = program_draws(in);
  if (const auto& tr = bus.transition) {
    // With sources known, the sides' draw lists are passed over and fitted again here, because a
    // picture of the scene's size can then be read without a copy.
    if (tr->a != nullptr) {
      fitted_transition(c, target, in.map, *tr->a, *tr->b, tr->kind, tr->position, in.aspect);
    } else {
      // A Merge's scenes.
      c.submit(c.scene_a(), opaque_black, tr->a_draws);
      c.submit(c.scene_b(), opaque_black, tr->b_draws);
      c.transition(target, tr->kind, tr->position, in.aspect);
    }
  } else {
    c.submit(target, opaque_black, bus.base);
  }
  // Supers and the fade to black lie above the transition and never take part in it.
  if (!bus.over.empty()) c.submit(target, std::nullopt, bus.over);
}

namespace {
// `source`'s picture when it has the bus's size (or, `any_size`, its shape) and no super shows
// over it.
const Picture* bus_in_place(const ProgramInputs& in, const common::BusSource& source,
                            std::uint32_t width, std::uint32_t height, bool any_size) {
  // Looking a source up also notes its input in the map's `asked` list when one is set, so even a
  // check that ends in null can mark an input as shown.
  const Picture* p = in.map.resolve(source);
  // A zero width is refused here because a picture of 0 x 0 would pass the shape test below with 0
  // == 0.
  if (p == nullptr || p->group.texture == 0 || p->width == 0) return nullptr;
  const bool size = p->width == width && p->height == height;
  // Cross-multiplied in 64 bits, which avoids both rounding and overflow: 1280 x 720 on a 1920 x
  // 1080 bus gives 1280 x 1080 = 720 x 1920 = 1382400, the same shape.
  const bool shape = std::uint64_t{p->width} * height == std::uint64_t{p->height} * width;
  if (!size && !(any_size && shape)) return nullptr;
  for (const auto& k : in.state.supers)
    if (k.mix > 0.0f && in.map.resolve(k.source) != nullptr) return nullptr;
  // The pointer leads into the source map and holds only while that entry does.
  return p;
}
}  // namespace

const Picture* preview_in_place(const ProgramInputs& in, std::uint32_t width, std::uint32_t height,
                                bool any_size) {
  return bus_in_place(in, in.state.preview, width, height, any_size);
}

const Picture* program_in_place(const ProgramInputs& in, std::uint32_t width, std::uint32_t height,
                                bool any_size) {
  const auto& s = in.state;
  // A transition or a fade changes the picture, so the bus has to be drawn.
  if (running(s.position) || s.ftb > 0.0f) return nullptr;
  return bus_in_place(in, s.program, width, height, any_size);
}

// Follows the same rules as record_sub_mix but returns the draws instead of submitting them; a
// change to one has to be made in the other to keep their pictures alike.
BusDraws sub_mix_draws(const SubMixInputs& in, std::uint32_t width, std::uint32_t height) {
  // Copied because the supers' sources are replaced below and the input is const.
  common::SwitcherState state = in.state;
  for (auto& k : state.supers)
    if (auto id = common::input_id(k.source); id && in.sub_mixes.contains(*id))
      k.source = common::bus_source::Black{};
  const float t = static_cast<float>(width) / static_cast<float>(std::max(height, 1u));
  BusDraws out;
  if (width == in.house_width && height == in.house_height) {
    auto supers = super_draws(in.map, state, t);
    if (running(state.position)) {
      // The sides' sources stay null: they belong to the local copy of the state, so pointers to
      // them would dangle after the return. The two draw lists carry the sides instead.
      BusDraws::Transition tr{
          pass_kind(state.transition.kind), state.position, nullptr, nullptr, {}, {}};
      push(tr.a_draws, fit_source(in.map, state.program, t));
      push(tr.b_draws, fit_source(in.map, state.preview, t));
      out.transition = std::move(tr);
      out.over = std::move(supers);
      return out;
    }
    push(out.base, fit_source(in.map, state.program, t));
    out.base.insert(out.base.end(), supers.begin(), supers.end());
    return out;
  }
  out.base = vertical_scene_draws(in.map, state.program, {}, t, in.centres);
  if (running(state.position)) {
    auto b = vertical_scene_draws(in.map, state.preview, {}, t, in.centres);
    const float k = std::min(state.position, 1.0f);
    for (auto& d : b) d.opacity *= k;
    out.base.insert(out.base.end(), b.begin(), b.end());
  }
  vertical_layer_draws(in.map, overlays_of(state), t, out.base);
  return out;
}

// The transparent clear keeps areas no layer covers see-through.
BusDraws layer_draws(std::vector<ComposeDraw> draws) {
  BusDraws out;
  out.base = std::move(draws);
  out.clear = transparent;
  return out;
}

namespace {
// One side of a transition: a picture of the bus's size drawn whole, unkeyed and opaque-fitted,
// is read as it is; else its pass is drawn into the side's scene.
bool cpu_side(const std::vector<ComposeDraw>& draws, std::uint32_t width, std::uint32_t height,
              RawBytes& scene, std::optional<gpu::CpuPass>& pass, gpu::CpuScene& out) {
  // The shortcut holds only for a single draw that would copy the picture texel for texel; a key,
  // a fade, a crop or another size needs a real pass.
  if (draws.size() == 1) {
    const auto& d = draws[0];
    const auto* t = std::get_if<gpu::draw_source::Texture>(&d.source);
    const auto* texels = t != nullptr ? t->group.texels.get() : nullptr;
    if (texels != nullptr && !d.key && texels->width == width && texels->height == height &&
        d.opacity == 1.0f && d.dst == full_rect && d.src == full_rect) {
      // A bare pointer: the texels must be kept alive, as by these draws, until the rows are
      // drawn.
      out = gpu::CpuScene{texels};
      return true;
    }
  }
  if (!pass) pass.emplace();
  if (!gpu::cpu_pass_into(draws, opaque_black, {}, *pass)) return false;
  // Four bytes per pixel, 8294400 for 1920 x 1080, resized only when the bus size changes.
  // Widening before the multiplication keeps it out of 32-bit arithmetic.
  if (scene.size() != std::size_t{width} * 4 * height)
    scene.resize(std::size_t{width} * 4 * height);
  // Points into the caller's pass and scene memory, so neither may be moved or resized before the
  // rows are drawn.
  out = gpu::CpuScene{nullptr, &*pass, scene.data()};
  return true;
}
}  // namespace

// False means that some pass could not be prepared for the CPU; `out` is then only partly filled
// and must not be drawn. On success it can point into itself, into `scenes` and at the draws'
// texels, so all of them have to stay in place.
bool cpu_bus(const BusDraws& draws, float aspect, std::uint32_t width, std::uint32_t height,
             std::array<RawBytes, 2>& scenes, CpuBus& out) {
  // The passes stay made (with their memory); which of them the rows draw says `params`.
  out.a = {};
  out.b = {};
  out.params.reset();
  const auto into = [](std::span<const ComposeDraw> d, const std::optional<gpu::ClearColor>& clear,
                       std::optional<gpu::CpuPass>& pass) {
    if (!pass) pass.emplace();
    return gpu::cpu_pass_into(d, clear, {}, *pass);
  };
  if (const auto& tr = draws.transition) {
    if (!cpu_side(tr->a_draws, width, height, scenes[0], out.pass_a, out.a) ||
        !cpu_side(tr->b_draws, width, height, scenes[1], out.pass_b, out.b))
      return false;
    out.params = gpu::transition_params(tr->kind, tr->position, aspect);
  } else if (!into(draws.base, draws.clear, out.base)) {
    return false;
  }
  // Prepared even when there are no overlay draws, because cpu_bus_rows reads this pass
  // unconditionally.
  return into(draws.over, std::nullopt, out.over);
}

// Needs a bus that cpu_bus filled successfully: the base or overlay pass is used without a check.
// The overlay comes second, since it is composed onto the rows just written.
void cpu_bus_rows(const CpuBus& bus, std::uint8_t* target, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::uint32_t y0, std::uint32_t y1) {
  if (bus.params)
    gpu::transition_rows_on_cpu(*bus.params, bus.a, bus.b, target, stride, width, height, y0, y1);
  else
    gpu::compose_rows_on_cpu(*bus.base, target, stride, width, height, y0, y1);
  gpu::compose_rows_on_cpu(*bus.over, target, stride, width, height, y0, y1);
}

void record_preview(gpu::Compositor& c, const gpu::RenderTarget& target, const ProgramInputs& in) {
  auto bus = preview_draws(in);
  // The preview has no transition, so the supers can join the base and the whole bus takes one
  // pass.
  bus.base.insert(bus.base.end(), bus.over.begin(), bus.over.end());
  c.submit(target, opaque_black, bus.base);
}

}  // namespace qv::engine::compose
