#pragma once
// Reads the eight-digit frame counter of the engine's Bars picture back from a rendered, captured
// or decoded frame. Each digit's seven segments are sampled at their middles, where the pattern
// draws them at 1080 lines, scaled with the picture's height.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qv::test_support {

struct PixelAt {
  std::uint32_t x = 0, y = 0;  // row 0 at the top
};

// Where segment `segment` (0 = a ... 6 = g, the usual seven-segment order) of counter digit
// `digit` (0 = the leftmost, most significant) is sampled in a picture `height` lines high.
PixelAt bars_segment_at(int digit, int segment, std::uint32_t height);

// The digit whose lit segments are `mask` (bit 0 = a), or nothing when no digit looks so.
std::optional<int> seven_segment_digit(unsigned mask);

// The eight digits as text, '?' for a digit that is none; `lit(x, y)` tells whether the sampled
// pixel is lit.
std::string bars_counter_text(std::uint32_t height,
                              const std::function<bool(std::uint32_t, std::uint32_t)>& lit);

// The counter's value, nothing when a digit cannot be read: from a GRAY8 picture (lit above
// 128) and from a BGRA picture (green above 128).
std::optional<std::uint32_t> bars_counter_gray(std::span<const std::uint8_t> gray,
                                               std::uint32_t width, std::uint32_t height);
std::optional<std::uint32_t> bars_counter_bgra(std::span<const std::uint8_t> bgra,
                                               std::uint32_t width, std::uint32_t height);

}  // namespace qv::test_support
