// Colour helpers shared by the engine's shaders. Any stage may use them.

// The sRGB curve, both ways; values are clamped to 0..1 first.
vec3 srgb_decode(vec3 e) {
  vec3 x = clamp(e, 0.0, 1.0);
  return mix(pow((x + 0.055) / 1.055, vec3(2.4)), x / 12.92, lessThanEqual(x, vec3(0.04045)));
}

vec3 srgb_encode(vec3 l) {
  vec3 x = clamp(l, 0.0, 1.0);
  // max() keeps pow() on the curve's own segment; mix selects, so the other side is unused.
  vec3 curve = 1.055 * pow(max(x, vec3(0.0031308)), vec3(1.0 / 2.4)) - 0.055;
  return mix(curve, 12.92 * x, lessThanEqual(x, vec3(0.0031308)));
}

// A frame's transfer (ColourTransfer's numbers): the sRGB curve, a pure 2.4 power, or linear.
const uint TF_SRGB = 0u;
const uint TF_GAMMA24 = 1u;

vec3 transfer_decode(vec3 e, uint tf) {
  if (tf == TF_SRGB) return srgb_decode(e);
  vec3 c = clamp(e, 0.0, 1.0);
  if (tf == TF_GAMMA24) return pow(c, vec3(2.4));
  return c;
}
