/*
 * Turns layers of a scene into compositor draws. A source is looked up in the tick's SourceMap,
 * its pixel size and transform become a destination and a source rectangle, and opacity, key or
 * camera are then added to the draw. A source that resolves to nothing yields no draw, so callers
 * simply get fewer layers. Lookups also have a side effect: they note the requested inputs in the
 * lists the map points to, so skipping or adding a lookup changes what is recorded for the tick.
 */
#include "compose/layers.hpp"

#include <algorithm>
#include <cmath>

namespace qv::engine::compose {

namespace {

gpu::DrawSource texture_of(const Picture& p) { return gpu::draw_source::Texture{p.group}; }

// Contain size (w, h) of a picture of visible aspect a at scale s in a target of aspect t.
std::pair<float, float> contain_size(float a, float t, float s) {
  // Both results are fractions of the target, hence the factor between the aspects. A 16:9 picture
  // in a square target at scale 1 fills the width and gets height 1 / 1.778 = 0.5625.
  if (a > t) return {s, s * t / a};
  if (a < t) return {s * a / t, s};
  return {s, s};
}

// The comparisons are exact on purpose of the rule: a transform nudged even slightly counts as
// placed by hand and is left where it is.
bool is_default(const common::Transform& t) {
  return t.x == 0.5f && t.y == 0.5f && t.scale == 1.0f &&
         std::all_of(t.crop.begin(), t.crop.end(), [](float c) { return c == 0.0f; });
}

}  // namespace

// The returned pointer refers into this map, so it holds only while the entry or the Bars picture
// stays in place. The method is const yet writes to the list behind `asked`.
const Picture* SourceMap::resolve(const common::BusSource& source) const {
  if (std::holds_alternative<common::bus_source::Bars>(source)) return bars ? &*bars : nullptr;
  if (const auto* in = std::get_if<common::bus_source::Input>(&source)) {
    // The id is noted before the lookup, so an input that has no picture yet is still reported as
    // wanted.
    if (asked != nullptr && std::find(asked->begin(), asked->end(), in->id) == asked->end())
      asked->push_back(in->id);
    auto it = inputs.find(in->id);
    return it == inputs.end() ? nullptr : &it->second;
  }
  // Black ends up here: it has no picture, and callers draw nothing for it.
  return nullptr;
}

// Sizes grow per axis: uses of 320 x 180 and 200 x 300 leave 320 x 300. A call with 0 x 0
// therefore registers the id without lowering a size noted earlier.
const Picture* SourceMap::resolve_cell(std::uint64_t id, float width, float height) const {
  if (cells != nullptr) {
    auto use =
        std::find_if(cells->begin(), cells->end(), [id](const CellUse& c) { return c.id == id; });
    if (use == cells->end())
      cells->push_back({id, width, height});
    else
      *use = {id, std::max(use->width, width), std::max(use->height, height)};
  }
  auto it = inputs.find(id);
  return it == inputs.end() ? nullptr : &it->second;
}

float clamp_crop(float side) {
  // Written as a negated comparison because not-a-number fails every ordering test and so also
  // lands on 0.
  if (!(side > 0.0f)) return 0.0f;
  // Two opposite sides at the limit still leave 0.02 of the picture, so the visible part never
  // becomes empty or inverted.
  return std::min(side, 0.49f);
}

// The rectangle is built from half extents around 0.5. A 1080 x 1920 picture in a 16:9 target has
// s = 0.5625, so hx = 0.158 and it spans about 0.342 to 0.658 across at full height.
Rect fit_dst(std::uint32_t width, std::uint32_t height, float t) {
  float s = static_cast<float>(width) / static_cast<float>(std::max<std::uint32_t>(height, 1));
  float hx = 0.5f, hy = 0.5f;
  if (t < s)
    hy = 0.5f * t / s;
  else
    hx = 0.5f * s / t;
  return {0.5f - hx, 0.5f - hy, 0.5f + hx, 0.5f + hy};
}

// The aspect is that of the part left after cropping, so cropping changes the shape that is
// fitted. A 1920 x 1080 picture with 0.25 cut from left and right is 960 x 1080; in a 16:9 target
// at scale 1 it gets w = 0.5 and h = 1. The result may reach outside 0..1 when the transform says
// so.
Placement place(std::uint32_t width, std::uint32_t height, const common::Transform& tr, float t) {
  float left = clamp_crop(tr.crop[0]), top = clamp_crop(tr.crop[1]);
  float right = clamp_crop(tr.crop[2]), bottom = clamp_crop(tr.crop[3]);
  float a = ((1.0f - left - right) * static_cast<float>(width)) /
            std::max((1.0f - top - bottom) * static_cast<float>(height), 1.0f);
  auto [w, h] = contain_size(a, t, tr.scale);
  Placement p;
  p.dst = {tr.x - w / 2, tr.y - h / 2, tr.x + w / 2, tr.y + h / 2};
  p.src = {left, top, 1.0f - right, 1.0f - bottom};
  return p;
}

Placement vertical_crop(std::uint32_t width, std::uint32_t height, float t, float centre) {
  float a = static_cast<float>(width) / static_cast<float>(std::max<std::uint32_t>(height, 1));
  Placement p;
  // The fitted branch leaves `src` at the full picture; the slice branch leaves `dst` at the full
  // target.
  if (a <= 1.05f * t) {
    float hw = a > t ? 0.5f : a / t * 0.5f;
    float hh = a > t ? t / a * 0.5f : 0.5f;
    p.dst = {0.5f - hw, 0.5f - hh, 0.5f + hw, 0.5f + hh};
    return p;
  }
  // `m` is the share of the width that fits: 1920 x 1080 into 9:16 keeps 0.316. With centre 0.9
  // the left edge would be 0.742, so it is held at 1 - m = 0.684 and the slice ends at the right
  // border. The 5 % test above keeps m below 1, which keeps the clamp bounds in order.
  float m = t / a;
  // A not-a-number centre would pass through the clamp unchanged and spoil the rectangle.
  float c = std::isfinite(centre) ? centre : 0.5f;
  float left = std::clamp(c - m / 2, 0.0f, 1.0f - m);
  p.src = {left, 0.0f, left + m, 1.0f};
  return p;
}

ComposeDraw fit_draw(const Picture& picture, float t) {
  ComposeDraw d;
  d.source = texture_of(picture);
  d.dst = fit_dst(picture.width, picture.height, t);
  return d;
}

std::optional<ComposeDraw> fit_source(const SourceMap& map, const common::BusSource& source,
                                      float t) {
  const Picture* p = map.resolve(source);
  if (p == nullptr) return std::nullopt;
  return fit_draw(*p, t);
}

namespace {

// Common base of the layer builders. It sets no key; callers that carry one add it afterwards.
ComposeDraw placed_draw(const Picture& p, const common::Transform& transform, float opacity,
                        float t) {
  Placement pl = place(p.width, p.height, transform, t);
  ComposeDraw d;
  d.source = texture_of(p);
  d.dst = pl.dst;
  d.src = pl.src;
  d.opacity = opacity;
  return d;
}

std::optional<gpu::DrawKey> key_of(const std::optional<common::ChromaKey>& chroma) {
  if (!chroma) return std::nullopt;
  return gpu::DrawKey::from(*chroma);
}

}  // namespace

std::optional<ComposeDraw> fit_rect(const SourceMap& map, float t,
                                    const common::MorphLayer& layer) {
  const Picture* p = map.resolve(layer.source);
  if (p == nullptr) return std::nullopt;
  return placed_draw(*p, layer.transform, layer.opacity, t);
}

std::optional<ComposeDraw> keyed_layer_draw(const SourceMap& map, float t,
                                            const common::CompositeLayer& layer,
                                            const std::optional<OwnPicture>& own) {
  const Picture* p = nullptr;
  auto id = common::input_id(layer.source);
  // A layer naming its own input takes the picture handed in and bypasses the map, so this use
  // does not add the id to `asked`.
  if (own && id && *id == own->id)
    p = &own->picture;
  else
    p = map.resolve(layer.source);
  if (p == nullptr) return std::nullopt;
  ComposeDraw d = placed_draw(*p, layer.transform, layer.opacity, t);
  d.key = key_of(layer.chroma);
  return d;
}

Rect through_camera(const Rect& dst, const common::Camera& c) {
  return {c.zoom * (dst[0] - c.x) + 0.5f, c.zoom * (dst[1] - c.y) + 0.5f,
          c.zoom * (dst[2] - c.x) + 0.5f, c.zoom * (dst[3] - c.y) + 0.5f};
}

std::optional<ComposeDraw> view_layer_draw(const SourceMap& map, float t,
                                           const common::CompositeLayer& layer,
                                           const std::optional<common::Camera>& view) {
  const Picture* p = map.resolve(layer.source);
  if (p == nullptr) return std::nullopt;
  ComposeDraw d = placed_draw(*p, layer.transform, layer.opacity, t);
  d.key = key_of(layer.chroma);
  // The camera is applied after placement and changes only where the layer lands; crop, opacity
  // and key stay as they were.
  if (view) d.dst = through_camera(d.dst, *view);
  return d;
}

std::optional<ComposeDraw> merge_layer_draw(const SourceMap& map, float t,
                                            const std::vector<common::MorphLayer>& outgoing,
                                            const std::vector<common::MorphLayer>& incoming,
                                            std::pair<std::size_t, std::size_t> pair, float e) {
  // Indexes beyond either list give no draw rather than an out-of-range read.
  if (pair.first >= outgoing.size() || pair.second >= incoming.size()) return std::nullopt;
  const auto& a = outgoing[pair.first];
  const auto& b = incoming[pair.second];
  // The incoming layer's picture is used for both placements, so the shape stays consistent along
  // the whole move.
  const Picture* p = map.resolve(b.source);
  if (p == nullptr) return std::nullopt;
  Placement pa = place(p->width, p->height, a.transform, t);
  Placement pb = place(p->width, p->height, b.transform, t);
  ComposeDraw d;
  d.source = texture_of(*p);
  // Finished rectangles are blended, not transforms, so position, size and crop move together: a
  // left edge going from 0.2 to 0.6 is at 0.3 when e = 0.25.
  for (std::size_t i = 0; i < 4; ++i) {
    d.dst[i] = pa.dst[i] + (pb.dst[i] - pa.dst[i]) * e;
    d.src[i] = pa.src[i] + (pb.src[i] - pa.src[i]) * e;
  }
  d.opacity = a.opacity + (b.opacity - a.opacity) * e;
  return d;
}

std::vector<Overlay> overlays_of(const common::SwitcherState& state) {
  std::vector<Overlay> out;
  out.reserve(state.supers.size());
  for (const auto& k : state.supers)
    out.push_back(Overlay{k.source, k.transform, k.opacity, k.chroma, k.mix});
  return out;
}

std::vector<ComposeDraw> vertical_scene_draws(
    const SourceMap& map, const common::BusSource& background, const std::vector<Overlay>& overlays,
    float t, const std::unordered_map<std::uint64_t, float>& centres) {
  std::vector<ComposeDraw> out;
  if (const Picture* p = map.resolve(background)) {
    // The background is optional: if it has no picture, the overlays are still drawn.
    float centre = 0.5f;
    if (auto id = common::input_id(background))
      if (auto it = centres.find(*id); it != centres.end()) centre = it->second;
    Placement pl = vertical_crop(p->width, p->height, t, centre);
    ComposeDraw d;
    d.source = texture_of(*p);
    d.dst = pl.dst;
    d.src = pl.src;
    out.push_back(std::move(d));
  }
  vertical_layer_draws(map, overlays, t, out);
  return out;
}

void vertical_layer_draws(const SourceMap& map, const std::vector<Overlay>& overlays, float t,
                          std::vector<ComposeDraw>& out) {
  for (const auto& o : overlays) {
    // Tested before the lookup, so a hidden overlay does not mark its input as asked for. The
    // negated form also skips not-a-number.
    if (!(o.visibility > 0.0f)) continue;
    const Picture* p = map.resolve(o.source);
    if (p == nullptr) continue;
    ComposeDraw d = placed_draw(*p, o.transform, o.opacity * o.visibility, t);
    // For 1920 x 1080 in a 9:16 target h is 0.316, so the overlay moves from the middle to
    // 0.684..1. Its size is kept.
    if (p->height < p->width && is_default(o.transform)) {
      float h = d.dst[3] - d.dst[1];
      d.dst[1] = 1.0f - h;
      d.dst[3] = 1.0f;
    }
    d.key = key_of(o.chroma);
    out.push_back(std::move(d));
  }
}

}  // namespace qv::engine::compose
