// Converts one source frame, uploaded as one to three plane textures, into the house picture:
// linear-light RGB with premultiplied alpha, drawn into the input's RGBA16F target. One fragment
// per output pixel; planes are read with texelFetch and every interpolation happens here.

layout(std140, binding = 0) uniform Params {
  vec4 m0;         // rows of the Y'CbCr to R'G'B' matrix in xyz
  vec4 m1;
  vec4 m2;
  vec4 range;      // luma offset, luma scale, chroma offset, chroma scale
  uvec2 size;      // output width, height
  uint format;     // FMT_*
  uint transfer;   // TF_* in the low byte, PREMULTIPLIED flag
  uvec4 offsets;   // read by convert_buf.glsl only
  uvec4 strides;
} P;

const uint FMT_RGB = 0u;
const uint FMT_NV12 = 1u;
const uint FMT_I420 = 2u;
const uint FMT_UYVY = 3u;
const uint FMT_YUY2 = 4u;
const uint TF_SRGB = 0u;
const uint TF_GAMMA24 = 1u;
const uint PREMULTIPLIED = 0x100u;

// The converter builds one program per layout with QV_FORMAT set to its code, so that the
// rasteriser runs one branch only (a software rasteriser runs every branch of a uniform switch).
#ifndef QV_FORMAT
#define QV_FORMAT P.format
#endif

#ifdef QV_VERTEX
void main() {
  vec2 uv = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
#endif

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

// 4:2:0 chroma is left-sited horizontally and centred vertically.
vec2 chroma420(ivec2 px) { return vec2(float(px.x) * 0.5, (float(px.y) + 0.5) * 0.5 - 0.5); }

vec3 ycbcr_to_rgb(float y, vec2 c) {
  vec3 v = vec3((y - P.range.x) * P.range.y, (c.x - P.range.z) * P.range.w,
                (c.y - P.range.z) * P.range.w);
  return vec3(dot(P.m0.xyz, v), dot(P.m1.xyz, v), dot(P.m2.xyz, v));
}

vec3 to_linear(vec3 e) {
  vec3 c = clamp(e, 0.0, 1.0);
  uint tf = P.transfer & 0xFFu;
  if (tf == TF_SRGB)
    return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
  if (tf == TF_GAMMA24) return pow(c, vec3(2.4));
  return c;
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
