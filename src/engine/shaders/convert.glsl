// Converts one source frame, uploaded as one to three plane textures, into the house picture:
// linear-light RGB with premultiplied alpha, drawn into the input's RGBA16F target. One fragment
// per output pixel; planes are read with texelFetch and every interpolation happens here.

#include "prelude.glsl"
#include "convert_params.glsl"

// The converter builds one program per layout with QV_FORMAT set to its code, so that the
// rasteriser runs one branch only (a software rasteriser runs every branch of a uniform switch).
#ifndef QV_FORMAT
#define QV_FORMAT P.format
#endif

#include "fullscreen.glsl"

#ifdef QV_FRAGMENT
layout(binding = 1) uniform sampler2D p0;
layout(binding = 2) uniform sampler2D p1;
layout(binding = 3) uniform sampler2D p2;
layout(location = 0) out vec4 dst;

vec4 load_clamped(sampler2D t, ivec2 c) {
  return texelFetch(t, clamp(c, ivec2(0), textureSize(t, 0) - 1), 0);
}

// Integer positions fall on texel centres: no half-texel shift.
vec4 bilinear(sampler2D t, vec2 pos) {
  vec2 f = floor(pos);
  vec2 w = pos - f;
  ivec2 i = ivec2(f);
  vec4 a = load_clamped(t, i);
  vec4 b = load_clamped(t, i + ivec2(1, 0));
  vec4 c = load_clamped(t, i + ivec2(0, 1));
  vec4 d = load_clamped(t, i + ivec2(1, 1));
  return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

void main() {
  ivec2 px = ivec2(gl_FragCoord.xy);
  float alpha = 1.0;
  vec3 rgb;
  if (QV_FORMAT == FMT_RGB) {
    vec4 t = texelFetch(p0, px, 0);
    alpha = t.a;
    rgb = t.rgb;
    // Premultiplied in the encoded domain: undo it before decoding.
    if ((P.transfer & PREMULTIPLIED) != 0u && t.a > 0.0) rgb = t.rgb / max(t.a, 1e-4);
  } else if (QV_FORMAT == FMT_NV12) {
    float y = texelFetch(p0, px, 0).r;
    vec2 c = bilinear(p1, chroma420(px)).rg;
    rgb = ycbcr_to_rgb(y, c);
  } else if (QV_FORMAT == FMT_I420) {
    float y = texelFetch(p0, px, 0).r;
    vec2 cp = chroma420(px);
    rgb = ycbcr_to_rgb(y, vec2(bilinear(p1, cp).r, bilinear(p2, cp).r));
  } else {
    // Packed 4:2:2: one RGBA8 texel holds a pixel pair; chroma is co-sited with the even pixel.
    ivec2 pair = ivec2(px.x / 2, px.y);
    vec4 t = texelFetch(p0, pair, 0);
    vec4 n = load_clamped(p0, pair + ivec2(1, 0));
    bool odd = (px.x & 1) == 1;
    float y;
    vec2 c;
    vec2 cn;
    if (QV_FORMAT == FMT_UYVY) {
      y = odd ? t.a : t.g;
      c = vec2(t.r, t.b);
      cn = vec2(n.r, n.b);
    } else {
      y = odd ? t.b : t.r;
      c = vec2(t.g, t.a);
      cn = vec2(n.g, n.a);
    }
    if (odd) c = (c + cn) * 0.5;
    rgb = ycbcr_to_rgb(y, c);
  }
  dst = vec4(to_linear(rgb) * alpha, alpha);
}
#endif
