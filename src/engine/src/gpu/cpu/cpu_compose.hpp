#pragma once
// A compose pass into an sRGB8 picture drawn by the CPU, for a software rasteriser: there the
// multiview's pass (ten scaled pictures, some 150 quads and its clear) costs several times the
// CPU's work. It does what Compositor::submit does into an sRGB8 target: each quad covers the
// pixels whose centres lie within it, samples its picture bilinearly with clamp to edge in linear
// light, and is blended premultiplied "over" what is there (decoded, blended, encoded again and
// rounded, draw after draw); an opaque quad replaces it. A byte can differ from the pass's by one
// where a value falls within a rounding step, and by two in blended darks, which the software
// rasteriser decodes and encodes with approximations.
//
// Keyed draws are keyed as the compose shader keys them, judging the encoded colour through a
// finer curve than the 8-bit codes (a solid's key is ignored, as there).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "gpu/cpu/cpu_convert.hpp"
#include "gpu/draws.hpp"
#include "gpu/labels.hpp"

namespace qv::engine::gpu {

// The texels of a texture name, for pictures that carry none; none when the caller has no copy.
using TexelLookup = std::function<const CpuTexels*(unsigned texture)>;

// What compose_rows_on_cpu draws: every draw resolved once.
struct CpuPass {
  struct Draw {
    const ComposeDraw* draw = nullptr;
    const CpuTexels* texels = nullptr;  // none for a solid
  };
  std::vector<Draw> draws;
  std::optional<ClearColor> clear;
};

// The pass of `draws`, or none when a picture's texels are unknown. Draws with
// nothing to show (opacity 0 or NaN, an empty rectangle) are left out.
std::optional<CpuPass> cpu_pass(std::span<const ComposeDraw> draws,
                                const std::optional<ClearColor>& clear, const TexelLookup& lookup);
// The same into `out`, whose memory is kept from pass to pass; false (and `out` unusable) when
// a picture's texels are unknown.
bool cpu_pass_into(std::span<const ComposeDraw> draws, const std::optional<ClearColor>& clear,
                   const TexelLookup& lookup, CpuPass& out);

// Whether draw `a` of one pass writes the very bytes that draw `b` of another does, whatever
// lies under them: both opaque and unkeyed, of the same texels (or colour) at the same place.
bool same_opaque_draw(const CpuPass::Draw& a, const CpuPass::Draw& b);
// The pixels [x0, x1) x [y0, y1) a draw covers in a width x height picture.
std::array<std::int64_t, 4> covered_pixels(const ComposeDraw& draw, std::uint32_t width,
                                           std::uint32_t height);

// Rows [y0, y1) of a width x height sRGB8 RGBA picture at `target` (4-byte aligned, `stride` bytes
// a row; row 0 at the top): cleared when the pass clears, else as they are, then the draws in
// order. Bands of rows may be drawn on several threads at once. Any thread.
void compose_rows_on_cpu(const CpuPass& pass, std::uint8_t* target, std::size_t stride,
                         std::uint32_t width, std::uint32_t height, std::uint32_t y0,
                         std::uint32_t y1);
// The same within columns [x0, x1) of those rows: the pixels are those the whole rows would
// have there.
void compose_rect_on_cpu(const CpuPass& pass, std::uint8_t* target, std::size_t stride,
                         std::uint32_t width, std::uint32_t height, std::uint32_t x0,
                         std::uint32_t x1, std::uint32_t y0, std::uint32_t y1);

// One side of a transition drawn by the CPU: a picture of the target's size read as it is (over
// black), or a pass (cleared to opaque black) drawn first into `scratch`, sRGB8 rows of the
// target's size and stride.
struct CpuScene {
  const CpuTexels* texels = nullptr;
  const CpuPass* pass = nullptr;
  std::uint8_t* scratch = nullptr;
};

// Rows [y0, y1) of the transition from `a` to `b` as Compositor::transition draws it (mix, dip
// or wipe by `params`), into an sRGB8 picture as compose_rows_on_cpu writes one. A side drawn
// into its scratch rows is 8-bit there, where the GPU's scene is a half float: a byte can differ
// from the pass's by one more. Bands of rows may be drawn on several threads at once.
void transition_rows_on_cpu(const TransitionParams& params, const CpuScene& a, const CpuScene& b,
                            std::uint8_t* target, std::size_t stride, std::uint32_t width,
                            std::uint32_t height, std::uint32_t y0, std::uint32_t y1);

// `pixels` linear premultiplied RGBA floats as stored sRGB8 bytes: each colour rounded to its
// nearest code, alpha to its nearest step; NaN and below 0 give 0, above 1 gives 255. The
// fastest rows (AVX-512, else AVX2) give the portable ones' bytes. Any thread.
void encode_srgb_pixels(const float* rgba, std::size_t pixels, std::uint8_t* out,
                        CpuRows rows = CpuRows::Fastest);
// The rows encode_srgb_pixels takes on a machine with AVX2 and without AVX-512: the pixels they
// encoded from the start (all but an odd last one; none without AVX2), as the portable rows.
std::size_t encode_srgb_pixels_avx2(const float* rgba, std::size_t pixels, std::uint8_t* out);

// Rows [y0, y1) of the picture keyed as a keyed input's own pass keys it (the whole picture
// drawn at its own size over transparent, with `key`): half-float rows (linear light,
// premultiplied) at `out`, row y0 first, `stride` bytes apart. Bands of rows may be keyed on
// several threads at once. Any thread.
void key_rows_on_cpu(const CpuTexels& picture, const DrawKey& key, std::byte* out,
                     std::size_t stride, std::uint32_t y0, std::uint32_t y1);

// Rows of a half-float picture (width x height) reduced by `factor` (2 or 4) as the converter
// reduces a frame: each texel the mean of the 2 x 2 texels in the middle of its block (clamped at
// the edges). `rows` holds source rows [first, end), `first` a multiple of `factor` and `end` one
// too or the height; the reduced rows of the blocks that start within them go to `out`, the
// reduced row first / factor at `out`. Any thread.
void reduce_half_rows(const std::byte* rows, std::size_t stride, std::uint32_t width,
                      std::uint32_t height, unsigned factor, std::uint32_t first, std::uint32_t end,
                      std::byte* out, std::size_t out_stride);

}  // namespace qv::engine::gpu
