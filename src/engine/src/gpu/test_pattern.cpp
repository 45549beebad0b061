/*
 * Draws the bars pattern either with a shader into a render target or pixel by pixel into bytes in
 * memory, and works out which rectangles change between two frames. Sizes are given for a picture
 * 1080 rows high and scaled by the real height. The CPU picture depends only on its size, the
 * frame number and the sweep length, so frames and parts of frames can be drawn in any order. The
 * CPU drawing and the change finder share box_x but repeat the other measures, which must be kept
 * equal.
 */
#include "gpu/test_pattern.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/gl/gl.hpp"
#include "gpu/gl/shader_sources.hpp"

namespace qv::engine::gpu {

std::uint32_t sweep_frames(std::uint32_t num, std::uint32_t den) {
  if (den == 0) return 0;
  // A double holds twice any 32-bit count exactly, where the integer product could overflow.
  double v = std::round(2.0 * static_cast<double>(num) / static_cast<double>(den));
  if (v <= 0.0) return 0;
  // Converting a double beyond the integer's range is undefined, so it is capped first:
  // 4294967295/1 gives 8589934590 here.
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

namespace {

// Half-open: o <= q < o + z on both axes.
bool inside(float qx, float qy, float ox, float oy, float zx, float zy) {
  return qx >= ox && qy >= oy && qx < ox + zx && qy < oy + zy;
}

// `digit` must be below 10, as it indexes the table unchecked. qx and qy run from 0 to 1 across
// the digit's cell, y downwards, and each bit lights one bar.
bool segment_lit(std::uint32_t digit, float qx, float qy) {
  static constexpr std::uint32_t segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  // Bar thickness as a share of the cell: in a cell of 60 x 100 pixels, upright bars are 8.4 wide
  // and level ones 14 high.
  constexpr float T = 0.14f;
  const std::uint32_t lit = segments[digit];
  return ((lit & 0x01u) != 0 && inside(qx, qy, 0.1f, 0.0f, 0.8f, T)) ||
         ((lit & 0x02u) != 0 && inside(qx, qy, 1.0f - T, 0.04f, T, 0.46f)) ||
         ((lit & 0x04u) != 0 && inside(qx, qy, 1.0f - T, 0.5f, T, 0.46f)) ||
         ((lit & 0x08u) != 0 && inside(qx, qy, 0.1f, 1.0f - T, 0.8f, T)) ||
         ((lit & 0x10u) != 0 && inside(qx, qy, 0.0f, 0.5f, T, 0.46f)) ||
         ((lit & 0x20u) != 0 && inside(qx, qy, 0.0f, 0.04f, T, 0.46f)) ||
         ((lit & 0x40u) != 0 && inside(qx, qy, 0.1f, 0.5f - T / 2.0f, 0.8f, T));
}

// Clamped before rounding so the result fits a byte: 0.75 gives 191.25, stored as 191.
std::uint8_t code_of(float encoded) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(encoded, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

namespace {
// Where the box's left edge is in frame `frame`.
float box_x(float W, float B, std::uint32_t frame, std::uint32_t frames_per_sweep) {
  const std::uint32_t n = std::max(frames_per_sweep, 1u);
  // From 0x80000000 up, 2 * n would wrap round in 32 bits. No frame number reaches the true 2n
  // then, so the frame is its own phase.
  const std::uint32_t phase = n >= 0x80000000u ? frame : frame % (2u * n);
  // Out for n frames, then back for n. With n = 100, frame 150 gives (200 - 150) / 100 = 0.5,
  // which puts a 160-pixel box in a 1920-pixel picture at 880.
  const float t = phase < n ? static_cast<float>(phase) / static_cast<float>(n)
                            : (2.0f * static_cast<float>(n) - static_cast<float>(phase)) /
                                  static_cast<float>(n);
  return (W - B) * t;
}
}  // namespace

void pattern_rows_on_cpu(std::uint8_t* out, std::size_t stride, std::uint32_t width,
                         std::uint32_t height, std::uint32_t frame, std::uint32_t frames_per_sweep,
                         std::uint32_t y0, std::uint32_t y1) {
  pattern_rect_on_cpu(out, stride, width, height, frame, frames_per_sweep, y0, y1, 0, width);
}

// `out` is the start of the whole picture, not of the rectangle; pixels outside the rectangle are
// left as they are.
void pattern_rect_on_cpu(std::uint8_t* out, std::size_t stride, std::uint32_t width,
                         std::uint32_t height, std::uint32_t frame, std::uint32_t frames_per_sweep,
                         std::uint32_t y0, std::uint32_t y1, std::uint32_t x0, std::uint32_t x1) {
  // The shader's arithmetic in single precision, on the encoded values it decodes.
  static constexpr float bars[7][3] = {
      {0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.0f}, {0.0f, 0.75f, 0.75f}, {0.0f, 0.75f, 0.0f},
      {0.75f, 0.0f, 0.75f},  {0.75f, 0.0f, 0.0f},  {0.0f, 0.0f, 0.75f}};
  static constexpr float castellations[7][3] = {
      {0.0f, 0.0f, 0.75f},  {0.0f, 0.0f, 0.0f}, {0.75f, 0.0f, 0.75f}, {0.0f, 0.0f, 0.0f},
      {0.0f, 0.75f, 0.75f}, {0.0f, 0.0f, 0.0f}, {0.75f, 0.75f, 0.75f}};
  static constexpr std::uint32_t powers[8] = {10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float s = H / 1080.0f;
  const float B = 160.0f * s;
  const float ox = box_x(W, B, frame, frames_per_sweep), oy = 0.40f * H - B / 2.0f;
  const float cell_w = 60.0f * s, cell_h = 100.0f * s, pitch = 80.0f * s, origin = 60.0f * s,
              pad = 20.0f * s;
  const bool flash_white = (frame & 1u) == 0;
  for (std::uint32_t y = y0; y < std::min(y1, height); ++y) {
    std::uint8_t* row = out + std::size_t{y} * stride;
    // Sampled at the pixel's centre, as a fragment shader is.
    const float py = static_cast<float>(y) + 0.5f;
    const float v = py / H;
    for (std::uint32_t x = x0; x < std::min(x1, width); ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float u = px / W;
      // The cap keeps the index inside the seven entries should rounding bring u * 7 up to 7.
      const int b = std::min(static_cast<int>(std::floor(u * 7.0f)), 6);
      float c[3];
      // At 1080 rows the bars fill rows 0 to 723, the castellations 724 to 809, and the grey steps
      // the rest.
      if (v < 0.67f) {
        std::copy(bars[b], bars[b] + 3, c);
      } else if (v < 0.75f) {
        std::copy(castellations[b], castellations[b] + 3, c);
      } else {
        // Sixteen greys over the first five sevenths, then a white block and a black one. At width
        // 1920, x = 700 falls in step 8, and 8 / 15 is stored as 136.
        const float g = u < 5.0f / 7.0f   ? std::floor(u * 7.0f / 5.0f * 16.0f) / 15.0f
                        : u < 6.0f / 7.0f ? 1.0f
                                          : 0.0f;
        c[0] = c[1] = c[2] = g;
      }
      // Negative means no overlay, since 0 is black. The tests below run from back to front: a
      // later one replaces an earlier one.
      float over = -1.0f;  // a grey laid over the bars, when one is
      if (inside(px, py, ox - 4.0f * s, oy - 4.0f * s, B + 8.0f * s, B + 8.0f * s)) over = 0.0f;
      if (inside(px, py, ox, oy, B, B)) over = 1.0f;
      if (inside(px, py, origin - pad, origin - pad, 8.0f * pitch + pad, 100.0f * s + 2.0f * pad)) {
        over = 0.0f;
        const float lx = px - origin, ly = py - origin;
        // Without the max, the panel's left margin would give k = -1 and index before the powers.
        // It now gets k = 0 with a negative qx, which lies outside the cell and stays black.
        const int k = static_cast<int>(std::floor(std::max(lx, 0.0f) / pitch));
        if (k < 8) {
          const float qx = (lx - static_cast<float>(k) * pitch) / cell_w, qy = ly / cell_h;
          // Frame 1234 at k = 4 gives 1234 / 1000 % 10 = 1. Leading zeros are drawn, and only the
          // lowest eight digits show. The gap between digits has qx of 1 or more.
          if (inside(qx, qy, 0.0f, 0.0f, 1.0f, 1.0f) &&
              segment_lit((frame / powers[k]) % 10u, qx, qy))
            over = 1.0f;
        }
      }
      if (inside(px, py, W - 160.0f * s, 60.0f * s, 100.0f * s, 100.0f * s))
        over = flash_white ? 1.0f : 0.0f;
      if (over >= 0.0f) c[0] = c[1] = c[2] = over;
      std::uint8_t* p = row + std::size_t{x} * 4;
      p[0] = code_of(c[0]);
      p[1] = code_of(c[1]);
      p[2] = code_of(c[2]);
      p[3] = 255;
    }
  }
}

// The counter and flash areas are reported even when `from` equals `to`. Rectangles may overlap in
// a narrow picture.
std::vector<PatternRect> pattern_changes(std::uint32_t width, std::uint32_t height,
                                         std::uint32_t from, std::uint32_t to,
                                         std::uint32_t frames_per_sweep) {
  // The same arithmetic as the drawing above.
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float s = H / 1080.0f;
  const float B = 160.0f * s, oy = 0.40f * H - B / 2.0f;
  const float origin = 60.0f * s, pad = 20.0f * s;
  const auto rect = [&](float left, float right, float top, float bottom) {
    // Widened outwards by a pixel beyond the rounding, then kept inside the picture: edges at 40
    // and 700 become 39 and 701.
    const auto lo = [](float v, float end) { return std::clamp(std::floor(v) - 1.0f, 0.0f, end); };
    const auto hi = [](float v, float end) { return std::clamp(std::ceil(v) + 1.0f, 0.0f, end); };
    return PatternRect{
        static_cast<std::uint32_t>(lo(left, W)), static_cast<std::uint32_t>(hi(right, W)),
        static_cast<std::uint32_t>(lo(top, H)), static_cast<std::uint32_t>(hi(bottom, H))};
  };
  // One rectangle spans both box positions and the gap between. At 1920 x 1080 with 120 frames a
  // sweep, frames 10 and 11 put the box at 146.67 and 161.33, so columns 141 to 327 are given.
  const float was = box_x(W, B, from, frames_per_sweep), is = box_x(W, B, to, frames_per_sweep);
  std::vector<PatternRect> out{
      // The counter's panel, and the flash square (from 60 to 160, scaled, in the same rows).
      rect(origin - pad, origin + 8.0f * 80.0f * s, origin - pad, origin + 100.0f * s + pad),
      rect(W - 160.0f * s, W - 60.0f * s, 60.0f * s, 160.0f * s),
      // The box with its grey border, from where it was to where it is.
      rect(std::min(was, is) - 4.0f * s, std::max(was, is) + B + 4.0f * s, oy - 4.0f * s,
           oy + B + 4.0f * s)};
  // Clamping can leave nothing of a rectangle, as when the flash square lies left of a very narrow
  // picture.
  std::erase_if(out, [](const PatternRect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; });
  return out;
}

std::expected<TestPattern, std::string> TestPattern::create(std::uint32_t frames_per_sweep) {
  TestPattern t;
  auto program = build_program("shaders/test_pattern.glsl", Stages::VertexFragment);
  if (!program) return std::unexpected(program.error());
  t.program_ = std::move(*program);
  // The core profile refuses draws without a vertex array bound, even though this one has no
  // attributes.
  GLuint vao = 0;
  glCreateVertexArrays(1, &vao);
  t.vao_ = VertexArray(vao);
  t.params_ = make_buffer(16, GL_DYNAMIC_STORAGE_BIT, "test-pattern");
  t.frames_per_sweep_ = frames_per_sweep == 0 ? 1 : frames_per_sweep;
  return t;
}

void TestPattern::draw(const RenderTarget& target, std::uint32_t frame) const {
  unsigned char bytes[16];
  const float res[2] = {static_cast<float>(target.width), static_cast<float>(target.height)};
  // Layout of the uniform block: width and height as floats at bytes 0 and 4, the frame at 8, the
  // sweep length at 12.
  std::memcpy(bytes, res, 8);
  std::memcpy(bytes + 8, &frame, 4);
  std::memcpy(bytes + 12, &frames_per_sweep_, 4);
  glNamedBufferSubData(params_.id(), 0, sizeof(bytes), bytes);
  // Blending left on by an earlier pass would mix the pattern with the target's old contents.
  glDisable(GL_BLEND);
  target.bind();
  // Every pixel is written, so the clear to opaque black never shows.
  glUseProgram(program_.id());
  glBindVertexArray(vao_.id());
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, params_.id());
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace qv::engine::gpu
