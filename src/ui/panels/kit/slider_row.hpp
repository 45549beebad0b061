#pragma once
// The slider row (label, slider, value text) in its three layouts, and the arithmetic its slider
// follows: an integer slider over (max - min) / step ticks, the value a pointer position or an
// arrow step gives, and the whole-frame rule of the rows that send frame counts. Pure functions.

#include <cstdint>
#include <optional>

#include "panels/kit/kit.hpp"

namespace qv::ui::slider {

// The number of ticks of the integer slider (at least 1).
int ticks(float min, float max, float step);
// The value shown: clamped into the range, a value that is not a number at min.
float shown(float value, float min, float max);
// The tick nearest the shown value.
int tick_of(float value, float min, float max, float step);
// The value at a pointer `fraction` of the slider's width: min left of it, max right of it.
float value_at(double fraction, float min, float max, float step);
// Up arrow or Ctrl+wheel up (`up`), else down: one step from the value rounded to a step.
float stepped(float value, float min, float max, float step, bool up);
// Whether `next` is a change from `held` worth a message.
bool changed(float held, float next);
// A value as whole frames: the fraction dropped, negative or not a number 0, saturating.
std::uint32_t whole_frames(double value);

}  // namespace qv::ui::slider

namespace qv::ui::widgets {

enum class SliderLayout : std::uint8_t { Wide, Compact, Fill };

struct SliderLayoutSpec {
  float label_size = 12;
  std::optional<Rgba> label_colour;  // none: the theme's text colour
  int label_width = 150;
  int slider_width = 260;  // 0: fills the width left over
  float value_size = 12;
  int value_width = 130;
  int spacing = 10;
  bool operator==(const SliderLayoutSpec&) const = default;
};
// Wide: widgets::labelled_slider; compact: fx_ui::labelled_slider; fill:
// composite_ui::labelled_slider.
SliderLayoutSpec slider_layout(SliderLayout layout);

}  // namespace qv::ui::widgets
