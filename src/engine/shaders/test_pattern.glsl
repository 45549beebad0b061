// The Bars picture: 75% colour bars, castellations and a grey staircase, with a moving box, an
// eight-digit frame counter and a flash square that make dropped or repeated frames visible.
// Written in linear light; sizes were laid out for 1080 lines and scale with the height.

#include "prelude.glsl"

layout(std140, binding = 0) uniform Params {
  vec2 resolution;
  uint frame;
  uint frames_per_sweep;
} P;

#include "fullscreen.glsl"

#ifdef QV_FRAGMENT
layout(location = 0) out vec4 colour;

const vec3 BARS[7] = vec3[7](vec3(0.75, 0.75, 0.75), vec3(0.75, 0.75, 0.0), vec3(0.0, 0.75, 0.75),
                             vec3(0.0, 0.75, 0.0), vec3(0.75, 0.0, 0.75), vec3(0.75, 0.0, 0.0),
                             vec3(0.0, 0.0, 0.75));
const vec3 CASTELLATIONS[7] = vec3[7](vec3(0.0, 0.0, 0.75), vec3(0.0), vec3(0.75, 0.0, 0.75),
                                      vec3(0.0), vec3(0.0, 0.75, 0.75), vec3(0.0),
                                      vec3(0.75, 0.75, 0.75));
const uint DIGIT_SEGMENTS[10] = uint[10](0x3Fu, 0x06u, 0x5Bu, 0x4Fu, 0x66u, 0x6Du, 0x7Du, 0x07u,
                                         0x7Fu, 0x6Fu);
const uint POWERS[8] = uint[8](10000000u, 1000000u, 100000u, 10000u, 1000u, 100u, 10u, 1u);

// Half-open: o <= q < o + z on both axes.
bool inside(vec2 q, vec2 o, vec2 z) {
  return all(greaterThanEqual(q, o)) && all(lessThan(q, o + z));
}

bool segment_lit(uint digit, vec2 q) {
  const float T = 0.14;
  uint lit = DIGIT_SEGMENTS[digit];
  return ((lit & 0x01u) != 0u && inside(q, vec2(0.1, 0.0), vec2(0.8, T))) ||
         ((lit & 0x02u) != 0u && inside(q, vec2(1.0 - T, 0.04), vec2(T, 0.46))) ||
         ((lit & 0x04u) != 0u && inside(q, vec2(1.0 - T, 0.5), vec2(T, 0.46))) ||
         ((lit & 0x08u) != 0u && inside(q, vec2(0.1, 1.0 - T), vec2(0.8, T))) ||
         ((lit & 0x10u) != 0u && inside(q, vec2(0.0, 0.5), vec2(T, 0.46))) ||
         ((lit & 0x20u) != 0u && inside(q, vec2(0.0, 0.04), vec2(T, 0.46))) ||
         ((lit & 0x40u) != 0u && inside(q, vec2(0.1, 0.5 - T / 2.0), vec2(0.8, T)));
}

void main() {
  vec2 p = gl_FragCoord.xy;  // pixel centre, origin top left
  float W = P.resolution.x;
  float H = P.resolution.y;
  vec2 uv = p / P.resolution;
  float s = H / 1080.0;

  int b = min(int(floor(uv.x * 7.0)), 6);
  vec3 c;
  if (uv.y < 0.67) {
    c = BARS[b];
  } else if (uv.y < 0.75) {
    c = CASTELLATIONS[b];
  } else if (uv.x < 5.0 / 7.0) {
    c = vec3(floor(uv.x * 7.0 / 5.0 * 16.0) / 15.0);
  } else if (uv.x < 6.0 / 7.0) {
    c = vec3(1.0);
  } else {
    c = vec3(0.0);
  }
  c = srgb_decode(c);

  // Moving box: a triangle wave across the picture and back, one step a frame.
  float B = 160.0 * s;
  uint n = max(P.frames_per_sweep, 1u);
  uint phase = n >= 0x80000000u ? P.frame : P.frame % (2u * n);
  float t = phase < n ? float(phase) / float(n) : (2.0 * float(n) - float(phase)) / float(n);
  vec2 o = vec2((W - B) * t, 0.40 * H - B / 2.0);
  if (inside(p, o - vec2(4.0 * s), vec2(B + 8.0 * s))) c = vec3(0.0);
  if (inside(p, o, vec2(B))) c = vec3(1.0);

  // Frame counter.
  vec2 cell = vec2(60.0 * s, 100.0 * s);
  float pitch = 80.0 * s;
  vec2 origin = vec2(60.0 * s);
  float pad = 20.0 * s;
  if (inside(p, origin - vec2(pad), vec2(8.0 * pitch + pad, 100.0 * s + 2.0 * pad))) {
    c = vec3(0.0);
    vec2 l = p - origin;
    int k = int(floor(max(l.x, 0.0) / pitch));
    if (k < 8) {
      vec2 q = vec2(l.x - float(k) * pitch, l.y) / cell;
      if (inside(q, vec2(0.0), vec2(1.0)) && segment_lit((P.frame / POWERS[k]) % 10u, q))
        c = vec3(1.0);
    }
  }

  // Flash field: white on even frames, black on odd ones.
  if (inside(p, vec2(W - 160.0 * s, 60.0 * s), vec2(100.0 * s)))
    c = (P.frame & 1u) == 0u ? vec3(1.0) : vec3(0.0);

  colour = vec4(c, 1.0);
}
#endif
