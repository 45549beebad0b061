/*
 * Reads an eight-digit counter out of a picture by testing one pixel in the middle of each digit's
 * seven segments. The lit ones form a bit mask that is looked up among the ten digit patterns; a
 * mask that matches none becomes '?', and a single '?' makes the whole reading empty. The gray and
 * BGRA readers differ only in how they find and test a pixel.
 */
#include "qv/test_support/bars_counter.hpp"

#include <algorithm>
#include <iterator>

namespace qv::test_support {

namespace {

// The pattern's lit segments per digit, bit 0 = a.
constexpr unsigned kDigits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Middles of segments a..g in a digit's cell, as fractions of its width and height.
constexpr double kMiddles[7][2] = {{0.5, 0.07},  {0.93, 0.27}, {0.93, 0.73}, {0.5, 0.93},
                                   {0.07, 0.73}, {0.07, 0.27}, {0.5, 0.5}};

// Eight decimal digits are at most 99999999, which fits 32 bits. Leading zeros drop out:
// "00000120" gives 120.
std::optional<std::uint32_t> value_of(const std::string& text) {
  if (text.find('?') != std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(text));
}

}  // namespace

PixelAt bars_segment_at(int digit, int segment, std::uint32_t height) {
  // At 1080 lines the cells are 60 x 100 pixels, 80 apart, the first at (60, 60).
  const double s = height / 1080.0;
  const auto& m = kMiddles[segment];
  // Digit 1, segment 0 at 1080 lines: x = 60 + 80 + 30 = 170 and y = 60 + 7 = 67. At 540 lines s
  // is 0.5, and truncation gives 85 and 33.
  return {static_cast<std::uint32_t>((60 + 80 * digit + 60 * m[0]) * s),
          static_cast<std::uint32_t>((60 + 100 * m[1]) * s)};
}

std::optional<int> seven_segment_digit(unsigned mask) {
  const auto* d = std::find(std::begin(kDigits), std::end(kDigits), mask);
  if (d == std::end(kDigits)) return std::nullopt;
  return static_cast<int>(d - kDigits);
}

std::string bars_counter_text(std::uint32_t height,
                              const std::function<bool(std::uint32_t, std::uint32_t)>& lit) {
  std::string out;
  for (int k = 0; k < 8; ++k) {
    unsigned mask = 0;
    for (int seg = 0; seg < 7; ++seg) {
      const auto p = bars_segment_at(k, seg, height);
      // The bit order must match kDigits: segments 1 and 2 alone give 0x06, the digit 1.
      if (lit(p.x, p.y)) mask |= 1u << seg;
    }
    const auto d = seven_segment_digit(mask);
    out += d ? static_cast<char>('0' + *d) : '?';
  }
  return out;
}

std::optional<std::uint32_t> bars_counter_gray(std::span<const std::uint8_t> gray,
                                               std::uint32_t width, std::uint32_t height) {
  // The cast comes before the multiplication, so the product is not cut to 32 bits.
  if (gray.size() < static_cast<std::size_t>(width) * height) return std::nullopt;
  return value_of(bars_counter_text(height, [&](std::uint32_t x, std::uint32_t y) {
    return gray[static_cast<std::size_t>(y) * width + x] > 128;
  }));
}

std::optional<std::uint32_t> bars_counter_bgra(std::span<const std::uint8_t> bgra,
                                               std::uint32_t width, std::uint32_t height) {
  if (bgra.size() < static_cast<std::size_t>(width) * height * 4) return std::nullopt;
  return value_of(bars_counter_text(height, [&](std::uint32_t x, std::uint32_t y) {
    // Four bytes a pixel; offset 1 is green, which alone decides whether the pixel is lit.
    return bgra[(static_cast<std::size_t>(y) * width + x) * 4 + 1] > 128;
  }));
}

}  // namespace qv::test_support
