/*
 * Pins the level meter's arithmetic: how a level in dB is split into coloured parts, when the clip
 * lamp lights, and where the scale labels stand at different heights.
 */
#include "panels/audio/meters.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::ui::widgets {
namespace {

std::vector<std::uint16_t> portions(float db) {
  std::vector<std::uint16_t> out;
  for (const auto& p : level_meter_parts(db)) out.push_back(p.portion);
  return out;
}

TEST(LevelMeter, ZonesStackRedOverAmberOverGreenUnderTheEmptyPart) {
  struct Case {
    float db;
    std::vector<std::uint16_t> want;
  };
  // The parts run from the top down and each row adds up to 1000, spread over 60 dB: at -12 the
  // top fifth is empty (200), amber fills 100 and green its whole 700. NAN and INFINITY both read
  // as an empty meter, not a full one.
  const Case cases[] = {
      {-12, {200, 100, 700}},  // empty, amber, green
      {0, {100, 200, 700}},    // red, amber, green: full
      {6, {100, 200, 700}},   {-18, {300, 700}}, {-60, {1000}},
      {-90, {1000}},          {NAN, {1000}},     {INFINITY, {1000}},
  };
  for (const auto& k : cases) EXPECT_EQ(portions(k.db), k.want) << k.db;
  const auto twelve = level_meter_parts(-12);
  EXPECT_EQ(twelve[0].colour[3], 0.0f) << "the empty part is transparent";
  EXPECT_EQ(twelve[1].colour, AMBER);
  EXPECT_EQ(twelve[2].colour, GREEN);
  EXPECT_EQ(level_meter_parts(0)[0].colour, RED);
}

TEST(LevelMeter, TheClipLampLightsAboveMinusOne) {
  EXPECT_FALSE(clip_lit(-1.0f));
  EXPECT_TRUE(clip_lit(-0.9f));
  EXPECT_FALSE(clip_lit(NAN));
}

TEST(LevelMeter, ScaleLabelsSitLevelWithTheirValuesAndNeverOverlap) {
  auto at90 = scale_labels(90);
  ASSERT_EQ(at90.size(), 6u);
  EXPECT_EQ(at90[0], (ScaleLabel{"0", 1}));
  EXPECT_EQ(at90[1], (ScaleLabel{"6", 11})) << "wanted at 9.4, pushed below 0";
  for (std::size_t i = 1; i < at90.size(); ++i) EXPECT_GE(at90[i].top, at90[i - 1].top + 10);
  // At a tall meter each label stands where its level is on the bar.
  const auto tall = scale_labels(606);
  EXPECT_FLOAT_EQ(tall[2].top, 0.3f * 600 + 1);  // -18 dBFS
  // The last label is held at 606 - 10 = 596; following its level alone would put it at 601, with
  // less than the ten units a label takes left below it.
  EXPECT_FLOAT_EQ(tall[5].top, 596) << "-60 sits at the foot, inside the height";
  // A small meter stacks them from the top.
  const auto small = scale_labels(20);
  EXPECT_EQ(small[0].top, 1);
  EXPECT_EQ(small[1].top, 11);
  EXPECT_EQ(small[5].top, 51);
}

}  // namespace
}  // namespace qv::ui::widgets
