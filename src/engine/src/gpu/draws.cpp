/*
 * Turns the callers' draw and transition descriptions into the flat uniforms that the compositors
 * read. Values are clamped and colours converted here, and fields that don't apply keep their zero
 * or default values. The functions are pure and share no state.
 */
#include "gpu/draws.hpp"

#include <algorithm>
#include <cmath>

namespace qv::engine::gpu {

DrawKey DrawKey::from(const common::ChromaKey& key) {
  return DrawKey{key.color, key.similarity, key.smoothness, key.spill, key.mode};
}

std::array<float, 2> chroma_of(const std::array<float, 3>& c) {
  // Each row's weights sum to zero, so any grey gives (0, 0); pure green gives (-0.3854, -0.4542).
  return {-0.1146f * c[0] - 0.3854f * c[1] + 0.5f * c[2],
          0.5f * c[0] - 0.4542f * c[1] - 0.0458f * c[2]};
}

float srgb_to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

DrawUniform draw_uniform(const ComposeDraw& d) {
  DrawUniform u;
  u.dst = d.dst;
  u.src = d.src;
  // NaN opacity counts as 0: a quad that cannot be weighed is not drawn.
  float opacity = std::isnan(d.opacity) ? 0.0f : std::clamp(d.opacity, 0.0f, 1.0f);
  if (const auto* s = std::get_if<draw_source::Solid>(&d.source)) {
    const auto& c = s->color;
    // Straight alpha becomes premultiplied: (1, 0.5, 0, 0.5) turns into (0.5, 0.25, 0, 0.5). The 1
    // in params[1] marks a solid quad.
    u.color = {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
    u.params = {opacity, 1.0f, 0.0f, 0.0f};
  } else {
    u.params = {opacity, 0.0f, 0.0f, 0.0f};
  }
  if (d.key) {
    auto cbcr = chroma_of(d.key->color);
    float mode = d.key->mode == common::KeyMode::Chroma     ? 0.0f
                 : d.key->mode == common::KeyMode::LumaDark ? 1.0f
                                                            : 2.0f;
    // The small floor keeps smoothness above zero even for a hard-edged key.
    u.chroma = {cbcr[0], cbcr[1], std::max(d.key->similarity, 0.0f),
                std::max(d.key->smoothness, 0.0001f)};
    // The 1 marks the draw as keyed; without a key it stays 0.
    u.chroma2 = {std::max(d.key->spill, 0.0f), 1.0f, mode, 0.0f};
  }
  return u;
}

TransitionParams transition_params(const common::TransitionKind& kind, float position,
                                   float aspect) {
  TransitionParams p;
  p.position = position;
  p.aspect = aspect;
  if (const auto* dip = std::get_if<common::transition_kind::Dip>(&kind)) {
    // A kind that is neither dip nor wipe leaves this at 0, a mix.
    p.kind = 1;
    p.color = {srgb_to_linear(dip->color[0]), srgb_to_linear(dip->color[1]),
               srgb_to_linear(dip->color[2]), 1.0f};
  } else if (const auto* wipe = std::get_if<common::transition_kind::Wipe>(&kind)) {
    p.kind = 2;
    p.pattern = static_cast<std::uint32_t>(wipe->pattern);
    p.reverse = wipe->reverse ? 1u : 0u;
    p.softness = wipe->softness;
  }
  return p;
}

}  // namespace qv::engine::gpu
