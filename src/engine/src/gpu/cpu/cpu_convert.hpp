#pragma once
// Conversion of an in-memory source frame into the house picture on the CPU, for devices on which
// the conversion pass costs more than the CPU does (a software rasteriser): the same maths as
// shaders/convert.glsl, written as RGBA16F rows ready for an upload.
//
// The result is the GPU path's picture in the same texel format: linear light, premultiplied
// alpha, one half float per channel. In the portable rows the curve is looked up, not
// computed: the clamped R'G'B' value is quantised to 16 bits (steps of 1/65535) and a table made
// in double precision gives the correctly rounded half of its linear value. That step adds at
// most 2e-5 of linear light (slope 2.4 at white), a tenth of the half float's own rounding
// there, so the pictures of both paths agree to within the half's last bit. The vector rows
// (CpuRows below) add at most one more half step.
//
// Measured against the other forms a CPU path could upload (1080p, llvmpipe, this machine): a
// 4-byte texel uploads in 0.65 ms against 1.55 ms for RGBA16F, but each loses what the picture
// tests hold. 8-bit sRGB-encoded R'G'B' (sRGB textures, or a table applied when sampling) is off
// by up to 2.2e-3 of linear light near white, beyond the 2e-3 the conversion tests allow;
// RGB9E5's shared exponent keeps 1e-3 but moves a dark channel of a bright colour by up to 7 codes
// in an 8-bit capture; 10-bit R'G'B' would have every sampler (compose, keys, transitions, packs
// and every reader of a published input picture) decode it, and filter in the encoded domain.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qv/common/frame.hpp"

namespace qv::engine::gpu {

// Bytes of one converted row of `width` pixels.
inline std::size_t half_rgba_row_bytes(std::uint32_t width) { return std::size_t{width} * 8; }

// Why an in-memory frame cannot be converted, in the words the converter logs ("frame has no
// pixels; ...", "frame plane too small; ..."); none when it can. Both paths refuse alike.
std::optional<std::string> size_problem(const common::SourceFrame& frame);
std::optional<std::string> plane_problem(const common::SourceFrame& frame);

// Which row loops convert: the fastest the CPU has (AVX-512 rows for the Y'CbCr formats, else
// AVX2 ones, whose curve is fitted piecewise: a texel is within a half-float step and a 1/65535
// step of the portable rows'), or the portable ones everywhere.
enum class CpuRows : std::uint8_t { Fastest, Portable };

// Converts `frame` (in memory, any pixel format) into `out`: height rows of
// half_rgba_row_bytes(width), `stride` bytes apart. Any thread. Fails with the texts above.
std::expected<void, std::string> convert_on_cpu(const common::SourceFrame& frame, std::byte* out,
                                                std::size_t stride,
                                                CpuRows rows = CpuRows::Fastest);

// Rows [first, end) of the frame only, row `first` at `out`. The vector rows store past the cache
// where a row starts on a 64-byte boundary (memory that is read much later) and into it
// elsewhere (a band of rows uploaded at once).
std::expected<void, std::string> convert_rows_on_cpu(const common::SourceFrame& frame,
                                                     std::uint32_t first, std::uint32_t end,
                                                     std::byte* out, std::size_t stride,
                                                     CpuRows rows = CpuRows::Fastest);

// A picture reduced by `factor` (1, 2 or 4) for where it is only ever drawn that much smaller
// (a multiview cell): ceil(size / factor) texels a side. Each texel is the mean of the 2 x 2
// full-size texels in the middle of its block, in linear light: what a bilinear sample of the
// full picture at the block's centre reads, so a cell drawn from it shows the same picture.
inline std::uint32_t reduced_size(std::uint32_t size, unsigned factor) {
  return factor <= 1 ? size : (size + factor - 1) / factor;
}

// Reduced rows [first, end) of the frame, row `first` at `out` (rows of the reduced width).
std::expected<void, std::string> convert_reduced_rows_on_cpu(const common::SourceFrame& frame,
                                                             unsigned factor, std::uint32_t first,
                                                             std::uint32_t end, std::byte* out,
                                                             std::size_t stride,
                                                             CpuRows rows = CpuRows::Fastest);

// Whether `frame` is a Y'CbCr frame (NV12, I420, UYVY or YUY2) whose planes in memory hold its
// picture, so that encoded_row_of_frame reads it.
bool encoded_rows_readable(const common::SourceFrame& frame);

// Row y of such a frame as the R'G'B' values (each clamped to 0..1, `width` floats a channel)
// whose curve the conversion takes: the same chroma between samples and the same matrix. Any
// thread.
void encoded_row_of_frame(const common::SourceFrame& frame, std::uint32_t y, float* r, float* g,
                          float* b, CpuRows rows = CpuRows::Fastest);

// The same row's values as BT.709 limited-range codes before rounding, Y', Cb and Cr at each
// pixel (what a pack computes of them), in one pass; false, and nothing written, where only the
// portable rows run.
bool ycbcr_row_of_frame(const common::SourceFrame& frame, std::uint32_t y, float* luma, float* cb,
                        float* cr, CpuRows rows = CpuRows::Fastest);

// Pixels [x0, x1) of the same row as the bytes R, G, B, 255 of those values times 255, rounded
// half to even, in one pass from the planes (`out` holds pixel x0 on); false, and nothing
// written, where only other rows run (AVX-512's or the portable ones).
bool srgb8_row_of_frame_avx2(const common::SourceFrame& frame, std::uint32_t y, std::uint32_t x0,
                             std::uint32_t x1, std::uint8_t* out, CpuRows rows = CpuRows::Fastest);

// One reduced row of a half-float picture from its two middle rows `a` and `b` (RGBA halves,
// `width` texels), as the reduced conversion makes it. Any thread.
void reduce_half_row(const std::uint16_t* a, const std::uint16_t* b, std::uint32_t width,
                     unsigned factor, std::uint16_t* out);

}  // namespace qv::engine::gpu
