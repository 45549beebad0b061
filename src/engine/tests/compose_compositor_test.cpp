// The compositor: uniform packing, the draw and transition budgets, "over" blending, the keyers
// and every transition, read back from 64x36 targets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compose/scene.hpp"
#include "compose_fixture.hpp"
#include "qv/platform/log.hpp"

namespace qv::engine::compose {
namespace {

using namespace gpu;
using testing::ComposeTest;
using testing::near;
using testing::Px;
namespace tk = common::transition_kind;

// The sRGB decode from encoded to linear values. The targets hold linear light while the key
// thresholds and dip colours are given encoded, so expected values go through here.
float decode(float e) { return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f); }

// Checks the packing on the CPU alone, with values out of range to show the clamps.
TEST(DrawUniformTest, PacksEachFieldAsTheShaderReadsIt) {
  ComposeDraw solid;
  solid.source = draw_source::Solid{{1.0f, 0.0f, 0.0f, 0.5f}};
  solid.opacity = 1.7f;
  auto u = draw_uniform(solid);
  // The colour is premultiplied: red 1.0 times alpha 0.5 gives 0.5, and the alpha stays 0.5. The
  // opacity is not folded in; it goes to params[0], where 1.7 is clamped to 1.
  EXPECT_EQ(u.color, (std::array<float, 4>{0.5f, 0.0f, 0.0f, 0.5f}));
  EXPECT_EQ(u.params, (std::array<float, 4>{1.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(u.chroma2, (std::array<float, 4>{}));

  ComposeDraw keyed;
  keyed.source = draw_source::Texture{};
  keyed.opacity = -0.2f;
  // Each number here is out of range or on its edge: the negative ones must come out as 0, and the
  // zero ramp width as 0.0001.
  keyed.key = DrawKey{{0.0f, 1.0f, 0.0f}, -0.3f, 0.0f, -1.0f, common::KeyMode::LumaBright};
  u = draw_uniform(keyed);
  EXPECT_EQ(u.params[0], 0.0f);
  EXPECT_EQ(u.params[1], 0.0f);
  EXPECT_EQ(u.color, (std::array<float, 4>{}));
  // The key colour is packed as its BT.709 chroma. Pure green has luma 0.7152, so Cb is -0.7152 /
  // 1.8556 = -0.3854 and Cr is -0.7152 / 1.5748 = -0.4542.
  EXPECT_NEAR(u.chroma[0], -0.3854f, 1e-6);
  EXPECT_NEAR(u.chroma[1], -0.4542f, 1e-6);
  EXPECT_EQ(u.chroma[2], 0.0f);
  EXPECT_EQ(u.chroma[3], 0.0001f);
  EXPECT_EQ(u.chroma2, (std::array<float, 4>{0.0f, 1.0f, 2.0f, 0.0f}));
}

TEST(TransitionParamsTest, KindsColoursAndPatterns) {
  auto mix = transition_params(tk::Mix{}, 0.3f, 1.5f);
  EXPECT_EQ(mix.kind, 0u);
  EXPECT_EQ(mix.color, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(mix.position, 0.3f);
  EXPECT_EQ(mix.aspect, 1.5f);
  // Stinger and Merge must pack exactly like a mix at the same position; the stinger's own input
  // and number leave no trace.
  EXPECT_EQ(transition_params(tk::Stinger{7, 10}, 0.3f, 1.5f), mix);
  EXPECT_EQ(transition_params(tk::Merge{}, 0.3f, 1.5f), mix);

  auto dip = transition_params(tk::Dip{{0.5f, 1.0f, 0.0f}}, 0.5f, 1.0f);
  EXPECT_EQ(dip.kind, 1u);
  // Dip colours are decoded to linear: 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.214, while
  // 1.0 stays 1.0.
  EXPECT_NEAR(dip.color[0], 0.214f, 1e-3);
  EXPECT_FLOAT_EQ(dip.color[1], 1.0f);
  EXPECT_EQ(dip.color[3], 1.0f);

  auto wipe = transition_params(tk::Wipe{common::WipePattern::Box, 0.25f, true}, 0.5f, 1.0f);
  EXPECT_EQ(wipe.kind, 2u);
  EXPECT_EQ(wipe.pattern, 4u);
  EXPECT_EQ(wipe.reverse, 1u);
  EXPECT_EQ(wipe.softness, 0.25f);
}

class CompositorTest : public ComposeTest {
 protected:
  // Takes a straight, not premultiplied, colour and leaves every other field of the draw at its
  // default.
  ComposeDraw solid_draw(float r, float g, float b, float a = 1.0f) {
    ComposeDraw d;
    d.source = draw_source::Solid{{r, g, b, a}};
    return d;
  }
};

TEST_F(CompositorTest, DrawBudgetDropsThePassesBeyond256AndWarns) {
  qv::log::Capture log;
  auto t = target();
  std::vector<ComposeDraw> hundred(100, solid_draw(0.1f, 0.2f, 0.3f));
  compositor->submit(t, opaque_black, hundred);
  compositor->submit(t, std::nullopt, hundred);
  EXPECT_FALSE(log.contains("compositor draw budget exceeded"));
  // 200 draws are used so far, so this pass has room for 56 and loses the other 44.
  compositor->submit(t, std::nullopt, hundred);
  EXPECT_EQ(compositor->draws_used(), 256u);
  EXPECT_EQ(log.count("compositor draw budget exceeded dropped=44"), 1u);
  // White, so that a draw getting through past the budget would show against the dark colour below
  // it.
  std::vector<ComposeDraw> ten(10, solid_draw(1, 1, 1));
  compositor->submit(t, std::nullopt, ten);
  EXPECT_EQ(log.count("compositor draw budget exceeded dropped=10"), 1u);
  EXPECT_TRUE(near(read_at(t, 5, 5), {0.1f, 0.2f, 0.3f, 1.0f})) << "the white draws were dropped";

  // With no room left a pass still clears its target.
  compositor->submit(t, ClearColor{0.0, 0.5, 0.0, 1.0}, ten);
  EXPECT_TRUE(near(read_at(t, 5, 5), {0.0f, 0.5f, 0.0f, 1.0f}));
  for (const auto& line : log.lines())
    if (line.text.find("budget") != std::string::npos) {
      EXPECT_EQ(line.target, "qv_engine::compose");
      EXPECT_EQ(line.level, spdlog::level::warn);
    }

  // A new frame has the whole budget again, from slot 0.
  compositor->begin_frame();
  auto one = solid_draw(0.0f, 0.0f, 1.0f);
  compositor->submit(t, std::nullopt, std::span(&one, 1));
  // One draw fills exactly one stride, which may be wider than the uniform itself, so only the
  // first sizeof u bytes are compared. The assertion stops the test before memcmp could read a
  // buffer of another size.
  ASSERT_EQ(compositor->staging().size(), compositor->draw_stride());
  auto u = draw_uniform(one);
  EXPECT_EQ(std::memcmp(compositor->staging().data(), &u, sizeof u), 0);
  EXPECT_TRUE(near(read_at(t, 5, 5), {0.0f, 0.0f, 1.0f, 1.0f}));
}

TEST_F(CompositorTest, EmptyPassClearsOnlyWhenAsked) {
  auto t = target();
  compositor->submit(t, ClearColor{0.25, 0.5, 0.75, 1.0}, {});
  EXPECT_TRUE(near(read_at(t, 0, 0), {0.25f, 0.5f, 0.75f, 1.0f}));
  // Without a clear colour an empty pass must leave the target alone, so the colour of the first
  // pass is still there in the opposite corner.
  compositor->submit(t, std::nullopt, {});
  EXPECT_TRUE(near(read_at(t, 63, 35), {0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST_F(CompositorTest, DrawsBlendPremultipliedOverInListOrderOnTheirOwnRectangles) {
  auto t = target();
  std::vector<ComposeDraw> draws;
  draws.push_back(solid_draw(1, 0, 0));  // opaque, full frame: no clear, no blend
  // Covers the left half. Premultiplied it is (0, 0, 0.5, 0.5), and over red it leaves (0.5, 0,
  // 0.5, 1).
  auto half_blue = solid_draw(0, 0, 1, 0.5f);
  half_blue.dst = {0.0f, 0.0f, 0.5f, 1.0f};
  draws.push_back(half_blue);
  // Covers the bottom right quarter. Opacity 0.25 scales colour and alpha alike, so over red the
  // result is (0.75, 0.25, 0, 1).
  auto faint = solid_draw(0, 1, 0, 1.0f);
  faint.dst = {0.5f, 0.5f, 1.0f, 1.0f};
  faint.opacity = 0.25f;
  draws.push_back(faint);
  compositor->submit(t, ClearColor{0, 0, 0, 0}, draws);
  auto px = gpu::testing::read_rgba(t);
  EXPECT_TRUE(near(ComposeTest::at(px, kW, 10, 10), {0.5f, 0.0f, 0.5f, 1.0f}));
  // Right half, above the faint rectangle: neither later draw reaches it, so it is still plain
  // red.
  EXPECT_TRUE(near(ComposeTest::at(px, kW, 50, 5), {1.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_TRUE(near(ComposeTest::at(px, kW, 50, 30), {0.75f, 0.25f, 0.0f, 1.0f}));

  // A textured draw with a crop samples its sub-rectangle; y runs downwards in both spaces.
  // Quadrants of 4x4 texels: red green / blue white.
  std::vector<float> quad(8 * 8 * 4);
  // Indexed by (y / 4) * 2 + x / 4, so texel (5, 2) takes entry 1, green.
  const Px colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 4; ++c) quad[(y * 8 + x) * 4 + c] = colours[(y / 4) * 2 + x / 4][c];
  auto four = gpu::testing::linear_picture(8, 8, quad);
  ComposeDraw d;
  d.source = draw_source::Texture{BindGroup::of(four.texture)};
  d.src = {0.5f, 0.5f, 1.0f, 1.0f};  // the white quadrant
  d.dst = {0.0f, 0.0f, 0.5f, 0.5f};
  ComposeDraw e = d;
  e.src = {0.0f, 0.5f, 0.5f, 1.0f};  // blue
  e.dst = {0.5f, 0.5f, 1.0f, 1.0f};
  std::vector<ComposeDraw> two{d, e};
  compositor->submit(t, opaque_black, two);
  px = gpu::testing::read_rgba(t);
  // The first two points are the centres of the two rectangles, well inside one quadrant, so
  // filtering at the quadrant edges can't tint them. The third is covered by neither and keeps the
  // clear colour.
  EXPECT_TRUE(near(ComposeTest::at(px, kW, 16, 9), {1, 1, 1, 1}));
  EXPECT_TRUE(near(ComposeTest::at(px, kW, 48, 27), {0, 0, 1, 1}));
  EXPECT_TRUE(near(ComposeTest::at(px, kW, 56, 4), {0, 0, 0, 1}));
}

// One pixel column per case, drawn through the key, read back.
class KeyTest : public CompositorTest {
 protected:
  // Draws a picture of a single colour through the key. As the whole target is covered alike, one
  // pixel speaks for all, and with a transparent clear beneath, the alpha read back is what the
  // key left.
  Px keyed(const Px& linear, const DrawKey& key) {
    auto pic = gpu::testing::solid_picture(4, 4, linear[0], linear[1], linear[2], linear[3]);
    auto t = target(4, 4);
    ComposeDraw d;
    d.source = draw_source::Texture{BindGroup::of(pic.texture)};
    d.key = key;
    compositor->submit(t, transparent, std::span(&d, 1));
    return read_at(t, 1, 1);
  }
};

TEST_F(KeyTest, LumaKeyDarkAndBrightOut) {
  // The threshold is 0.5 and the ramp 0.1 wide, both in encoded values. Keying dark out, grey 0.55
  // is halfway up the ramp above the threshold and gets alpha 0.5; keying bright out, the ramp
  // lies below it, so 0.45 gets 0.5.
  DrawKey dark{{0, 0, 0}, 0.5f, 0.1f, 0.0f, common::KeyMode::LumaDark};
  DrawKey bright = dark;
  bright.mode = common::KeyMode::LumaBright;
  struct Case {
    float encoded;
    float dark_alpha;
    float bright_alpha;
  };
  for (Case c : {Case{0.4f, 0.0f, 1.0f}, Case{0.7f, 1.0f, 0.0f}, Case{0.55f, 0.5f, 0.0f},
                 Case{0.45f, 0.0f, 0.5f}}) {
    float l = decode(c.encoded);
    // The colour is scaled along with the alpha, which keeps the output premultiplied.
    EXPECT_TRUE(near(keyed({l, l, l, 1}, dark),
                     {l * c.dark_alpha, l * c.dark_alpha, l * c.dark_alpha, c.dark_alpha}, 3e-3f))
        << "dark, grey " << c.encoded;
    EXPECT_TRUE(near(keyed({l, l, l, 1}, bright),
                     {l * c.bright_alpha, l * c.bright_alpha, l * c.bright_alpha, c.bright_alpha},
                     3e-3f))
        << "bright, grey " << c.encoded;
  }
  // Only scaled: values above 1 stay above 1.
  EXPECT_NEAR(keyed({2.0f, 2.0f, 2.0f, 1.0f}, dark)[0], 2.0f, 3e-3f);
  // Transparent texels pass unchanged.
  EXPECT_TRUE(near(keyed({0, 0, 0, 0}, dark), {0, 0, 0, 0}));
}

TEST_F(KeyTest, ChromaKeyRemovesTheKeyColourAndDespillsTowardsIt) {
  DrawKey green{{0, 1, 0}, 0.4f, 0.1f, 0.0f, common::KeyMode::Chroma};
  EXPECT_NEAR(keyed({0, 1, 0, 1}, green)[3], 0.0f, 1e-3f) << "the backdrop goes";
  EXPECT_TRUE(near(keyed({1, 0, 0, 1}, green), {1, 0, 0, 1}, 3e-3f)) << "red stays red";
  // Over-range colour comes out clamped: the rebuilt colour passes through the decode.
  EXPECT_LE(keyed({3.0f, 0.0f, 0.0f, 1.0f}, green)[0], 1.0f + 1e-3f);

  // A grey with a green cast: alpha stays 1; spill 1 neutralises the cast, spill 0 keeps it.
  Px cast{decode(0.5f), decode(0.6f), decode(0.5f), 1.0f};
  // The BT.709 luma of the encoded cast, 0.5715. Full despill must land on the grey of this luma:
  // the tint goes and the brightness stays.
  float y = 0.2126f * 0.5f + 0.7152f * 0.6f + 0.0722f * 0.5f;
  DrawKey spill = green;
  spill.spill = 1.0f;
  EXPECT_TRUE(near(keyed(cast, spill), {decode(y), decode(y), decode(y), 1.0f}, 3e-3f));
  spill.spill = 4.0f;  // acts as 1
  EXPECT_TRUE(near(keyed(cast, spill), {decode(y), decode(y), decode(y), 1.0f}, 3e-3f));
  EXPECT_TRUE(near(keyed(cast, green), cast, 3e-3f));
  // A grey key colour has no direction to despill along.
  DrawKey grey{{0.5f, 0.5f, 0.5f}, 0.01f, 0.01f, 1.0f, common::KeyMode::Chroma};
  EXPECT_TRUE(near(keyed(cast, grey), cast, 3e-3f));
}

// Starts each test with scene A all red and scene B all blue, so the red and blue of a pixel tell
// how much of each scene it shows.
class TransitionTest : public CompositorTest {
 protected:
  static constexpr Px kA{1.0f, 0.0f, 0.0f, 1.0f};
  static constexpr Px kB{0.0f, 0.0f, 1.0f, 1.0f};
  void SetUp() override {
    CompositorTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so without this
    // check the code would go on to use a compositor that may not be set up.
    if (IsSkipped() || HasFatalFailure()) return;
    auto a = solid_draw(kA[0], kA[1], kA[2]);
    auto b = solid_draw(kB[0], kB[1], kB[2]);
    compositor->submit(compositor->scene_a(), opaque_black, std::span(&a, 1));
    compositor->submit(compositor->scene_b(), opaque_black, std::span(&b, 1));
  }
  std::vector<float> run(const common::TransitionKind& kind, float position) {
    auto t = target();
    // The cast comes before the division: 64 / 36 in integers would give an aspect of 1.
    compositor->transition(t, kind, position, static_cast<float>(kW) / kH);
    return gpu::testing::read_rgba(t);
  }
  // The expected colour for a share m of scene B: 0.25 gives (0.75, 0, 0.25, 1).
  static Px mixed(float m) {
    return {kA[0] + (kB[0] - kA[0]) * m, 0.0f, kA[2] + (kB[2] - kA[2]) * m, 1.0f};
  }
  static Px at(const std::vector<float>& px, std::uint32_t x, std::uint32_t y) {
    return ComposeTest::at(px, kW, x, y);
  }
};

TEST_F(TransitionTest, MixDipAndTheKindsDrawnAsMix) {
  EXPECT_TRUE(near(at(run(tk::Mix{}, 0.25f), 7, 7), mixed(0.25f)));
  EXPECT_TRUE(near(at(run(tk::Stinger{3, 5}, 0.25f), 7, 7), mixed(0.25f)));
  EXPECT_TRUE(near(at(run(tk::Merge{}, 0.25f), 7, 7), mixed(0.25f)));
  compositor->begin_frame();
  float g = decode(0.5f);
  // A dip goes from A to its colour in the first half and on to B in the second. At 0.5 only the
  // dip colour shows, and at 0.25 it is an even blend of red and that colour.
  EXPECT_TRUE(near(at(run(tk::Dip{{0.5f, 0.5f, 0.5f}}, 0.5f), 30, 20), {g, g, g, 1.0f}));
  EXPECT_TRUE(near(at(run(tk::Dip{{0.5f, 0.5f, 0.5f}}, 0.25f), 30, 20),
                   {(1.0f + g) / 2, g / 2, g / 2, 1.0f}));
  // Halfway through the second half: an even blend of white and blue.
  EXPECT_TRUE(near(at(run(tk::Dip{{1, 1, 1}}, 0.75f), 30, 20), {0.5f, 0.5f, 1.0f, 1.0f}));
}

TEST_F(TransitionTest, WipePatternsSoftnessAndReverse) {
  using common::WipePattern;
  struct Case {
    const char* name;
    tk::Wipe wipe;
    float position;
    std::uint32_t x, y;
    float m;  // share of B
  };
  // Each case reads one pixel clear of the edge, except the soft one. A hard horizontal wipe at
  // 0.5 puts its edge at x = 32, so pixel 10 already shows B and pixel 53 still shows A; reversing
  // swaps them.
  const Case cases[] = {
      {"horizontal left", {WipePattern::Horizontal, 0, false}, 0.5f, 10, 18, 1},
      {"horizontal right", {WipePattern::Horizontal, 0, false}, 0.5f, 53, 18, 0},
      {"reversed right", {WipePattern::Horizontal, 0, true}, 0.5f, 53, 18, 1},
      {"reversed left", {WipePattern::Horizontal, 0, true}, 0.5f, 10, 18, 0},
      {"vertical top", {WipePattern::Vertical, 0, false}, 0.5f, 30, 5, 1},
      {"vertical bottom", {WipePattern::Vertical, 0, false}, 0.5f, 30, 30, 0},
      {"diagonal top left", {WipePattern::Diagonal, 0, false}, 0.5f, 5, 5, 1},
      {"diagonal bottom right", {WipePattern::Diagonal, 0, false}, 0.5f, 58, 30, 0},
      {"circle centre", {WipePattern::Circle, 0, false}, 0.5f, 32, 18, 1},
      {"circle corner", {WipePattern::Circle, 0, false}, 0.5f, 1, 1, 0},
      {"circle reversed centre", {WipePattern::Circle, 0, true}, 0.5f, 32, 18, 0},
      {"circle reversed corner", {WipePattern::Circle, 0, true}, 0.5f, 1, 1, 1},
      {"box inside", {WipePattern::Box, 0, false}, 0.5f, 40, 22, 1},
      {"box edge", {WipePattern::Box, 0, false}, 0.5f, 60, 18, 0},
      // A soft edge: m = (0.5 x 1.5 - u) / 0.5 at u = 31.5 / 64.
      {"soft middle", {WipePattern::Horizontal, 0.5f, false}, 0.5f, 31, 18, 0.515625f},
      // Clean ends whatever the softness.
      {"soft start", {WipePattern::Circle, 0.3f, false}, 0.0f, 32, 18, 0},
      {"soft end", {WipePattern::Circle, 0.3f, false}, 1.0f, 1, 1, 1},
      {"hard end", {WipePattern::Box, 0.0f, true}, 1.0f, 32, 18, 1},
  };
  for (const auto& c : cases) {
    // The table has more cases than the 8 transitions a frame may draw, so each gets a frame of
    // its own. The two scenes keep their pictures across frames.
    compositor->begin_frame();
    EXPECT_TRUE(near(at(run(c.wipe, c.position), c.x, c.y), mixed(c.m), 3e-3f)) << c.name;
  }
}

TEST_F(TransitionTest, NinthTransitionOfAFrameIsSkippedAndItsTargetKept) {
  qv::log::Capture log;
  auto t = target();
  // Position 0 draws pure A. The ninth call asks for pure B, so a target that is still red proves
  // it was skipped.
  for (int i = 0; i < 8; ++i) compositor->transition(t, tk::Mix{}, 0.0f, 1.0f);
  EXPECT_TRUE(near(read_at(t, 3, 3), kA)) << "the eighth is drawn";
  EXPECT_FALSE(log.contains("transitions in one frame"));
  compositor->transition(t, tk::Mix{}, 1.0f, 1.0f);
  EXPECT_EQ(log.count("more than 8 transitions in one frame; skipping one"), 1u);
  EXPECT_TRUE(near(read_at(t, 3, 3), kA));
  EXPECT_EQ(compositor->transitions_used(), 8u);
  compositor->begin_frame();
  // The same call as the skipped one: a new frame resets the count, and now B appears.
  compositor->transition(t, tk::Mix{}, 1.0f, 1.0f);
  EXPECT_TRUE(near(read_at(t, 3, 3), kB));
}

}  // namespace
}  // namespace qv::engine::compose
