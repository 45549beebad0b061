#pragma once
// The Bars picture: colour bars with a moving box, a frame counter and a flash square, drawn in
// linear light into an RGBA16F target. Render thread only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "qv/engine/gpu/objects.hpp"
#include "qv/engine/gpu/target.hpp"

namespace qv::engine::gpu {

// round(2 x num / den), halves away from zero, limited to 0..4294967295: one sweep of the box
// takes two seconds (100 frames at 50/1, 120 at 60000/1001, 50 at 25/1).
std::uint32_t sweep_frames(std::uint32_t num, std::uint32_t den);

// Rows [y0, y1) of frame `frame` of the pattern at width x height, as an sRGB8 target stores the
// shader's picture (RGBA bytes, alpha 255, `stride` bytes a row): the Bars where the CPU draws.
// A code can differ from the pass's by one. Any thread.
void pattern_rows_on_cpu(std::uint8_t* out, std::size_t stride, std::uint32_t width,
                         std::uint32_t height, std::uint32_t frame, std::uint32_t frames_per_sweep,
                         std::uint32_t y0, std::uint32_t y1);

// Rows [y0, y1) and columns [x0, x1) of the same, the columns clamped to the width.
void pattern_rect_on_cpu(std::uint8_t* out, std::size_t stride, std::uint32_t width,
                         std::uint32_t height, std::uint32_t frame, std::uint32_t frames_per_sweep,
                         std::uint32_t y0, std::uint32_t y1, std::uint32_t x0, std::uint32_t x1);

// A picture's rows [y0, y1) and columns [x0, x1).
struct PatternRect {
  std::uint32_t x0, x1, y0, y1;
  friend bool operator==(const PatternRect&, const PatternRect&) = default;
};
// Where frame `to` of the pattern differs from frame `from` at that size: the frame counter
// with the flash square, and the box where it was and where it is, with a pixel to spare on
// every side; the rest of the picture is the same in every frame. Any thread.
std::vector<PatternRect> pattern_changes(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t from, std::uint32_t to,
                                         std::uint32_t frames_per_sweep);

class TestPattern {
 public:
  // A requested count of 0 is kept as 1.
  static std::expected<TestPattern, std::string> create(std::uint32_t frames_per_sweep);

  std::uint32_t frames_per_sweep() const { return frames_per_sweep_; }

  // Clears `target` to opaque black and draws frame number `frame` over all of it.
  void draw(const RenderTarget& target, std::uint32_t frame) const;

 private:
  Program program_;
  VertexArray vao_;
  Buffer params_;
  std::uint32_t frames_per_sweep_ = 1;
};

}  // namespace qv::engine::gpu
