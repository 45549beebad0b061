#pragma once
// The pack pass (shaders/pack.glsl) done by the CPU, for a software rasteriser: there the pass
// over a 1080p picture costs several times the CPU's work. It reads a picture of the capture's own
// size, read back from its texture as RGBA, and writes the capture's bytes as the pass would: the
// same sums in single precision, rounded half to even once. A byte can differ from the pass's by
// one where a value falls within a rounding step of a half.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/cpu/cpu_convert.hpp"
#include "qv/common/frame.hpp"
#include "qv/engine/gpu/capture.hpp"

namespace qv::engine::gpu {

// What a read-back texel holds: linear light as half floats (RGBA16F), or sRGB-encoded bytes
// (an sRGB8 texture read without decoding).
enum class PackSource : std::uint8_t { Halves, Encoded };

// Bytes per texel of a read-back row.
inline std::size_t pack_source_texel(PackSource s) { return s == PackSource::Halves ? 8 : 4; }

// The sRGB encoding of every half float from 0 to 1, indexed by its bits (the pass's table).
const std::vector<float>& srgb_encode_table();

// Rows [y0, y1) of a width x height capture. `rows` holds those source rows, `stride` bytes
// apart; `out` is the whole frame's bytes (packed_size). For NV12, y0 and y1 are even (or y1 is
// the height): a chroma row needs its two luma rows. The fastest rows of an sRGB8 source compute
// its Y'CbCr codes straight from the bytes: a code can differ from the portable rows' by one
// where a value falls on a rounding step. Any thread.
void pack_rows_on_cpu(PackSource source, const std::byte* rows, std::size_t stride,
                      std::uint32_t width, std::uint32_t height, std::uint32_t y0, std::uint32_t y1,
                      CaptureFormat format, std::uint8_t* out, CpuRows vectors = CpuRows::Fastest);

// Whether a capture of the picture converted from `frame` may be packed straight from the
// frame's planes: a Y'CbCr frame in memory whose codes encode light by the sRGB curve, the curve
// the pack encodes with, so that decoding into linear light and encoding again cancel out.
bool packs_from_frame(const common::SourceFrame& frame);

// Pixels [x0, x1) of row y of such a frame as the sRGB8 bytes (R, G, B, 255) of its converted
// picture, less the round trip through linear light (a byte can differ by one where the
// picture's half floats fall across a rounding step): `out` holds pixel x0 on. Any thread.
void srgb8_row_of_frame(const common::SourceFrame& frame, std::uint32_t y, std::uint32_t x0,
                        std::uint32_t x1, std::uint8_t* out, CpuRows rows = CpuRows::Fastest);

// Rows [y0, y1) of a capture of the frame's own size packed from such a frame's planes, into
// `out` as pack_rows_on_cpu: the bytes of a pack of its converted picture, less that round trip
// (a byte can differ by one where the picture's half floats fall across a rounding step). Any
// thread.
void pack_frame_rows_on_cpu(const common::SourceFrame& frame, std::uint32_t y0, std::uint32_t y1,
                            CaptureFormat format, std::uint8_t* out,
                            CpuRows rows = CpuRows::Fastest);

}  // namespace qv::engine::gpu
