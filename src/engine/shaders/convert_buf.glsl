// Converts an NV12 or I420 frame read straight from one linear byte buffer (an imported frame
// buffer) into the house picture. The same maths as convert.glsl on byte-addressed input.

#include "prelude.glsl"
#include "convert_params.glsl"

#include "fullscreen.glsl"

#ifdef QV_FRAGMENT
layout(std430, binding = 1) readonly buffer Source {
  uint src[];
};
layout(location = 0) out vec4 dst;

// Bytes sit in little-endian order inside each 32-bit word.
float byte_at(uint o) { return float((src[o >> 2] >> ((o & 3u) * 8u)) & 0xFFu) / 255.0; }

float texel(uint p, int x, int y, ivec2 dims, uint bpp, uint c) {
  ivec2 q = clamp(ivec2(x, y), ivec2(0), dims - 1);
  return byte_at(P.offsets[p] + uint(q.y) * P.strides[p] + uint(q.x) * bpp + c);
}

float chroma_bilinear(uint p, vec2 pos, ivec2 dims, uint bpp, uint c) {
  vec2 f = floor(pos);
  vec2 w = pos - f;
  ivec2 i = ivec2(f);
  float a = texel(p, i.x, i.y, dims, bpp, c);
  float b = texel(p, i.x + 1, i.y, dims, bpp, c);
  float cc = texel(p, i.x, i.y + 1, dims, bpp, c);
  float d = texel(p, i.x + 1, i.y + 1, dims, bpp, c);
  return mix(mix(a, b, w.x), mix(cc, d, w.x), w.y);
}

void main() {
  ivec2 px = ivec2(gl_FragCoord.xy);
  ivec2 luma_dims = ivec2(P.size);
  ivec2 chroma_dims = ivec2((P.size + 1u) / 2u);
  vec2 cp = chroma420(px);
  float y = texel(0u, px.x, px.y, luma_dims, 1u, 0u);
  vec2 c;
  if (P.format == FMT_NV12) {
    c = vec2(chroma_bilinear(1u, cp, chroma_dims, 2u, 0u),
             chroma_bilinear(1u, cp, chroma_dims, 2u, 1u));
  } else {
    c = vec2(chroma_bilinear(1u, cp, chroma_dims, 1u, 0u),
             chroma_bilinear(2u, cp, chroma_dims, 1u, 0u));
  }
  dst = vec4(to_linear(ycbcr_to_rgb(y, c)), 1.0);
}
#endif
