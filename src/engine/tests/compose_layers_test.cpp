// Placement rules and layer draw builders: pure geometry, no GPU.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compose/layers.hpp"
#include "compose/scene.hpp"

namespace qv::engine::compose {
namespace {

using common::BusSource;
using common::Transform;
namespace bs = common::bus_source;

// Checks where pictures land and which draws the builders make, by comparing numbers only.
// Rectangles are left, top, right and bottom, as fractions of the target for dst and of the
// picture for src. Placement functions turn sizes, transforms and aspect ratios into such pairs;
// the layer builders look a source up in a SourceMap and add opacity and key; the scene builders
// collect the results into lists. A source with nothing to show gives an empty optional, or a list
// shorter than its layers.
constexpr float k169 = 16.0f / 9.0f;
constexpr float k916 = 9.0f / 16.0f;

// Uses EXPECT_NEAR, so a failure reports the other edges too instead of stopping at the first.
void expect_rect(const Rect& got, const Rect& want, const char* what, float tol = 1e-4f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

// The id doubles as the texture name, so a draw can be traced to its input by number. Nothing is
// sampled, so no such texture has to exist.
SourceMap map_with(std::initializer_list<std::pair<std::uint64_t, std::pair<int, int>>> sizes) {
  SourceMap m;
  for (auto [id, wh] : sizes)
    m.inputs[id] =
        Picture{gpu::BindGroup{static_cast<unsigned>(id), nullptr, true},
                static_cast<std::uint32_t>(wh.first), static_cast<std::uint32_t>(wh.second)};
  return m;
}

TEST(Placement, FitPlacedAndCrop) {
  expect_rect(fit_dst(1920, 1080, k169), full_rect, "same aspect fills");
  // 1440 / 1080 = 1.333, which is 0.75 of 16:9, leaving a bar of 0.125 on either side.
  expect_rect(fit_dst(1440, 1080, k169), {0.125f, 0, 0.875f, 1}, "4:3 is pillar-boxed");
  // With the height taken as 1 the aspect is 1920, so the picture becomes a thin centred band
  // instead of a division by zero.
  expect_rect(fit_dst(1920, 0, k169), {0, 0.5f - 0.5f * k169 / 1920, 1, 0.5f + 0.5f * k169 / 1920},
              "zero height counts as one");

  Transform defaults;
  auto p = place(1920, 1080, defaults, k169);
  expect_rect(p.dst, full_rect, "fills");
  expect_rect(p.src, full_rect, "uncropped");
  p = place(1920, 1080, defaults, k916);
  // The picture spans the full width and (9/16) / (16/9) = 0.3164 of the height, half of it on
  // either side of the middle.
  expect_rect(p.dst, {0, 0.5f - 0.158203f, 1, 0.5f + 0.158203f}, "in portrait", 1e-4f);

  Transform crop;
  // Order is left, top, right, bottom. The left crop of 0.6 is held at 0.49, the negative right
  // crop becomes 0 and NaN counts as 0, so src runs from 0.49 to 1 across and from 0.1 to 1 down.
  crop.crop = {0.6f, 0.1f, -0.2f, std::numeric_limits<float>::quiet_NaN()};
  p = place(1920, 1080, crop, k169);
  expect_rect(p.src, {0.49f, 0.1f, 1.0f, 1.0f}, "crop clamped, NaN as 0");

  // The first two numbers are the centre and the third the scale: 0.25 ± 0.25 across and 0.75 ±
  // 0.25 down.
  Transform small{0.25f, 0.75f, 0.5f, {}};
  p = place(1920, 1080, small, k169);
  expect_rect(p.dst, {0.0f, 0.5f, 0.5f, 1.0f}, "scale and centre");
}

TEST(Placement, VerticalCropCutsAStripOrFitsNearlyMatchingPictures) {
  auto p = vertical_crop(1920, 1080, k916, 0.5f);
  // The share of the picture's width that a full-height 9:16 strip takes.
  float m = k916 / k169;
  EXPECT_NEAR(m, 0.3164f, 1e-4f);
  expect_rect(p.src, {0.5f - m / 2, 0, 0.5f + m / 2, 1}, "centred strip");
  expect_rect(p.dst, full_rect, "whole target");
  // A strip centred at 0.9 would reach 0.9 + 0.158 = 1.058, so it is moved back to end at 1 with
  // its width unchanged.
  p = vertical_crop(1920, 1080, k916, 0.9f);
  expect_rect(p.src, {1 - m, 0, 1, 1}, "kept inside the picture");
  p = vertical_crop(1920, 1080, k916, 0.0f);
  expect_rect(p.src, {0, 0, m, 1}, "left edge");

  // 4 % wider than the target: letter-boxed whole.
  std::uint32_t w = static_cast<std::uint32_t>(std::lround(1920 * k916 * 1.04f));
  // The width rounds to 1123, an aspect about 1.04 times the target's. The picture is then kept
  // whole and takes about 0.96 of the height, with thin bars above and below, instead of losing
  // its sides.
  p = vertical_crop(w, 1920, k916, 0.5f);
  expect_rect(p.src, full_rect, "whole picture");
  EXPECT_GT(p.dst[1], 0.0f);
  EXPECT_NEAR(p.dst[0], 0.0f, 1e-6f);
}

TEST(Builders, MissingPicturesAndBlackYieldNothing) {
  auto map = map_with({{1, {1920, 1080}}});
  EXPECT_FALSE(fit_rect(map, k169, common::MorphLayer{bs::Black{}}));
  // The map holds input 1 only, so a source without a picture this tick is left out just as black
  // is.
  EXPECT_FALSE(fit_rect(map, k169, common::MorphLayer{bs::Input{2}}));
  EXPECT_FALSE(fit_rect(map, k169, common::MorphLayer{bs::Bars{}})) << "no Bars this tick";
  auto d = fit_rect(map, k169, common::MorphLayer{bs::Input{1}, {}, 0.3f});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->opacity, 0.3f);
  EXPECT_FALSE(d->key);
}

TEST(Builders, KeyedOwnPictureViewAndMerge) {
  auto map = map_with({{1, {1920, 1080}}, {2, {1440, 1080}}});
  common::CompositeLayer self{bs::Input{1}, {}, 1.0f, common::ChromaKey{{0, 1, 0}, 0.4f}};
  // The map also has a picture for input 1, with texture 1. Finding 99 in the draw proves that the
  // own picture takes its place.
  OwnPicture own{1, Picture{gpu::BindGroup{99, nullptr, false}, 1920, 1080}};
  auto d = keyed_layer_draw(map, k169, self, own);
  ASSERT_TRUE(d && d->key);
  EXPECT_EQ(std::get<gpu::draw_source::Texture>(d->source).group.texture, 99u);
  EXPECT_EQ(d->key->similarity, 0.4f);

  common::CompositeLayer cam{bs::Input{1}, {0.25f, 0.25f, 0.5f, {}}, 1.0f, std::nullopt};
  // The layer covers 0 to 0.5 both ways. A camera centred at 0.25 with zoom 2 sees exactly that
  // square, so the layer grows to the whole target; only dst changes.
  auto v = view_layer_draw(map, k169, cam, common::Camera{0.25f, 0.25f, 2.0f});
  ASSERT_TRUE(v);
  expect_rect(v->dst, full_rect, "camera on the layer fills the target");
  expect_rect(v->src, full_rect, "src unchanged");

  std::vector<common::MorphLayer> a{{bs::Input{2}, {0.25f, 0.5f, 0.5f, {}}, 0.5f}};
  std::vector<common::MorphLayer> b{{bs::Input{2}, {0.75f, 0.5f, 1.0f, {0.1f, 0, 0, 0}}, 1.0f}};
  // At either end of the move the merged draw must match the layer drawn alone, or the picture
  // would jump as the transition starts or finishes.
  auto at0 = merge_layer_draw(map, k169, a, b, {0, 0}, 0.0f);
  auto at1 = merge_layer_draw(map, k169, a, b, {0, 0}, 1.0f);
  auto own_a = fit_rect(map, k169, a[0]);
  auto own_b = fit_rect(map, k169, b[0]);
  ASSERT_TRUE(at0 && at1 && own_a && own_b);
  expect_rect(at0->dst, own_a->dst, "e=0 dst");
  expect_rect(at0->src, own_a->src, "e=0 src");
  EXPECT_EQ(at0->opacity, 0.5f);
  expect_rect(at1->dst, own_b->dst, "e=1 dst");
  expect_rect(at1->src, own_b->src, "e=1 src");
  EXPECT_EQ(at1->opacity, 1.0f);
}

TEST(Builders, PortraitRefitPinsLandscapeOverlaysAtTheirDefaults) {
  auto map = map_with({{1, {1920, 1080}}, {2, {1440, 1080}}, {3, {1080, 1920}}});
  std::unordered_map<std::uint64_t, float> centres{{1, 0.9f}};
  std::vector<Overlay> overlays{
      {bs::Input{1}, {}, 1.0f, std::nullopt, 0.5f},  // 16:9 at defaults: pinned
      {bs::Input{2}, {}, 0.8f, std::nullopt, 1.0f},  // 4:3: pinned
      {bs::Input{3}, {}, 1.0f, std::nullopt, 1.0f},  // portrait: not
      {bs::Input{1}, {0.5001f, 0.5f, 1.0f, {}}, 1.0f, std::nullopt, 1.0f},  // moved: not
      {bs::Input{1}, {}, 1.0f, std::nullopt, 0.0f},                         // hidden
  };
  // Five draws are the background and four overlays; the one at level 0 is dropped. Opacity is
  // multiplied by the level, so the first overlay gives 1.0 x 0.5 = 0.5.
  auto draws = vertical_scene_draws(map, bs::Input{1}, overlays, k916, centres);
  ASSERT_EQ(draws.size(), 5u);
  float m = k916 / k169;
  // The stored centre 0.9 lies too close to the edge for the strip, so it ends at 1, as in the
  // crop test.
  expect_rect(draws[0].src, {1 - m, 0, 1, 1}, "background strip at the stored centre");
  EXPECT_NEAR(draws[1].dst[3], 1.0f, 1e-6f);
  // Pinning moves the overlay to the bottom edge but keeps its fitted height of 0.3164.
  EXPECT_NEAR(draws[1].dst[3] - draws[1].dst[1], 0.3164f, 1e-3f);
  EXPECT_NEAR(draws[1].opacity, 0.5f, 1e-6f);
  EXPECT_NEAR(draws[2].dst[3], 1.0f, 1e-6f);
  EXPECT_NEAR(draws[2].opacity, 0.8f, 1e-6f);
  expect_rect(draws[3].dst, full_rect, "portrait overlay fills");
  // Moving the centre by 0.0001 already counts as placed by hand, so this overlay stays near the
  // middle, its bottom at about 0.66.
  EXPECT_LT(draws[4].dst[3], 0.9f) << "a moved overlay is not pinned";

  // Input 9 has no picture, and without overlays the list is empty.
  auto none = vertical_scene_draws(map, bs::Input{9}, {}, k916, centres);
  EXPECT_TRUE(none.empty());
}

TEST(SceneDraws, SupersFollowTheirLevelNotTheirFlags) {
  auto map = map_with({{1, {1920, 1080}}});
  common::SwitcherState s;
  s.supers[0].source = bs::Input{1};
  s.supers[0].mix = 0.5f;
  s.supers[0].opacity = 0.8f;
  // Off air but half faded: it is still drawn, at 0.5 x 0.8 = 0.4, so a super can fade out after
  // its flag has dropped.
  s.supers[0].on_air = false;
  s.supers[1].source = bs::Input{1};
  s.supers[1].on_air = true;  // mix 0: not drawn
  s.supers[2].source = bs::Input{1};
  s.supers[2].mix = 1.0f;
  s.supers[2].chroma = common::ChromaKey{};
  auto d = super_draws(map, s, k169);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NEAR(d[0].opacity, 0.4f, 1e-6f);
  EXPECT_FALSE(d[0].key);
  EXPECT_TRUE(d[1].key);
  // The skip set names sources, not super slots, so the single id removes both remaining draws.
  IdSet skip{1};
  EXPECT_TRUE(super_draws(map, s, k169, &skip).empty());
  // At level 0 there is no draw at all; above it, the level becomes the alpha of a solid colour.
  EXPECT_FALSE(ftb_draw(0.0f));
  auto f = ftb_draw(0.5f);
  ASSERT_TRUE(f);
  EXPECT_EQ(std::get<gpu::draw_source::Solid>(f->source).color[3], 0.5f);
}

TEST(SceneDraws, BarsAreNeededOnlyWhereSomethingMayShowThem) {
  common::SwitcherState s;
  s.program = bs::Input{1};
  s.preview = bs::Black{};
  common::LayerMap none;
  EXPECT_FALSE(needs_bars(s, none, none, {}));
  auto on_super = s;
  on_super.supers[9].source = bs::Bars{};  // off air still counts
  EXPECT_TRUE(needs_bars(on_super, none, none, {}));
  // Input 5 is on neither bus, yet bars among its layers count: the question is what may be shown,
  // not what is on air.
  common::LayerMap with_bars{{5, {{bs::Input{1}}, {bs::Bars{}}}}};
  EXPECT_TRUE(needs_bars(s, with_bars, none, {}));
  EXPECT_TRUE(needs_bars(s, none, with_bars, {}));
  std::vector<common::SwitcherState> subs{s, s};
  // Only the second sub-switcher shows bars, so a check that stopped at the first would miss them.
  // Setting it back to black proves that nothing else caused the answer.
  subs[1].preview = bs::Bars{};
  EXPECT_TRUE(needs_bars(s, none, none, subs));
  subs[1].preview = bs::Black{};
  EXPECT_FALSE(needs_bars(s, none, none, subs));
}

TEST(SceneDraws, LayersNeverNest) {
  auto map = map_with({{1, {1920, 1080}}, {2, {1920, 1080}}, {3, {1920, 1080}}});
  Picture own{gpu::BindGroup{77, nullptr, false}, 1920, 1080};
  std::vector<common::CompositeLayer> layers{
      {bs::Input{1}}, {bs::Input{2}}, {bs::Input{3}}, {bs::Black{}}};
  // The set names the inputs that have layers. Input 1 is in it but is the input being drawn, so
  // its own picture, texture 77, is used. Input 2 is dropped, input 3 stays and black gives
  // nothing.
  auto d = layered_input_draws(map, 1, own, layers, k169, IdSet{1, 2});
  ASSERT_EQ(d.size(), 2u) << "itself and input 3; input 2 has layers of its own";
  EXPECT_EQ(std::get<gpu::draw_source::Texture>(d[0].source).group.texture, 77u);
  // With input 3 as the one that has layers, inputs 1 and 2 remain and black again yields no draw.
  auto c = composite_draws(map, layers, k169, common::Camera{}, IdSet{3});
  ASSERT_EQ(c.size(), 2u);
  expect_rect(c[0].dst, full_rect, "identity camera leaves the layer");
}

}  // namespace
}  // namespace qv::engine::compose
