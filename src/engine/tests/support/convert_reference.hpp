#pragma once
// A CPU implementation of the conversion maths in double precision, the oracle of the GPU tests,
// and builders of test frames.

#include <cstdint>
#include <vector>

#include "qv/common/frame.hpp"

namespace qv::engine::gpu::testing {

// Linear-light, premultiplied RGBA of every pixel, row 0 at the top.
std::vector<double> reference_convert(const common::SourceFrame& frame);

// The description with these codes of the packed argument (range, matrix, transfer), as the
// tests that walk every code name them.
common::ColourDesc colour_codes(unsigned range, unsigned matrix, unsigned transfer);

// A frame of pseudo-random bytes; each plane's stride is its row plus `extra_stride` bytes.
// RGB layouts get a few fully transparent pixels.
common::SourceFrame random_frame(common::PixelFormat format, std::uint32_t width,
                                 std::uint32_t height, common::ColourDesc colour,
                                 bool premultiplied, std::uint32_t seed,
                                 std::uint32_t extra_stride = 0);

// Planes as one linear buffer: plane p starts at offsets[p], rows `strides[p]` apart.
struct LinearBuffer {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint64_t, 3> offsets{};
};
LinearBuffer linear_copy(const common::SourceFrame& frame);

}  // namespace qv::engine::gpu::testing
