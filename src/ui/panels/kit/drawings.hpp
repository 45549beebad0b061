#pragma once
// Small pictures the panels draw themselves, as lists of primitives in logical pixels on a
// W × H canvas: the 9:16 safe area and the safe-area guides over a monitor, the checkerboard
// behind a stinger's preview, the analogue house clock, the equaliser's response, the stinger
// timeline. The shell paints a list with QPainter; tests read the lists.
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/common/dsp.hpp"

namespace qv::ui::draw {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};
struct FillRect {
  float x, y, w, h;
  Rgba colour;
  bool operator==(const FillRect&) const = default;
};
struct StrokeRect {
  float x, y, w, h, width;
  Rgba colour;
  bool operator==(const StrokeRect&) const = default;
};
struct Line {
  float x0, y0, x1, y1, width;
  Rgba colour;
  bool operator==(const Line&) const = default;
};
struct FillCircle {
  float cx, cy, r;
  Rgba colour;
  bool operator==(const FillCircle&) const = default;
};
struct StrokeCircle {
  float cx, cy, r, width;
  Rgba colour;
  bool operator==(const StrokeCircle&) const = default;
};
struct Polyline {
  std::vector<std::pair<float, float>> points;
  float width;
  Rgba colour;
  bool operator==(const Polyline&) const = default;
};
struct FillTriangle {
  float x0, y0, x1, y1, x2, y2;
  Rgba colour;
  bool operator==(const FillTriangle&) const = default;
};
// Text with its top-left corner at (x, y).
struct Text {
  float x, y, size;
  std::string text;
  Rgba colour;
  bool operator==(const Text&) const = default;
};

using Primitive = std::variant<FillRect, StrokeRect, Line, FillCircle, StrokeCircle, Polyline,
                               FillTriangle, Text>;
using Drawing = std::vector<Primitive>;

// The picture of `aspect` fitted into W × H and centred: (left, top, width, height).
struct Box {
  float x, y, w, h;
};
Box fit_picture(float w, float h, float aspect);

// The 9:16 area of the picture and its 5 % safe area.
Drawing vertical_safe_area(float w, float h, float aspect);
// Action-safe (3.5 %) and graphics-safe (5 %) rectangles and the centre cross.
Drawing safe_area_guides(float w, float h, float aspect);
// 15 px squares, light where column + row is even, over a dark fill.
Drawing checkerboard(float w, float h);
// The house clock: hours 0..11, minutes and whole seconds.
Drawing analogue_face(float w, float h, std::uint32_t hours, std::uint32_t minutes,
                      std::uint32_t seconds);
// The equaliser's response from 20 Hz to 20 kHz on a ±18 dB scale, 201 points.
Drawing eq_graph(float w, float h, const common::Dsp& dsp);

}  // namespace qv::ui::draw
