// The programme transition from scene A to scene B over the whole target: mix, dip through a
// colour, or a wipe in one of five patterns with a soft edge. Linear light, premultiplied; the
// pipeline writes without blending.

layout(std140, binding = 0) uniform Params {
  vec4 color;      // dip colour, linear, alpha 1
  float position;  // 0 all A, 1 all B
  float softness;  // wipe edge width in pattern units
  float aspect;    // target width / height
  uint kind;       // 0 mix, 1 dip, 2 wipe
  uint pattern;    // 0 horizontal, 1 vertical, 2 diagonal, 3 circle, 4 box
  uint reverse;
  uvec2 pad;
} P;

// One program per kind, with QV_TRANSITION_KIND set; without it the uniform chooses. QV_EXACT
// marks the programs for targets of the scenes' own size.
#ifndef QV_TRANSITION_KIND
#define QV_TRANSITION_KIND P.kind
#endif

#ifdef QV_VERTEX
layout(location = 0) out vec2 uv;

void main() {
  uv = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.0, 1.0);
}
#endif

#ifdef QV_FRAGMENT
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 frag;
layout(binding = 1) uniform sampler2D tex_a;
layout(binding = 2) uniform sampler2D tex_b;

// When the pixel at uv is revealed, 0..1. Circle and box are measured in aspect-corrected units
// from the centre; the circle reaches 1 at the corners.
float pattern_order(vec2 q) {
  vec2 c = (q - 0.5) * vec2(P.aspect, 1.0);
  vec2 half_size = vec2(P.aspect, 1.0) * 0.5;
  float p;
  if (P.pattern == 0u) {
    p = q.x;
  } else if (P.pattern == 1u) {
    p = q.y;
  } else if (P.pattern == 2u) {
    p = (q.x + q.y) * 0.5;
  } else if (P.pattern == 3u) {
    p = length(c) / length(half_size);
  } else {
    p = max(abs(c.x) / half_size.x, abs(c.y) / half_size.y);
  }
  return P.reverse != 0u ? 1.0 - p : p;
}

void main() {
#ifdef QV_EXACT
  // The target has the scenes' size: each pixel is one texel of each.
  vec4 a = texelFetch(tex_a, ivec2(gl_FragCoord.xy), 0);
  vec4 b = texelFetch(tex_b, ivec2(gl_FragCoord.xy), 0);
#else
  vec4 a = texture(tex_a, uv);
  vec4 b = texture(tex_b, uv);
#endif
  // A scene is opaque by construction (drawn over opaque black); a picture read in place of its
  // scene stands for itself over black, which leaves its colour and makes it opaque.
  a.a = 1.0;
  b.a = 1.0;
  float t = P.position;
  if (QV_TRANSITION_KIND == 0u) {
    frag = mix(a, b, t);
  } else if (QV_TRANSITION_KIND == 1u) {
    frag = t < 0.5 ? mix(a, P.color, 2.0 * t) : mix(P.color, b, 2.0 * t - 1.0);
  } else {
    float s = max(P.softness, 0.0001);
    float m = clamp((t * (1.0 + s) - pattern_order(uv)) / s, 0.0, 1.0);
    frag = mix(a, b, m);
  }
}
#endif
