// The panels' small pictures as primitive lists: where the squares, frames, hands and the
// equaliser's curve land.
#include "panels/kit/drawings.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::ui::draw {
namespace {

// Keeps the drawing order, which the checks by index below rely on.
template <typename T>
std::vector<T> only(const Drawing& d) {
  std::vector<T> out;
  for (const auto& p : d)
    if (const auto* t = std::get_if<T>(&p)) out.push_back(*t);
  return out;
}

TEST(Drawings, CheckerboardCells) {
  struct Case {
    float w, h;
    std::size_t light;  // squares drawn light
  };
  // The count of light squares leaves out the first rectangle, which is there even for an empty or
  // NaN size. A width of 45 makes exactly three columns of 15, of which columns 0 and 2 are light.
  for (const auto& c :
       {Case{31, 16, 3}, Case{15, 15, 1}, Case{0, 0, 0}, Case{NAN, 30, 0}, Case{45, 1, 2}}) {
    const auto rects = only<FillRect>(checkerboard(c.w, c.h));
    ASSERT_GE(rects.size(), 1u);
    EXPECT_EQ(rects.size() - 1, c.light) << c.w << "x" << c.h;
  }
  // 31 × 16: columns 0..2, rows 0..1; light where i + j is even, the top-left first.
  const auto rects = only<FillRect>(checkerboard(31, 16));
  EXPECT_EQ(rects[1], (FillRect{0, 0, 15, 15, {0.42f, 0.42f, 0.45f, 1}}));
  // Squares come row by row: column 2 of row 0 precedes column 1 of row 1.
  EXPECT_EQ(rects[2].x, 30.0f);
  EXPECT_EQ(rects[3].x, 15.0f);
  EXPECT_EQ(rects[3].y, 15.0f);
}

TEST(Drawings, SafeAreaGuides) {
  auto near = [](float a, float b) { return std::abs(a - b) < 0.05f; };
  const auto d = safe_area_guides(1920, 1080, 16.0f / 9.0f);
  const auto rects = only<StrokeRect>(d);
  ASSERT_EQ(rects.size(), 2u);
  // The outer frame is inset by 3.5 % on each side (1920 * 0.035 = 67.2), the inner one by 5 %
  // (96).
  EXPECT_TRUE(near(rects[0].x, 67.2f) && near(rects[0].y, 37.8f) && near(rects[0].w, 1785.6f) &&
              near(rects[0].h, 1004.4f));
  EXPECT_FLOAT_EQ(rects[0].colour.a, 0.5f);
  EXPECT_TRUE(near(rects[1].x, 96) && near(rects[1].y, 54) && near(rects[1].w, 1728) &&
              near(rects[1].h, 972));
  const auto lines = only<Line>(d);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(near(lines[0].x1 - lines[0].x0, 2 * 32.4f));
  struct Fit {
    float w, h, x, y, bw, bh;
  };
  // The first canvas is too wide, so its height sets the size: 1000 * 16 / 9 = 1777.8, with 111.1
  // left at each side. The second is too tall, and its width sets the height of 562.5.
  for (const auto& f :
       {Fit{2000, 1000, 111.1f, 0, 1777.8f, 1000}, Fit{1000, 1000, 0, 218.75f, 1000, 562.5f},
        Fit{100, 0.5f, 49.56f, 0, 0.89f, 0.5f}}) {
    const auto b = fit_picture(f.w, f.h, 16.0f / 9.0f);
    EXPECT_TRUE(near(b.x, f.x) && near(b.y, f.y) && near(b.w, f.bw) && near(b.h, f.bh))
        << f.w << "x" << f.h << ": " << b.x << "," << b.y << " " << b.w << "x" << b.h;
  }
}

TEST(Drawings, VerticalSafeAreaSitsOnThePicture) {
  // A canvas wider than the picture: the 9:16 frame is centred on the canvas and the picture.
  auto rects = only<StrokeRect>(vertical_safe_area(2000, 900, 16.0f / 9.0f));
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_FLOAT_EQ(rects[0].h, 900);
  EXPECT_FLOAT_EQ(rects[0].w, 900 * 9.0f / 16.0f);
  EXPECT_FLOAT_EQ(rects[0].x + rects[0].w / 2, 1000);
  // A picture narrower than 9:16 is the whole width.
  rects = only<StrokeRect>(vertical_safe_area(300, 1000, 0.5f));
  // The picture is 300 x 600, where a 9:16 frame of full height would need 337.5, so the width is
  // held at 300. The inner frame is 90 % of that.
  EXPECT_FLOAT_EQ(rects[0].w, 300);
  EXPECT_FLOAT_EQ(rects[1].w, 270);
}

TEST(Drawings, ClockHands) {
  // y grows downwards, so -90 degrees is up and 0 is right.
  auto angle = [](const Line& l) { return std::atan2(l.y1 - l.y0, l.x1 - l.x0) * 180.0 / M_PI; };
  auto hands = [](std::uint32_t h, std::uint32_t m, std::uint32_t s) {
    auto lines = only<Line>(analogue_face(200, 100, h, m, s));
    // Takes the hands from the end of the list, so they must stay the last lines drawn, in this
    // order.
    return std::vector<Line>(lines.end() - 4, lines.end());  // hour, minute, second, tail
  };
  auto three = hands(3, 0, 0);
  EXPECT_NEAR(angle(three[0]), 0, 1e-3) << "the hour hand points right";
  EXPECT_NEAR(angle(three[1]), -90, 1e-3) << "the minute hand up";
  EXPECT_NEAR(angle(three[2]), -90, 1e-3);
  EXPECT_NEAR(angle(three[3]), 90, 1e-3) << "the tail down";
  // At 3:30 the hour hand has gone 3.5 * 30 = 105 degrees from the top, which is 15 below the
  // horizontal.
  EXPECT_NEAR(angle(hands(3, 30, 0)[0]), 15, 1e-3);
  EXPECT_EQ(only<FillCircle>(analogue_face(200, 100, 0, 0, 0)).size(), 6u);
  EXPECT_EQ(only<Line>(analogue_face(200, 100, 0, 0, 0)).size(), 6u + 4u);
  const auto hub = only<StrokeCircle>(analogue_face(200, 100, 0, 0, 0));
  ASSERT_EQ(hub.size(), 1u);
  EXPECT_FLOAT_EQ(hub[0].cx, 100) << "centred in the wider canvas";
}

TEST(Drawings, EqualiserCurve) {
  common::Dsp flat;
  const auto curve = only<Polyline>(eq_graph(300, 180, flat));
  ASSERT_EQ(curve.size(), 1u);
  ASSERT_EQ(curve[0].points.size(), 201u);
  // 0 dB lies at half of the 180 height.
  for (const auto& [x, y] : curve[0].points) EXPECT_FLOAT_EQ(y, 90) << "flat along 0 dB at " << x;
  EXPECT_FLOAT_EQ(curve[0].points.back().first, 300);
  EXPECT_EQ(only<Line>(eq_graph(300, 180, flat)).size(), 5u + 3u);
  common::Dsp boost;
  boost.eq[1] = {true, common::BandKind::Peak, 1000.0f, 24.0f, 1.0f};
  common::Dsp gentle;
  gentle.eq[1] = {true, common::BandKind::Peak, 1000.0f, 6.0f, 1.0f};
  const auto curve6 = only<Polyline>(eq_graph(300, 180, gentle))[0].points;
  float top = 90;
  for (const auto& [x, y] : curve6) top = std::min(top, y);
  // The half height of 90 stands for 18 dB, or 5 per dB, so 6 dB rises 30 from 90 to 60.
  EXPECT_NEAR(top, 60, 0.5) << "a 6 dB peak tops out a sixth of the height above 0 dB";
  const auto peak = only<Polyline>(eq_graph(300, 180, boost))[0].points;
  // Point 113 is the one nearest 1000 Hz on a logarithmic axis from 20 Hz to 20 kHz: log10(50) / 3
  // * 200 = 113.3. At 5 per dB, 24 dB would reach -30, so the curve is held at 0.
  EXPECT_FLOAT_EQ(peak[113].second, 0) << "past +18 dB the curve runs along the top edge";
  EXPECT_NEAR(peak[0].second, 90, 1) << "20 Hz is untouched";
}

}  // namespace
}  // namespace qv::ui::draw
