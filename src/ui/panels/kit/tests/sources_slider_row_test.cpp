// The slider row's arithmetic: ticks, pointer values, arrow steps, the change test and the
// whole-frame rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panels/kit/slider_row.hpp"

namespace qv::ui {
namespace {

// NaN equals nothing, itself included, so it serves here only as an input and never as an expected
// result.
const float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(SliderRow, TicksAndShownPosition) {
  // The count is the range divided by the step: (0 - -80) / 0.5 = 160.
  EXPECT_EQ(slider::ticks(-80, 0, 0.5f), 160);
  EXPECT_EQ(slider::ticks(0, 0.4f, 0.005f), 80);
  EXPECT_EQ(slider::ticks(-200, 500, 5), 140);
  EXPECT_EQ(slider::ticks(0, 1, 0), 1) << "a zero step never divides";
  struct Case {
    float value, min, max, shown;
  };
  // The last row needs more than std::clamp, which hands NaN back unchanged; a NaN value has to
  // show at min, here -60.
  const Case cases[] = {{0.5f, 0, 1, 0.5f}, {-3, 0, 1, 0}, {7, 0, 1, 1}, {kNan, -60, 12, -60}};
  for (const auto& c : cases) EXPECT_EQ(slider::shown(c.value, c.min, c.max), c.shown) << c.value;
  // Tick 0 is min, so NaN lands on the same place as in shown. For -6 the tick is (-6 + 60) / 0.5
  // = 108.
  EXPECT_EQ(slider::tick_of(kNan, 1, 200, 1), 0);
  EXPECT_EQ(slider::tick_of(-6, -60, 12, 0.5f), 108);
}

TEST(SliderRow, PointerValuesQuantise) {
  struct Case {
    double fraction;
    float min, max, step, want;
  };
  // Steps are counted from min, not from zero. Half of -60..12 is 36 above min, or 72 steps of
  // 0.5, which gives -24.
  const Case cases[] = {
      {-0.2, 0, 200, 5, 0},          // left of the slider
      {0.0, 0, 200, 5, 0},           //
      {1.3, 0, 200, 5, 200},         // right of it
      {0.5, 0, 200, 5, 100},         //
      {0.511, 0, 200, 5, 100},       // 102.2 rounds to 20 steps
      {0.513, 0, 200, 5, 105},       // 102.6 rounds to 21 steps
      {0.5, -60, 12, 0.5f, -24},     //
      {0.999, 0.05f, 1, 0.005f, 1},  // limited to max
      {0.25, 1, 200, 1, 51},         // 1 + round(49.75)
  };
  // The result is built from float steps such as 0.005, which have no exact binary form, hence the
  // tolerance.
  for (const auto& c : cases)
    EXPECT_NEAR(slider::value_at(c.fraction, c.min, c.max, c.step), c.want, 1e-4)
        << c.fraction << " over " << c.min << ".." << c.max << " by " << c.step;
}

TEST(SliderRow, ArrowSteps) {
  struct Case {
    float value, min, max, step;
    bool up;
    float want;
  };
  // In the third row 0.503 first becomes 0.50 and then moves up to 0.51. Adding the step directly
  // would give 0.513, far outside the 1e-5 tolerance below.
  const Case cases[] = {
      {0.5f, 0, 1, 0.01f, true, 0.51f},   {0.5f, 0, 1, 0.01f, false, 0.49f},
      {0.503f, 0, 1, 0.01f, true, 0.51f},  // rounded to a step first
      {1, 0, 1, 0.01f, true, 1},           // limited to max
      {0, 0, 1, 0.01f, false, 0},          // and to min
      {-6, -60, 12, 0.5f, false, -6.5f},  {25, 1, 100, 1, true, 26},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(slider::stepped(c.value, c.min, c.max, c.step, c.up), c.want, 1e-5)
        << c.value << (c.up ? " up" : " down");
}

TEST(SliderRow, ChangeAndWholeFrames) {
  EXPECT_FALSE(slider::changed(0.5f, 0.5f));
  // nextafter gives the closest float above 0.5, so the change test must be exact and may not use
  // a tolerance.
  EXPECT_TRUE(slider::changed(0.5f, std::nextafter(0.5f, 1.0f)));
  EXPECT_TRUE(slider::changed(kNan, 0.0f));
  struct Case {
    double value;
    std::uint32_t want;
  };
  // Fractions are cut off, not rounded: 25.9 gives 25. Converting a negative, NaN or too large
  // double straight to an unsigned integer is undefined in C++, so those rows fix the results 0
  // and the maximum.
  const Case cases[] = {{25.9, 25},
                        {0.4, 0},
                        {-1, 0},
                        {std::nan(""), 0},
                        {5e9, std::numeric_limits<std::uint32_t>::max()},
                        {4294967295.0, std::numeric_limits<std::uint32_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(slider::whole_frames(c.value), c.want) << c.value;
}

TEST(SliderRow, Layouts) {
  using widgets::SliderLayout;
  const auto wide = widgets::slider_layout(SliderLayout::Wide);
  const auto compact = widgets::slider_layout(SliderLayout::Compact);
  const auto fill = widgets::slider_layout(SliderLayout::Fill);
  // Three columns have two gaps between them, so spacing counts twice in the total width.
  EXPECT_EQ(wide.label_width + wide.slider_width + wide.value_width + 2 * wide.spacing, 560);
  EXPECT_EQ(compact.label_width + compact.slider_width + compact.value_width + 2 * compact.spacing,
            302);
  EXPECT_EQ(compact.label_colour, widgets::CAPTION_TEXT);
  EXPECT_EQ(fill.slider_width, 0);
  // With a slider width of 0, the label, the value and both gaps take 142 in total.
  EXPECT_EQ(fill.label_width + fill.value_width + 2 * fill.spacing, 70 + 56 + 16);
}

}  // namespace
}  // namespace qv::ui
