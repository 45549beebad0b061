// One quad of a compose pass: a solid colour or a sampled picture, optionally keyed, scaled by
// its opacity and blended premultiplied "over" by the pipeline (one, one minus source alpha).
// Pictures are linear light with premultiplied alpha; the keyers judge the gamma-encoded colour
// with BT.709 weights.

#include "prelude.glsl"

#ifdef QV_SOLID_RUN
// A run of solid draws in one instanced call: instance i reads the i-th slot from the bound one.
// Slots are QV_SLOT_PAD vec4 longer than the six fields, so the array steps one slot at a time.
struct Slot {
  vec4 dst;
  vec4 src;
  vec4 color;
  vec4 params;
  vec4 chroma;
  vec4 chroma2;
#if QV_SLOT_PAD > 0
  vec4 pad[QV_SLOT_PAD];
#endif
};
layout(std140, binding = 0) uniform Draws { Slot S[QV_SOLID_RUN]; };

#ifdef QV_VERTEX
layout(location = 0) flat out vec4 solid;

void main() {
  vec4 dst = S[gl_InstanceID].dst;
  vec2 p = mix(dst.xy, dst.zw, vec2(gl_VertexID & 1, gl_VertexID >> 1));
  gl_Position = vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
  solid = S[gl_InstanceID].color * S[gl_InstanceID].params.x;
}
#endif

#ifdef QV_FRAGMENT
layout(location = 0) flat in vec4 solid;
layout(location = 0) out vec4 frag;

void main() { frag = solid; }
#endif

#else  // one draw per call

layout(std140, binding = 0) uniform Draw {
  vec4 dst;      // x0, y0, x1, y1 in the target, 0..1, y down
  vec4 src;      // u0, v0, u1, v1
  vec4 color;    // premultiplied solid colour
  vec4 params;   // x opacity, y 1 for a solid draw
  vec4 chroma;   // key Cb, key Cr, similarity, smoothness
  vec4 chroma2;  // x spill, y 1 when keyed, z mode (0 chroma, 1 luma dark out, 2 luma bright out)
} D;

// The compositor builds one program per kind of draw with QV_COMPOSE_MODE set (0 solid,
// 1 picture, 2 chroma key, 3 luma key, 4 a picture of the target's size over all of it, whose
// texels land exactly on the pixels), so that the software rasteriser runs only the code a draw
// needs. Without it the uniforms choose.
#ifndef QV_COMPOSE_MODE
#define QV_COMPOSE_MODE 5
#endif

#ifdef QV_VERTEX
layout(location = 0) out vec2 uv;

void main() {
  vec2 c = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  vec2 p = mix(D.dst.xy, D.dst.zw, c);
  // The context's clip control puts clip y = +1 on the top row.
  gl_Position = vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
  uv = mix(D.src.xy, D.src.zw, c);
}
#endif

#ifdef QV_FRAGMENT
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 frag;
layout(binding = 0) uniform sampler2D tex;

vec4 luma_key(vec4 c) {
  float a = c.a;
  if (a <= 0.0) return c;
  vec3 g = srgb_encode(c.rgb / a);
  float y = dot(vec3(0.2126, 0.7152, 0.0722), g);
  if (D.chroma2.z > 1.5) y = 1.0 - y;
  return c * smoothstep(D.chroma.z, D.chroma.z + D.chroma.w, y);
}

vec4 chroma_key(vec4 c) {
  float a = c.a;
  if (a <= 0.0) return c;
  vec3 g = srgb_encode(c.rgb / a);
  float y = dot(vec3(0.2126, 0.7152, 0.0722), g);
  vec2 cbcr = vec2(dot(vec3(-0.1146, -0.3854, 0.5), g), dot(vec3(0.5, -0.4542, -0.0458), g));
  float k = smoothstep(D.chroma.z, D.chroma.z + D.chroma.w, distance(cbcr, D.chroma.xy));
  float l = length(D.chroma.xy);
  if (D.chroma2.x > 0.0 && l > 0.0001) {
    // Only the part of the colour that points towards the key colour goes.
    vec2 u = D.chroma.xy / l;
    cbcr -= u * max(dot(cbcr, u), 0.0) * clamp(D.chroma2.x, 0.0, 1.0);
  }
  vec3 rgb = srgb_decode(vec3(y + 1.5748 * cbcr.y, y - 0.1873 * cbcr.x - 0.4681 * cbcr.y,
                              y + 1.8556 * cbcr.x));
  float alpha = a * k;
  return vec4(rgb * alpha, alpha);
}

void main() {
#if QV_COMPOSE_MODE == 0
  frag = D.color * D.params.x;
#elif QV_COMPOSE_MODE == 1
  frag = texture(tex, uv) * D.params.x;
#elif QV_COMPOSE_MODE == 2
  frag = chroma_key(texture(tex, uv)) * D.params.x;
#elif QV_COMPOSE_MODE == 3
  frag = luma_key(texture(tex, uv)) * D.params.x;
#elif QV_COMPOSE_MODE == 4
  // Bilinear filtering at texel centres returns the texel itself: fetch it.
  frag = texelFetch(tex, ivec2(gl_FragCoord.xy), 0) * D.params.x;
#else
  if (D.params.y > 0.5) {
    frag = D.color * D.params.x;
    return;
  }
  vec4 c = texture(tex, uv);
  if (D.chroma2.y > 0.5)
    c = D.chroma2.z > 0.5 ? luma_key(c) : chroma_key(c);
  frag = c * D.params.x;
#endif
}
#endif

#endif  // QV_SOLID_RUN
