/*
 * Converts between a row's float value and the ticks of an integer slider, and gives the column
 * sizes of each row layout. Input becomes a value through value_at or stepped, changed decides
 * whether it counts, and tick_of places it. The arithmetic runs in double to limit rounding error.
 */
#include "panels/kit/slider_row.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace qv::ui::slider {

int ticks(float min, float max, float step) {
  // The negated tests also catch values that are not numbers.
  if (!(step > 0) || !(max > min)) return 1;
  const double n = std::round((double(max) - double(min)) / double(step));
  return static_cast<int>(std::clamp(n, 1.0, double(std::numeric_limits<int>::max())));
}

float shown(float value, float min, float max) {
  const float low = value >= min ? value : min;  // not a number fails the test: min
  return low <= max ? low : max;
}

int tick_of(float value, float min, float max, float step) {
  const float v = shown(value, min, max);
  if (!(step > 0)) return 0;
  const double t = std::round((double(v) - double(min)) / double(step));
  return std::clamp(static_cast<int>(t), 0, ticks(min, max, step));
}

float value_at(double fraction, float min, float max, float step) {
  if (!(fraction > 0)) return min;
  if (fraction >= 1) return max;
  const double span = double(max) - double(min);
  // With min 0, max 11 and step 3, fraction 0.99 rounds to 4 steps, or 12, hence the cap at max.
  const double v = double(min) + std::round(fraction * span / double(step)) * double(step);
  return static_cast<float>(std::min(v, double(max)));
}

float stepped(float value, float min, float max, float step, bool up) {
  // Steps count from zero: 7 with step 5 rounds to 1, so up gives 10 and down 0.
  const double n = std::round(double(value) / double(step)) + (up ? 1 : -1);
  const double v = n * double(step);
  return static_cast<float>(up ? std::min(v, double(max)) : std::max(v, double(min)));
}

bool changed(float held, float next) {
  // A comparison with NaN is false, so the second test catches a switch to or from it.
  return std::abs(double(next) - double(held)) > DBL_EPSILON ||
         std::isnan(held) != std::isnan(next);
}

std::uint32_t whole_frames(double value) {
  if (!(value > 0)) return 0;
  if (value >= double(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace qv::ui::slider

namespace qv::ui::widgets {

SliderLayoutSpec slider_layout(SliderLayout layout) {
  switch (layout) {
    case SliderLayout::Wide:
      return {12, std::nullopt, 150, 260, 12, 130, 10};
    case SliderLayout::Compact:
      return {11, CAPTION_TEXT, 70, 150, 11, 70, 6};
    case SliderLayout::Fill:
      return {12, std::nullopt, 70, 0, 12, 56, 8};
  }
  return {};
}

}  // namespace qv::ui::widgets
