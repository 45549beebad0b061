// Packs a linear-light picture into the 8-bit bytes of a capture. The target is an RGBA8 texture
// whose bytes, read row after row with no padding, are the packed frame itself:
//   format 0 BGRA: width x height texels (B, G, R, 255)
//   format 1 UYVY: width/2 x height texels (Cb, Y0, Cr, Y1)
//   format 2 NV12: width/4 x (height + height/2) texels; the first `height` rows hold the luma
//                  bytes of four pixels each, the rows below hold Cb0 Cr0 Cb1 Cr1 of two 2x2 blocks.
// Codes are rounded once, at the end, half to even; the source's alpha is ignored.

#include "prelude.glsl"

layout(std140, binding = 0) uniform Params {
  uvec4 p;  // width, height, format, 0
} P;

#include "fullscreen.glsl"

#ifdef QV_FRAGMENT
// One program per layout, with QV_FORMAT set to its code (see convert.glsl). NV12 is drawn in two
// passes, the luma rows with QV_NV12_CHROMA 0 and the chroma rows with 1, so that neither runs
// the other's code.
#ifndef QV_FORMAT
#define QV_FORMAT P.p.z
#endif
#ifndef QV_NV12_CHROMA
#define QV_NV12_CHROMA (t.y >= h)
#endif

layout(binding = 1) uniform sampler2D src;
layout(location = 0) out vec4 packed_bytes;

#ifdef QV_DIRECT
// The source is a half-float picture of the packed size: a pixel centre falls on a texel centre,
// so the bilinear sample is that texel, and a clamped texel is one of the 15361 half floats in
// [0, 1]. The curve is then a table indexed by the half's bits, built on the CPU in double
// precision; pow() would be the costliest part of the pass on a software rasteriser.
layout(binding = 2) uniform sampler1D encode_lut;

float encode_half(uint bits) {
  return texelFetch(encode_lut, int(min(bits & 0x7FFFu, 0x3C00u)), 0).r;
}

vec3 encoded(ivec2 px) {
  vec3 c = clamp(texelFetch(src, px, 0).rgb, 0.0, 1.0);
  uint rg = packHalf2x16(c.rg);
  uint b = packHalf2x16(vec2(c.b, 0.0));
  return vec3(encode_half(rg & 0xFFFFu), encode_half(rg >> 16), encode_half(b & 0xFFFFu));
}
#elif defined(QV_ENCODED)
// An sRGB8 source of the packed size, read through a sampler that skips the decoding: nearest
// at a pixel centre is that texel, and its bytes are already the encoded values.
vec3 encoded(ivec2 px) {
  return textureLod(src, (vec2(px) + 0.5) / vec2(P.p.xy), 0.0).rgb;
}
#else
// The sRGB-encoded colour of output pixel px: bilinear at the pixel centre, whole source
// stretched to the packed size.
vec3 encoded(ivec2 px) {
  vec2 uv = (vec2(px) + 0.5) / vec2(P.p.xy);
  return srgb_encode(textureLod(src, uv, 0.0).rgb);
}
#endif

// BT.709 limited-range Y, Cb, Cr codes (before rounding) of sRGB-encoded values.
vec3 ycbcr(vec3 e) {
  float y = dot(vec3(0.2126, 0.7152, 0.0722), e);
  return vec3(16.0 + 219.0 * y, 128.0 + 224.0 * (e.b - y) / 1.8556,
              128.0 + 224.0 * (e.r - y) / 1.5748);
}

// A byte code as the normalised value that stores exactly that byte.
float code(float v) { return roundEven(clamp(v, 0.0, 255.0)) / 255.0; }

void main() {
  ivec2 t = ivec2(gl_FragCoord.xy);
  int h = int(P.p.y);
  if (QV_FORMAT == 0u) {
    vec3 e = encoded(t) * 255.0;
    packed_bytes = vec4(code(e.b), code(e.g), code(e.r), 1.0);
  } else if (QV_FORMAT == 1u) {
    vec3 a = ycbcr(encoded(ivec2(2 * t.x, t.y)));
    vec3 b = ycbcr(encoded(ivec2(2 * t.x + 1, t.y)));
    packed_bytes = vec4(code((a.y + b.y) * 0.5), code(a.x), code((a.z + b.z) * 0.5), code(b.x));
  } else if (!(QV_NV12_CHROMA)) {
    int x = 4 * t.x;
    packed_bytes = vec4(code(ycbcr(encoded(ivec2(x, t.y))).x),
                        code(ycbcr(encoded(ivec2(x + 1, t.y))).x),
                        code(ycbcr(encoded(ivec2(x + 2, t.y))).x),
                        code(ycbcr(encoded(ivec2(x + 3, t.y))).x));
  } else {
    int x = 4 * t.x;
    int y = 2 * (t.y - h);
    vec3 left = ycbcr(encoded(ivec2(x, y))) + ycbcr(encoded(ivec2(x + 1, y))) +
                ycbcr(encoded(ivec2(x, y + 1))) + ycbcr(encoded(ivec2(x + 1, y + 1)));
    vec3 right = ycbcr(encoded(ivec2(x + 2, y))) + ycbcr(encoded(ivec2(x + 3, y))) +
                 ycbcr(encoded(ivec2(x + 2, y + 1))) + ycbcr(encoded(ivec2(x + 3, y + 1)));
    left *= 0.25;
    right *= 0.25;
    packed_bytes = vec4(code(left.y), code(left.z), code(right.y), code(right.z));
  }
}
#endif
