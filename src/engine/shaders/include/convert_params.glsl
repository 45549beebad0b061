// What both converters share: the parameter block (ConvertParams in gpu/convert.hpp, std140,
// recomputed from each frame) and the Y'CbCr maths it drives.

layout(std140, binding = 0) uniform Params {
  vec4 m0;         // rows of the Y'CbCr to R'G'B' matrix in xyz
  vec4 m1;
  vec4 m2;
  vec4 range;      // luma offset, luma scale, chroma offset, chroma scale
  uvec2 size;      // output width, height
  uint format;     // FMT_*
  uint transfer;   // TF_* in the low byte, PREMULTIPLIED flag
  uvec4 offsets;   // byte offset of planes 0, 1, 2 in an imported buffer
  uvec4 strides;   // bytes per row of planes 0, 1, 2 in an imported buffer
} P;

const uint FMT_RGB = 0u;
const uint FMT_NV12 = 1u;
const uint FMT_I420 = 2u;
const uint FMT_UYVY = 3u;
const uint FMT_YUY2 = 4u;
const uint PREMULTIPLIED = 0x100u;

// Where output pixel px falls on the chroma plane: 4:2:0 chroma is left-sited horizontally and
// centred vertically.
vec2 chroma420(ivec2 px) { return vec2(float(px.x) * 0.5, (float(px.y) + 0.5) * 0.5 - 0.5); }

vec3 ycbcr_to_rgb(float y, vec2 c) {
  vec3 v = vec3((y - P.range.x) * P.range.y, (c.x - P.range.z) * P.range.w,
                (c.y - P.range.z) * P.range.w);
  return vec3(dot(P.m0.xyz, v), dot(P.m1.xyz, v), dot(P.m2.xyz, v));
}

vec3 to_linear(vec3 e) { return transfer_decode(e, P.transfer & 0xFFu); }
