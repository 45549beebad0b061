// Converts an NV12 or I420 frame read straight from one linear byte buffer (an imported frame
// buffer) into the house picture. The same maths as convert.glsl on byte-addressed input.

layout(std140, binding = 0) uniform Params {
  vec4 m0;
  vec4 m1;
  vec4 m2;
  vec4 range;
  uvec2 size;
  uint format;
  uint transfer;   // TF_* (no premultiplied flag here)
  uvec4 offsets;   // byte offset of planes 0, 1, 2
  uvec4 strides;   // bytes per row of planes 0, 1, 2
} P;

const uint FMT_NV12 = 1u;

#ifdef QV_VERTEX
void main() {
  vec2 uv = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
#endif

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

vec3 to_linear(vec3 e) {
  vec3 c = clamp(e, 0.0, 1.0);
  if (P.transfer == 0u)
    return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
  if (P.transfer == 1u) return pow(c, vec3(2.4));
  return c;
}

void main() {
  ivec2 px = ivec2(gl_FragCoord.xy);
  ivec2 luma_dims = ivec2(P.size);
  ivec2 chroma_dims = ivec2((P.size + 1u) / 2u);
  vec2 cp = vec2(float(px.x) * 0.5, (float(px.y) + 0.5) * 0.5 - 0.5);
  float y = texel(0u, px.x, px.y, luma_dims, 1u, 0u);
  vec2 c;
  if (P.format == FMT_NV12) {
    c = vec2(chroma_bilinear(1u, cp, chroma_dims, 2u, 0u),
             chroma_bilinear(1u, cp, chroma_dims, 2u, 1u));
  } else {
    c = vec2(chroma_bilinear(1u, cp, chroma_dims, 1u, 0u),
             chroma_bilinear(2u, cp, chroma_dims, 1u, 0u));
  }
  vec3 v = vec3((y - P.range.x) * P.range.y, (c.x - P.range.z) * P.range.w,
                (c.y - P.range.z) * P.range.w);
  vec3 rgb = vec3(dot(P.m0.xyz, v), dot(P.m1.xyz, v), dot(P.m2.xyz, v));
  dst = vec4(to_linear(rgb), 1.0);
}
#endif
